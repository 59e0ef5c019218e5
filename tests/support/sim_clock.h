// The one simulated clock of the tests and benchmarks: time moves only when the test (or an
// order wait) moves it, or by a fixed step at every reading, so that a year runs in seconds
// and no test waits on the wall clock. Safe to read and move from any thread.
#pragma once

#include <mutex>

#include "common/kst_time.h"

namespace pavo::testing {

class SimClock {
 public:
  // `step` seconds pass after every reading (0: only set() and advance() move it), for code
  // that needs each reading to be later than the one before.
  explicit SimClock(DateTime t, double step = 0) : t_(t), step_(step) {}

  DateTime now() const {
    std::lock_guard l(mu_);
    const DateTime t = t_;
    if (step_ != 0) t_ = t_.plus_seconds(step_);
    return t;
  }
  void set(DateTime t) {
    std::lock_guard l(mu_);
    t_ = t;
  }
  void advance(double seconds) {
    std::lock_guard l(mu_);
    t_ = t_.plus_seconds(seconds);
  }
  // Monotonic seconds that follow the simulated time.
  double seconds() const { return double(now().micros()) / 1e6; }

  // This clock as the Clock, Sleep and monotonic reading that the engine, store and adapters
  // take; each refers to this object, which must outlive them.
  Clock as_clock() {
    return [this] { return now(); };
  }
  Sleep as_sleep() {
    return [this](double s) { advance(s); };
  }

 private:
  mutable std::mutex mu_;
  mutable DateTime t_;  // moved by readings when step_ is set
  double step_;
};

}  // namespace pavo::testing
