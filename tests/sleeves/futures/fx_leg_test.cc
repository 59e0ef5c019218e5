// The USD leg on the KIS stand-in: a signal day, the morning entry and the afternoon exit, and
// the faults that must never leave a double position or a ledger that differs from the account.
#include <gtest/gtest.h>

#include <thread>

#include "store/store.h"
#include "tests/sleeves/futures/fx_day.h"

namespace pavo {
namespace {

using testing::FakeContract;
using testing::FuturesRig;

using testing::FxDay;

const char* CODE = testing::FX_CODE;

TEST(FxLegTest, SignalEntersInTheMorningAndLeavesTheNextAfternoon) {
  FxDay r;
  r.tick("2025-03-04T18:09:00");
  EXPECT_TRUE(r.file()["fx"]["slots"].empty()) << "figures count from 18:10";
  r.tick("2025-03-04T18:30:00");
  const Json f = r.file()["fx"];
  ASSERT_EQ(f["slots"].size(), 1u);
  EXPECT_EQ(f["slots"][0], (Json{{"sig", "2025-03-04"},
                                 {"dir", -1},
                                 {"qty", 4},
                                 {"code", CODE},
                                 {"z", 2.8},
                                 {"entry", "2025-03-05"},
                                 {"exit", "2025-03-06"},
                                 {"entered", false}}))
      << f["slots"][0].dump();
  EXPECT_EQ(f["last_signal"], "2025-03-04");
  EXPECT_EQ(r.e->store().activity(1, "futures")[0].title, "달러 신호가 나왔습니다");

  r.tick("2025-03-05T08:45:59");
  EXPECT_TRUE(r.orders("dom").empty());
  r.tick("2025-03-05T08:46:00");
  EXPECT_EQ(r.held(), -4);
  EXPECT_EQ(r.own(), -4);
  r.tick("2025-03-05T08:46:20");  // the morning step runs once a day
  r.tick("2025-03-05T15:00:00");  // held overnight: the afternoon of the entry day keeps it
  r.tick("2025-03-06T08:46:00");
  EXPECT_EQ(r.orders("dom").size(), 1u);
  r.tick("2025-03-06T15:00:00");
  EXPECT_EQ(r.held(), 0);
  EXPECT_EQ(r.own(), 0);
  EXPECT_TRUE(r.file()["fx"]["slots"].empty());
  EXPECT_EQ(r.file()["fx"]["pm"], "2025-03-06");
  const auto rows = r.rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.status, "done");
    EXPECT_EQ(row.filled, 4);
    EXPECT_EQ(row.name, std::string("미국달러선물 ") + CODE);
  }
  EXPECT_TRUE(r.e->store().open_runs().empty());
}

// The engine's own loop drives the booster: its pass on the signal evening and on the entry
// morning.
TEST(FxLegTest, EngineTickDrivesTheBooster) {
  FxDay r;
  r.fx.clock.set(testing::at("2025-03-04T18:30:00"));
  r.e->tick();
  EXPECT_EQ(r.file()["fx"]["slots"].size(), 1u);
  r.fx.clock.set(testing::at("2025-03-05T08:46:00"));
  r.day_follows_clock();
  r.e->tick();
  EXPECT_EQ(r.held(), -4);
  EXPECT_EQ(r.own(), -4);
}

TEST(FxLegTest, MissedMorningDropsTheSlotWithoutOrders) {
  FxDay r;
  r.tick("2025-03-04T18:30:00");
  r.tick("2025-03-05T10:00:00");
  EXPECT_TRUE(r.file()["fx"]["slots"].empty());
  EXPECT_EQ(r.file()["fx"]["am"], "2025-03-05");
  EXPECT_TRUE(r.orders("dom").empty());
}

TEST(FxLegTest, QuoteFailureKeepsTheSignalDayOpen) {
  FxDay r;
  r.firm.script("/uapi/domestic-futureoption/v1/quotations/inquire-price", "FHMIF10000000",
                testing::kis_refusal("OPSQ0002", "시세 조회 중 오류가 발생했습니다"));
  r.tick("2025-03-04T18:30:00");
  EXPECT_NE(r.file()["fx"]["last_signal"], "2025-03-04");
  EXPECT_FALSE(r.file()["last_error"].get<std::string>().empty());
  r.tick("2025-03-04T18:35:00");  // five minutes later the day is asked again
  EXPECT_EQ(r.file()["fx"]["last_signal"], "2025-03-04");
  EXPECT_EQ(r.file()["fx"]["slots"].size(), 1u);
}

