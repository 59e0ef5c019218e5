/*
 * Puts whole files on disk so that a crash leaves either the old or the new content:
 * write_file_atomic writes and fsyncs a temporary file, renames it over the target through
 * replace_file, then fsyncs the folder. Writers of one file in this process meet at path_lock, a
 * mutex shared by resolved path. TicketedWriter holds that mutex around each write and skips a
 * snapshot older than one it already wrote. A process-wide fault hook is asked first in each
 * write, so tests can fail writes the way a full disk would. move_aside and kept_copies keep
 * numbered copies of a file, and remove_leftover_tmp clears the temporary files that a killed run
 * left, under the same path locks.
 */
#include "common/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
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

// Counts completed write_file_atomic calls. Relaxed order is enough because this file reads it
// only as a figure, in atomic_writes.
std::atomic<uint64_t> writes{0};

// The fault sits behind a shared pointer, so injected_fault can copy it under the lock and call it
// after releasing the lock. set_file_write_fault may then replace it without destroying the
// function in use.
struct FaultSlot {
  Mutex mu;
  std::shared_ptr<const FileWriteFault> fault GUARDED_BY(mu);
};
FaultSlot& fault_slot() {
  static FaultSlot slot;
  return slot;
}

int injected_fault(const std::filesystem::path& path) {
  std::shared_ptr<const FileWriteFault> fault;
  {
    FaultSlot& slot = fault_slot();
    MutexLock guard(slot.mu);
    fault = slot.fault;
  }
  // An empty function counts as no fault, and a return of 0 lets the write go on.
  return fault && *fault ? (*fault)(path) : 0;
}

[[noreturn]] void throw_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Syncs the folder so that the rename itself survives a crash. A folder that cannot be opened is
// passed over, and this step never throws.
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
    // errno is cleared first so that a rename that fails without setting it is reported as EIO
    // rather than as a stale error.
    errno = 0;
    if (rename(src.c_str(), dst.c_str()) == 0) return;
    const int err = errno ? errno : EIO;
    // Only refusals that another holder of the file can cause are retried. With tries 20 the waits
    // are 0.05, 0.10, ... 0.95 s, 9.5 s in all, and the 20th failure throws.
    const bool held = err == EACCES || err == EPERM || err == EBUSY;
    if (!held || attempt >= tries) throw_errno(err, "rename " + dst.filename().string());
    sleep(0.05 * attempt);
  }
}

void set_file_write_fault(FileWriteFault fault) {
  FaultSlot& slot = fault_slot();
  MutexLock guard(slot.mu);
  slot.fault = fault ? std::make_shared<const FileWriteFault>(std::move(fault)) : nullptr;
}

void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       const std::filesystem::path& tmp) {
  // The hook runs before the temporary file is touched, so an injected failure leaves both the
  // target and tmp as they were.
  if (const int err = injected_fault(path)) throw_errno(err, "write " + tmp.filename().string());
  // O_TRUNC reuses a tmp that an earlier failed write left behind, and a newly created file gets
  // mode 0600.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw_errno(errno, "open " + tmp.filename().string());
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done. An interrupted call is
  // simply repeated.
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
  // The data is synced before the rename, so the name never points at content that exists only in
  // cache.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    throw_errno(err, "fsync " + tmp.filename().string());
  }
  if (::close(fd) != 0) throw_errno(errno, "close " + tmp.filename().string());
  // The default 20 tries apply here. If the rename finally throws, tmp stays behind beside the
  // target.
  replace_file(tmp, path);
  sync_parent(path);
  writes.fetch_add(1, std::memory_order_relaxed);
}

void probe_writable(const std::filesystem::path& dir, size_t bytes) {
  const std::filesystem::path tmp = unique_tmp_path(dir / "write-check");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw_errno(errno, "open " + tmp.filename().string());
  const std::string block(4096, '\0');
  int err = 0;
  // Zero blocks of at most 4096 bytes are written: for 10000 bytes that is 4096, 4096 and 1808.
  // The first error stops the loop, the file is unlinked in every case, and only then is the error
  // thrown.
  for (size_t done = 0; done < bytes && !err;) {
    const ssize_t n = ::write(fd, block.data(), std::min(block.size(), bytes - done));
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  ::unlink(tmp.c_str());
  if (err) throw_errno(err, "write " + tmp.filename().string());
}

std::filesystem::path unique_tmp_path(const std::filesystem::path& path) {
  static std::atomic<uint64_t> next{0};
  auto p = path;
  // The process id separates processes sharing a folder, and the counter separates writers within
  // one process. For example, state.json in process 4242 gets state.json.4242-1.tmp, then
  // state.json.4242-2.tmp.
  p += "." + std::to_string(::getpid()) + "-" + std::to_string(++next) + ".tmp";
  return p;
}

std::shared_ptr<Mutex> path_lock(const std::filesystem::path& path) {
  struct Registry {
    Mutex mu;
    std::map<std::string, std::weak_ptr<Mutex>> slots GUARDED_BY(mu);
  };
  static Registry registry;
  std::error_code ec;
  // Symlinks and dot segments are resolved where the path exists, with a lexical normal form as
  // the fallback on error, so two spellings of one file share a lock.
  auto key = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  if (ec) key = std::filesystem::absolute(path).lexically_normal();
  MutexLock guard(registry.mu);
  auto& slot = registry.slots[key.string()];
  // The registry keeps weak pointers: a lock lives while some writer holds it, and a fresh one is
  // made once all holders have gone.
  auto mu = slot.lock();
  if (!mu) slot = mu = std::make_shared<Mutex>();
  return mu;
}

// tmp_ and lock_ are built from path_, which is already set because it is declared first.
TicketedWriter::TicketedWriter(std::filesystem::path path)
    : path_(std::move(path)), tmp_(unique_tmp_path(path_)), lock_(path_lock(path_)) {}

// Tickets from take() rise, but threads may call write out of order. A ticket equal to written_ is
// written again.
void TicketedWriter::write(std::string_view text, uint64_t ticket) {
  MutexLock lock(*lock_);
  if (ticket < written_) return;  // a newer snapshot of this writer, this one's changes included, is on disk
  write_file_atomic(path_, text, tmp_);
  // Set only after a successful write, so a throw leaves the same ticket free to be written on a
  // retry.
  written_ = ticket;
}

std::filesystem::path move_aside(const std::filesystem::path& path, const std::string& suffix) {
  // With suffix ".bad" and calendar.json.bad already taken, the second pass tries
  // calendar.json.bad-2.
  for (int n = 1;; ++n) {
    auto aside = path;
    aside += suffix;
    if (n > 1) aside += "-" + std::to_string(n);
    // link() refuses an existing name, so a kept copy is never replaced even by a racing mover.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      // The old name is removed only after the new link exists, so the content always stays under
      // at least one name.
      if (::unlink(path.c_str()) != 0) throw_errno(errno, "unlink " + path.filename().string());
      return aside;
    }
    const int err = errno;
    if (err == EEXIST) continue;
    // Folders that cannot hold hard links: a checked rename does the same outside races.
    if (std::filesystem::exists(aside)) continue;
    // A single try: a refused rename here throws at once instead of waiting.
    replace_file(path, aside, 1);
    return aside;
  }
}

