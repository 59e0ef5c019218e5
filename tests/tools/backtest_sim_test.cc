#include "tools/backtest/backtest_sim.h"

#include <cmath>
#include <gtest/gtest.h>

#include "engine/drawdown_consent.h"
#include "calendar/krx_calendar.h"
#include "strategy/strategy.h"

namespace pavo {
namespace {

using namespace backtest_sim;

Date D(const char* iso) { return Date::parse_iso(iso); }

TEST(BacktestCombos, AreThePresetKeysInTableOrder) {
  std::vector<std::string> keys;
  for (const auto& c : combos()) keys.push_back(backtest::key(c.m, c.booster, c.safe));
  const std::vector<std::string> want = {
      "m0.5_b0_s0",  "m0.5_b0_s1",  "m0.5_b1_s0", "m0.5_b1_s1", "m0.75_b0_s0", "m0.75_b0_s1", "m0.75_b1_s0",
      "m0.75_b1_s1", "m1_b0_s0",    "m1_b0_s1",   "m1_b1_s0",   "m1_b1_s1",    "m1.5_b0_s0",  "m1.5_b0_s1",
      "m2_b0_s0",    "m2_b0_s1",    "m3_b0_s1",   "m4_b0_s1",   "m5_b0_s1"};
  EXPECT_EQ(keys, want);
}

TEST(BacktestFigures, DrawdownWorstYearAndGrowth) {
  Curve c;
  c.days = {D("2016-06-30"), D("2016-12-30"), D("2017-06-30"), D("2017-12-29"), D("2018-12-28")};
  c.equity = {110e6, 120e6, 90e6, 99e6, 108.9e6};
  const Figures f = figures(c);
  EXPECT_EQ(f.mdd, -25.0);         // 120 -> 90
  EXPECT_EQ(f.worst_year, -17.5);  // 2017: 120 -> 99 (2016 +20 % from the start, 2018 +10 %)
  EXPECT_EQ(f.worst_year_at, "2017");
  EXPECT_EQ(f.cagr, 3.5);  // 1.089 over 911 days

  // A dip too small to show is 0.0, not -0.0; a first year below the start counts.
  c.days = {D("2016-01-04"), D("2016-12-30")};
  c.equity = {99'985'006, 99'990'000};
  const Figures g = figures(c);
  EXPECT_EQ(g.mdd, 0.0);
  EXPECT_FALSE(std::signbit(g.mdd));
  EXPECT_EQ(g.worst_year, 0.0);
  EXPECT_FALSE(std::signbit(g.worst_year));
  EXPECT_EQ(g.worst_year_at, "2016");
}

// A book of n open days from 2015-01-02 whose closes come from f(code, day index).
PriceBook make_book(const OpenDays& cal, size_t n, const std::function<double(const std::string&, size_t)>& f) {
  std::vector<Date> days;
  for (Date d = D("2015-01-02"); days.size() < n; d = cal.next_open(d)) days.push_back(d);
  Json j = Json::object();
  for (const auto code : strategy::UNIVERSE) {
    Json rows = Json::array();
    for (size_t t = 0; t < n; ++t)
      if (const double px = f(std::string(code), t); px > 0) rows.push_back(Json::array({days[t].iso(), px}));
    if (!rows.empty()) j[std::string(code)] = rows;
  }
  return PriceBook::parse(j);
}

TEST(BacktestLevered, TakesTheExcessOverTheMoneyRateLevelTimes) {
  KrxCalendar cal;
  const PriceBook book = make_book(cal, 3, [](const std::string& code, size_t t) {
    return code == strategy::CASH.code ? (t < 2 ? 50000.0 : 50500.0) : 0.0;
  });
  const Market mk(book, cal);
  Curve base{mk.days(), {100e6, 101e6, 102.01e6}};
  const Curve l = levered(base, mk, 3);
  ASSERT_EQ(l.equity.size(), 3u);
  EXPECT_DOUBLE_EQ(l.equity[0], 100e6);
  EXPECT_DOUBLE_EQ(l.equity[1], 103e6);    // +1 % three times, money rate flat
  EXPECT_DOUBLE_EQ(l.equity[2], 104.03e6); // +1 % with the money rate at +1 %: no excess
}

// 2015-01-02 .. 2016-01-15 on a calendar with no 2015/2016 weekday closures: index 260 is
// 2016-01-01, the January rebalance day; the year-end booster runs up to 2016-01-07 (264).
// The six signal ETFs swing alike (equal weights) and jump 10 % on 2016-01-04; the
// year-end booster ETF doubles on 2016-01-05 and again on 2016-01-11 (266).
class BacktestSimulate : public ::testing::Test {
 protected:
  KrxCalendar cal;
  PriceBook book = make_book(cal, 271, [](const std::string& code, size_t t) {
    for (const auto& a : strategy::ASSETS) {
      if (code == a.x1.code) return t < 260 ? (t % 2 ? 10100.0 : 10000.0) : (t == 260 ? 10000.0 : 11000.0);
      if (a.x2 && code == a.x2->code) return 10000.0;
    }
    if (code == "233740") return t <= 261 ? 10000.0 : (t < 266 ? 20000.0 : 40000.0);
    if (code == strategy::CASH.code) return 50000.0;
    return 0.0;
  });
  Market mk{book, cal};
  std::vector<Month> ms = months(mk, cal);
};

TEST_F(BacktestSimulate, MonthsStartWhenTheSafetyNetHasAYear) {
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].rebalance, D("2016-01-01"));
  EXPECT_EQ(ms[0].signal, D("2015-12-31"));
  EXPECT_EQ(mk.index(D("2016-01-01")), 260u);
}

TEST_F(BacktestSimulate, BuysWholeSharesAndPaysTheFee) {
  const Curve c = simulate(mk, ms, cal, Combo{1.0, false, false});
  ASSERT_EQ(c.days.front(), D("2016-01-01"));
  // 1,666 shares of each x1 ETF at 10,000: 99,960,000 won plus 14,994 fee; 25,006 left.
  EXPECT_EQ(c.equity[0], 99'985'006);
  EXPECT_EQ(c.equity[1], 25'006 + 6 * 1666 * 11000.0);
  EXPECT_EQ(c.equity.back(), c.equity[1]);  // the booster ETF is not held
}

TEST_F(BacktestSimulate, BoosterHoldsTheReserveInTheEventEtfOnlyDuringTheEvent) {
  const Curve c = simulate(mk, ms, cal, Combo{1.0, true, false});
  // The reserve (a quarter of 100,000,000) bought 2,500 shares at 10,000 on 2016-01-01.
  EXPECT_EQ(c.equity[2] - c.equity[1], 2500 * 10000.0);
  // Sold when the event ended on 2016-01-07: the next doubling passes it by.
  EXPECT_LT(c.equity[4], c.equity[3]);  // that day's fee
  EXPECT_EQ(c.equity[6], c.equity[5]);
}

TEST_F(BacktestSimulate, AggressiveLevelsAreNotSimulatedDirectly) {
  EXPECT_THROW(simulate(mk, ms, cal, Combo{3.0, false, true}), std::invalid_argument);
}

}  // namespace
}  // namespace pavo
