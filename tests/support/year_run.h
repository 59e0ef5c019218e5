// Drives an engine's real tick loop through simulated time: every wait between ticks moves
// the clock 20 seconds, scheduled actions fire when their time has come, and the loop stops
// at the end time.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "engine/engine.h"
#include "tests/support/engine_fixture.h"

namespace pavo::testing {

struct ScheduledAction {
  DateTime at;
  std::function<void(Engine&)> run;
};

struct YearRunStats {
  int64_t ticks = 0;
};

// Builds a configured trial engine whose loop is driven by simulated waits. The actions run
// on the loop thread between ticks, in time order.
class YearRun {
 public:
  YearRun(EngineFixture& fx, DateTime end, std::vector<ScheduledAction> actions,
          std::function<void(EngineOptions&)> adjust = nullptr)
      : fx_(fx), end_(end), actions_(std::move(actions)) {
    std::sort(actions_.begin(), actions_.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    EngineOptions o = fx.options();
    o.idle_wait = [this](double s) { after_tick(s); };
    if (adjust) adjust(o);
    options_ = o;
  }

  const EngineOptions& options() const { return options_; }

  // Runs the loop on this thread until the end time.
  YearRunStats run(Engine& e) {
    engine_ = &e;
    e.run_forever(20);
    return stats_;
  }

 private:
  void after_tick(double s) {
    ++stats_.ticks;
    fx_.clock.advance(s);
    const DateTime now = fx_.clock.now();
    while (next_ < actions_.size() && actions_[next_].at <= now) actions_[next_++].run(*engine_);
    if (now >= end_) engine_->stop();
  }

  EngineFixture& fx_;
  DateTime end_;
  std::vector<ScheduledAction> actions_;
  size_t next_ = 0;
  EngineOptions options_;
  Engine* engine_ = nullptr;
  YearRunStats stats_;
};

}  // namespace pavo::testing
