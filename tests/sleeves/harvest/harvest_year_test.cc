// A simulated year of 20-second ticks through the real tick loop on the trial account with the
// dividend-momentum sleeve on beside the core: monthly decisions, the guard, pairing both
// ways, an amount change made while a run is placing orders, the December rotation and a
// liquidation. Checked every evening, with no outside trades: the two ledgers together are the
// account per code, their cash moves with the account's, no order leaves the window and the
// sleeve writes at most three trade entries a day.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "common/atomic_file.h"
#include "sleeves/harvest/harvest_sleeve.h"
#include "strategy/names.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/faulty_broker.h"
#include "tests/support/year_run.h"

namespace pavo::harvest {
namespace {

using testing::EngineFixture;
using testing::FaultyBroker;
using testing::ScheduledAction;
using testing::YearRun;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

bool sleeve_code(const std::string& code) { return code == "161510" || code == "278530" || code == "357870"; }

struct YearWatch {
  explicit YearWatch(EngineFixture& f) : fx(f) {}
  EngineFixture& fx;
  std::shared_ptr<Engine> e;
  Harvest* h = nullptr;
  std::mutex mu;
  std::vector<DateTime> placed;  // when each order reached the firm
  std::thread screen;            // the investor's amount change, made while a run places orders
  bool changed = false;
  int64_t unassigned = 0;  // the account's cash beyond both ledgers'
  int64_t moved_in = 0;    // amounts the investor added since the last evening
  std::set<std::string> decisions;
  std::set<std::string> guard_days;
  std::optional<std::string> december_decision;
  bool rotation_seen = false;
  std::optional<Date> january_until;  // the season that runs when the year starts
  std::optional<std::string> january_asset;
  bool january_guard_ok = true;

  HarvestFile sleeve() const { return read_fields<HarvestFile>(h->state_file().data()); }
  int64_t cash_beyond_ledgers() {
    return e->broker()->cash() - e->state().get("ledger_cash").get<int64_t>() - sleeve().cash;
  }

