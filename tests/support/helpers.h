// Small helpers the tests share: a whole file as text, a file's access rights, an exception's
// text, and a bounded poll for another thread's or process's progress.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace pavo::testing {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The access rights of a file or folder as an octal number (0600), not following a link.
inline unsigned mode_of(const std::filesystem::path& p) {
  return static_cast<unsigned>(std::filesystem::symlink_status(p).permissions() & std::filesystem::perms::mask);
}

// Sets the process's umask for one scope (the rights a file gets when nothing narrows them).
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// What f raised, or empty when it returned.
inline std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// How long a test waits for something another thread or process does before it calls it a
// hang. Far beyond what any machine needs (CI may run on two busy cores under ASan), so only a
// hang trips it; a wait ends as soon as its condition holds, so the bound costs a passing test
// nothing.
inline constexpr std::chrono::seconds HANG_LIMIT{300};
inline constexpr double HANG_SECONDS = HANG_LIMIT.count();

// Polls done() every `every` until it holds; false only after HANG_LIMIT.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + HANG_LIMIT;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

}  // namespace pavo::testing
