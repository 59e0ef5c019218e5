// How a run in progress and the investor's instructions meet: a stop never hurries an order,
// a pending liquidation is never replaced, and while paused nothing but a liquidation trades.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/engine.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/faulty_broker.h"
#include "tests/support/helpers.h"

namespace pavo {
namespace {

using testing::EngineFixture;
using testing::FaultyBroker;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

int count_titled(const std::vector<testing::Notice>& notices, const std::string& title) {
  int n = 0;
  for (const auto& x : notices) n += x.title == title;
  return n;
}

// A trial profile that bought its portfolio at 09:30, reopened on a broker the test can fault.
struct Bought {
  explicit Bought(const char* when = "2025-03-04T09:30:00") : fx(at(when)) {
    fx.make_configured(20'000'000)->rebalance(RebalanceReason::Start);
    faulty = std::make_shared<FaultyBroker>(fx.trial_account());
    e = fx.reopen(faulty);
    EXPECT_FALSE(e->state().get("own").empty());
  }
  EngineFixture fx;
  std::shared_ptr<FaultyBroker> faulty;
  std::shared_ptr<Engine> e;
};

TEST(EngineStopTest, TheOrderInHandIsFinishedAndNoFurtherOrderGoesOut) {
  struct Case {
    const char* name;
    bool liquidation;
    const char* pending_after;  // as a halt would leave it
    const char* title;          // of the run's entry and notice: it did not finish
  };
  for (const Case& c : {Case{"first purchase", false, "start", "첫 매수를 다 마치지 못했습니다"},
                        Case{"liquidation", true, "liquidate", "주문을 다 마치지 못했습니다"}}) {
    SCOPED_TRACE(c.name);
    EngineFixture fx(at("2025-03-04T09:30:00"));
    fx.make_configured(20'000'000);
    if (c.liquidation) {
      fx.engine->rebalance(RebalanceReason::Start);
      fx.engine->state().change([](Json& d) {
        d["paused"] = true;
        d["pending"] = "liquidate";
      });
      fx.engine->state().save();
    }
    auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
    auto e = fx.reopen(faulty);
    const Json own_before = e->state().get("own");
    Engine* raw = e.get();
    // The program quits while the run's first order is being sent.
    faulty->on("order", [raw] { raw->stop(); });

    e->tick();

    EXPECT_EQ(faulty->calls("order"), 1);
    EXPECT_GE(faulty->calls("order_status"), 1);  // the order in hand was still checked
    EXPECT_TRUE(e->state().get("schema").is_null());  // its outcome is known: no halt
    EXPECT_EQ(e->state().get("pending"), c.pending_after);
    const auto trade = e->store().activity(1, "trade");
    ASSERT_EQ(trade.size(), 1u);
    EXPECT_NE(trade[0].body.find("프로그램 종료나 프로필 전환으로 남은 주문은 내지 않았습니다."), std::string::npos)
        << trade[0].body;
    EXPECT_EQ(trade[0].title, c.title);
    bool told = false;
    for (const auto& n : fx.taken_notices()) told |= n.title == std::string("PAVO · ") + c.title;
    EXPECT_TRUE(told);
    // Exactly the one order worked is booked into the own ledger.
    ASSERT_TRUE(trade[0].data);
    const auto rows = e->store().orders((*trade[0].data)["run_id"].get<std::string>());
    ASSERT_EQ(rows.size(), 1u);
    const Json own = e->state().get("own");
    const int64_t had = own_before.value(rows[0].code, Json(0)).get<int64_t>();
    const int64_t has = own.value(rows[0].code, Json(0)).get<int64_t>();
    EXPECT_EQ(has - had, rows[0].side == "buy" ? rows[0].filled : -rows[0].filled);
  }
}

// Profile switches stop one run again and again: each stop leaves the work as due as it was,
// uses no try, and only the run that finishes it marks it done.
TEST(EngineStopTest, RepeatedStopsNeverDropTheWork) {
  struct Case {
    const char* name;
    std::function<void(EngineFixture&)> prepare;  // leaves the run due at the clock's time
    Json pending;                                 // while it is due
    Json last_rebalance;                          // before it is done
  };
  const Case cases[] = {
      {"first purchase", [](EngineFixture& fx) { fx.make_configured(20'000'000); }, "start", nullptr},
      {"monthly run",
       [](EngineFixture& fx) {
         const Date reb_day = fx.make()->cal().rebalance_day(2025, 3);
         fx.clock.set(DateTime(reb_day, 9, 30));
         fx.make_configured(20'000'000)->rebalance(RebalanceReason::Start);
         fx.engine->state().change([](Json& d) {
           d["last_rebalance"] = "2025-02";
           // Money the monthly run has to invest, so that it orders.
           d["ledger_cash"] = d["ledger_cash"].get<int64_t>() + 10'000'000;
           d["principal"] = d["principal"].get<int64_t>() + 10'000'000;
         });
         fx.engine->state().save();
         fx.clock.set(DateTime(reb_day, 14, 59));
       },
       nullptr, "2025-02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture fx(at("2025-03-04T09:30:00"));
    c.prepare(fx);
    const Date today = fx.clock.now().date();
    int orders = 0;
    for (int stop = 1; stop <= 3; ++stop) {
      SCOPED_TRACE(stop);
      auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
      auto e = fx.reopen(faulty);
      Engine* raw = e.get();
      faulty->on("order", [raw] { raw->stop(); });
      e->tick();
      orders += faulty->calls("order");
      EXPECT_EQ(faulty->calls("order"), 1);
      EXPECT_EQ(e->state().get("pending"), c.pending);
      EXPECT_EQ(e->state().get("retries"), 0);
      EXPECT_EQ(e->state().get("last_rebalance"), c.last_rebalance);
    }
    EXPECT_EQ(orders, 3);

    auto e = fx.reopen(std::make_shared<FaultyBroker>(fx.trial_account()));
    e->tick();
    EXPECT_TRUE(e->state().get("pending").is_null());
    EXPECT_EQ(e->state().get("last_rebalance"), "2025-03");
    EXPECT_EQ(fx.clock.now().date(), today);
    // Nothing of the plan was left undone.
    const auto again = e->rebalance(RebalanceReason::Manual);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->buys + again->sells, 0) << again->text();
  }
}

TEST(EngineStopTest, OrderWaitsKeepTheirLengthAfterStop) {
  // Unless a test injects one, the order waits are the plain sleep: unlike the idle wait
  // between ticks, nothing in it looks at stop().
  {
    EngineFixture fx(at("2025-03-04T09:30:00"));
    auto o = fx.options();
    o.sleep = nullptr;
    auto e = fx.make(o);
    const auto* plain = e->sleep().target<void (*)(double)>();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(*plain, &real_sleep);
  }
  // And the order in hand when the program quits gets every wait at its full length.
  EngineFixture fx(at("2025-03-04T09:30:00"));
  fx.make_configured(20'000'000);
  auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
  fx.engine.reset();
  auto o = fx.options();
  o.broker = faulty;
  Engine* raw = nullptr;
  std::vector<double> after_stop;
  o.sleep = [&](double s) {
    if (raw && raw->stopped()) after_stop.push_back(s);
    fx.clock.advance(s);
  };
  auto e = fx.make(o);
  raw = e.get();
  faulty->on("order", [&] { raw->stop(); });
  e->tick();
  ASSERT_EQ(faulty->calls("order"), 1);
  // The limit order sent as stop() arrived still rests its full time before its check.
  ASSERT_FALSE(after_stop.empty());
  EXPECT_EQ(after_stop.front(), e->exec_wait());
}

TEST(EngineInstructionsTest, RequestsWhileALiquidationWaitsComeAfterIt) {
  Bought b;
  auto& e = b.e;
  b.fx.clock.set(at("2025-03-04T16:00:00"));
  EXPECT_EQ(e->liquidate(), "later");
  EXPECT_EQ(e->change_amount(1'000'000), "later");
  EXPECT_EQ(e->change_strategy(0.75, false, false, true), "later");
  EXPECT_EQ(e->state().get("pending"), "liquidate");
  EXPECT_EQ(e->state().get("pending_after"), "strategy");

  b.fx.clock.set(at("2025-03-05T09:10:00"));
  e->tick();
  EXPECT_EQ(e->state().get("own"), Json::object());
  EXPECT_EQ(e->state().get("pending"), "strategy");
  EXPECT_EQ(e->state().get("pending_since"), "2025-03-05");
  EXPECT_TRUE(e->state().get("pending_after").is_null());
  EXPECT_EQ(e->state().get("paused"), true);

  // Still paused: the strategy change waits for the resume.
  b.fx.clock.advance(20);
  e->tick();
  EXPECT_EQ(e->state().get("own"), Json::object());

  e->set_paused(false);
  b.fx.clock.advance(20);
  e->tick();
  EXPECT_FALSE(e->state().get("own").empty());
  EXPECT_TRUE(e->state().get("pending").is_null());
}

TEST(EngineInstructionsTest, WhilePausedInsideTheWindowInstructionsWaitForTheResume) {
  struct Case {
    const char* reason;
    std::function<std::string(Engine&)> ask;
  };
  const std::vector<Case> cases = {
      {"amount", [](Engine& e) { return e.change_amount(1'000'000); }},
      {"strategy", [](Engine& e) { return e.change_strategy(0.75, false, false, true); }},
      {"manual", [](Engine& e) { return e.request(RebalanceReason::Manual); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    Bought b;
    auto& e = b.e;
    EXPECT_EQ(e->liquidate(), "now");
    ASSERT_TRUE(e->wait_stopped(testing::HANG_SECONDS));
    ASSERT_EQ(e->state().get("own"), Json::object());
    const int orders = b.faulty->calls("order");

    EXPECT_EQ(c.ask(*e), "later");
    ASSERT_TRUE(e->wait_stopped(testing::HANG_SECONDS));
    b.fx.clock.advance(20);
    e->tick();
    EXPECT_EQ(b.faulty->calls("order"), orders);
    EXPECT_EQ(e->state().get("own"), Json::object());
    EXPECT_EQ(e->state().get("pending"), c.reason);
  }
}

TEST(EngineInstructionsTest, AMonthlyRunDecidedBeforeALiquidationDoesNotBuyBack) {
  EngineFixture fx(at("2025-03-04T09:30:00"));
  const Date reb_day = fx.make()->cal().rebalance_day(2025, 3);
  fx.clock.set(DateTime(reb_day, 9, 30));
  fx.make_configured(20'000'000)->rebalance(RebalanceReason::Start);
  fx.engine->state().set("last_rebalance", "2025-02");  // this month's run is still due
  fx.engine->state().save();
  fx.engine.reset();

  // The liquidation takes the engine's lock after the tick has decided on the monthly run
  // and before that run takes it.
  Engine* raw = nullptr;
  bool armed = true;
  auto o = fx.options();
  o.keep_awake = [&] {
    if (!armed) return;
    armed = false;
    EXPECT_EQ(raw->liquidate(), "now");
    EXPECT_TRUE(raw->wait_stopped(testing::HANG_SECONDS));
  };
  auto e = fx.make(o);
  raw = e.get();
  fx.clock.set(DateTime(reb_day, 14, 59));
  e->tick();
  EXPECT_FALSE(armed);
  EXPECT_EQ(e->state().get("own"), Json::object());
  EXPECT_EQ(e->state().get("last_rebalance"), "2025-02");
  EXPECT_EQ(e->store().activity(1, "trade")[0].title, "PAVO 보유 종목을 모두 팔았습니다");
}

TEST(EngineInstructionsTest, AnInWindowLiquidationWhoseFirstReadFailsIsRetriedAndToldOnce) {
  Bought b;
  auto& e = b.e;
  b.faulty->on("prices", [] { throw BrokerError("증권사 서버 응답 없음(timeout)"); });
  EXPECT_EQ(e->liquidate(), "now");
  ASSERT_TRUE(e->wait_stopped(testing::HANG_SECONDS));
  EXPECT_EQ(e->state().get("pending"), "liquidate");
  for (int i = 0; i < 3; ++i) {
    b.fx.clock.advance(20);
    e->tick();
    EXPECT_EQ(e->state().get("pending"), "liquidate");
  }
  EXPECT_EQ(count_titled(b.fx.taken_notices(), "PAVO · 확인이 필요합니다"), 1);

  b.faulty->clear();
  b.fx.clock.advance(20);
  e->tick();
  EXPECT_EQ(e->state().get("own"), Json::object());
  EXPECT_TRUE(e->state().get("pending").is_null());
  EXPECT_EQ(e->store().activity(1, "trade")[0].title, "PAVO 보유 종목을 모두 팔았습니다");
}

}  // namespace
}  // namespace pavo
