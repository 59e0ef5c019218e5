// Files and folders that only their owner may open. The records, logs and exports say what the
// investor's account holds and does; no other user of the computer reads them.
//
// A folder the program keeps is 0700 and a file it writes is 0600, whatever the umask; files
// and folders that an earlier version left open to others are closed when next touched.
// Any thread may call these.
#pragma once

#include <filesystem>

namespace pavo {

// Creates `dir` with any missing parents and takes every right of group and others from `dir`
// itself (an existing folder too). Throws std::filesystem::filesystem_error when the folder
// cannot be created; rights that cannot be changed (a folder of another user, a file system
// without them) are left as they are.
void create_private_dir(const std::filesystem::path& dir);

// Takes every right of group and others from an existing file or folder, never through a
// symbolic link. Returns false when it could not (missing, a link, not ours).
bool make_private(const std::filesystem::path& path) noexcept;

// Opens `path` for appending (close-on-exec), creating it as 0600 when absent and making an
// existing file 0600. Returns the descriptor, or -1 with errno set.
int open_private_append(const std::filesystem::path& path) noexcept;

// Creates `path` empty as 0600 when absent and makes an existing file 0600, keeping its
// content. Throws std::system_error when the file cannot be opened.
void touch_private(const std::filesystem::path& path);

// Copies the files below `from` into `to` (created when absent), replacing files of the same
// name; every copy is 0600 and every folder made 0700. Throws std::filesystem::filesystem_error
// or std::system_error.
void copy_private(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace pavo
