// Keeping the computer awake during order windows: one short-lived inhibitor child at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/mutex.h"

namespace pavo::oscompat {

// Holds at most one running child of `argv`. poke() starts a new one only when none was
// started yet or the last one has ended, and no sooner than `spacing` seconds after the last
// start: an inhibitor that gives up at once (no login manager to ask) is not started again on
// every call. A waiting thread collects each child as soon as it ends, so none is left a zombie
// between two calls. A program that cannot be started is skipped. Nothing here throws. Any
// thread; the slot is guarded by its own mutex. `monotonic` gives seconds (a steady clock when
// empty).
class KeepAwake {
 public:
  explicit KeepAwake(std::vector<std::string> argv, double spacing = 0,
                     std::function<double()> monotonic = nullptr);
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  void poke() noexcept EXCLUDES(mu_);
  // The id of the child last started, or -1 when none has been started.
  pid_t child() const EXCLUDES(mu_);

 private:
  // Whether the child its thread waits for has ended; shared with that thread, which may
  // outlive the slot.
  class Ended {
   public:
    void mark() EXCLUDES(mu_);
    bool ended() const EXCLUDES(mu_);

   private:
    mutable Mutex mu_;
    bool ended_ GUARDED_BY(mu_) = false;
  };

  const std::vector<std::string> argv_;
  const double spacing_;
  const std::function<double()> monotonic_;
  mutable Mutex mu_;
  pid_t child_ GUARDED_BY(mu_) = -1;
  std::optional<double> started_at_ GUARDED_BY(mu_);
  // None when no thread waits for the child (none started, or no thread to spare).
  std::shared_ptr<Ended> ended_ GUARDED_BY(mu_);
};

// The command keep_awake() runs: a systemd inhibitor against idle actions and sleep that lets go
// by itself after INHIBIT_SECONDS, which is also the spacing of its starts.
inline constexpr double INHIBIT_SECONDS = 120;
std::vector<std::string> inhibitor_command();

}  // namespace pavo::oscompat
