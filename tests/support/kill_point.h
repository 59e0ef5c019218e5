// A child process that stops dead at its k-th crash point: how the crash tests end a run at
// every write, call or step in turn, as a kill -9 would, and then look at what it left.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace pavo::testing {

inline constexpr int KILLED = 41;
inline constexpr int FINISHED = 42;

// The crash points the child may still pass; it ends at the one that takes this to zero.
inline int& crash_points_left() {
  static int left = 0;
  return left;
}

// Hooked into the code under test (a store's write probe, a broker call, a reset step).
inline void crash_point() {
  int& left = crash_points_left();
  if (left > 0 && --left == 0) ::_exit(KILLED);
}

// Forks; the child runs `arm` (which hooks crash_point in) and then `work`, and dies at its
// k-th crash point. True when it died there, false when the work finished first. The child
// never returns: a throw in `work` ends it as finished.
inline bool killed_at(int k, const std::function<void()>& arm, const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    crash_points_left() = k;
    arm();
    try {
      work();
    } catch (...) {
    }
    ::_exit(FINISHED);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(WEXITSTATUS(status) == KILLED || WEXITSTATUS(status) == FINISHED) << WEXITSTATUS(status);
  return WEXITSTATUS(status) == KILLED;
}

}  // namespace pavo::testing
