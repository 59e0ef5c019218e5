// A JSON state file with built-in defaults (settings.json, state.json, the sleeves' files,
// app.json).
//
// Loading merges the stored object onto a deep copy of the defaults, nested objects key by
// key. A file that is merely absent loads as the defaults. A file that exists but cannot be
// read, is not a JSON object (empty, cut off, `[]`, `null`, not UTF-8, nested deeper than
// MAX_JSON_DEPTH) or holds a value its field table refuses is damaged: its bytes are moved aside
// to "<name>.unreadable" (or "-2", "-3", ... : an earlier kept copy is never overwritten), the
// defaults stand in memory and damage() names the file and the key. While a kept copy exists
// the file stays damaged at every load, even after a save wrote the defaults over it, so that
// a restart does not quietly carry on with them; putting the repaired copy back in place of
// the file (or deleting the kept copy) ends it. Files without a field table (app.json) are
// checked for shape only.
//
// The in-memory data is the truth from then on; the file is only written by save(), which
// goes through a temporary file of this object's own and a rename.
//
// Thread safety: every member may be called from any thread. Reads hand out copies; change()
// runs a function on the data under the object's lock. Every JsonFile on one resolved path in
// this process shares one write lock, so two objects on one file never tear it; an older
// snapshot of one object never overwrites its newer one on disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/mutex.h"

namespace pavo {

// One checked value of a state file. `key` is a path of member names joined by "."; "*" stands
// for every member of an object ("own.*") or every element of an array ("queue.*.code"). A key
// that is absent is left to the defaults; a present value must have the kind and lie in
// [lo, hi] (numbers) or among `allowed` (text, when given); null passes only where `nullable`.
struct FieldRule {
  enum Kind { Bool, Whole, Number, Text, Day, Month, Object, Array };
  std::string key;
  Kind kind;
  bool nullable = false;
  double lo = 0;
  double hi = 0;
  std::vector<std::string> allowed = {};
  // A key that must be there: a top-level key the stored file must hold itself, or a key every
  // object it lies in must hold ("positions.*.qty"). Without it the file is damaged rather than
  // read with the default standing in (a ledger's holdings or money).
  bool required = false;
  // The value carries outside text (a firm's or a service's reply, an exception's text) that may
  // repeat an account or a key: masked as it is written (field_table.h), never checked for it.
  bool outside = false;
};
using FieldTable = std::vector<FieldRule>;

// The first key of d that table refuses ("strategy.m", "own.069500"), or none.
std::optional<std::string> refused_key(const Json& d, const FieldTable& table);

// Why a file was not used.
struct FileDamage {
  std::string file;                          // "state.json"
  std::string key;                           // the refused key; empty for the whole file
  std::vector<std::filesystem::path> kept;   // the bad bytes, oldest first
};

class JsonFile {
 public:
  // Suffix of the kept copies of a damaged file.
  static constexpr const char* KEPT_SUFFIX = ".unreadable";

