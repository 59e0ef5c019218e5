// Keeping the computer awake during order windows: one short-lived inhibitor child at a time.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "common/mutex.h"

namespace pavo::oscompat {

// Holds at most one running child of `argv`. poke() starts a new one only when none was
// started yet or the last one has ended (which it collects); a program that cannot be started
// is skipped. Nothing here throws. Any thread; the slot is guarded by its own mutex.
class KeepAwake {
 public:
  explicit KeepAwake(std::vector<std::string> argv);
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  void poke() noexcept EXCLUDES(mu_);
  // The id of the child last started, or -1 when none has been started.
  pid_t child() const EXCLUDES(mu_);

 private:
  const std::vector<std::string> argv_;
  mutable Mutex mu_;
  pid_t child_ GUARDED_BY(mu_) = -1;
};

// The command keep_awake() runs: a systemd inhibitor against idle actions and sleep that lets go
// by itself after 120 seconds.
std::vector<std::string> inhibitor_command();

}  // namespace pavo::oscompat
