/*
 * Loads a JSON object file over a deep copy of its defaults, hands out copies of the data under a
 * lock, and writes it back through a temporary file. mu_ guards the data and the snapshot counter,
 * while write_mu_ lets one save write at a time.
 */
#include "engine/json_file.h"

#include "common/atomic_file.h"

namespace pavo {

// Example: base {"a":{"x":1,"y":2}} with stored {"a":{"x":5},"b":3} gives
// {"a":{"x":5,"y":2},"b":3}.
void merge_into(Json& base, const Json& stored) {
  for (const auto& [key, value] : stored.items()) {
    auto it = base.find(key);
    if (it != base.end() && it->is_object() && value.is_object()) merge_into(*it, value);
    else base[key] = value;
  }
}

JsonFile::JsonFile(std::filesystem::path path, const Json& defaults)
    : path_(std::move(path)), tmp_(std::filesystem::path(path_).replace_extension(".tmp")) {
  d_ = parse_json(dump_compact(defaults));  // a deep copy that shares nothing with the defaults
  try {
    if (!std::filesystem::exists(path_)) return;
    const Json stored = parse_json(read_file(path_));
    if (stored.is_object()) merge_into(d_, stored);
  } catch (const std::exception&) {
    // An unreadable file counts as absent: the defaults stand and the next save replaces it.
  }
}

Json JsonFile::data() const {
  std::lock_guard lock(mu_);
  return d_;
}

Json JsonFile::at(const std::string& key) const {
  std::lock_guard lock(mu_);
  return d_.at(key);
}

Json JsonFile::get(const std::string& key, const Json& fallback) const {
  std::lock_guard lock(mu_);
  auto it = d_.find(key);
  return it == d_.end() ? fallback : *it;
}

bool JsonFile::contains(const std::string& key) const {
  std::lock_guard lock(mu_);
  return d_.contains(key);
}

void JsonFile::set(const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  d_[key] = std::move(value);
}

void JsonFile::replace(Json d) {
  std::lock_guard lock(mu_);
  d_ = std::move(d);
}

void JsonFile::save() {
  std::string text;
  uint64_t ticket;
  {
    std::lock_guard lock(mu_);
    text = dump_pretty(d_);
    // The ticket is taken under the same lock as the dump, so ticket order follows data order.
    ticket = ++taken_;
  }
  std::lock_guard write_lock(write_mu_);
  // If save A takes ticket 1 and save B takes ticket 2, and B writes first, then A sees 1 < 2 and
  // skips.
  if (ticket < written_) return;  // a newer snapshot is already on disk
  write_file_atomic(path_, text, tmp_);
  written_ = ticket;
}

}  // namespace pavo
