/*
 * Checks the overlay sizing steps. qty turns a notional into a contract count. plan sizes futures
 * for each ORDER asset from the weights, level, stock and cash. cap works out how far to cut the
 * futures when the total multiple passes the level band, and how well each venue's margin is
 * covered. shrink scales a count down. The JSON shape of Plan and Cap is fixed too.
 */
#include "calc/overlay_math/sizing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "calc/overlay_math/futures_table.h"
#include "calc/overlay_math/prices.h"
#include "common/numeric.h"

namespace pavo::overlay_math {
namespace {

const double INF = std::numeric_limits<double>::infinity();

// Contract values at k200 350, ktb10 115.5, usd 1400, spx 5890.25, ndx 21000.75, dollar 1400.
NumberMap example_units() {
  return {{"k200", unit("k200", 350.0, 1400.0)},
          {"ktb10", unit("ktb10", 115.5, 1400.0)},
          {"usd", unit("usd", 1400.0, 1400.0)},
          {"spx", unit("spx", 5890.25, 1400.0)},
          {"ndx", unit("ndx", 21000.75, 1400.0)}};
}

// gold has no futures row, so its weight only adds to the stock side.
const NumberMap WEIGHTS = {{"k200", 0.2}, {"ktb10", 0.3}, {"gold", 0.1}, {"usd", 0.1}, {"spx", 0.15}, {"ndx", 0.15}};

TEST(OverlaySizingTest, QtyRoundsHalvesUp) {
  struct Case {
    double notional, one;
    int64_t want;
  };
  const Case cases[] = {
      {2.5, 1, 3},  {10, 4, 3}, {10, 3, 3}, {1.49, 1, 1}, {0.5, 1, 1},
      {0.49, 1, 0}, {5, 0, 0},  {0, 5, 0},  {-5, 1, 0},   {5, -1, 0},
  };
  // Halves round up (10 / 4 = 2.5 gives 3). A notional or unit that is zero or negative gives 0.
  for (const auto& c : cases) EXPECT_EQ(qty(c.notional, c.one), c.want) << c.notional << "/" << c.one;
}

TEST(OverlaySizingTest, NonFiniteFiguresRaiseInsteadOfBecomingContracts) {
  const double nan = std::nan("");
  EXPECT_THROW(qty(nan, 1), InvestorRefusal);
  EXPECT_THROW(qty(5, nan), InvestorRefusal);
  EXPECT_THROW(qty(INF, 1), InvestorRefusal);
  EXPECT_THROW(qty(0, INF), InvestorRefusal);
  // 1e300 / 1e-300 overflows to infinity, so it is refused rather than turned into a count.
  EXPECT_THROW(qty(1e300, 1e-300), InvestorRefusal);  // the quotient overflows
  EXPECT_THROW(shrink(5, nan), InvestorRefusal);
  NumberMap units = example_units();
  // NumberMap keeps its insertion order, so entry 0 is k200.
  units[0].second = nan;
  EXPECT_THROW(plan(WEIGHTS, 3, 150000000, 50000000, units), InvestorRefusal);
}

TEST(OverlaySizingTest, PlanWorkedExample) {
  // T is 150,000,000 + 50,000,000. Each want is its weight times 3 × 200,000,000 − 150,000,000 =
  // 450,000,000. The counts are 90M/17.5M = 5.14 → 5, 135M/115.5M → 1, 45M/14M → 3, 67.5M/41.23M →
  // 2, and 67.5M/58.80M → 1.
  const Plan p = plan(WEIGHTS, 3, 150000000, 50000000, example_units());
  EXPECT_EQ(p.T, 200000000.0);
  ASSERT_EQ(p.rows.size(), 5u);
  const int64_t want_qty[] = {5, 1, 3, 2, 1};
  const double want_w[] = {0.2, 0.3, 0.1, 0.15, 0.15};
  for (size_t i = 0; i < 5; ++i) {
    const auto& [asset, r] = p.rows[i];
    EXPECT_EQ(asset, ORDER[i]);
    EXPECT_EQ(r.w, want_w[i]) << asset;
    EXPECT_EQ(r.want, want_w[i] * 450000000.0) << asset;
    EXPECT_EQ(r.qty, want_qty[i]) << asset;
    EXPECT_EQ(r.held, double(r.qty) * r.unit) << asset;
  }
  EXPECT_EQ(p.rows[0].second.want, 90000000.0);  // 5.14 contracts of 17,500,000
  // A row's multiple is (held + w × stock) / T, here (87,500,000 + 30,000,000) / 200,000,000.
  EXPECT_EQ(p.rows[0].second.mult, 0.5875);
  // fut is the sum of the held values: 87.5M + 115.5M + 42M + 82.4635M + 58.8021M.
  EXPECT_EQ(p.fut, 386265600.0);
  // stock is the sum of all the weights, gold included, times 150,000,000.
  EXPECT_EQ(p.stock, 150000000.0);
  EXPECT_DOUBLE_EQ(p.mult, 2.681328);
  EXPECT_EQ(p.mult, (p.stock + p.fut) / p.T);

  const Json j = p;
  EXPECT_EQ(j.dump(), Json::parse(j.dump()).dump());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Keys keep field order, rows are keyed by asset in ORDER, and whole doubles print with ".0".
  EXPECT_EQ(keys, (std::vector<std::string>{"T", "rows", "fut", "stock", "mult"}));
  EXPECT_EQ(j["rows"].begin().key(), "k200");
  EXPECT_EQ(j["rows"]["spx"].dump(),
            R"({"w":0.15,"want":67500000.0,"unit":41231750.0,"qty":2,"held":82463500.0,"mult":0.5248175})");
}

TEST(OverlaySizingTest, PlanEdges) {
  // All weights 0.
  {
    const Plan p = plan({{"k200", 0.0}, {"ktb10", 0.0}, {"gold", 0.0}, {"usd", 0.0}, {"spx", 0.0}, {"ndx", 0.0}}, 3,
                        150000000, 50000000, example_units());
    for (const auto& [a, r] : p.rows) {
      EXPECT_EQ(r.want, 0.0) << a;
      EXPECT_EQ(r.qty, 0) << a;
    }
    EXPECT_EQ(p.fut, 0.0);
    EXPECT_EQ(p.stock, 0.0);
    EXPECT_EQ(p.mult, 0.0);
  }
  // The stock alone reaches the level: nothing is wanted.
  {
    // Here L × T = S, so nothing is left for futures and the multiple is exactly 1.
    const Plan p = plan(WEIGHTS, 1, 300000000, 0, example_units());  // L x T == S
    EXPECT_EQ(p.T, 300000000.0);
    for (const auto& [a, r] : p.rows) {
      EXPECT_EQ(r.want, 0.0) << a;
      EXPECT_EQ(r.qty, 0) << a;
    }
    EXPECT_EQ(p.mult, 1.0);
  }
  // An asset outside ORDER only counts in stock; a missing unit gives no contracts;
  // a missing weight still gets its row.
  {
    NumberMap units = example_units();
    // Removing k200 leaves no unit for it.
    units.erase(units.begin());  // no k200 unit
    const Plan p = plan({{"gold", 0.5}, {"k200", 0.5}}, 3, 100, 100, units);
    ASSERT_EQ(p.rows.size(), 5u);
    EXPECT_EQ(p.rows[0].second.unit, 0.0);
    EXPECT_EQ(p.rows[0].second.qty, 0);
    // The row still wants 0.5 × (3 × 200 − 100) = 250, but with a unit of 0 it gets no contracts.
    EXPECT_EQ(p.rows[0].second.want, 250.0);
    EXPECT_EQ(p.rows[1].second.w, 0.0);
    EXPECT_EQ(p.stock, 100.0);
    EXPECT_EQ(p.fut, 0.0);
  }
  // T = 0: every multiple is 0.
  {
    // With T = 0, every multiple is 0 instead of a division by zero.
    const Plan p = plan(WEIGHTS, 3, 0, 0, example_units());
    EXPECT_EQ(p.mult, 0.0);
    for (const auto& [a, r] : p.rows) EXPECT_EQ(r.mult, 0.0) << a;
  }
  // The weights are summed in the mapping's order.
  {
    const Plan a = plan({{"k200", 0.1}, {"ktb10", 0.2}, {"usd", 0.3}}, 3, 1, 0, {});
    const Plan b = plan({{"usd", 0.3}, {"ktb10", 0.2}, {"k200", 0.1}}, 3, 1, 0, {});
    // 0.1 + 0.2 + 0.3 and 0.3 + 0.2 + 0.1 differ in the last bit, which shows that the sum follows
    // the mapping's order.
    EXPECT_EQ(a.stock, 0.6000000000000001);
    EXPECT_EQ(b.stock, 0.6);
  }
}

TEST(OverlaySizingTest, CapCutsTheMultipleBackToTheLevel) {
  const NumberMap none;
  // The multiple is (150M + 600M) / 200M = 3.75, which is above 3 × 1.2, so the futures are cut by
  // (600M − 150M) / 600M = 0.75.
  const Cap c = cap(3, 200000000, 150000000, 600000000, none, none, none);
  EXPECT_EQ(c.mult, 3.75);
  EXPECT_EQ(c.lev, 0.75);
  EXPECT_TRUE(c.margin.empty());
  EXPECT_TRUE(c.need.empty());

  // The band is strictly above the double product L x 1.2.
  EXPECT_EQ(cap(4, 100, 80, 400, none, none, none).lev, 1.0);   // exactly 4.8
  EXPECT_EQ(cap(5, 100, 100, 500, none, none, none).lev, 1.0);  // exactly 6.0
  // In doubles, 3 × 1.2 falls just below 3.6, so a multiple of exactly 3.6 is already cut.
  const Cap at36 = cap(3, 200000000, 150000000, 570000000, none, none, none);
  EXPECT_EQ(at36.mult, 3.6);
  EXPECT_EQ(at36.lev, 450000000.0 / 570000000.0);
  // No futures: nothing to cut whatever the multiple.
  EXPECT_EQ(cap(3, 100, 1000, 0, none, none, none).lev, 1.0);
  // The stock alone exceeds L x T.
  EXPECT_EQ(cap(3, 100, 400, 100, none, none, none).lev, 0.0);
  // T = 0.
  const Cap zero = cap(3, 0, 100, 100, none, none, none);
  EXPECT_EQ(zero.mult, 0.0);
  EXPECT_EQ(zero.lev, 1.0);
}

TEST(OverlaySizingTest, CapMarginPerVenue) {
  const NumberMap none;
  // Worked example: 20,000,000 against 1.5 x 25,000,000.
  {
    // The requirement is 1.5 × 25,000,000 = 37,500,000. The ratio is 20M / 37.5M, and the
    // shortfall is 17,500,000.
    const Cap c = cap(3, 200000000, 150000000, 100000000, none, {{"dom", 20000000}}, {{"dom", 25000000}});
    EXPECT_EQ(c.lev, 1.0);
    ASSERT_EQ(c.margin.size(), 1u);
    EXPECT_DOUBLE_EQ(c.margin[0].second, 0.5333333333333333);
    EXPECT_EQ(c.margin[0].second, 20000000.0 / 37500000.0);
    ASSERT_EQ(c.need.size(), 1u);
    EXPECT_EQ(c.need[0], (std::pair<std::string, double>{"dom", 17500000.0}));
  }
  // The estimate takes precedence, 0 included; a venue missing from it falls back.
  {
    const Cap c = cap(3, 200000000, 150000000, 100000000, none, {{"dom", 20000000}, {"ovs", 100}},
                      {{"dom", 25000000}, {"ovs", 1000}}, NumberMap{{"dom", 10000000}});
    // dom's estimate of 10,000,000 replaces its requirement and needs 15,000,000, which 20,000,000
    // covers, so the ratio is capped at 1. ovs has no estimate, so it uses 1.5 × 1000.
    EXPECT_EQ(c.margin, (NumberMap{{"dom", 1.0}, {"ovs", 100.0 / 1500.0}}));
    EXPECT_EQ(c.need, (NumberMap{{"ovs", 1400.0}}));
    const Cap z =
        cap(3, 200000000, 150000000, 100000000, none, {{"dom", 0}}, {{"dom", 25000000}}, NumberMap{{"dom", 0}});
    EXPECT_EQ(z.margin, (NumberMap{{"dom", 1.0}}));
    EXPECT_TRUE(z.need.empty());
    const Cap e = cap(3, 200000000, 150000000, 100000000, none, {{"dom", 0}}, {{"dom", 10}}, NumberMap{});
    EXPECT_EQ(e.need, (NumberMap{{"dom", 15.0}}));
  }
  // Exactly 1.5 times covers; negative equity gives ratio 0 and a need above the requirement;
  // a venue without a margin figure is covered. The equity mapping's order is kept.
  {
    const Cap c = cap(3, 200000000, 150000000, 100000000, none, {{"ovs", 1500}, {"dom", -1000}, {"x", 5}},
                      {{"dom", 2000}, {"ovs", 1000}});
    // Negative equity gives a ratio clamped to 0, and a need of 3000 − (−1000) = 4000. Venue x has
    // no requirement, so it counts as covered.
    EXPECT_EQ(c.margin, (NumberMap{{"ovs", 1.0}, {"dom", 0.0}, {"x", 1.0}}));
    EXPECT_EQ(c.need, (NumberMap{{"dom", 4000.0}}));
  }
  // The margin still needed follows the cut.
  {
    const Cap c = cap(3, 200000000, 150000000, 600000000, none, {{"dom", 20000000}}, {{"dom", 25000000}});
    EXPECT_EQ(c.lev, 0.75);
    // The requirement scales with the cut: 25,000,000 × 0.75 × 1.5 = 28,125,000, leaving 8,125,000
    // to find.
    EXPECT_EQ(c.margin, (NumberMap{{"dom", 20000000.0 / 28125000.0}}));
    EXPECT_EQ(c.need, (NumberMap{{"dom", 8125000.0}}));
    const Json j = c;
    EXPECT_EQ(j.dump(), R"({"mult":3.75,"lev":0.75,"margin":{"dom":0.7111111111111111},"need":{"dom":8125000.0}})");
  }
}

TEST(OverlaySizingTest, ShrinkCutsToTheFraction) {
  struct Case {
    int64_t q;
    double f;
    int64_t want;
  };
  const Case cases[] = {
      {5, 0.5, 2},          {5, 1.5, 5}, {5, -1, 0},  {0, 0.3, 0},  {22, 15.0 / 22.0, 15},
      {1, 0.9999999999, 1}, {3, 0.6, 1}, {5, INF, 5}, {5, -INF, 0},
  };
  // 5 × 0.5 = 2.5 gives 2, a fraction above 1 keeps the whole count, and anything negative gives
  // 0. 22 × (15/22) still gives 15 even though the double product falls just short of it.
  for (const auto& c : cases) EXPECT_EQ(shrink(c.q, c.f), c.want) << c.q << " x " << c.f;
  EXPECT_EQ(22 * (15.0 / 22.0), 14.999999999999998);
}

}  // namespace
}  // namespace pavo::overlay_math
