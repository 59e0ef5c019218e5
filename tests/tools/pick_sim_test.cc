#include "tools/backtest/pick_sim.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "profile/settings.h"

namespace pavo {
namespace {

using backtest_sim::Curve;
using backtest_sim::START_CAPITAL;

Date D(const char* iso) { return Date::parse_iso(iso); }

Curve curve(std::vector<double> equity) {
  Curve c;
  Date d = D("2024-01-02");
  for (double e : equity) {
    c.days.push_back(d);
    c.equity.push_back(e);
    d = d + 1;
  }
  return c;
}

// Two halves of 50,000,000: the core stays flat while the sleeve doubles on the second day.
// A rebalance on that day moves 25,000,000 back to the core, the fee on both legs paid from
// it; the next day the sleeve drifts by less than the threshold and nothing moves; a day that
// is not a rebalance day moves nothing however far the halves are apart.
TEST(PairedCurve, MovesBackToHalfAndHalfOnRebalanceDaysAboveTheThreshold) {
  const Curve core = curve({START_CAPITAL, START_CAPITAL, START_CAPITAL, START_CAPITAL, START_CAPITAL});
  const Curve dm =
      curve({START_CAPITAL, 2 * START_CAPITAL, 2.02 * START_CAPITAL, 4.04 * START_CAPITAL, 4.04 * START_CAPITAL});
  const Curve p = pick_sim::paired(core, dm, {core.days[0], core.days[1], core.days[2], core.days[4]});
  ASSERT_EQ(p.days, core.days);
  const double fee = 2 * 25'000'000 * FEE;
  EXPECT_DOUBLE_EQ(p.equity[0], START_CAPITAL);
  EXPECT_DOUBLE_EQ(p.equity[1], 150'000'000 - fee);
  // Halves of 75,000,000 - fee and 75,000,000; the sleeve's 1 % rise is 750,000, and the
  // move of half of it is below 1 % of the total.
  EXPECT_DOUBLE_EQ(p.equity[2], 150'750'000 - fee);
  // Not a rebalance day: the sleeve's 75,750,000 doubles and its core half stays put.
  EXPECT_DOUBLE_EQ(p.equity[3], 75'000'000 - fee + 151'500'000);
  EXPECT_DOUBLE_EQ(p.equity[4], p.equity[3] - 2 * std::trunc((151'500'000 - (75'000'000 - fee)) / 2) * FEE);
}

TEST(PairedCurve, RefusesCurvesOverDifferentDays) {
  Curve shifted = curve({START_CAPITAL, START_CAPITAL});
  shifted.days[1] = shifted.days[1] + 1;
  EXPECT_THROW(pick_sim::paired(curve({START_CAPITAL, START_CAPITAL}), shifted, {}), std::invalid_argument);
}

// The core's figures over a later span start from START_CAPITAL on its first day.
TEST(RebasedCurve, StartsAtTheStartingCapitalOnTheGivenDay) {
  const Curve c = pick_sim::rebased(curve({START_CAPITAL, 2 * START_CAPITAL, 3 * START_CAPITAL}), D("2024-01-03"));
  EXPECT_EQ(c.days, (std::vector<Date>{D("2024-01-03"), D("2024-01-04")}));
  EXPECT_DOUBLE_EQ(c.equity[0], START_CAPITAL);
  EXPECT_DOUBLE_EQ(c.equity[1], 1.5 * START_CAPITAL);
  EXPECT_THROW(pick_sim::rebased(c, D("2024-01-02")), std::out_of_range);
}

}  // namespace
}  // namespace pavo
