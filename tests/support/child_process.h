// Waiting for a program a test started as a child process.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/helpers.h"

namespace pavo::testing {

// Waits for the child process to end: its exit status, or -1 when it did not end normally.
inline int exit_status_of(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for a child that is meant to end by itself, but at most HANG_LIMIT: a bound on a hang
// (a program that starts its window when it should only have answered), not a speed target.
// A child still running then is killed with its process group (the child calls setpgid(0, 0)
// before it runs the program) and gives -2.
inline int exit_status_or_kill(pid_t pid) {
  int status = 0;
  pid_t done = 0;
  if (eventually([&] { return (done = ::waitpid(pid, &status, WNOHANG)) != 0; }, std::chrono::milliseconds(100))) {
    return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::kill(-pid, SIGKILL);
  exit_status_of(pid);
  return -2;
}

}  // namespace pavo::testing
