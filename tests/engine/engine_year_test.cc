// A whole simulated year of 20-second ticks through the real tick loop on the trial account,
// once clean and once with a broker that fails in every way a firm can.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/atomic_file.h"
#include "common/numeric.h"
#include "profile/settings.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/faulty_broker.h"
#include "tests/support/year_run.h"
#include "broker/reply.h"

namespace pavo {
namespace {

using testing::EngineFixture;
using testing::FaultyBroker;
using testing::ScheduledAction;
using testing::YearRun;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

// The own ledger never holds more than the account, and the ledger cash is exactly what the
// setup amount, the amount changes and every run's fills and fees make of it.
void expect_books_balance(Engine& e, int64_t setup_amount) {
  const Positions held = e.broker()->positions();
  const Json own = e.state().get("own");
  for (const auto& [code, q] : own.items()) {
    auto h = held.find(code);
    ASSERT_NE(h, held.end()) << code;
    EXPECT_LE(q.get<int64_t>(), h->second.qty) << code;
  }
  auto rows = e.store().activity(-1);
  std::reverse(rows.begin(), rows.end());
  int64_t cash = setup_amount;
  int runs = 0;
  for (const auto& r : rows) {
    if (r.title == "운용 금액을 바꿨습니다") {
      std::string body = r.body.substr(0, r.body.size() - std::string("원").size());
      std::erase(body, ',');
      cash += *parse_integer(body);
    } else if (r.kind == "trade" && r.data && r.data->contains("run_id")) {
      const Json& d = *r.data;
      int64_t bought = 0, sold = 0;
      for (const auto& o : e.store().orders(d["run_id"].get<std::string>(), -1))
        (o.side == "buy" ? bought : sold) += o.amount;
      EXPECT_EQ(bought, d["bought"].get<int64_t>());
      EXPECT_EQ(sold, d["sold"].get<int64_t>());
      cash = trunc_int(double(cash) + double(sold) - double(bought) - double(sold + bought) * FEE);
      ++runs;
    }
  }
  EXPECT_GT(runs, 12);
  EXPECT_EQ(e.state().get("ledger_cash").get<int64_t>(), cash);
}

void expect_files_parse(const std::filesystem::path& home) {
  for (const char* f : {"settings.json", "state.json", "demo_account.json"}) {
    ASSERT_TRUE(std::filesystem::exists(home / f)) << f;
    EXPECT_NO_THROW(parse_json(read_file(home / f))) << f;
  }
}

std::vector<ScheduledAction> everyday_actions() {
  return {
      {at("2025-04-15T08:00:00"), [](Engine& e) { EXPECT_EQ(e.request(RebalanceReason::Manual), "later"); }},
      {at("2025-06-10T08:00:00"), [](Engine& e) { EXPECT_EQ(e.change_amount(5'000'000), "later"); }},
      {at("2025-08-04T08:00:00"), [](Engine& e) { e.set_paused(true); }},
      {at("2025-09-02T08:00:00"), [](Engine& e) { e.set_paused(false); }},
      {at("2025-11-03T08:00:00"), [](Engine& e) { EXPECT_EQ(e.change_amount(-3'000'000), "later"); }},
      {at("2025-12-22T16:00:00"), [](Engine& e) { EXPECT_EQ(e.liquidate(), "later"); }},
  };
}

TEST(EngineYearTest, AYearOfTicksOnTheTrialAccount) {
  EngineFixture fx(at("2025-01-02T08:00:00"));
  YearRun year(fx, at("2025-12-31T20:00:00"), everyday_actions());
  auto e = fx.make(year.options());
  const SetupRequest req = testing::demo_request(30'000'000, Json{{"m", 1.0}, {"booster", true}, {"safe", true}}, "now");
  ASSERT_TRUE(e->setup(req));
  year.run(*e);

  // Every month got its full rebalance (on its day, or as the amount change that ran then);
  // paused August was caught up when trading resumed.
  std::set<std::string> months;
  int monthly = 0;
  for (const auto& r : e->store().activity(-1, "trade")) {
    if (!r.data || !r.data->contains("reason")) continue;
    const std::string reason = (*r.data)["reason"];
    if (reason == "event" || reason == "liquidate" || reason == "retry") continue;
    months.insert(r.ts.substr(0, 7));
    monthly += reason == "monthly";
  }
  for (int m = 1; m <= 12; ++m) {
    char key[8];
    std::snprintf(key, sizeof key, "2025-%02d", m);
    EXPECT_TRUE(months.contains(key)) << key;
  }
  EXPECT_GE(monthly, 8);
  EXPECT_EQ(e->state().get("pending"), Json());
  EXPECT_EQ(e->state().get("paused"), true);
  EXPECT_EQ(e->state().get("own"), Json::object());  // liquidated
  EXPECT_TRUE(e->state().get("schema").is_null());
  expect_books_balance(*e, 30'000'000);
  expect_files_parse(fx.box.dir() / "demo");
}

// The same year with a firm that loses an order's reply, sends unreadable holdings and refuses
// orders. Nothing is lost, a halt stops new orders until replies read cleanly again, and no
// order is placed twice.
TEST(EngineYearTest, AYearOfFaultsLosesNothing) {
  EngineFixture fx(at("2025-01-02T08:00:00"));
  auto account = fx.trial_account();
  auto faulty = std::make_shared<FaultyBroker>(account);
  std::shared_ptr<Engine> e;
  std::mutex mu;
  int64_t placed = 0, lost_replies = 0, refusals = 0, orders_while_halted = 0, schema_days = 0;
  std::map<std::string, int64_t> placed_qty;
  const Date lost_day(2025, 5, 2), schema_day(2025, 7, 1), refusal_day(2025, 10, 1);

  // Orders: refused outright on the refusal day; on the lost-reply day the first order reaches
  // the account but its answer never arrives.
  faulty->on("order", [&] {
    std::lock_guard l(mu);
    if (!e->state().get("schema").is_null()) ++orders_while_halted;
    const Date today = fx.clock.now().date();
    if (today == refusal_day) {
      ++refusals;
      throw BrokerError("장 운영 시간이 아닙니다.", BrokerErrorKind::MarketClosed);
    }
  });
  faulty->on("positions", [&] {
    if (fx.clock.now().date() == schema_day) {
      std::lock_guard l(mu);
      ++schema_days;
      need(Json::object(), "hldg_qty", "가상 계좌");
    }
  });
  // The lost reply comes after the order reached the account.
  faulty->on_placed([&](Side side, const std::string& code, int64_t qty) {
    std::lock_guard l(mu);
    ++placed;
    placed_qty[code] += side == Side::Buy ? qty : -qty;
    if (fx.clock.now().date() != lost_day || lost_replies > 0) return;
    ++lost_replies;
    throw BrokerError("증권사 서버 응답 없음(timeout)");
  });

  YearRun year(fx, at("2025-12-31T20:00:00"), everyday_actions(), [&](EngineOptions& o) { o.broker = faulty; });
  e = fx.make(year.options());
  const SetupRequest req = testing::demo_request(30'000'000, Json{{"m", 1.5}, {"booster", false}, {"safe", false}}, "now");
  ASSERT_TRUE(e->setup(req));
  // setup builds its own trial broker; a fresh engine puts the failing one back in front of
  // the same account.
  fx.engine.reset();
  e = fx.make(year.options());
  year.run(*e);

  EXPECT_EQ(lost_replies, 1);
  EXPECT_GT(schema_days, 0);
  EXPECT_GT(refusals, 0);
  EXPECT_EQ(orders_while_halted, 0);

  // Every order that reached the account is booked exactly once: the order rows' fills add up
  // to what was placed (the trial account fills whole orders at once).
  std::map<std::string, int64_t> booked;
  int64_t rows_filled = 0;
  for (const auto& o : e->store().orders("", -1)) {
    booked[o.code] += o.side == "buy" ? o.filled : -o.filled;
    rows_filled += o.filled > 0;
  }
  EXPECT_EQ(booked, placed_qty);
  EXPECT_EQ(rows_filled, placed);

  bool unsure_halt = false, schema_halt = false;
  for (const auto& r : e->store().activity(-1, "error")) {
    unsure_halt |= r.title == "새 주문을 멈췄습니다 — 주문 결과를 확인하지 못했습니다";
    schema_halt |= r.title.rfind("새 주문을 멈췄습니다 — 증권사", 0) == 0;
  }
  EXPECT_TRUE(unsure_halt);
  EXPECT_TRUE(schema_halt);
  EXPECT_TRUE(e->state().get("schema").is_null());  // cleared once replies read cleanly
  expect_books_balance(*e, 30'000'000);
  expect_files_parse(fx.box.dir() / "demo");
}

}  // namespace
}  // namespace pavo
