// Starting helper programs directly (never through a shell), with their standard streams on
// /dev/null, and collecting them once they end so that no zombie is left behind.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace pavo::oscompat {

// Starts argv[0] with the given arguments; a name without a slash is looked up in PATH. The child
// inherits the environment, gets an empty signal mask and the default SIGPIPE action. Returns the
// child's id; throws std::system_error when the program cannot be started. Any thread.
pid_t spawn_quiet(const std::vector<std::string>& argv);

// Whether the child is still running. A child that has ended is collected here (and answers false);
// so is an id that is no longer our child. Never blocks. Any thread.
bool child_running(pid_t pid);

}  // namespace pavo::oscompat
