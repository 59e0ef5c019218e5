/*
 * Stores key and number pairs in a vector searched front to back, so each lookup is linear and
 * entries keep the order in which keys first arrived. set and add both go through slot and append
 * only when the key is missing.
 */
#include "strategy/value_map.h"

namespace pavo::strategy {

ValueMap::ValueMap(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Going through set lets a repeated key overwrite its value in place rather than add a second
  // entry.
  for (const auto& [k, v] : entries) set(k, v);
}

double* ValueMap::slot(std::string_view key) {
  for (auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

const double* ValueMap::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

void ValueMap::set(std::string_view key, double v) {
  if (double* p = slot(key))
    *p = v;
  else
    entries_.emplace_back(key, v);
}

void ValueMap::add(std::string_view key, double v) {
  if (double* p = slot(key))
    *p += v;
  else
    entries_.emplace_back(key, v);
}

double ValueMap::get(std::string_view key, double absent) const {
  const double* p = find(key);
  return p ? *p : absent;
}

}  // namespace pavo::strategy
