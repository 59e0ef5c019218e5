#include "common/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include "common/kst_time.h"

namespace pavo {
namespace {

std::atomic<uint64_t> writes{0};

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

void sync_parent(const std::filesystem::path& path) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void replace_file(const std::filesystem::path& src, const std::filesystem::path& dst, int tries, RenameFn rename,
                  std::function<void(double)> sleep) {
  if (!rename) rename = [](const char* a, const char* b) { return std::rename(a, b); };
  if (!sleep) sleep = real_sleep;
  for (int attempt = 1;; ++attempt) {
    errno = 0;
    if (rename(src.c_str(), dst.c_str()) == 0) return;
    const int err = errno ? errno : EIO;
    const bool held = err == EACCES || err == EPERM || err == EBUSY;
    if (!held || attempt >= tries) throw_errno(err, "rename " + dst.filename().string());
    sleep(0.05 * attempt);
  }
}

void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       const std::filesystem::path& tmp) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw_errno(errno, "open " + tmp.filename().string());
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw_errno(err, "write " + tmp.filename().string());
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    throw_errno(err, "fsync " + tmp.filename().string());
  }
  if (::close(fd) != 0) throw_errno(errno, "close " + tmp.filename().string());
  replace_file(tmp, path);
  sync_parent(path);
  writes.fetch_add(1, std::memory_order_relaxed);
}

uint64_t atomic_writes() { return writes.load(std::memory_order_relaxed); }

std::filesystem::path default_tmp_path(const std::filesystem::path& path) {
  auto p = path;
  p += ".tmp";
  return p;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw_errno(errno ? errno : ENOENT, "read " + path.filename().string());
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw_errno(EIO, "read " + path.filename().string());
  return ss.str();
}

}  // namespace pavo
