// A profile on the trial account with a simulated clock: the clock only moves when the test
// (or an order wait) moves it, so a whole year runs in seconds.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/demo_broker.h"
#include "adapters/registry.h"
#include "engine/engine.h"
#include "calendar/krx_calendar.h"
#include "tests/support/sandbox.h"
#include "tools/demo_data/book_generator.h"

namespace pavo::testing {

class SimClock {
 public:
  explicit SimClock(DateTime t) : t_(t) {}
  DateTime now() const {
    std::lock_guard l(mu_);
    return t_;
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

 private:
  mutable std::mutex mu_;
  DateTime t_;
};

// The trial book, generated once per test binary.
inline std::shared_ptr<const PriceBook> shared_book() {
  static const auto book = [] {
    KrxCalendar cal;
    return std::make_shared<const PriceBook>(PriceBook::parse(demo_data::generate_book(cal)));
  }();
  return book;
}

inline const Json PLAIN_STRENGTH = Json{{"m", 1.0}, {"booster", false}, {"safe", false}};

// A setup of the trial account.
inline SetupRequest demo_request(double amount, const Json& strategy = PLAIN_STRENGTH,
                                 const std::string& start_mode = "now") {
  SetupRequest req;
  req.env = Env::Demo;
  req.strategy = strategy;
  req.amount = amount;
  req.start_mode = start_mode;
  return req;
}

struct Notice {
  std::string title;
  std::string body;
};

class EngineFixture {
 public:
  explicit EngineFixture(DateTime start) : clock(start) {}

  EngineOptions options() {
    EngineOptions o;
    o.clock = [this] { return clock.now(); };
    o.sleep = [this](double s) { clock.advance(s); };
    o.idle_wait = [this](double s) { clock.advance(s); };
    o.monotonic = [this] { return clock.seconds(); };
    o.notifier = [this](const std::string& t, const std::string& b) {
      std::lock_guard l(mu);
      notices.push_back({t, b});
    };
    o.trial_broker = trial_broker_factory(shared_book());
    o.registry = brokers::engine_registry();
    o.keep_awake = [] {};
    return o;
  }

  std::shared_ptr<Engine> make(std::optional<EngineOptions> o = std::nullopt) {
    engine = Engine::create(box.dir() / "demo", o ? *o : options());
    return engine;
  }

  // A configured trial profile.
  std::shared_ptr<Engine> make_configured(double amount = 50'000'000, const std::string& start_mode = "now",
                                          const Json& strategy = PLAIN_STRENGTH) {
    make();
    engine->setup(demo_request(amount, strategy, start_mode));
    return engine;
  }

  // Builds the engine again on the same folder with `broker` standing in for the trial
  // account (typically a FaultyBroker around a DemoBroker on the profile's account file).
  std::shared_ptr<Engine> reopen(std::shared_ptr<Broker> broker) {
    engine.reset();
    auto o = options();
    o.broker = std::move(broker);
    return make(o);
  }
  std::shared_ptr<DemoBroker> trial_account() {
    std::filesystem::create_directories(box.dir() / "demo");
    return std::make_shared<DemoBroker>(box.dir() / "demo" / "demo_account.json", shared_book(),
                                        [this] { return clock.now(); }, DemoBroker::START_CASH, uniform01(7));
  }

  std::vector<Notice> taken_notices() {
    std::lock_guard l(mu);
    return notices;
  }

  Sandbox box;
  SimClock clock;
  std::shared_ptr<Engine> engine;
  std::mutex mu;
  std::vector<Notice> notices;
};

}  // namespace pavo::testing
