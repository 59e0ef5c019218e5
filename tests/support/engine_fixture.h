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
#include "tests/support/sandbox.h"
#include "tests/support/sim_engine.h"

namespace pavo::testing {

struct Notice {
  std::string title;
  std::string body;
};

class EngineFixture {
 public:
  explicit EngineFixture(DateTime start) : clock(start) {}

  EngineOptions options() {
    EngineOptions o = sim_options(clock);
    o.notifier = [this](const std::string& t, const std::string& b) {
      std::lock_guard l(mu);
      notices.push_back({t, b});
    };
    o.registry = brokers::engine_registry();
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
    return std::make_shared<DemoBroker>(box.dir() / "demo" / "demo_account.json", shared_book(), clock.as_clock(),
                                        DemoBroker::START_CASH, uniform01(7));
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
