// The tick loop keeps going: a failure that repeats is told once a day, no value in the
// settings ends the loop, the guard's own failures are logged, and a pass keeps the broker
// it connected with.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "common/log.h"
#include "engine/engine.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/faulty_broker.h"
#include "broker/reply.h"

namespace pavo {
namespace {

using testing::EngineFixture;
using testing::FaultyBroker;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

// Collects the program log for the length of a test.
class LogCapture {
 public:
  LogCapture() {
    log::set_sink([this](log::Level, const std::string& m) {
      std::lock_guard l(mu_);
      lines_.push_back(m);
    });
  }
  ~LogCapture() { log::set_sink(nullptr); }
  bool has(const std::string& part) const {
    std::lock_guard l(mu_);
    for (const auto& line : lines_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(EngineTickTest, ARebalanceThatKeepsFailingIsToldOnceADay) {
  EngineFixture fx(at("2025-03-04T09:30:00"));
  fx.make_configured(20'000'000);  // the first purchase is pending
  auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
  auto e = fx.reopen(faulty);
  faulty->on("daily_closes", [] { throw std::runtime_error("가격 기록이 모자랍니다."); });
  auto told = [&] {
    int notices = 0;
    for (const auto& n : fx.taken_notices()) notices += n.title == "PAVO · 확인이 필요합니다";
    return std::pair<size_t, int>(e->store().activity(-1, "error").size(), notices);
  };
  for (int i = 0; i < 30; ++i) {
    e->tick();
    fx.clock.advance(20);
  }
  EXPECT_GE(faulty->calls("daily_closes"), 30);  // tried on every tick ...
  EXPECT_EQ(told(), (std::pair<size_t, int>(1, 1)));  // ... told once
  EXPECT_EQ(e->state().get("pending"), "start");

  fx.clock.set(at("2025-03-05T09:30:00"));
  e->tick();
  fx.clock.advance(20);
  e->tick();
  EXPECT_EQ(told(), (std::pair<size_t, int>(2, 2)));  // and again the next day
}

TEST(EngineTickTest, NoSettingsValueEndsTheLoop) {
  for (const Json& bad : {Json(), Json("yes"), Json(1), Json::object()}) {
    SCOPED_TRACE(bad.dump());
    EngineFixture fx(at("2025-03-04T09:30:00"));
    int waits = 0;
    Engine* raw = nullptr;
    auto o = fx.options();
    o.idle_wait = [&](double s) {
      fx.clock.advance(s);
      if (++waits == 3) raw->stop();
    };
    auto e = fx.make(o);
    raw = e.get();
    e->setup(testing::demo_request(20'000'000));
    e->settings().set("configured", bad);
    EXPECT_NO_THROW(e->tick());
    EXPECT_NO_THROW(EXPECT_EQ(e->connect(true), nullptr));
    EXPECT_NO_THROW(e->run_forever(20));
    EXPECT_EQ(waits, 3);
  }
}

TEST(EngineTickTest, AFailingHaltIsLoggedAndTheTickReturns) {
  EngineFixture fx(at("2025-03-04T09:30:00"));
  fx.make_configured(20'000'000);
  auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
  auto e = fx.reopen(faulty);
  e->state().set("last_calendar", "2025-03-04");  // nothing is saved before the halt
  faulty->on("daily_closes", [] { throw schema_error("가상 계좌", "stck_clpr"); });
  // The state file cannot be written: the halt's own save fails.
  std::filesystem::create_directories(fx.box.dir() / "demo" / "state.tmp");
  LogCapture logs;
  EXPECT_NO_THROW(e->tick());
  EXPECT_TRUE(logs.has("stck_clpr")) << "the failure reaches the log";
}

TEST(EngineTickTest, APassKeepsTheBrokerItConnectedWith) {
  EngineFixture fx(at("2025-03-04T09:30:00"));
  fx.make_configured(20'000'000);
  auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
  fx.engine.reset();
  auto o = fx.options();
  o.broker = faulty;
  o.registry = [](const std::string&, Env, const Credentials&, const TokenStore&) -> std::shared_ptr<Broker> {
    throw BrokerError("앱 키가 맞지 않습니다.");
  };
  auto e = fx.make(o);
  e->settings().set("env", "mock");
  Engine* raw = e.get();
  // Another thread's reconnect fails while the first purchase is under way.
  faulty->on("prices", [raw, faulty = faulty.get()] {
    if (faulty->calls("prices") == 1) {
      EXPECT_EQ(raw->connect(true), nullptr);
    }
  });
  e->tick();
  EXPECT_EQ(e->broker(), nullptr);
  EXPECT_EQ(e->state().get("last_rebalance"), "2025-03");
  EXPECT_TRUE(e->state().get("pending").is_null());
  EXPECT_FALSE(e->state().get("own").empty());
}

}  // namespace
}  // namespace pavo