// A fill that a lagging position read does not show yet is confirmed by the order's number and
// never ordered twice; the same when the order's reply was lost and no number came back.
TEST(FxLegTest, FillsAreConfirmedByTheOrderListNotByALaggingBalance) {
  struct Case {
    const char* what;
    bool lose_reply;
  };
  for (const Case c : {Case{"lagging balance", false}, Case{"lost order reply", true}}) {
    SCOPED_TRACE(c.what);
    FxDay r;
    r.tick("2025-03-04T18:30:00");
    r.firm.set_balance_lag("dom", 3);
    if (c.lose_reply) r.firm.lose_next_reply("/uapi/domestic-futureoption/v1/trading/order");
    r.tick("2025-03-05T08:46:00");
    for (const char* t : {"2025-03-05T08:46:20", "2025-03-05T08:46:40", "2025-03-05T08:48:00", "2025-03-05T08:48:20",
                          "2025-03-05T08:48:40", "2025-03-05T08:49:00"})
      r.tick(t);
    EXPECT_EQ(r.orders("dom").size(), 1u);
    EXPECT_EQ(r.held(), -4);
    EXPECT_EQ(r.own(), -4);
    EXPECT_EQ(r.file()["fx"]["am"], "2025-03-05");
    ASSERT_EQ(r.rows().size(), 1u);
    EXPECT_EQ(r.rows()[0].filled, 4);
    EXPECT_TRUE(r.e->store().open_runs().empty());
  }
}

// A close-out started while an order's outcome is unknown waits for it: the contracts that
// order sold are found and bought back before the sleeve switches itself off.
TEST(FxLegTest, CloseOutWaitsForAnOrderThatMayBeLive) {
  FxDay r;
  r.tick("2025-03-04T18:30:00");
  r.firm.lose_next_reply("/uapi/domestic-futureoption/v1/trading/order");
  r.tick("2025-03-05T08:46:00");
  ASSERT_EQ(r.held(), -4);
  ASSERT_EQ(r.own(), 0);
  r.sleeve->close_all();
  r.tick("2025-03-05T08:46:20");
  EXPECT_TRUE(r.file()["enabled"].get<bool>()) << "switched off with an order that may be live";
  for (const char* t : {"2025-03-05T09:00:00", "2025-03-05T09:00:20", "2025-03-05T09:00:40"}) r.tick(t);
  EXPECT_EQ(r.held(), 0);
  EXPECT_EQ(r.own(), 0);
  EXPECT_FALSE(r.file()["enabled"].get<bool>());
  EXPECT_EQ(r.rows().size(), 2u);
}

// One empty but well-formed balance page neither forgets held contracts nor ends a close-out.
TEST(FxLegTest, EmptyBalancePageIsDoubtedAndCloseOutEndsOnlyOnACleanRead) {
  FxDay r;
  r.tick("2025-03-04T18:30:00");
  r.tick("2025-03-05T08:46:00");
  ASSERT_EQ(r.held(), -4);
  r.sleeve->close_all();
  r.firm.set_empty_balance_reads("dom", 1);
  r.tick("2025-03-05T09:30:00");
  EXPECT_EQ(r.own(), -4) << "an empty page lowered own";
  EXPECT_TRUE(r.file()["enabled"].get<bool>());
  EXPECT_EQ(r.orders("dom").size(), 1u);
  EXPECT_EQ(r.e->store().activity(1, "futures")[0].title, "선물 잔고가 장부보다 적게 읽혔습니다");
  r.tick("2025-03-05T09:30:20");
  EXPECT_EQ(r.held(), 0);
  EXPECT_EQ(r.own(), 0);
  EXPECT_FALSE(r.file()["enabled"].get<bool>());
}

// Contracts really gone from the account (closed in the firm's app) are accepted on a second read.
TEST(FxLegTest, FallOfOwnIsAcceptedAfterASecondRead) {
  FxDay r;
  r.tick("2025-03-04T18:30:00");
  r.tick("2025-03-05T08:46:00");
  r.firm.set_position("dom", CODE, -1, 1385.4);
  r.tick("2025-03-05T15:00:00");
  EXPECT_EQ(r.own(), -4);
  EXPECT_NE(r.file()["fx"]["pm"], "2025-03-05");
  r.tick("2025-03-05T15:00:20");
  EXPECT_EQ(r.own(), -4) << "the afternoon target of the entry day still holds 4";
  EXPECT_EQ(r.held(), -4);
  EXPECT_EQ(r.orders("dom").size(), 2u);
}

