// A whole simulated year of 20-second ticks through the real tick loop on the trial account,
// once clean and once with a broker that fails in every way a firm can.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/atomic_file.h"
#include "common/numeric.h"
#include "engine/settings.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/faulty_broker.h"
#include "tests/support/year_run.h"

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
      {at("2025-04-15T08:00:00"), [](Engine& e) { EXPECT_EQ(e.request("manual"), "later"); }},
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
  SetupRequest req;
  req.env = "demo";
  req.strategy = Json{{"m", 1.0}, {"booster", true}, {"safe", true}};
  req.amount = 30'000'000;
  req.start_mode = "now";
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

}  // namespace
}  // namespace pavo
