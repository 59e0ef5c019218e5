// Whole-file writes that a crash can never leave half-done: the content goes to a
// temporary file beside the target, is flushed to disk, and is renamed over the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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
// The temporary path "<path>.tmp" for files that have no state-file naming of their own.
std::filesystem::path default_tmp_path(const std::filesystem::path& path);

// Number of write_file_atomic calls that completed in this process (for the benchmarks'
// files-written-per-tick figure).
uint64_t atomic_writes();

// Reads the whole file; throws std::system_error when it cannot.
std::string read_file(const std::filesystem::path& path);

}  // namespace pavo