// A refused close-out is not ordered again on every pass, and its warning is said once.
TEST(FxLegTest, RefusedOrderIsSpacedAndWarnedOnce) {
  FxDay r;
  r.tick("2025-03-04T18:30:00");
  r.tick("2025-03-05T08:46:00");
  r.sleeve->close_all();
  r.firm.set_market_open("dom", false);
  for (const char* t : {"2025-03-05T09:30:00", "2025-03-05T09:30:20", "2025-03-05T09:30:40", "2025-03-05T09:31:00"})
    r.tick(t);
  EXPECT_EQ(r.rows().size(), 2u) << "one entry and one refused close";
  int warned = 0;
  for (const auto& a : r.e->store().activity(50, "futures"))
    warned += a.title == "달러선물 주문이 다 채워지지 않았습니다";
  EXPECT_EQ(warned, 1);
  int notices = 0;
  for (const auto& n : r.fx.taken_notices()) notices += n.title == "PAVO · 달러선물 주문";
  EXPECT_EQ(notices, 1) << "only the entry's position changed";
  r.firm.set_market_open("dom", true);
  r.tick("2025-03-05T09:41:00");
  EXPECT_EQ(r.held(), 0);
  EXPECT_FALSE(r.file()["enabled"].get<bool>());
}

// While the profile is paused the day is evaluated without a slot; a slot taken before still
// runs, and a close-out started then leaves nothing open.
TEST(FxLegTest, PauseEvaluatesWithoutSlotsThenCloseOutLeavesNothingOpen) {
  FxDay r;
  r.tick("2025-03-04T18:30:00", /*allow_new=*/false);
  EXPECT_EQ(r.file()["fx"]["last_signal"], "2025-03-04");
  EXPECT_EQ(r.file()["fx"]["last_z"], 2.8);
  EXPECT_TRUE(r.file()["fx"]["slots"].empty());

  FxDay s;
  s.tick("2025-03-04T18:30:00");
  s.tick("2025-03-05T08:46:00", /*allow_new=*/false);
  EXPECT_EQ(s.held(), -4) << "a slot taken before the pause is still entered";
  s.sleeve->close_all();
  s.tick("2025-03-05T08:50:00", false);  // before 09:00 the close-out waits
  EXPECT_EQ(s.held(), -4);
  s.tick("2025-03-05T09:00:00", false);
  EXPECT_EQ(s.held(), 0);
  EXPECT_TRUE(s.file()["fx"]["own"].empty());
  EXPECT_FALSE(s.file()["enabled"].get<bool>());
  EXPECT_EQ(s.rows().size(), s.orders("dom").size());
}

// A contract whose last trading day falls on or before the exit day (an early last trading
// day) is passed over for the next month's.
TEST(FxLegTest, EarlyLastTradingDayRollsToTheNextMonth) {
  FxDay r;
  FakeContract early;
  early.last = early.bid = early.ask = 1385.5;
  early.tick = 0.1;
  early.last_trade = "20250306";
  r.firm.set_contract("dom", CODE, early);
  FakeContract next = early;
  next.last_trade = "20250414";
  r.firm.set_contract("dom", "A75504", next);
  r.tick("2025-03-04T18:30:00");
  ASSERT_EQ(r.file()["fx"]["slots"].size(), 1u);
  EXPECT_EQ(r.file()["fx"]["slots"][0]["code"], "A75504");
}

// An immediate-or-cancel order that fills 1 of 4 leaves a partial row; the rest is ordered by
// the next attempts, and the ledger equals the account whatever filled.
TEST(FxLegTest, PartialFillsAreOrderedAgainAndBookedAsFilled) {
  FxDay r;
  FakeContract k = testing::usd_future();
  k.bid_size = 1;
  r.firm.set_contract("dom", CODE, k);
  r.tick("2025-03-04T18:30:00");
  r.tick("2025-03-05T08:46:00");
  const auto rows = r.rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].status, "partial");
  EXPECT_EQ(rows[0].filled, 1);
  EXPECT_EQ(rows.size(), r.orders("dom").size());
  EXPECT_LE(rows.size(), 5u);
  EXPECT_EQ(r.own(), r.held());
  EXPECT_GE(r.held(), -4);
}

// On a Saturday the signal evaluates Friday; nothing is ordered before Monday morning.
TEST(FxLegTest, SaturdaySignalEvaluatesFridayAndTradesOnMonday) {
  FxDay r;
  Json rows = Json::array();
  Date d(2025, 1, 1);
  for (int i = 0; i < 59; ++i, d = d + 1) rows.push_back(FxDay::flow_row(d, i % 2 ? 100.0 : -100.0));
  rows.push_back(FxDay::flow_row(Date(2025, 3, 7), 300.0));
  r.firm.set_foreign_flow("KSP", rows);
  for (const char* t : {"2025-03-08T09:00:00", "2025-03-08T15:00:00", "2025-03-08T19:00:00"}) r.tick(t);
  const Json f = r.file()["fx"];
  EXPECT_EQ(f["last_signal"], "2025-03-07");
  ASSERT_EQ(f["slots"].size(), 1u);
  EXPECT_EQ(f["slots"][0]["sig"], "2025-03-07");
  EXPECT_EQ(f["slots"][0]["entry"], "2025-03-10");
  EXPECT_EQ(f["slots"][0]["exit"], "2025-03-11");
  EXPECT_TRUE(r.orders("dom").empty());
  r.tick("2025-03-10T08:46:00");
  EXPECT_EQ(r.held(), -4);
  EXPECT_EQ(r.own(), -4);
}

