// A profile's engine with the earnings-surprise sleeve built on it, OpenDART played by its
// stand-in on 127.0.0.1 and the account by a scripted broker whose price book the test fills.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/atomic_file.h"
#include "sleeves/surprise/surprise_sleeve.h"
#include "tests/support/adapter_time.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_dart_server.h"
#include "tests/support/scripted_broker.h"

namespace pavo::testing {

inline const std::string DART_KEY = "KEYSECRETxx0123456789abcdef0123456789ZZ";

struct SurpriseRig {
  // before: called with the profile folder before the engine is built (files a test lays down).
  explicit SurpriseRig(const char* start, const std::function<void(const std::filesystem::path&)>& before = {})
      : fx(DateTime::parse_iso(start)) {
    dart.add_key(DART_KEY);
    std::filesystem::create_directories(fx.box.dir() / "demo");
    if (before) before(fx.box.dir() / "demo");
    open(broker);
    e->vault().update(Json{{"dart_key", DART_KEY}});
  }
  // Builds the profile's engine (again) with `b` as the account and the sleeve on it.
  void open(std::shared_ptr<Broker> b) {
    s = nullptr;
    e.reset();
    fx.engine.reset();
    auto o = fx.options();
    o.broker = std::move(b);
    // The engine's sleep moves the simulated clock; a test may act at any moment of a wait.
    o.sleep = [this](double seconds) {
      fx.clock.advance(seconds);
      if (on_sleep) on_sleep(fx.clock.now());
    };
    o.sleeves.surprise = surprise::Surprise::factory(
        [this](const std::string& key, const Sleep&) {
          return std::make_unique<Dart>(key, Dart::DEFAULT_TIMEOUT, Dart::DEFAULT_GAP, time.deps(dart.api()));
        },
        &s);
    e = fx.make(o);
  }
  Json file() const { return parse_json(read_file(fx.box.dir() / "demo" / "surprise.json")); }
  DateTime at(const char* iso) const { return DateTime::parse_iso(iso); }
  std::vector<ActivityRow> entries() const { return e->store().activity(100, surprise::KIND); }
  // Paths of the requests OpenDART received, without "/api/".
  std::vector<std::string> asked() const {
    std::vector<std::string> out;
    for (const auto& r : dart.requests()) out.push_back(r.path.substr(r.path.rfind('/') + 1));
    return out;
  }

  EngineFixture fx;
  FakeDartServer dart;
  AdapterTime time;
  std::shared_ptr<ScriptedBroker> broker = std::make_shared<ScriptedBroker>();
  std::shared_ptr<Engine> e;
  surprise::Surprise* s = nullptr;
  std::function<void(DateTime)> on_sleep;

  // Runs the sleeve's tick at t (the clock is set there first), on an open day.
  void tick_at(const char* iso, bool allow_new = true) {
    fx.clock.set(at(iso));
    s->tick(at(iso), at(iso).date(), true, allow_new);
  }
  // Sets the profile up on the trial account with `amount` won for the sleeve (the core starts
  // next month) and reopens it on the scripted account.
  void configure(int64_t amount) {
    open(fx.trial_account());
    SetupRequest req = demo_request(30'000'000, PLAIN_STRENGTH, "later");
    req.surprise = Json{{"amount", amount}};
    if (!e->setup(req)) throw std::runtime_error("setup refused");
    open(broker);
  }
  // Puts records into surprise.json as the screen or an earlier run left them.
  void store(const Json& changes) {
    s->state_file().change([&](Json& d) { d.update(changes); });
    s->state_file().save();
  }
};

inline Json queued(const std::string& code, double s1, const std::string& entry,
                   const std::string& filed = "2025-05-15") {
  return {{"code", code},   {"name", "회사" + code}, {"s1", s1},           {"filed", filed},
          {"entry", entry}, {"period", "2025.03"},   {"cap", 100000000000}};
}

inline Json held(const std::string& code, int64_t qty, const std::string& exit, int64_t cost = 0) {
  return {{"code", code},          {"name", "회사" + code}, {"qty", qty}, {"cost", cost},
          {"entry", "2025-02-14"}, {"exit", exit},          {"s1", 0.1}};
}

}  // namespace pavo::testing