  void evening() {
    if (screen.joinable()) screen.join();
    const Json core = e->state().get("own");
    const HarvestFile s = sleeve();
    const Positions held = e->broker()->positions();
    std::set<std::string> codes;
    for (const auto& [code, q] : core.items()) codes.insert(code);
    for (const auto& [code, q] : s.own.items) codes.insert(code);
    for (const auto& [code, p] : held) codes.insert(code);
    const std::string day = fx.clock.now().date().iso();
    for (const auto& code : codes) {
      const int64_t account = held.contains(code) ? held.at(code).qty : 0;
      EXPECT_EQ(core.value(code, int64_t{0}) + s.own.value(code), account) << day << " " << code;
    }
    // Both ledgers book each run's fee cut toward zero; the account rounds its own way.
    const int64_t now = cash_beyond_ledgers();
    EXPECT_NEAR(double(now), double(unassigned - moved_in), 40.0) << day;
    unassigned = now;
    moved_in = 0;
    if (s.decision.is_object()) decisions.insert(s.decision.value("asof", ""));
    if (s.guard_state.is_object()) guard_days.insert(s.guard_state.value("asof", ""));
    if (day == "2025-01-03") {
      january_until = s.rot_until;
      january_asset = s.asset;
      january_guard_ok = s.guard_state.value("ok", true);
    }
    if (day >= "2025-12-01") rotation_seen |= s.rot_until.has_value();  // this season's, not last one's
    if (day == "2025-12-26" && s.decision.is_object()) december_decision = s.decision.value("asset", "");
  }
};

TEST(HarvestYearTest, AYearBesideTheCoreKeepsTheBooksWithTheAccount) {
  strategy::register_name("161510", "PLUS 고배당주");
  EngineFixture fx(at("2025-01-02T08:00:00"));
  auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
  YearWatch w(fx);
  std::vector<ScheduledAction> actions;
  for (Date d(2025, 1, 2); d <= Date(2026, 1, 9); d = d + 1)
    actions.push_back({DateTime(d, 20), [&w](Engine&) { w.evening(); }});
  // The sleeve grows well past the core: the next pairing moves money back.
  actions.push_back({at("2025-06-10T08:00:00"), [&w](Engine&) {
                       w.h->change_amount(40'000'000);
                       w.moved_in += 40'000'000;
                     }});
  actions.push_back({at("2026-01-08T08:00:00"), [](Engine& e) { EXPECT_EQ(e.liquidate(), "later"); }});
  YearRun year(fx, at("2026-01-09T20:30:00"), actions, [&](EngineOptions& o) {
    o.broker = faulty;
    o.sleeves.harvest = Harvest::factory();
  });
  w.e = fx.make(year.options());
  ASSERT_TRUE(w.e->setup(testing::demo_request(30'000'000, testing::PLAIN_STRENGTH, "now")));
  w.e = fx.make(year.options());  // the setup built a broker of its own
  w.h = dynamic_cast<Harvest*>(w.e->harvest());
  ASSERT_NE(w.h, nullptr);
  w.h->setup(10'000'000, HarvestOptions{1.0, true, "mom", true});
  w.unassigned = w.cash_beyond_ledgers();

  faulty->on_placed([&](Side, const std::string& code, int64_t) {
    std::lock_guard l(w.mu);
    w.placed.push_back(fx.clock.now());
    if (!w.changed && sleeve_code(code)) {
      // The screen's thread waits for the run in hand, then adds the money.
      w.changed = true;
      w.moved_in += 1'000'000;
      w.screen = std::thread([&w] { w.h->change_amount(1'000'000); });
    }
  });
  year.run(*w.e);
  if (w.screen.joinable()) w.screen.join();

  for (const DateTime& t : w.placed) EXPECT_TRUE(w.e->in_window(t)) << t.iso();

  std::map<std::string, int> sleeve_trades;
  std::set<std::string> reasons;
  for (const auto& a : w.e->store().activity(-1, "trade")) {
    const std::string reason = a.data ? a.data->value("reason", "") : "";
    if (reason.rfind("harvest_", 0) != 0) continue;
    reasons.insert(reason);
    EXPECT_LE(++sleeve_trades[a.ts.substr(0, 10)], 3) << a.ts;
  }
  // The sleeve's first purchase runs for "start", or for "pair" when the core's first run paired
  // the two amounts before the sleeve's first tick: which comes first is up to the threads.
  EXPECT_TRUE(reasons.contains("harvest_start") || reasons.contains("harvest_pair"));
  EXPECT_TRUE(reasons.contains("harvest_amount"));
  EXPECT_TRUE(reasons.contains("harvest_pair"));
  EXPECT_TRUE(reasons.contains("harvest_close"));

  bool paired_in = false, paired_out = false;
  for (const auto& a : w.e->store().activity(-1, "harvest")) {
    if (a.title != "올웨더와 금액을 반반으로 맞춥니다") continue;
    paired_in |= a.body.rfind("올웨더 → 배당 모멘텀", 0) == 0;
    paired_out |= a.body.rfind("배당 모멘텀 → 올웨더", 0) == 0;
  }
  EXPECT_TRUE(paired_in);
  EXPECT_TRUE(paired_out);

  EXPECT_GE(w.decisions.size(), 12u) << "one decision a month";
  EXPECT_GE(w.guard_days.size(), 200u) << "the guard read every open day";
  ASSERT_TRUE(w.december_decision);
  // A season whose December decision is the high-dividend ETF holds the KOSPI 200 ETF instead.
  EXPECT_EQ(w.rotation_seen, *w.december_decision == "hd");
  // The year starts inside the last season, whose December decision (made afresh from
  // December's signal date) was the high-dividend ETF in the trial book: the first purchase
  // goes to the KOSPI 200 ETF until the season ends, or to the CD-rate ETF while the guard
  // finds the decided asset below its 100-day mean.
  ASSERT_TRUE(w.january_until);
  EXPECT_EQ(w.january_until->year(), 2025);
  EXPECT_EQ(w.january_until->month(), 1);
  EXPECT_EQ(w.january_asset, w.january_guard_ok ? "idx" : "cash");

  const HarvestFile s = w.sleeve();
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.own.items.empty());
  EXPECT_TRUE(w.e->store().open_runs().empty());
}

}  // namespace
}  // namespace pavo::harvest
