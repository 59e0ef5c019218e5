// Waiting for a program a test started as a child process.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

namespace pavo::testing {

// Waits for the child process to end: its exit status, or -1 when it did not end normally.
inline int exit_status_of(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pavo::testing
