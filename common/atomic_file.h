// Whole-file writes that a crash can never leave half-done: the content goes to a
// temporary file beside the target, is flushed to disk, and is renamed over the target.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"

namespace pavo {

// Renames src over dst. An attempt refused for lack of permission (another program holding
// the file for a moment) is retried after 0.05 s times the attempt's number, up to `tries`
// attempts; the last failure, and any other failure at once, throws std::system_error.
// `rename` and `sleep` are replaceable for tests.
using RenameFn = std::function<int(const char* src, const char* dst)>;
void replace_file(const std::filesystem::path& src, const std::filesystem::path& dst, int tries = 20,
                  RenameFn rename = nullptr, std::function<void(double)> sleep = nullptr);

// Writes content to tmp (flushed and synced), then replace_file(tmp, path).
// Throws std::system_error on failure; a failed write leaves the target untouched.
void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       const std::filesystem::path& tmp);

// Drills and tests of a full or failing disk: a process-wide function asked before every
// write_file_atomic with the target's path; a non-zero errno it returns fails that write as the
// disk would (ENOSPC, EROFS, ...), leaving the target untouched. Empty (the default) fails
// nothing. Any thread may set it; the function itself must be safe to call from any thread.
using FileWriteFault = std::function<int(const std::filesystem::path& path)>;
void set_file_write_fault(FileWriteFault fault);
// The temporary path "<path>.tmp" for files that have no state-file naming of their own.
std::filesystem::path default_tmp_path(const std::filesystem::path& path);

// A temporary name beside path that no other writer uses: "<name>.<pid>-<n>.tmp".
std::filesystem::path unique_tmp_path(const std::filesystem::path& path);

// The lock that every writer of path in this process shares, keyed by the resolved path, so
// that two objects on one file never interleave their writes.
std::shared_ptr<Mutex> path_lock(const std::filesystem::path& path);

// Whole-file writes of one object's snapshots. take() numbers a snapshot (call it under the
// lock that guards the data the snapshot is made of); write() puts it on disk through a
// temporary file of this writer's own, under the file's shared path lock, unless a newer
// snapshot of this writer is already there.
//
// Thread safety: any thread may call both; write() blocks while another writer of the same
// file writes.
class TicketedWriter {
 public:
  explicit TicketedWriter(std::filesystem::path path);
  uint64_t take() { return ++taken_; }
  // Throws std::system_error as write_file_atomic does.
  void write(std::string_view text, uint64_t ticket) EXCLUDES(*lock_);
  const std::filesystem::path& tmp() const { return tmp_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path tmp_;
  std::shared_ptr<Mutex> lock_;
  std::atomic<uint64_t> taken_{0};
  uint64_t written_ GUARDED_BY(*lock_) = 0;
};

// Moves path aside to "<name><suffix>", or "<name><suffix>-2", "-3", ... when that exists: an
// earlier kept copy is never overwritten. Returns the new path. Throws std::system_error.
std::filesystem::path move_aside(const std::filesystem::path& path, const std::string& suffix);
// The kept copies of path that move_aside made with suffix, oldest first.
std::vector<std::filesystem::path> kept_copies(const std::filesystem::path& path, const std::string& suffix);

// Removes from dir the temporary files a killed write of this program left: "<name>.<pid>-<n>.tmp"
// of another process, and "<stem>.tmp" / "<name>.tmp" beside an existing "<stem>.json",
// "<stem>.bin" or "<name>.json". Other files are never touched. Returns the names removed.
std::vector<std::string> remove_leftover_tmp(const std::filesystem::path& dir);

// Writes `bytes` bytes to a temporary file in dir, flushes them to disk and removes the file
// again: whether the folder takes a file of that size now. Throws std::system_error (EROFS,
// EACCES, ENOSPC, ...) when it does not.
void probe_writable(const std::filesystem::path& dir, size_t bytes);

// Number of write_file_atomic calls that completed in this process (for the benchmarks'
// files-written-per-tick figure).
uint64_t atomic_writes();

// Reads the whole file; throws std::system_error when it cannot.
std::string read_file(const std::filesystem::path& path);

}  // namespace pavo