std::vector<std::filesystem::path> kept_copies(const std::filesystem::path& path, const std::string& suffix) {
  std::vector<std::pair<int, std::filesystem::path>> found;
  const std::string base = path.filename().string() + suffix;
  std::error_code ec;
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // An unreadable folder leaves the error in ec and yields an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == base) {
      found.emplace_back(1, entry.path());
    } else if (name.size() > base.size() + 1 && name.compare(0, base.size() + 1, base + "-") == 0) {
      const std::string n = name.substr(base.size() + 1);
      // Only all-digit numbers under 9 characters count, which keeps stoi in range. Sorting by
      // number puts -10 after -9, not after -1, and the plain name counts as 1.
      if (n.find_first_not_of("0123456789") == std::string::npos && n.size() < 9)
        found.emplace_back(std::stoi(n), entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::filesystem::path> out;
  for (auto& [n, p] : found) out.push_back(std::move(p));
  return out;
}

namespace {

// "<name>.<pid>-<n>.tmp" -> pid, or none for any other name.
std::optional<long> writer_pid(const std::string& name) {
  static const std::string ext = ".tmp";
  if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) return std::nullopt;
  const std::string body = name.substr(0, name.size() - ext.size());
  const size_t dot = body.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string tag = body.substr(dot + 1);
  const size_t dash = tag.find('-');
  // A dash past position 9 would mean a pid of more than 9 digits, which is refused, so stol
  // cannot overflow. Example: calendar.json.4242-7.tmp gives tag "4242-7" and pid 4242.
  if (dash == std::string::npos || dash == 0 || dash + 1 == tag.size() || dash > 9 || tag.size() - dash > 20)
    return std::nullopt;
  if (tag.find_first_not_of("0123456789-") != std::string::npos || tag.find('-', dash + 1) != std::string::npos)
    return std::nullopt;
  return std::stol(tag.substr(0, dash));
}

}  // namespace

std::vector<std::string> remove_leftover_tmp(const std::filesystem::path& dir) {
  std::vector<std::string> removed;
  std::error_code ec;
  std::vector<std::filesystem::path> doomed;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // Only regular files are considered; folders and other entries named *.tmp are passed over.
    if (!entry.is_regular_file(ec)) continue;
    const auto& p = entry.path();
    const std::string name = p.filename().string();
    if (p.extension() != ".tmp") continue;
    bool ours = false;
    if (auto pid = writer_pid(name)) {
      // This process's own writers may be writing right now; a killed run had another id.
      ours = *pid != long(::getpid());
    } else {
      const auto stem = p.parent_path() / p.stem();  // "state" of state.tmp, "calendar.json" of calendar.json.tmp
      for (const char* ext : {".json", ".bin"}) {
        auto target = stem;
        target += ext;
        if (std::filesystem::exists(target, ec)) ours = true;
      }
      ours = ours || (stem.extension() == ".json" && std::filesystem::exists(stem, ec));
    }
    if (ours) doomed.push_back(p);
  }
  // Removal happens after the scan, so the directory is not changed while it is being iterated.
  for (const auto& p : doomed) {
    // Under the lock its writer would hold, so a write of this process in flight is left whole.
    auto target = p.parent_path() / p.stem();
    // Example: state.tmp is removed under the lock of state.bin, and calendar.json.tmp under the
    // lock of calendar.json.
    if (target.extension().empty()) target += ".bin";
    // The shared pointer is kept: when no writer of target is alive it is the lock's only owner.
    const auto mu = path_lock(target);
    MutexLock lock(*mu);
    // A failed remove leaves its error in ec; only files that were actually removed are reported.
    if (std::filesystem::remove(p, ec)) removed.push_back(p.filename().string());
  }
  return removed;
}

uint64_t atomic_writes() { return writes.load(std::memory_order_relaxed); }

std::filesystem::path default_tmp_path(const std::filesystem::path& path) {
  auto p = path;
  p += ".tmp";
  return p;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Uses the errno left by the failed open when there is one, ENOENT otherwise. A stream that went
  // bad while copying reports EIO.
  if (!in) throw_errno(errno ? errno : ENOENT, "read " + path.filename().string());
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw_errno(EIO, "read " + path.filename().string());
  return ss.str();
}

}  // namespace pavo
