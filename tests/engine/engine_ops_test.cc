// Rebalance details and the everyday changes on the trial account.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/atomic_file.h"

#include "common/numeric.h"
#include "engine/engine.h"
#include "profile/settings.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/faulty_broker.h"
#include "tests/support/helpers.h"

namespace pavo {
namespace {

using testing::EngineFixture;
using testing::eventually;
using testing::FaultyBroker;
using testing::HANG_SECONDS;
using testing::message_of;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

TEST(EngineRebalanceTest, FirstPurchaseBooksFillsAndFees) {
  EngineFixture fx(at("2025-03-04T09:30:00"));
  auto e = fx.make_configured(20'000'000);
  const auto sum = e->rebalance(RebalanceReason::Start);
  ASSERT_TRUE(sum);
  EXPECT_GT(sum->bought, 19'000'000);
  const Json state = e->state().data();
  EXPECT_EQ(state["ledger_cash"].get<int64_t>(),
            trunc_int(20'000'000.0 - double(sum->bought) - double(sum->bought) * FEE));
  EXPECT_TRUE(state["pending"].is_null());
  EXPECT_EQ(state["last_rebalance"], "2025-03");
  EXPECT_EQ(state["last_targets"]["capital"], 20'000'000);
  const auto held = e->broker()->positions();
  for (const auto& [code, q] : state["own"].items()) EXPECT_EQ(held.at(code).qty, q.get<int64_t>()) << code;
  EXPECT_EQ(e->store().activity(1)[0].title, "첫 매수를 마쳤습니다");
  // Right after, nothing is far enough from its target to trade.
  e->rebalance(RebalanceReason::Manual);
  EXPECT_EQ(e->store().activity(1)[0].title, "비중이 목표와 가까워 주문이 없었습니다");
}

TEST(EngineRebalanceTest, ErrorsRetryTwiceThenGiveUpAndRefusedTwoTimesEtfsRaiseTheNotice) {
  EngineFixture fx(at("2025-03-04T09:30:00"));
  fx.make_configured(20'000'000, "now", Json{{"m", 2.0}, {"booster", false}, {"safe", false}});
  auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
  auto e = fx.reopen(faulty);
  faulty->on("order", [&] { throw BrokerError("장 운영 시간이 아닙니다.", BrokerErrorKind::MarketClosed); });
  e->rebalance(RebalanceReason::Start);
  EXPECT_EQ(e->state().get("pending"), "retry");
  EXPECT_EQ(e->state().get("retries"), 1);
  const Json lev = e->state().get("lev_block");
  ASSERT_TRUE(lev.is_object());
  EXPECT_NE(lev["names"].get<std::string>().find("KODEX 레버리지"), std::string::npos);
  e->rebalance(RebalanceReason::Retry);
  EXPECT_EQ(e->state().get("retries"), 2);
  e->rebalance(RebalanceReason::Retry);
  EXPECT_TRUE(e->state().get("pending").is_null());
  EXPECT_EQ(e->state().get("retries"), 0);
  int notices = 0;
  for (const auto& n : fx.taken_notices()) notices += n.title == "PAVO · 2배 ETF 주문이 거절됐습니다";
  EXPECT_EQ(notices, 1);
  faulty->clear();
  e->rebalance(RebalanceReason::Manual);
  EXPECT_TRUE(e->state().get("lev_block").is_null());
}

// The texts are what state.json's "pending" and "pending_after" hold; the labels name the coming
// run on the screen and the titles the finished run's activity.
TEST(EngineRebalanceTest, ReasonTextsReadBackAndUnknownTextIsOther) {
  using R = RebalanceReason;
  struct Row {
    R reason;
    const char *text, *label, *title;
  };
  const Row known[] = {
      {R::Start, "start", "첫 매수", "첫 매수를 마쳤습니다"},
      {R::Monthly, "monthly", "정기 리밸런싱", "이번 달 리밸런싱을 마쳤습니다"},
      {R::Catchup, "catchup", "밀린 리밸런싱", "밀린 리밸런싱을 마쳤습니다"},
      {R::Manual, "manual", "비중 맞추기", "비중 맞추기를 마쳤습니다"},
      {R::Amount, "amount", "운용 금액 반영", "운용 금액 변경을 반영했습니다"},
      {R::Strategy, "strategy", "새 전략 반영", "새 전략을 반영했습니다"},
      {R::Event, "event", "부스터", "부스터를 켰습니다"},
      {R::Retry, "retry", "남은 주문 처리", "남은 주문을 다시 처리했습니다"},
      {R::Liquidate, "liquidate", "전량 매도", "PAVO 보유 종목을 모두 팔았습니다"},
  };
  for (const auto& r : known) {
    EXPECT_EQ(reason_text(r.reason), r.text);
    EXPECT_EQ(reason_from_text(r.text), r.reason) << r.text;
    EXPECT_EQ(reason_label(r.reason), r.label) << r.text;
    EXPECT_EQ(reason_title(r.reason), r.title) << r.text;
  }
  for (const char* text : {"", "Monthly", "rebuild"}) {
    EXPECT_EQ(reason_from_text(text), R::Other) << text;
    EXPECT_EQ(StoredReason::read(text).text, text);
  }
  EXPECT_EQ(reason_label(R::Other), "");
  EXPECT_EQ(reason_title(R::Other), "매매를 마쳤습니다");
}

// A state.json written by another version may hold a pending reason this one does not know:
// it runs as an ordinary rebalance, recorded under its own text, and is then done.
TEST(EngineRebalanceTest, APendingReasonThisVersionDoesNotKnowRunsUnderItsOwnText) {
  EngineFixture fx(at("2025-03-04T09:30:00"));
  auto e = fx.make_configured(20'000'000, "later");
  e->state().set("pending", "rebuild");
  e->state().save();
  e->tick();
  const ActivityRow trade = e->store().activity(1, "trade").at(0);
  EXPECT_EQ(trade.title, "매매를 마쳤습니다");
  ASSERT_TRUE(trade.data);
  EXPECT_EQ((*trade.data)["reason"], "rebuild");
  EXPECT_TRUE(e->state().get("pending").is_null());
  EXPECT_EQ(e->state().get("last_rebalance"), "2025-03");
}

TEST(EngineRebalanceTest, WeightsAreComputedOncePerSignalDateAndSafetyNet) {
  EngineFixture fx(at("2025-03-04T09:30:00"));
  auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
  fx.make_configured(20'000'000);
  auto e = fx.reopen(faulty);
  e->ensure_weights(Date(2025, 3, 4));
  EXPECT_EQ(e->state().get("weights_asof"), "2025-02-28");
  const int reads = faulty->calls("daily_closes");
  e->ensure_weights(Date(2025, 3, 20));
  EXPECT_EQ(faulty->calls("daily_closes"), reads);  // cached, prices cached in the store too
  e->settings().change([](Json& d) { d["strategy"]["safe"] = true; });
  e->ensure_weights(Date(2025, 3, 20));
  EXPECT_EQ(e->state().get("weights_info")["_safe"], true);
}

TEST(EngineChangesTest, AmountChecksAndTexts) {
  EngineFixture fx(at("2025-03-04T16:00:00"));
  auto e = fx.make_configured(60'000'000);
  // Orderable 100,000,000 minus the ledger's 60,000,000.
  EXPECT_EQ(e->free_cash(), 40'000'000);
  EXPECT_EQ(message_of([&] { e->change_amount(50'000'000); }),
            "추가할 수 있는 현금은 40,000,000원입니다. 증권 계좌에 먼저 입금해 주세요.");
  e->state().set("ledger_cash", 120'000'000);
  EXPECT_EQ(message_of([&] { e->change_amount(1); }), "추가할 수 있는 현금은 0원입니다. 증권 계좌에 먼저 입금해 주세요.");
  e->state().set("ledger_cash", 60'000'000);
  EXPECT_EQ(message_of([&] { e->change_amount(-60'000'001); }), "운용 중인 금액보다 많이 뺄 수 없습니다.");
  EXPECT_EQ(e->change_amount(1'000'000), "later");
  EXPECT_EQ(e->store().activity(1)[0].body, "+1,000,000원");
  // The amount run still waits: it is the one that takes this change too.
  EXPECT_EQ(e->change_amount(-500'000, false), "later");
  EXPECT_EQ(e->store().activity(1)[0].body, "-500,000원");
  EXPECT_EQ(e->state().get("ledger_cash"), 60'500'000);
  EXPECT_EQ(e->state().get("principal"), 60'500'000);
  // The first purchase still waits, named as such, and buys with the new amount.
  EXPECT_EQ(e->state().get("pending"), "start");
}

TEST(EngineChangesTest, StrategyChanges) {
  EngineFixture fx(at("2025-03-04T16:00:00"));
  auto e = fx.make_configured(10'000'000);
  e->state().set("weights_asof", "2025-02-28");
  EXPECT_EQ(message_of([&] { e->change_strategy(1.25, false, false); }), "고를 수 없는 강도입니다.");
  EXPECT_EQ(message_of([&] { e->change_strategy(4.0, true, false); }),
            "공격형은 설정 → 공격형 배수에서 선물 계좌를 먼저 연결해야 고를 수 있습니다.");
  // The first purchase still waits and buys with the new strategy: it is not "the next rebalance".
  EXPECT_EQ(e->change_strategy(0.75, true, false), "later");
  EXPECT_EQ(e->state().get("pending"), "start");
  EXPECT_TRUE(e->state().get("weights_asof").is_null());
  EXPECT_EQ(e->store().activity(1)[0].body, "안정 → 조심 + 이벤트 부스터");
  e->state().set("pending", nullptr);
  EXPECT_EQ(e->change_strategy(1.0, false, false), "next");
  EXPECT_TRUE(e->state().get("pending").is_null());
}

TEST(EngineChangesTest, AWaitingFirstPurchaseKeepsItsNameAndTakesLaterRequests) {
  EngineFixture fx(at("2025-03-04T16:00:00"));
  auto e = fx.make_configured(10'000'000);
  ASSERT_EQ(e->state().get("pending"), "start");
  EXPECT_EQ(e->request(RebalanceReason::Manual), "later");
  EXPECT_EQ(e->change_amount(1'000'000, false), "later");
  EXPECT_EQ(e->state().get("pending"), "start");
  EXPECT_EQ(e->next_actions()[0]["kind"], "start");
  // Selling everything is another thing and replaces it.
  EXPECT_EQ(e->liquidate(), "later");
  EXPECT_EQ(e->state().get("pending"), "liquidate");
}

TEST(EngineChangesTest, LiquidationOutsideTheWindowRunsAtTheNextOpeningAlthoughPaused) {
  EngineFixture fx(at("2025-03-04T09:30:00"));
  auto e = fx.make_configured(20'000'000);
  e->rebalance(RebalanceReason::Start);
  fx.clock.set(at("2025-03-04T16:00:00"));
  EXPECT_EQ(e->liquidate(), "later");
  EXPECT_EQ(e->state().get("paused"), true);
  EXPECT_EQ(e->state().get("pending"), "liquidate");
  fx.clock.set(at("2025-03-05T09:10:00"));
  e->tick();
  EXPECT_EQ(e->state().get("own"), Json::object());
  EXPECT_TRUE(e->state().get("pending").is_null());
  EXPECT_EQ(e->state().get("paused"), true);
  EXPECT_EQ(e->store().activity(-1, "trade")[0].title, "PAVO 보유 종목을 모두 팔았습니다");
}

TEST(EngineChangesTest, TradingWindowEdges) {
  EngineFixture fx(at("2025-03-05T15:12:01"));
  auto e = fx.make_configured(20'000'000);
  e->state().set("pending", "manual");
  e->tick();  // 15:12:01: only a liquidation may still run
  EXPECT_EQ(e->state().get("pending"), "manual");
  e->state().set("pending", "liquidate");
  e->state().set("paused", true);
  fx.clock.set(at("2025-03-05T15:18:59"));
  e->tick();
  EXPECT_TRUE(e->state().get("pending").is_null());
}

TEST(EngineChangesTest, PauseAndTheMoveOfHarvestCashWithoutASleeve) {
  EngineFixture fx(at("2025-03-04T16:00:00"));
  auto e = fx.make_configured(10'000'000);
  e->set_paused(true);
  EXPECT_EQ(e->store().activity(1)[0].title, "자동 운용을 멈췄습니다");
  e->set_paused(false);
  EXPECT_EQ(e->store().activity(1)[0].title, "자동 운용을 다시 켰습니다");
  e->settings().set("dm_to_aw", true);
  e->move_harvest_cash_to_core();
  EXPECT_EQ(e->settings().get("dm_to_aw"), false);
  EXPECT_EQ(e->state().get("ledger_cash"), 10'000'000);
}

TEST(EngineChangesTest, APauseAHaltAndTheStopEachEndAWaitForAChange) {
  EngineFixture fx(at("2025-03-04T16:00:00"));
  auto e = fx.make_configured(10'000'000);
  const uint64_t n = e->changes();
  EXPECT_EQ(e->wait_change(n + 1, 30), n);  // differs already: answered at once
  e->set_paused(true);
  const uint64_t paused = e->changes();
  EXPECT_GT(paused, n);
  e->schema_halt(BrokerError("응답 형식이 달라졌습니다", BrokerErrorKind::Schema));
  const uint64_t m = e->changes();
  EXPECT_GT(m, paused);
  std::thread stopper([&] { e->stop(); });
  EXPECT_GT(e->wait_change(m, HANG_SECONDS), m);
  stopper.join();
}

TEST(EngineViewTest, DuringARunTheFiguresItBeganFromStandUntilItIsBooked) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  fx.make_configured(10'000'000);
  auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
  auto e = fx.reopen(faulty);
  ASSERT_TRUE(e->rebalance(RebalanceReason::Start));
  const double before = e->view()->value;
  e->change_amount(-3'000'000, false);
  std::vector<double> seen;
  uint64_t during = 0;
  faulty->on("order", [&] {
    fx.clock.advance(120);  // a run takes minutes: nothing read before it is fresh any more
    seen.push_back(e->view()->value);
    during = e->changes();
  });
  const uint64_t start = e->changes();
  ASSERT_TRUE(e->rebalance(RebalanceReason::Amount));
  ASSERT_GE(seen.size(), 2u);  // the looks after the first sale
  for (double v : seen) EXPECT_NEAR(v, before - 3'000'000, 1000);
  EXPECT_GT(during, start);                                    // the run's start was told
  EXPECT_GT(e->changes(), during);                             // and its end
  EXPECT_NEAR(e->view()->value, before - 3'000'000, 100'000);  // booked: read afresh
}

TEST(EngineViewTest, CachedForThirtySecondsUntilInvalidated) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  fx.make_configured(10'000'000);
  auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
  auto e = fx.reopen(faulty);
  ASSERT_TRUE(e->view());
  fx.clock.advance(29);
  e->view();
  EXPECT_EQ(faulty->calls("prices"), 1);
  e->invalidate();
  e->view();
  EXPECT_EQ(faulty->calls("prices"), 2);
}

TEST(EngineThreadsTest, RequestsInTheWindowRunOnAWorkerThatHoldsTheEngine) {
  EngineFixture fx(at("2025-03-04T09:30:00"));
  auto e = fx.make_configured(20'000'000, "later");
  EXPECT_EQ(e->request(RebalanceReason::Manual), "now");
  std::weak_ptr<Engine> weak = e;
  fx.engine.reset();
  e.reset();  // the worker keeps the engine alive until it is done
  if (auto again = weak.lock()) {
    EXPECT_TRUE(again->wait_stopped(HANG_SECONDS));
  }
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));  // released by its last thread
  const Json state = parse_json(read_file(fx.box.dir() / "demo" / "state.json"));
  EXPECT_TRUE(state["pending"].is_null());
  EXPECT_EQ(state["last_rebalance"], "2025-03");
}

TEST(EngineThreadsTest, StopEndsTheLoopWithoutWaitingOutTheTickSpacing) {
  EngineFixture fx(at("2025-03-04T20:00:00"));
  auto o = fx.options();
  o.idle_wait = nullptr;  // the real wait, which stop() cuts short
  auto e = fx.make(o);
  e->start(3600);
  e->stop();
  EXPECT_TRUE(e->wait_stopped(HANG_SECONDS));  // far short of the hour between ticks
}

}  // namespace
}  // namespace pavo
