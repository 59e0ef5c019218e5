// ValueMap: a mapping from text keys (asset ids, ETF codes) to numbers that keeps the
// order in which keys were first set. The order is part of the result: weights come in
// ASSETS order, target values in the order their codes were first added, and the
// compensated sums over a mapping run in that order.
//
// A plain value type; not shared between threads.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pavo::strategy {

class ValueMap {
 public:
  using Entry = std::pair<std::string, double>;

  ValueMap() = default;
  ValueMap(std::initializer_list<Entry> entries);  // a repeated key keeps its first place, last value

  // Sets key to v; a new key goes to the end, an existing one keeps its place.
  void set(std::string_view key, double v);
  // key's value grows by v (from 0 for a new key, which goes to the end).
  void add(std::string_view key, double v);
  // The value, or nullptr when the key is absent.
  const double* find(std::string_view key) const;
  // The value, or `absent` when the key is missing.
  double get(std::string_view key, double absent = 0.0) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  void reserve(size_t n) { entries_.reserve(n); }

  bool operator==(const ValueMap&) const = default;

 private:
  double* slot(std::string_view key);
  std::vector<Entry> entries_;
};

}  // namespace pavo::strategy
