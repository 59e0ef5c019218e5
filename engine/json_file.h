// A JSON state file with built-in defaults (settings.json, state.json, the sleeves' files,
// app.json).
//
// Loading merges the stored object onto a deep copy of the defaults, nested objects key by
// key; a missing, unreadable or malformed file (or one whose top level is not an object)
// counts as absent. The in-memory data is the truth from then on; the file is only written
// by save(), which goes through "<stem>.tmp" and a rename.
//
// Thread safety: every member may be called from any thread. Reads hand out copies; change()
// runs a function on the data under the object's lock. Two saves never write the temporary
// file at the same time, and an older snapshot never overwrites a newer one on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "common/json.h"

namespace pavo {

class JsonFile {
 public:
  JsonFile(std::filesystem::path path, const Json& defaults);
  JsonFile(const JsonFile&) = delete;
  JsonFile& operator=(const JsonFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A copy of the whole data.
  Json data() const;
  // The value under key; throws std::out_of_range when the key is missing.
  Json at(const std::string& key) const;
  // The value under key, or fallback when the key is missing.
  Json get(const std::string& key, const Json& fallback = nullptr) const;
  bool contains(const std::string& key) const;

  void set(const std::string& key, Json value);
  // Replaces the whole data (a setup that starts over).
  void replace(Json d);
  // Runs f on the data under the lock and returns what f returns. f must not call back into
  // this object, block or sleep.
  template <class F>
  auto change(F&& f) {
    std::lock_guard lock(mu_);
    return f(d_);
  }

  // Writes the whole current data to the file. Throws std::system_error when the file cannot
  // be written; the temporary file may then be left behind.
  void save();

 private:
  std::filesystem::path path_;
  std::filesystem::path tmp_;
  mutable std::mutex mu_;
  Json d_;
  uint64_t taken_ = 0;    // snapshots handed to save(), under mu_
  std::mutex write_mu_;   // one writer of the temporary file at a time
  uint64_t written_ = 0;  // newest snapshot on disk, under write_mu_
};

// The recursive merge of `stored` onto `base` used at load: objects merge key by key, any
// other stored value (null included) replaces; keys only in `stored` follow the base keys.
void merge_into(Json& base, const Json& stored);

}  // namespace pavo
