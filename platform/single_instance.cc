#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/oscompat.h"

namespace pavo::oscompat {

namespace fs = std::filesystem;

namespace {

// Creates the file or moves its time to now; the running instance only looks for its presence,
// so a failure here merely costs the show request.
void touch(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::futimens(fd, nullptr);
  ::close(fd);
}

}  // namespace

std::optional<std::function<bool()>> single_instance(const fs::path& home, Sleep sleep) {
  const auto lock_file = home / "app.lock";
  // Close-on-exec: a helper program started later must not carry the lock past our own end.
  int fd = ::open(lock_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM || errno == ENOSPC)) {
    // A data folder that cannot be written still has its lock file from an earlier start, and
    // a lock needs no write access: the program then starts and says what is wrong.
    const int err = errno;
    fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) errno = err;
  }
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open app.lock");
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) throw std::system_error(err, std::generic_category(), "lock app.lock");
    touch(home / "show.flag");
    return std::nullopt;
  }
  // The descriptor stays open, and so the lock held, for the rest of the process.
  if (!sleep) sleep = real_sleep;
  const auto flag = home / "show.flag";
  return std::function<bool()>([flag, sleep = std::move(sleep)] {
    sleep(1.0);
    std::error_code ec;
    return fs::remove(flag, ec);  // present and taken away in one step
  });
}

}  // namespace pavo::oscompat