  JsonFile(std::filesystem::path path, const Json& defaults, const FieldTable* fields = nullptr);
  // Takes over a file just loaded (its path, data, damage and held writes) so that it is not
  // read a second time: the engine loads and checks each sleeve's file, then hands it to the
  // sleeve. `loaded` is left with an empty object and refuses every save, so that two objects
  // never hold their own data of one file. Not while another thread uses `loaded`.
  JsonFile(JsonFile&& loaded);
  JsonFile(const JsonFile&) = delete;
  JsonFile& operator=(const JsonFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Set at load and never changed afterwards.
  const std::optional<FileDamage>& damage() const { return damage_; }

  // A copy of the whole data.
  Json data() const EXCLUDES(mu_);
  // The value under key; throws std::out_of_range when the key is missing.
  Json at(const std::string& key) const EXCLUDES(mu_);
  // The value under key, or fallback when the key is missing.
  Json get(const std::string& key, const Json& fallback = nullptr) const EXCLUDES(mu_);
  bool contains(const std::string& key) const EXCLUDES(mu_);

  // The object the file holds on disk now, without the defaults; an empty object when there is
  // no file. A decision that must rest on what is saved reads this. Throws std::system_error
  // when the file cannot be read, nlohmann::json::exception / std::runtime_error when it
  // holds no JSON object.
  Json on_disk() const;

  void set(const std::string& key, Json value) EXCLUDES(mu_);
  // Replaces the whole data (a setup that starts over).
  void replace(Json d) EXCLUDES(mu_);
  // Runs f on the data under the lock and returns what f returns. f must not call back into
  // this object, block or sleep.
  template <class F>
  auto change(F&& f) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ++rev_;
    return f(d_);
  }
  // Runs use(view) under the lock on a view of type V that make(data) built from the data:
  // built once after each change and kept until the next, so that the typed views
  // (field_table.h) read a member without reading the whole data again. f and use must not
  // call back into this object, block or sleep.
  template <class V, class Make, class Use>
  auto with_view(Make&& make, Use&& use) const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!view_ || view_rev_ != rev_ || view_type_ != &typeid(V)) {
      view_ = std::make_shared<const V>(make(static_cast<const Json&>(d_)));
      view_rev_ = rev_;
      view_type_ = &typeid(V);
    }
    return use(*static_cast<const V*>(view_.get()));
  }

  // Runs f on a copy of the data, writes that copy to the file and only then makes it the data,
  // all under the lock, so no other change comes between: memory never holds what the disk does
  // not. When f or the write throws, the data stays as it was and the error passes on (the
  // write throws as save() does). Returns what f returns. f must not call back into this object.
  template <class F>
  auto commit(F&& f) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    Json copy = d_;
    if constexpr (std::is_void_v<decltype(f(copy))>) {
      f(copy);
      write_locked(copy);
      d_ = std::move(copy);
      ++rev_;
    } else {
      auto r = f(copy);
      write_locked(copy);
      d_ = std::move(copy);
      ++rev_;
      return r;
    }
  }

  // commit() of new values for top-level keys: each key of `values` is set to its value.
  void commit_keys(const Json& values) EXCLUDES(mu_) {
    commit([&](Json& d) {
      for (const auto& [key, value] : values.items()) d[key] = value;
    });
  }

  // Writes the whole current data to the file. Throws std::system_error when the file cannot
  // be written; this object's temporary file may then be left behind (the next engine start
  // removes it). Throws std::runtime_error, writing nothing, when the file was damaged and
  // could not be moved aside: its bytes are the only copy.
  void save() EXCLUDES(mu_);
  // From now on save() writes nothing and throws std::runtime_error: what is on disk (or its
  // absence) is left for the investor to put right. Any thread.
  void hold_writes() { held_.store(true); }

 private:
  // save()'s checks and write of `d` with a ticket taken under the lock that commit() holds.
  void write_locked(const Json& d) REQUIRES(mu_);
  // Throws std::runtime_error when nothing may be written (see save()).
  void check_writable() const;

  std::filesystem::path path_;
  mutable Mutex mu_;
  Json d_ GUARDED_BY(mu_);
  uint64_t rev_ GUARDED_BY(mu_) = 0;  // moves with every change of d_
  // The last view with_view() built, of d_ as it was at view_rev_.
  mutable std::shared_ptr<const void> view_ GUARDED_BY(mu_);
  mutable uint64_t view_rev_ GUARDED_BY(mu_) = 0;
  mutable const std::type_info* view_type_ GUARDED_BY(mu_) = nullptr;
  std::optional<FileDamage> damage_;
  bool kept_in_place_ = false;  // damaged but could not be moved aside: never written over
  std::atomic<bool> held_{false};
  TicketedWriter writer_;
};

// The recursive merge of `stored` onto `base` used at load: objects merge key by key, any
// other stored value (null included) replaces; keys only in `stored` follow the base keys, in
// their order in `stored`. Linear in the members of both. Throws std::invalid_argument when
// either is not an object.
void merge_into(Json& base, const Json& stored);

}  // namespace pavo
