#include "engine/executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/demo_broker.h"
#include "broker/reply.h"
#include "common/numeric.h"
#include "store/sqlite_db.h"
#include "strategy/tables.h"
#include "strategy/targets.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_broker.h"

namespace pavo {
namespace {

// Codes with names in the shared table.
const std::string TR = "278530";    // KODEX 200TR
const std::string GOLD = "132030";  // KODEX 골드선물(H)
const std::string KTB = "148070";   // KIWOOM 국고채10년

// ---------------------------------------------------------------------------------------
// plan

struct PlanCase {
  const char* label;
  TargetValues target;
  Holdings have;
  Prices prices;
  double capital;
  double band;
  double min_trade;
  std::vector<PlanItem> want;
};

TEST(PlanTest, Table) {
  const double band = 0.004;
  const std::vector<PlanCase> cases = {
      // Capital 10,000,000 and band 0.004: the threshold is 40,000 won.
      {"short by 39,999 is left alone",
       {{TR, 1'039'999}, {KTB, 9e6}},
       {{TR, {100, 10'000}}, {KTB, {900, 10'000}}},
       {},
       10e6,
       band,
       10'000,
       {}},
      {"short by 40,000 is bought",
       {{TR, 1'040'000}, {KTB, 9e6}},
       {{TR, {100, 10'000}}, {KTB, {900, 10'000}}},
       {},
       10e6,
       band,
       10'000,
       {{Side::Buy, TR, 4}}},
      {"over by 39,999 is left alone",
       {{TR, 960'001}, {KTB, 9e6}},
       {{TR, {100, 10'000}}, {KTB, {900, 10'000}}},
       {},
       10e6,
       band,
       10'000,
       {}},
      {"over by 40,000 is sold",
       {{TR, 960'000}, {KTB, 9e6}},
       {{TR, {100, 10'000}}, {KTB, {900, 10'000}}},
       {},
       10e6,
       band,
       10'000,
       {{Side::Sell, TR, 4}}},
      // Capital 1,000,000: the 10,000-won minimum trade is the larger threshold.
      {"minimum trade holds below 10,000",
       {{TR, 109'999}, {KTB, 900'000}},
       {{TR, {10, 10'000}}, {KTB, {90, 10'000}}},
       {},
       1e6,
       band,
       10'000,
       {}},
      {"minimum trade reached",
       {{TR, 110'000}, {KTB, 900'000}},
       {{TR, {10, 10'000}}, {KTB, {90, 10'000}}},
       {},
       1e6,
       band,
       10'000,
       {{Side::Buy, TR, 1}}},
      // A managed code held without a target is sold whole however small; one that nobody
      // manages (not in the name table) is left alone; a target of 0 counts as none.
      {"held without target sold whole",
       {{KTB, 1e6}},
       {{KTB, {100, 10'000}}, {GOLD, {1, 5'000}}, {"999999", {7, 1'000}}, {TR, {2, 100}}},
       {{TR, 0}},
       1'005'000,
       band,
       10'000,
       {{Side::Sell, GOLD, 1}, {Side::Sell, TR, 2}}},
      // Sells round halves to even, buys round down. Capital equals the value after the
      // plan so that no top-up follows.
      {"2.5 shares sold as 2", {{TR, 75'000}}, {{TR, {10, 10'000}}}, {}, 80'000, band, 0, {{Side::Sell, TR, 2}}},
      {"3.5 shares sold as 4", {{TR, 65'000}}, {{TR, {10, 10'000}}}, {}, 60'000, band, 0, {{Side::Sell, TR, 4}}},
      {"2.9999 shares bought as 2", {{TR, 29'999}}, {}, {{TR, 10'000}}, 20'000, band, 0, {{Side::Buy, TR, 2}}},
      // The run's price wins over the position's; without either the code is skipped.
      {"price from the position when none quoted",
       {{TR, 50'000}},
       {{TR, {0, 10'000}}},
       {{TR, 0}},
       50'000,
       band,
       0,
       {{Side::Buy, TR, 5}}},
      {"run price beats position price",
       {{TR, 50'000}},
       {{TR, {0, 10'000}}},
       {{TR, 25'000}},
       50'000,
       band,
       0,
       {{Side::Buy, TR, 2}}},
      {"no price at all skips the code",
       {{TR, 50'000}, {GOLD, 50'000}},
       {},
       {{GOLD, 10'000}},
       50'000,
       band,
       0,
       {{Side::Buy, GOLD, 5}}},
      // Equal shortfall of 6,000 each: the greater code gets the share; then the room
      // (12,000 - 0.3 % of capital - 7,000) covers no further share.
      {"top-up tie goes to the greater code",
       {{"000010", 104'000}, {"000020", 104'000}},
       {},
       {{"000010", 7'000}, {"000020", 7'000}},
       208'000,
       band,
       10'000,
       {{Side::Buy, "000010", 14}, {Side::Buy, "000020", 15}}},
      // An empty ledger: floor(250,000 / 9,000) = 27 each leaves 28,000 (above 0.4 %); the
      // top-up buys while a share fits in what exceeds 0.3 % of capital: D and C (ties to the
      // greater code), then 7,000 of room is short of a share and 10,000 stays unspent.
      {"empty ledger tops up keeping 0.3 %",
       {{"000010", 250'000}, {"000020", 250'000}, {"000030", 250'000}, {"000040", 250'000}},
       {},
       {{"000010", 9'000}, {"000020", 9'000}, {"000030", 9'000}, {"000040", 9'000}},
       1e6,
       band,
       10'000,
       {{Side::Buy, "000010", 27}, {Side::Buy, "000020", 27}, {Side::Buy, "000030", 28}, {Side::Buy, "000040", 28}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plan(c.target, c.have, c.prices, c.capital, c.band, c.min_trade), c.want) << c.label;
}

TEST(PlanTest, NonFiniteInputsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(plan({{TR, nan}}, {}, {{TR, 10'000}}, 1e6), InvestorRefusal);
  EXPECT_THROW(plan({{TR, 1e5}}, {}, {{TR, 10'000}}, nan), InvestorRefusal);
}

// ---------------------------------------------------------------------------------------
using testing::ScriptedBroker;

// Scripted answers.
ScriptedBroker::OrderFn fills(int64_t f) {
  return [f](ScriptedBroker& b, const std::string& side, const std::string& code, int64_t qty,
             std::optional<int64_t> price) { return b.accept(side, code, qty, price, f); };
}
ScriptedBroker::OrderFn refuse(const std::string& code, const std::string& msg) {
  return [=](ScriptedBroker&, const std::string&, const std::string&, int64_t, std::optional<int64_t>) -> OrderHandle {
    throw BrokerError::refusal(msg, code);
  };
}
// The request went out and `moves` shares filled, but no answer came back.
ScriptedBroker::OrderFn no_answer(int64_t moves) {
  return [=](ScriptedBroker& b, const std::string& side, const std::string& code, int64_t,
             std::optional<int64_t>) -> OrderHandle {
    b.move(side, code, moves);
    throw BrokerError("증권사 서버 응답 없음(timeout)");
  };
}
ScriptedBroker::StatusFn missing() {
  return [](ScriptedBroker&, const OrderHandle& h) { return OrderStatus{0, 0, 0.0, h.qty, true}; };
}
ScriptedBroker::StatusFn status_error(const std::string& code) {
  return [=](ScriptedBroker&, const OrderHandle&) -> OrderStatus {
    throw code == "schema" ? schema_error("시험 증권", "tot_ccld_qty") : BrokerError::refusal("조회 실패", code);
  };
}
ScriptedBroker::PositionsFn positions_error(const std::string& code, const std::string& msg = "잔고 조회 실패") {
  return [=](ScriptedBroker&) -> Positions {
    throw code == "schema" ? schema_error("시험 증권", "hldg_qty") : BrokerError::refusal(msg, code);
  };
}

using Calls = std::vector<std::string>;

struct ExecutorTest : ::testing::Test {
  testing::Sandbox box;
  Store store{box / "pavo.db", [] { return DateTime(Date(2025, 1, 31), 10, 0); }};
  std::shared_ptr<ScriptedBroker> broker = std::make_shared<ScriptedBroker>();
  std::vector<std::string> halts;  // code + " " + text of every halt passed to the hook
  bool late = false;               // the deadline test's answer

  void SetUp() override {
    broker->px = {{TR, 20'000}, {GOLD, 10'000}, {KTB, 70'000}};
    store.set_on_halt([this](const BrokerError& e) { halts.push_back(e.code() + " " + e.what()); });
  }

  ExecutionReport run(const TargetValues& target, const Holdings& have, double capital, double cash_limit,
                      const std::optional<std::set<std::string>>& only = std::nullopt) {
    Executor ex(
        broker, store, [this](double s) { broker->calls.push_back("sleep " + format_double(s)); }, 15,
        [this] { return late; });
    return ex.run(target, have, broker->px, capital, cash_limit, 0.004, only);
  }
  // A ledger of 1,010,000 won in cash whose plan is one buy of 50 TR at 20,000.
  ExecutionReport buy_50_tr() { return run({{TR, 1'000'000}}, {}, 1'010'000, 1'010'000); }
  // Sell all 10 GOLD (the ledger's) then buy 50 TR.
  ExecutionReport sell_gold_buy_tr(double cash_limit = 1'000'000) {
    return run({{TR, 1'000'000}}, {{GOLD, {10, 10'000}}}, 1'100'000, cash_limit);
  }
  std::vector<OrderRow> rows(const ExecutionReport& r) const { return store.orders(r.run_id); }
};

void expect_fill(const FillRecord& f, const std::string& code, const std::string& side, int64_t qty, int64_t filled,
                 int64_t amount, const std::string& status, const std::string& msg = "") {
  EXPECT_EQ(f.code, code);
  EXPECT_EQ(side_text(f.side), side);
  EXPECT_EQ(f.qty, qty);
  EXPECT_EQ(f.filled, filled);
  EXPECT_EQ(f.amount, amount);
  EXPECT_EQ(f.status, status);
  EXPECT_EQ(f.msg, msg);
}

TEST_F(ExecutorTest, FullFillsSellFirstAndCheckAgainstTheAccount) {
  broker->held = {{GOLD, 15}};  // 5 of them are the investor's own
  const auto r = sell_gold_buy_tr();
  EXPECT_EQ(broker->calls,
            (Calls{"positions", "quote 132030", "order sell 132030 10 @10000", "sleep 15", "status N1", "positions",
                   "cash", "quote 278530", "order buy 278530 50 @20000", "sleep 15", "status N2", "positions"}));
  ASSERT_EQ(r.fills.size(), 2u);
  expect_fill(r.fills[0], GOLD, "sell", 10, 10, 100'000, "done");
  expect_fill(r.fills[1], TR, "buy", 50, 50, 1'000'000, "done");
  EXPECT_EQ(r.fills[0].name, "KODEX 골드선물(H)");
  EXPECT_EQ(r.fills[1].name, "KODEX 200TR");
  EXPECT_EQ(r.fills[1].avg, 20'000.0);
  EXPECT_EQ(r.sold, 100'000);
  EXPECT_EQ(r.bought, 1'000'000);
  EXPECT_EQ(r.placed, 2);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.halt);
  EXPECT_TRUE(halts.empty());
  EXPECT_EQ(broker->held, (std::map<std::string, int64_t>{{GOLD, 5}, {TR, 50}}));

  ASSERT_EQ(r.run_id.size(), 10u);
  EXPECT_EQ(r.run_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto s = r.summary();
  EXPECT_EQ(s.to_json().dump(),
            R"({"run_id":")" + r.run_id + R"(","buys":1,"sells":1,"bought":1000000,"sold":100000,"errors":[]})");

  const auto rs = rows(r);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].code, GOLD);
  EXPECT_EQ(rs[0].name, "KODEX 골드선물(H)");
  EXPECT_EQ(rs[0].side, "sell");
  EXPECT_EQ(rs[0].qty, 10);
  EXPECT_EQ(rs[0].filled, 10);
  EXPECT_EQ(rs[0].avg, 10'000.0);
  EXPECT_EQ(rs[0].amount, 100'000);
  EXPECT_EQ(rs[0].status, "done");
  EXPECT_EQ(rs[1].code, TR);
  EXPECT_EQ(rs[1].status, "done");
}

TEST_F(ExecutorTest, PartialFillsAcrossRoundsEndPartial) {
  broker->quotes = {[](const std::string&) {
                      return Quote{20'000, 20'000, 19'990};
                    },
                    [](const std::string&) {
                      return Quote{20'100, 20'100, 20'090};
                    }};
  broker->orders = {fills(20), fills(10), fills(0)};
  const auto r = buy_50_tr();
  EXPECT_EQ(broker->calls, (Calls{"positions", "cash",
                                  // round 1: 20 of 50, the rest cancelled
                                  "quote 278530", "order buy 278530 50 @20000", "sleep 15", "status N1", "cancel N1",
                                  "sleep 1", "status N1", "positions",
                                  // round 2 at the new ask: 10 of 30
                                  "quote 278530", "order buy 278530 30 @20100", "sleep 15", "status N2", "cancel N2",
                                  "sleep 1", "status N2", "positions",
                                  // round 3 at market: nothing
                                  "order buy 278530 20 @market", "sleep 3", "status N3", "cancel N3", "sleep 1",
                                  "status N3", "positions"}));
  ASSERT_EQ(r.fills.size(), 1u);
  expect_fill(r.fills[0], TR, "buy", 50, 30, 601'000, "partial");
  EXPECT_EQ(r.fills[0].avg, 20'033.3);  // rounded to one decimal in the report ...
  EXPECT_TRUE(r.ok());                  // a partial fill is no error
  EXPECT_EQ(r.placed, 3);
  const auto rs = rows(r);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_DOUBLE_EQ(rs[0].avg, 601'000.0 / 30);  // ... unrounded in the row
  EXPECT_EQ(rs[0].status, "partial");
}

TEST_F(ExecutorTest, RefusalsEndFailedAndOnlyOtherCodesCountAsRefusedBuys) {
  // GOLD: not enough money at once. TR: outside market hours in all three rounds.
  broker->orders = {refuse("APBK0013", "주문 가능 금액이 부족합니다."), refuse("APBK0919", "장 운영 시간이 아닙니다."),
                    refuse("APBK0919", "장 운영 시간이 아닙니다."), refuse("APBK0919", "장 운영 시간이 아닙니다.")};
  const auto r = run({{GOLD, 100'000}, {TR, 1'000'000}}, {}, 1'110'000, 1'110'000);
  EXPECT_EQ(broker->calls, (Calls{"positions", "cash", "quote 132030", "order buy 132030 10 @10000", "quote 278530",
                                  "order buy 278530 50 @20000", "sleep 2", "quote 278530", "order buy 278530 50 @20000",
                                  "sleep 2", "order buy 278530 50 @market", "sleep 2"}));
  ASSERT_EQ(r.fills.size(), 2u);
  expect_fill(r.fills[0], GOLD, "buy", 10, 0, 0, "failed", "주문 가능 금액이 부족합니다.");
  expect_fill(r.fills[1], TR, "buy", 50, 0, 0, "failed", "장 운영 시간이 아닙니다.");
  EXPECT_EQ(r.errors, (std::vector<std::string>{"KODEX 골드선물(H) 매수 실패: 주문 가능 금액이 부족합니다.",
                                                "KODEX 200TR 매수 실패: 장 운영 시간이 아닙니다."}));
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused[0].code, TR);
  EXPECT_EQ(r.refused[0].name, "KODEX 200TR");
  EXPECT_EQ(r.refused[0].amount, 1'000'000);
  EXPECT_EQ(r.refused[0].msg, "장 운영 시간이 아닙니다.");
  EXPECT_EQ(r.placed, 0);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.halt);  // definite refusals never halt
  EXPECT_TRUE(halts.empty());
  const auto rs = rows(r);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].status, "failed");
  EXPECT_EQ(rs[0].avg, 0.0);
  EXPECT_EQ(rs[1].msg, "장 운영 시간이 아닙니다.");
}

TEST_F(ExecutorTest, MarketOrdersWithoutQuoteAfterFailedQuotesAndFromTheDeadline) {
  struct Case {
    const char* label;
    std::function<void(ExecutorTest&)> setup;
    Calls want;
  };
  const std::vector<Case> cases = {
      {"quote of 0 turns round 1 into a market order",
       [](ExecutorTest& t) { t.broker->quotes = {[](const std::string&) { return Quote{}; }}; },
       {"positions", "cash", "quote 278530", "order buy 278530 50 @market", "sleep 3", "status N1", "positions"}},
      {"quote failing in rounds 1 and 2 leaves the round-3 market order",
       [](ExecutorTest& t) {
         auto fail = [](const std::string&) -> Quote { throw BrokerError("시세 조회 실패"); };
         t.broker->quotes = {fail, fail};
       },
       {"positions", "cash", "quote 278530", "sleep 2", "quote 278530", "sleep 2", "order buy 278530 50 @market",
        "sleep 3", "status N1", "positions"}},
      {"from the deadline every round is at market with a 3-second wait",
       [](ExecutorTest& t) {
         t.late = true;
         t.broker->orders = {fills(10), fills(10), fills(10)};
       },
       {"positions", "cash",      "order buy 278530 50 @market", "sleep 3", "status N1", "cancel N1", "sleep 1",
        "status N1", "positions", "order buy 278530 40 @market", "sleep 3", "status N2", "cancel N2", "sleep 1",
        "status N2", "positions", "order buy 278530 30 @market", "sleep 3", "status N3", "cancel N3", "sleep 1",
        "status N3", "positions"}},
  };
  for (const auto& c : cases) {
    broker = std::make_shared<ScriptedBroker>();
    broker->px = {{TR, 20'000}};
    late = false;
    c.setup(*this);
    const auto r = buy_50_tr();
    EXPECT_EQ(broker->calls, c.want) << c.label;
    EXPECT_FALSE(r.halt) << c.label;
  }
}

TEST_F(ExecutorTest, FirstStatusDistrustsMissing) {
  // Missing once, then found: the fill stands.
  broker->statuses = {missing()};
  auto r = buy_50_tr();
  EXPECT_EQ(broker->calls, (Calls{"positions", "cash", "quote 278530", "order buy 278530 50 @20000", "sleep 15",
                                  "status N1", "sleep 2", "status N1", "positions"}));
  expect_fill(r.fills.at(0), TR, "buy", 50, 50, 1'000'000, "done");
  EXPECT_FALSE(r.halt);

  // Missing three times is no answer: one cancel, the holdings decide, the run halts and
  // the next buy of the plan is not worked.
  broker = std::make_shared<ScriptedBroker>();
  broker->px = {{TR, 20'000}, {GOLD, 10'000}};
  broker->statuses = {missing(), missing(), missing()};
  r = run({{GOLD, 100'000}, {TR, 1'000'000}}, {}, 1'110'000, 1'110'000);
  EXPECT_EQ(broker->calls,
            (Calls{"positions", "cash", "quote 132030", "order buy 132030 10 @10000", "sleep 15", "status N1",
                   "sleep 2", "status N1", "sleep 2", "status N1", "cancel N1", "sleep 3", "positions"}));
  ASSERT_EQ(r.fills.size(), 1u);
  expect_fill(r.fills[0], GOLD, "buy", 10, 10, 100'000, "unsure");
  const std::string halt = UNSURE_MSG + " (KODEX 골드선물(H) 매수: 결과 확인 안 됨)";
  ASSERT_TRUE(r.halt);
  EXPECT_EQ(r.halt->code(), "unsure");
  EXPECT_EQ(std::string(r.halt->what()), halt);
  EXPECT_EQ(r.errors, std::vector<std::string>{halt});
  EXPECT_EQ(halts, std::vector<std::string>{"unsure " + halt});
  EXPECT_EQ(rows(r).at(0).status, "unsure");
}

TEST_F(ExecutorTest, RefusedCancelHaltsWithTheStopText) {
  broker->orders = {fills(4)};
  broker->cancels = {[](auto&, auto&) { return false; }, [](auto&, auto&) { return false; },
                     [](auto&, auto&) { return false; }};
  const auto r = buy_50_tr();
  EXPECT_EQ(broker->calls, (Calls{"positions", "cash", "quote 278530", "order buy 278530 50 @20000", "sleep 15",
                                  "status N1", "cancel N1", "sleep 1", "status N1", "cancel N1", "sleep 1", "status N1",
                                  "cancel N1", "sleep 1", "status N1"}));
  ASSERT_EQ(r.fills.size(), 1u);
  expect_fill(r.fills[0], TR, "buy", 50, 4, 80'000, "unsure", "취소되지 않은 주문이 남아 있습니다");
  EXPECT_EQ(r.bought, 80'000);
  const std::string halt = UNSURE_MSG + " (KODEX 200TR 매수: 취소되지 않은 주문이 남아 있습니다)";
  ASSERT_TRUE(r.halt);
  EXPECT_EQ(std::string(r.halt->what()), halt);
  EXPECT_EQ(r.errors, std::vector<std::string>{halt});
  EXPECT_EQ(halts, std::vector<std::string>{"unsure " + halt});
}

TEST_F(ExecutorTest, StatusAndHoldingsDisagree) {
  struct Case {
    const char* side;
    int64_t status_filled;
    int64_t status_amount;
    int64_t moved;
    int64_t booked;
    int64_t amount;
  };
  // Buys book the larger count, sells the smaller; amounts follow the status's price.
  const std::vector<Case> cases = {
      {"buy", 10, 200'005, 8, 10, 200'005},
      {"sell", 10, 100'005, 8, 8, 80'004},   // trunc(100,005 x 8 / 10)
      {"buy", 8, 160'000, 10, 10, 200'000},  // 160,000 + 2 x the limit price 20,000
      {"sell", 8, 80'000, 10, 8, 80'000},
  };
  for (const auto& c : cases) {
    const std::string side = c.side;
    broker = std::make_shared<ScriptedBroker>();
    broker->px = {{TR, 20'000}, {GOLD, 10'000}};
    broker->held = {{GOLD, 10}};
    halts.clear();
    broker->orders = {[c](ScriptedBroker& b, const std::string& s, const std::string& code, int64_t qty,
                          std::optional<int64_t> price) {
      auto h = b.accept(s, code, qty, price, 0);
      b.book[h.odno] = OrderStatus{c.status_filled, c.status_amount, 0.0, 0, false};
      b.move(s, code, c.moved);
      return h;
    }};
    const auto r =
        side == "buy" ? run({{TR, 200'000}}, {}, 200'000, 1'000'000) : run({}, {{GOLD, {10, 10'000}}}, 100'000, 0);
    const std::string code = side == "buy" ? TR : GOLD;
    Calls want = {
        "positions", "quote " + code, "order " + side + " " + code + " 10 @" + (side == "buy" ? "20000" : "10000"),
        "sleep 15",  "status N1",     "positions",
        "sleep 2",   "status N1",     "positions"};
    if (side == "buy") want.insert(want.begin() + 1, "cash");
    EXPECT_EQ(broker->calls, want) << side << c.moved;
    ASSERT_EQ(r.fills.size(), 1u);
    expect_fill(r.fills[0], code, side, 10, c.booked, c.amount, "unsure", "체결 조회와 계좌 보유 수량이 다릅니다");
    ASSERT_TRUE(r.halt);
    EXPECT_EQ(r.halt->code(), "unsure");
    EXPECT_EQ(halts.size(), 1u);
  }
}

TEST_F(ExecutorTest, LateStatusThatCatchesUpWithTheHoldingsIsNoMismatch) {
  broker->orders = {fills(50)};
  broker->statuses = {[](auto&, auto&) { return OrderStatus{40, 800'000, 20'000.0, 0, false}; }};
  const auto r = buy_50_tr();
  expect_fill(r.fills.at(0), TR, "buy", 50, 50, 1'000'000, "done");
  EXPECT_FALSE(r.halt);
}

TEST_F(ExecutorTest, OrderWithoutAnswerBooksTheHoldingsAndHalts) {
  // The buy of GOLD times out with 6 of 10 filled; TR is never worked.
  broker->orders = {no_answer(6)};
  const auto r = run({{GOLD, 100'000}, {TR, 1'000'000}}, {}, 1'110'000, 1'110'000);
  EXPECT_EQ(broker->calls, (Calls{"positions", "cash", "quote 132030", "order buy 132030 10 @10000", "sleep 3",
                                  "positions", "sleep 3", "positions", "sleep 3", "positions"}));
  ASSERT_EQ(r.fills.size(), 1u);
  expect_fill(r.fills[0], GOLD, "buy", 10, 6, 60'000, "unsure", "증권사 서버 응답 없음(timeout)");
  EXPECT_EQ(r.placed, 1);
  EXPECT_EQ(r.bought, 60'000);
  EXPECT_TRUE(r.refused.empty());
  const std::string halt = UNSURE_MSG + " (KODEX 골드선물(H) 매수: 증권사 서버 응답 없음(timeout))";
  EXPECT_EQ(r.errors, std::vector<std::string>{halt});
  EXPECT_EQ(halts, std::vector<std::string>{"unsure " + halt});
  const auto rs = rows(r);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].status, "unsure");
  EXPECT_EQ(rs[0].filled, 6);

  // A failure that is no broker answer at all is just as uncertain; a sell stops the buys.
  broker = std::make_shared<ScriptedBroker>();
  broker->px = {{TR, 20'000}, {GOLD, 10'000}};
  broker->held = {{GOLD, 10}};
  broker->orders = {[](auto&, auto&, auto&, auto, auto) -> OrderHandle { throw std::runtime_error("disk full"); }};
  halts.clear();
  const auto r2 = sell_gold_buy_tr();
  ASSERT_EQ(r2.fills.size(), 1u);
  expect_fill(r2.fills[0], GOLD, "sell", 10, 0, 0, "unsure", "disk full");
  EXPECT_EQ(halts, std::vector<std::string>{"unsure " + UNSURE_MSG + " (KODEX 골드선물(H) 매도: disk full)"});
}

TEST_F(ExecutorTest, UnreadableOrderOutcomeHaltsUnsureAndNamesTheFormatChange) {
  // The status reply lost its filled quantity: the order may be working, so the halt tells
  // the investor to look for open orders, and the format change is reported too.
  broker->statuses = {status_error("schema")};
  const auto r = buy_50_tr();
  EXPECT_EQ(broker->calls, (Calls{"positions", "cash", "quote 278530", "order buy 278530 50 @20000", "sleep 15",
                                  "status N1", "cancel N1", "sleep 3", "positions"}));
  const std::string reason = schema_error("시험 증권", "tot_ccld_qty").what();
  expect_fill(r.fills.at(0), TR, "buy", 50, 50, 1'000'000, "unsure", reason);
  ASSERT_TRUE(r.halt);
  EXPECT_EQ(r.halt->code(), "unsure");
  const std::string halt = UNSURE_MSG + " (KODEX 200TR 매수: " + reason + ")";
  EXPECT_EQ(std::string(r.halt->what()), halt);
  EXPECT_EQ(r.errors, (std::vector<std::string>{SCHEMA_MSG, halt}));
  EXPECT_EQ(halts, std::vector<std::string>{"unsure " + halt});
}

TEST_F(ExecutorTest, CashRead) {
  // A plain failure counts the account's cash as the budget (ledger cash + sold): 100,000
  // x 0.997 covers 4 of the 5 shares.
  broker->held = {{GOLD, 10}};
  broker->cashes = {[]() -> int64_t { throw BrokerError("예수금 조회 실패", BrokerErrorKind::Busy); }};
  auto r = run({{TR, 100'000}}, {{GOLD, {10, 10'000}}}, 100'000, 0);
  ASSERT_EQ(r.fills.size(), 2u);
  expect_fill(r.fills[1], TR, "buy", 4, 4, 80'000, "done");
  EXPECT_FALSE(r.halt);

  // A "schema" failure halts after the sells.
  broker = std::make_shared<ScriptedBroker>();
  broker->px = {{TR, 20'000}, {GOLD, 10'000}};
  broker->held = {{GOLD, 10}};
  broker->cashes = {[]() -> int64_t { throw schema_error("시험 증권", "ord_psbl_cash"); }};
  r = run({{TR, 100'000}}, {{GOLD, {10, 10'000}}}, 100'000, 0);
  ASSERT_EQ(r.fills.size(), 1u);
  expect_fill(r.fills[0], GOLD, "sell", 10, 10, 100'000, "done");
  EXPECT_EQ(broker->calls.back(), "cash");
  ASSERT_TRUE(r.halt);
  EXPECT_EQ(r.halt->code(), "schema");
  EXPECT_EQ(r.errors, std::vector<std::string>{SCHEMA_MSG});
  ASSERT_EQ(halts.size(), 1u);
  EXPECT_EQ(halts[0].rfind("schema " + SCHEMA_MSG, 0), 0u);
}

TEST_F(ExecutorTest, FirstHoldingsRead) {
  broker->holdings = {positions_error("", "잔고 조회 실패")};
  try {
    buy_50_tr();
    ADD_FAILURE() << "no error";
  } catch (const BrokerError& e) {
    EXPECT_EQ(std::string(e.what()), "잔고 조회 실패");
  }
  EXPECT_TRUE(halts.empty());
  EXPECT_TRUE(store.orders().empty());

  broker->calls.clear();
  broker->holdings = {positions_error("schema")};
  const auto r = buy_50_tr();
  EXPECT_EQ(broker->calls, Calls{"positions"});
  EXPECT_TRUE(r.fills.empty());
  ASSERT_TRUE(r.halt);
  EXPECT_EQ(r.halt->code(), "schema");
  EXPECT_EQ(r.errors, std::vector<std::string>{SCHEMA_MSG});
  EXPECT_EQ(halts.size(), 1u);
}

TEST_F(ExecutorTest, SchemaInALaterHoldingsReadHaltsAtTheEnd) {
  // The fill is confirmed by the status, so work goes on; the format change halts the run.
  broker->holdings = {[](ScriptedBroker&) { return Positions{}; }, positions_error("schema")};
  const auto r = run({{GOLD, 100'000}, {TR, 1'000'000}}, {}, 1'110'000, 1'110'000);
  ASSERT_EQ(r.fills.size(), 2u);
  EXPECT_EQ(r.fills[0].status, "done");
  EXPECT_EQ(r.fills[1].status, "done");
  ASSERT_TRUE(r.halt);
  EXPECT_EQ(r.halt->code(), "schema");
  EXPECT_EQ(r.errors, std::vector<std::string>{SCHEMA_MSG});
}

TEST_F(ExecutorTest, EmptyPlanReadsNothing) {
  broker->held = {{TR, 50}};
  auto r = run({{TR, 1'000'000}}, {{TR, {50, 20'000}}}, 1'000'000, 0);  // already on target
  EXPECT_TRUE(broker->calls.empty());
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.fills.empty());
  EXPECT_EQ(r.run_id.size(), 10u);

  r = run({{TR, 1'000'000}}, {}, 1'010'000, 1'010'000, std::set<std::string>{GOLD});  // filtered away
  EXPECT_TRUE(broker->calls.empty());
  EXPECT_TRUE(r.ok());

  r = run({{TR, 1'000'000}, {GOLD, 100'000}}, {}, 1'110'000, 1'110'000, std::set<std::string>{GOLD});
  EXPECT_EQ(r.fills.size(), 1u);
  EXPECT_EQ(r.fills.at(0).code, GOLD);
}

TEST_F(ExecutorTest, BuysAreScaledToTheBudgetEarliestToppedUpFirst) {
  // Plan: 25 GOLD at 30,000, 35 KTB at 70,000, 90 TR at 20,000 = 5,000,000. Budget:
  // 2,507,523 x 0.997 = 2,500,000.43. Halved and cut: 12, 17, 45 (2,450,000); the rest
  // of 50,000 buys one more GOLD, then KTB is too dear and TR takes the last 20,000.
  broker->px = {{GOLD, 30'000}, {KTB, 70'000}, {TR, 20'000}};
  const auto r = run({{GOLD, 750'000}, {KTB, 2'450'000}, {TR, 1'800'000}}, {}, 5'000'000, 2'507'523);
  EXPECT_EQ(broker->calls,
            (Calls{"positions", "cash", "quote 132030", "order buy 132030 13 @30000", "sleep 15", "status N1",
                   "positions", "quote 148070", "order buy 148070 17 @70000", "sleep 15", "status N2", "positions",
                   "quote 278530", "order buy 278530 46 @20000", "sleep 15", "status N3", "positions"}));
  EXPECT_EQ(r.bought, 2'500'000);
  EXPECT_TRUE(r.ok());
}

TEST_F(ExecutorTest, HaltHookFailureKeepsTheReport) {
  store.set_on_halt([](const BrokerError&) { throw std::runtime_error("state file locked"); });
  broker->orders = {no_answer(50)};
  const auto r = buy_50_tr();
  ASSERT_TRUE(r.halt);
  EXPECT_EQ(r.halt->code(), "unsure");
  expect_fill(r.fills.at(0), TR, "buy", 50, 50, 1'000'000, "unsure", "증권사 서버 응답 없음(timeout)");
  EXPECT_EQ(r.bought, 1'000'000);
}

TEST_F(ExecutorTest, FailingOrderRowKeepsTheFillsAndHalts) {
  // The database turns unwritable: the sell's fill stays in the report and, an order having
  // gone out, the run halts unsure instead of raising.
  broker->held = {{GOLD, 10}};
  std::filesystem::remove(store.path());
  std::filesystem::create_directory(store.path());
  const auto r = sell_gold_buy_tr();
  EXPECT_EQ(broker->calls,
            (Calls{"positions", "quote 132030", "order sell 132030 10 @10000", "sleep 15", "status N1", "positions"}));
  ASSERT_EQ(r.fills.size(), 1u);
  expect_fill(r.fills[0], GOLD, "sell", 10, 10, 100'000, "done");
  EXPECT_EQ(r.sold, 100'000);
  ASSERT_TRUE(r.halt);
  EXPECT_EQ(r.halt->code(), "unsure");
  EXPECT_EQ(std::string(r.halt->what()).rfind(UNSURE_MSG + " (", 0), 0u);
  EXPECT_EQ(r.errors, std::vector<std::string>{r.halt->what()});
  EXPECT_EQ(halts.size(), 1u);
}

TEST_F(ExecutorTest, AStopFinishesTheOrderInHandAndWorksNoOther) {
  // The owner starts shutting down once the first order has gone out.
  struct Case {
    const char* name;
    bool sell_first;
    ScriptedBroker::OrderFn first;
    Calls calls;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"a partly filled buy keeps its checks and its cancel but gets no second round",
       false,
       fills(20),
       {"positions", "cash", "quote 278530", "order buy 278530 50 @20000", "sleep 15", "status N1", "cancel N1",
        "sleep 1", "status N1", "positions"},
       "partial"},
      {"the buys after a finished sell are not worked",
       true,
       nullptr,
       {"positions", "quote 132030", "order sell 132030 10 @10000", "sleep 15", "status N1", "positions", "cash"},
       "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    broker = std::make_shared<ScriptedBroker>();
    broker->px = {{TR, 20'000}, {GOLD, 10'000}, {KTB, 70'000}};
    broker->held = {{GOLD, 10}};
    if (c.first) broker->orders = {c.first};
    halts.clear();
    auto sent = [this] {
      for (const auto& call : broker->calls)
        if (call.rfind("order ", 0) == 0) return true;
      return false;
    };
    Executor ex(
        broker, store, [this](double s) { broker->calls.push_back("sleep " + format_double(s)); }, 15,
        [] { return false; }, sent);
    const auto r = c.sell_first ? ex.run({{TR, 1'000'000}}, {{GOLD, {10, 10'000}}}, broker->px, 1'100'000, 1'000'000)
                                : ex.run({{TR, 1'000'000}}, {}, broker->px, 1'010'000, 1'010'000);
    EXPECT_EQ(broker->calls, c.calls);
    ASSERT_EQ(r.fills.size(), 1u);
    EXPECT_EQ(r.fills[0].status, c.status);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.errors, std::vector<std::string>{STOPPED_MSG});
    EXPECT_FALSE(r.halt);  // every order worked has a known outcome
    EXPECT_TRUE(halts.empty());
    EXPECT_EQ(rows(r).size(), 1u);
  }
}

// ---------------------------------------------------------------------------------------
// End to end on the trial account: the strategy's targets become orders and fills, the
// order rows land in the store and the account holds what the ledger booked.

TEST(ExecutorTrialTest, StrategyTargetsToFilledOrders) {
  testing::Sandbox box;
  const DateTime now(Date(2025, 1, 31), 10, 0);
  Clock clock = [now] { return now; };
  Store store(box / "pavo.db", clock);
  std::vector<BrokerError> halts;
  store.set_on_halt([&](const BrokerError& e) { halts.push_back(e); });

  const strategy::Weights first = {{"k200", 0.3}, {"ktb10", 0.3}, {"gold", 0.1},
                                   {"usd", 0.1},  {"spx", 0.1},   {"ndx", 0.1}};
  const strategy::Weights second = {{"k200", 0.1}, {"ktb10", 0.4}, {"gold", 0.2},
                                    {"usd", 0.1},  {"spx", 0.1},   {"ndx", 0.1}};
  const double capital = 10'000'000;
  const auto plan1 = strategy::targets(first, 1.0, false, capital);
  const auto plan2 = strategy::targets(second, 1.0, false, capital);

  // A price for every code either plan names, and a few days of history.
  Json book = Json::object();
  int64_t p = 9'870;
  for (const auto* pl : {&plan1, &plan2})
    for (const auto& [code, v] : pl->out) {
      if (book.contains(code)) continue;
      book[code] = Json::array({Json::array({"2025-01-30", p - 100}), Json::array({"2025-01-31", p})});
      p += 3'517;
    }
  auto demo =
      std::make_shared<DemoBroker>(box / "demo_account.json", std::make_shared<const PriceBook>(PriceBook::parse(book)),
                                   clock, int64_t(capital), [] { return 0.5; });
  std::vector<double> sleeps;
  auto sleep = [&](double s) { sleeps.push_back(s); };

  auto to_targets = [](const strategy::TargetPlan& pl) {
    TargetValues t;
    for (const auto& [code, v] : pl.out) t[code] = v;
    return t;
  };
  std::vector<std::string> codes;
  for (const auto& [code, rows] : book.items()) codes.push_back(code);

  // The ledger the engine would keep from the reports.
  Holdings ledger;
  double cash = capital;
  auto book_report = [&](const ExecutionReport& r) {
    for (const auto& f : r.fills) ledger[f.code].qty += f.side == Side::Buy ? f.filled : -f.filled;
    cash += double(r.sold - r.bought);
    for (auto it = ledger.begin(); it != ledger.end();) it = it->second.qty == 0 ? ledger.erase(it) : std::next(it);
  };

  for (const auto* pl : {&plan1, &plan2}) {
    const Prices prices = demo->prices(codes);
    double cap = cash;
    for (auto& [code, h] : ledger) {
      h.price = prices.at(code);
      cap += double(h.qty * h.price);
    }
    Executor ex(demo, store, sleep, 15, [] { return false; });
    const auto r = ex.run(to_targets(*pl), ledger, prices, cap, std::max(0.0, cash));
    EXPECT_TRUE(r.ok()) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_FALSE(r.halt);
    ASSERT_FALSE(r.fills.empty());
    for (const auto& f : r.fills) EXPECT_EQ(f.status, "done") << f.code;

    const auto rows = store.orders(r.run_id);
    ASSERT_EQ(rows.size(), r.fills.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].code, r.fills[i].code);
      EXPECT_EQ(rows[i].side, side_text(r.fills[i].side));
      EXPECT_EQ(rows[i].filled, r.fills[i].filled);
      EXPECT_EQ(rows[i].amount, r.fills[i].amount);
      EXPECT_EQ(rows[i].status, "done");
    }
    book_report(r);

    // The account holds exactly the ledger, and every code is within a share or the band
    // of its target.
    const Positions account = demo->positions();
    ASSERT_EQ(account.size(), ledger.size());
    for (const auto& [code, h] : ledger) EXPECT_EQ(account.at(code).qty, h.qty) << code;
    for (const auto& [code, want] : to_targets(*pl)) {
      const double have = ledger.count(code) ? double(ledger[code].qty * prices.at(code)) : 0;
      EXPECT_LT(std::abs(want - have), std::max(cap * 0.004, 10'000.0) + double(prices.at(code))) << code;
    }
    EXPECT_GE(cash, 0);
  }
  // The second month sold what it had too much of before buying.
  const auto all = store.orders();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const OrderRow& o) { return o.side == "sell"; }));
  EXPECT_TRUE(halts.empty());
  EXPECT_FALSE(sleeps.empty());
  for (double s : sleeps) EXPECT_EQ(s, 15);
}

}  // namespace
}  // namespace pavo
