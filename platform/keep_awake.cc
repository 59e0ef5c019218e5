#include "platform/keep_awake.h"

#include <cerrno>
#include <chrono>
#include <sys/wait.h>
#include <thread>

#include "platform/oscompat.h"
#include "platform/spawn.h"

namespace pavo::oscompat {

KeepAwake::KeepAwake(std::vector<std::string> argv, double spacing, std::function<double()> monotonic)
    : argv_(std::move(argv)), spacing_(spacing), monotonic_(monotonic ? std::move(monotonic) : [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      }) {}

void KeepAwake::Ended::mark() {
  MutexLock lock(mu_);
  ended_ = true;
}

bool KeepAwake::Ended::ended() const {
  MutexLock lock(mu_);
  return ended_;
}

void KeepAwake::poke() noexcept {
  MutexLock lock(mu_);
  if (ended_ ? !ended_->ended() : child_running(child_)) return;
  const double now = monotonic_();
  if (started_at_ && now - *started_at_ < spacing_) return;
  started_at_ = now;
  ended_ = nullptr;
  try {
    child_ = spawn_quiet(argv_);
  } catch (...) {
    // An inhibitor that is missing or refuses to start just leaves the computer's own settings.
    child_ = -1;
    return;
  }
  // The child ends by itself after its time, often long before the next call: it is collected
  // then rather than left a zombie until the next order window.
  try {
    auto ended = std::make_shared<Ended>();
    std::thread([pid = child_, ended] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      ended->mark();
    }).detach();
    ended_ = std::move(ended);
  } catch (...) {
    // Without a thread the next call collects the child instead.
  }
}

pid_t KeepAwake::child() const {
  MutexLock lock(mu_);
  return child_;
}

std::vector<std::string> inhibitor_command() {
  return {"systemd-inhibit", "--what=idle:sleep", "--who=PAVO", "--why=주문 처리 중", "sleep",
          std::to_string(int(INHIBIT_SECONDS))};
}

void keep_awake() noexcept {
  static KeepAwake slot(inhibitor_command(), INHIBIT_SECONDS);
  slot.poke();
}

}  // namespace pavo::oscompat
