#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/oscompat.h"

namespace pavo::oscompat {

namespace fs = std::filesystem;

namespace {

// The show thread's wake-up at shutdown: one per process, as there is one show thread.
int stop_event() {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

// An inotify descriptor on the data folder, closed with the wait function that holds it.
struct FolderWatch {
  int fd = -1;
  explicit FolderWatch(const fs::path& dir) : fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd >= 0 && ::inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~FolderWatch() {
    if (fd >= 0) ::close(fd);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
};

// Empties a non-blocking descriptor.
void drain(int fd) {
  char buf[4096];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// Blocks until the folder changes or the stop event is set (which it consumes); one second
// when either descriptor is missing. Answers false when stopped.
bool wait_for_change(const FolderWatch& watch) {
  const int stop = stop_event();
  pollfd fds[2] = {{watch.fd, POLLIN, 0}, {stop, POLLIN, 0}};
  const int timeout_ms = watch.fd >= 0 && stop >= 0 ? -1 : 1000;
  const int n = ::poll(fds, 2, timeout_ms);
  if (n <= 0) return true;  // the time passed, or a signal: look at the folder
  if (fds[1].revents & POLLIN) {
    uint64_t count = 0;
    (void)!::read(stop, &count, sizeof count);
    return false;
  }
  if (fds[0].revents & POLLIN) drain(watch.fd);
  return true;
}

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
  const auto flag = home / "show.flag";
  if (sleep) {
    return std::function<bool()>([flag, sleep = std::move(sleep)] {
      sleep(1.0);
      std::error_code ec;
      return fs::remove(flag, ec);  // present and taken away in one step
    });
  }
  auto watch = std::make_shared<FolderWatch>(home);
  return std::function<bool()>([flag, watch] {
    std::error_code ec;
    // A request made before the watch began (or left from an earlier run) is taken first.
    if (fs::remove(flag, ec)) return true;
    if (!wait_for_change(*watch)) return false;
    return fs::remove(flag, ec);
  });
}

void stop_show_wait() noexcept {
  const uint64_t one = 1;
  if (stop_event() >= 0) (void)!::write(stop_event(), &one, sizeof one);
}

}  // namespace pavo::oscompat
