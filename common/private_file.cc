#include "common/private_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "common/atomic_file.h"

namespace pavo {
namespace fs = std::filesystem;
namespace {

constexpr mode_t FILE_MODE = 0600;
constexpr mode_t DIR_MODE = 0700;

}  // namespace

void create_private_dir(const fs::path& dir) {
  fs::create_directories(dir);
  make_private(dir);
}

bool make_private(const fs::path& path) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  const mode_t want = S_ISDIR(st.st_mode) ? DIR_MODE : (st.st_mode & 0777 & FILE_MODE);
  if ((st.st_mode & 0777) == want) return true;
  return ::chmod(path.c_str(), want) == 0;
}

int open_private_append(const fs::path& path) noexcept {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, FILE_MODE);
  if (fd < 0) return -1;
  // An existing file keeps the rights it was made with: they are narrowed here.
  if (::fchmod(fd, FILE_MODE) != 0 && errno != EPERM) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

void touch_private(const fs::path& path) {
  const int fd = open_private_append(path);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.filename().string());
  ::close(fd);
}

void copy_private(const fs::path& from, const fs::path& to) {
  create_private_dir(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / entry.path().lexically_relative(from);
    if (entry.is_directory()) {
      create_private_dir(target);
    } else if (entry.is_regular_file()) {
      // Written afresh rather than copied: a copy would carry the source's rights for a moment.
      write_file_atomic(target, read_file(entry.path()), default_tmp_path(target));
    }
  }
}

}  // namespace pavo
