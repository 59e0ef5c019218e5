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
    auto o = fx.options();
    o.broker = broker;
    o.sleeves.surprise = surprise::Surprise::factory(
        [this](const std::string& key) {
          return std::make_unique<Dart>(key, Dart::DEFAULT_TIMEOUT, Dart::DEFAULT_GAP, time.deps(dart.api()));
        },
        &s);
    e = fx.make(o);
    e->vault().update(Json{{"dart_key", DART_KEY}});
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
};

}  // namespace pavo::testing