// The program was off over a slot's exit day: on the next open day its contracts are traded away
// by the morning entry (and the slot dropped from 09:00), or, when the program starts after the
// morning, by the overdue step alone.
TEST(FxLegTest, OverdueSlotIsLeftOnTheNextOpenDay) {
  struct Case {
    const char* first;  // the first pass on Friday, the day after the exit day
    const char* then;
  };
  for (const Case c :
       {Case{"2025-03-07T08:46:00", "2025-03-07T09:00:00"}, Case{"2025-03-07T11:00:00", "2025-03-07T11:00:20"}}) {
    SCOPED_TRACE(c.first);
    FxDay r;
    r.tick("2025-03-04T18:30:00");
    r.tick("2025-03-05T08:46:00");
    ASSERT_EQ(r.held(), -4);
    r.tick(c.first);
    EXPECT_EQ(r.held(), 0);
    EXPECT_EQ(r.own(), 0);
    r.tick(c.then);
    EXPECT_TRUE(r.file()["fx"]["slots"].empty());
    EXPECT_EQ(r.orders("dom").size(), 2u);
    EXPECT_EQ(r.rows().size(), 2u);
    EXPECT_TRUE(r.e->store().open_runs().empty());
  }
}

// Slots of one code in opposite directions are summed: equal counts on the same days order
// nothing; a reversing slot that overlaps a held one first brings the position back to 0, then
// holds its own direction once the older slot has left.
TEST(FxLegTest, OppositeSlotsAreNetted) {
  auto slot = [](int dir, const char* sig, const char* entry, const char* exit) {
    return Json{{"sig", sig},      {"dir", dir},     {"qty", 4},     {"code", CODE},
                {"z", -2.0 * dir}, {"entry", entry}, {"exit", exit}, {"entered", false}};
  };
  {
    FxDay r;
    r.sleeve->state_file().change([&](Json& d) {
      d["fx"]["last_signal"] = "2025-03-05";
      d["fx"]["slots"] = Json::array(
          {slot(-1, "2025-03-04", "2025-03-05", "2025-03-06"), slot(+1, "2025-03-04", "2025-03-05", "2025-03-06")});
    });
    for (const char* t : {"2025-03-05T08:46:00", "2025-03-05T15:00:00", "2025-03-06T08:46:00", "2025-03-06T15:00:00"})
      r.tick(t);
    EXPECT_TRUE(r.orders("dom").empty());
    EXPECT_TRUE(r.file()["fx"]["slots"].empty());
  }
  FxDay r;
  r.tick("2025-03-04T18:30:00");  // the short slot: entry 03-05, exit 03-06
  r.sleeve->state_file().change([&](Json& d) {
    d["fx"]["last_signal"] = "2025-03-05";
    d["fx"]["slots"].push_back(slot(+1, "2025-03-05", "2025-03-06", "2025-03-07"));
  });
  struct Step {
    const char* at;
    int64_t held;
  };
  for (const Step s : {Step{"2025-03-05T08:46:00", -4}, Step{"2025-03-06T08:46:00", 0}, Step{"2025-03-06T15:00:00", 4},
                       Step{"2025-03-07T15:00:00", 0}}) {
    SCOPED_TRACE(s.at);
    r.tick(s.at);
    EXPECT_EQ(r.held(), s.held);
    EXPECT_EQ(r.own(), s.held);
  }
  EXPECT_EQ(r.rows().size(), 4u);
  EXPECT_EQ(r.orders("dom").size(), 4u);
}

// close_all from another thread while the morning entry's order waits for its fill: the order
// is booked once, and the close-out then buys back exactly what it sold and switches off.
TEST(FxLegTest, CloseAllFromAnotherThreadWhileAnOrderWaits) {
  FxDay r;
  r.tick("2025-03-04T18:30:00");
  std::thread closer;
  r.on_sleep = [&] { closer = std::thread([&] { r.sleeve->close_all(); }); };
  r.tick("2025-03-05T08:46:00");
  ASSERT_TRUE(closer.joinable());
  closer.join();
  EXPECT_TRUE(r.file()["closing"].get<bool>());
  EXPECT_EQ(r.held(), -4);
  EXPECT_EQ(r.own(), -4) << "the order's fill was lost or doubled by the close-out's save";
  r.tick("2025-03-05T09:00:00");
  r.tick("2025-03-05T09:00:20");
  EXPECT_EQ(r.held(), 0);
  EXPECT_EQ(r.own(), 0);
  EXPECT_FALSE(r.file()["enabled"].get<bool>());
  EXPECT_EQ(r.orders("dom").size(), 2u);
  EXPECT_EQ(r.rows().size(), 2u);
}

}  // namespace
}  // namespace pavo
