// An application as the bridge sees it, on a sandbox: a main profile whose firm is the
// stand-in on 127.0.0.1 and the trial profile, each an engine on the simulated clock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/api.h"
#include "common/log.h"
#include "engine/drawdown_consent.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_kis_registry.h"
#include "tests/support/fake_kis_server.h"

namespace pavo::testing {

class TestApp : public bridge::AppView {
 public:
  TestApp(EngineFixture& fx, FakeKisServer& firm) : fx_(fx), firm_(firm) { switch_profile("main"); }

  std::shared_ptr<Engine> engine() override {
    std::lock_guard l(mu_);
    return engine_;
  }
  std::string profile() override {
    std::lock_guard l(mu_);
    return profile_;
  }
  void switch_profile(const std::string& name) override {
    auto o = fx_.options();
    o.sleeves = sleeves;
    if (name == "main") o.registry = fake_firm_registry(firm_, fx_.clock);
    auto e = Engine::create(fx_.box.dir() / name, o);
    std::lock_guard l(mu_);
    engine_ = e;
    profile_ = name;
  }

  // The sleeves each profile's engine builds from the next switch on (none by default).
  SleeveFactories sleeves;

 private:
  EngineFixture& fx_;
  FakeKisServer& firm_;
  std::mutex mu_;
  std::shared_ptr<Engine> engine_;
  std::string profile_;
};

// Collects log lines for the test's life.
class LogCapture {
 public:
  LogCapture() {
    log::set_sink([this](log::Level level, const std::string& m) {
      std::lock_guard l(mu_);
      text_ += std::string(log::level_name(level)) + " " + m + "\n";
    });
  }
  ~LogCapture() { log::set_sink(nullptr); }
  std::string text() {
    std::lock_guard l(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace pavo::testing
