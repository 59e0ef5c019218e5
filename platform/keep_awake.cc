#include "platform/keep_awake.h"

#include "platform/oscompat.h"
#include "platform/spawn.h"

namespace pavo::oscompat {

KeepAwake::KeepAwake(std::vector<std::string> argv) : argv_(std::move(argv)) {}

void KeepAwake::poke() noexcept {
  MutexLock lock(mu_);
  if (child_running(child_)) return;
  try {
    child_ = spawn_quiet(argv_);
  } catch (...) {
    // An inhibitor that is missing or refuses to start just leaves the computer's own settings.
    child_ = -1;
  }
}

pid_t KeepAwake::child() const {
  MutexLock lock(mu_);
  return child_;
}

std::vector<std::string> inhibitor_command() {
  return {"systemd-inhibit", "--what=idle:sleep", "--who=PAVO", "--why=주문 처리 중", "sleep", "120"};
}

void keep_awake() noexcept {
  static KeepAwake slot(inhibitor_command());
  slot.poke();
}

}  // namespace pavo::oscompat
