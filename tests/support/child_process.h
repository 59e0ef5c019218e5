// Waiting for a program a test started as a child process.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace pavo::testing {

// Waits for the child process to end: its exit status, or -1 when it did not end normally.
inline int exit_status_of(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for a child that is meant to end by itself, but at most two minutes: a bound on a hang
// (a program that starts its window when it should only have answered), not a speed target.
// A child still running then is killed with its process group (the child calls setpgid(0, 0)
// before it runs the program) and gives -2.
inline int exit_status_or_kill(pid_t pid) {
  for (int i = 0; i < 1200; ++i) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-pid, SIGKILL);
  exit_status_of(pid);
  return -2;
}

}  // namespace pavo::testing
