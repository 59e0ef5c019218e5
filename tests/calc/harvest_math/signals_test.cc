#include "calc/harvest_math/signals.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>

#include "common/numeric.h"

namespace pavo::harvest_math {
namespace {

Date D(const char* iso) { return Date::parse_iso(iso); }

std::vector<PriceRow> rows(std::initializer_list<std::pair<const char*, double>> list) {
  std::vector<PriceRow> out;
  for (const auto& [d, c] : list) out.push_back({D(d), c});
  return out;
}

// The message a failing decide raises, or "" when it decides.
std::string failure(const std::vector<PriceRow>& hd, const std::vector<PriceRow>& idx, Date asof,
                    std::string_view mode = "mom") {
  try {
    decide(hd, idx, asof, mode);
  } catch (const InvestorRefusal& e) {
    return e.what();
  }
  return "";
}

TEST(HarvestSignalsTest, MonthsBackCutsTheDayToTheMonth) {
  struct Case {
    const char* d;
    int n;
    const char* want;
  };
  const Case cases[] = {
      {"2025-03-15", 6, "2024-09-15"},  {"2025-08-31", 6, "2025-02-28"}, {"2024-08-31", 6, "2024-02-29"},
      {"2025-01-31", 13, "2023-12-31"}, {"2025-05-17", 0, "2025-05-17"}, {"2025-12-31", 12, "2024-12-31"},
      {"2025-06-30", 6, "2024-12-30"},  {"2025-07-31", 1, "2025-06-30"},
  };
  for (const auto& c : cases) EXPECT_EQ(months_back(D(c.d), c.n).iso(), c.want) << c.d << " " << c.n;
  EXPECT_THROW(months_back(D("2025-03-15"), -1), InvestorRefusal);
  EXPECT_THROW(months_back(D("0001-03-15"), 3), InvestorRefusal);
  EXPECT_EQ(months_back(D("2025-03-15"), 2000 * 12).iso(), "0025-03-15");  // no month-by-month walk
}

TEST(HarvestSignalsTest, AtOrBeforeKeepsTheLatestRowUpToTheDay) {
  const auto r = rows({{"2025-01-02", 100}, {"2025-01-03", 101}, {"2025-01-06", 102}});
  EXPECT_EQ(detail::close_at_or_before({}, D("2025-01-03")), std::nullopt);
  EXPECT_EQ(detail::close_at_or_before(r, D("2025-01-01")), std::nullopt);
  EXPECT_EQ(detail::close_at_or_before(r, D("2025-01-03")), 101.0);  // exactly the day counts
  EXPECT_EQ(detail::close_at_or_before(r, D("2025-01-05")), 101.0);
  EXPECT_EQ(detail::close_at_or_before(r, D("2025-02-01")), 102.0);
  // The walk stops at the first later row, as the rows are taken to be ascending.
  const auto unordered = rows({{"2025-01-02", 100}, {"2025-01-09", 109}, {"2025-01-03", 103}});
  EXPECT_EQ(detail::close_at_or_before(unordered, D("2025-01-05")), 100.0);
}

TEST(HarvestSignalsTest, DecideWorkedExampleTieGoesToIdx) {
  // start = 2025-01-31 for as-of 2025-07-31.
  const auto hd = rows({{"2025-01-31", 10000}, {"2025-07-31", 11000}});
  const auto idx = rows({{"2025-01-31", 9000}, {"2025-07-31", 9900}});
  const Decision d = decide(hd, idx, D("2025-07-31"));
  EXPECT_EQ(d.asset, "idx");
  EXPECT_EQ(d.r_hd, 10.0);
  EXPECT_EQ(d.r_idx, 10.0);
}

TEST(HarvestSignalsTest, DecideComparesUnroundedReturns) {
  // 10.004 % against 10.003 %: hd wins although both report 10.0.
  const auto hd = rows({{"2025-01-31", 10000}, {"2025-07-31", 11000.4}});
  const auto idx = rows({{"2025-01-31", 10000}, {"2025-07-31", 11000.3}});
  const Decision d = decide(hd, idx, D("2025-07-31"));
  EXPECT_EQ(d.asset, "hd");
  EXPECT_EQ(d.r_hd, 10.0);
  EXPECT_EQ(d.r_idx, 10.0);
  // Two decimals of the exact double, halves to even on the stored value.
  const auto hd2 = rows({{"2025-01-31", 8000}, {"2025-07-31", 8100.5}});    // 1.25625 %
  const auto idx2 = rows({{"2025-01-31", 1000}, {"2025-07-31", 912.345}});  // -8.7655 %
  const Decision d2 = decide(hd2, idx2, D("2025-07-31"));
  EXPECT_EQ(d2.asset, "hd");
  EXPECT_EQ(d2.r_hd, round_to((8100.5 / 8000 - 1) * 100, 2));
  EXPECT_EQ(d2.r_hd, 1.26);
  EXPECT_EQ(d2.r_idx, round_to((912.345 / 1000 - 1) * 100, 2));
}

TEST(HarvestSignalsTest, DecideHoldAlwaysPicksHdOtherModesGoByMomentum) {
  const auto hd = rows({{"2025-01-31", 10000}, {"2025-07-31", 9000}});    // -10 %
  const auto idx = rows({{"2025-01-31", 10000}, {"2025-07-31", 12000}});  // +20 %
  const Decision hold = decide(hd, idx, D("2025-07-31"), "hold");
  EXPECT_EQ(hold.asset, "hd");
  EXPECT_EQ(hold.r_hd, -10.0);
  EXPECT_EQ(hold.r_idx, 20.0);
  EXPECT_EQ(decide(hd, idx, D("2025-07-31")).asset, "idx");
  EXPECT_EQ(decide(hd, idx, D("2025-07-31"), "HOLD").asset, "idx");  // only exactly "hold"
  EXPECT_EQ(decide(idx, hd, D("2025-07-31"), "mom").asset, "hd");
}

TEST(HarvestSignalsTest, DecideUsesTheLastClosesOnOrBeforeStartAndAsof) {
  // start 2025-02-28 (2025-08-31 back six months); rows after as-of are ignored.
  const auto hd =
      rows({{"2025-02-20", 100}, {"2025-02-27", 200}, {"2025-03-03", 999}, {"2025-08-29", 300}, {"2025-09-01", 1}});
  const auto idx = rows({{"2025-02-28", 100}, {"2025-08-29", 120}});
  const Decision d = decide(hd, idx, D("2025-08-31"));
  EXPECT_EQ(d.r_hd, 50.0);
  EXPECT_EQ(d.r_idx, 20.0);
  EXPECT_EQ(d.asset, "hd");
}

TEST(HarvestSignalsTest, DecideRefusesShortEmptyAndBrokenSeries) {
  const Date asof = D("2025-07-31");  // start 2025-01-31
  const auto good = rows({{"2025-01-31", 100}, {"2025-07-31", 110}});
  const auto late = rows({{"2025-02-01", 100}, {"2025-07-31", 110}});  // first row one day after start
  const auto zero_start = rows({{"2025-01-30", 100}, {"2025-01-31", 0}, {"2025-07-31", 110}});
  const auto zero_end = rows({{"2025-01-31", 100}, {"2025-07-31", 0}});
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const auto nan_end = rows({{"2025-01-31", 100}, {"2025-07-31", nan}});
  const auto inf_start = rows({{"2025-01-31", inf}, {"2025-07-31", 110}});

  struct Case {
    std::vector<PriceRow> hd, idx;
    std::string_view mode;
    std::string want;
  };
  const Case cases[] = {
      {good, good, "mom", ""},
      {late, good, "mom", "고배당 가격 자료가 6개월보다 짧습니다"},
      {good, late, "mom", "코스피200 가격 자료가 6개월보다 짧습니다"},
      {{}, good, "mom", "고배당 가격 자료가 6개월보다 짧습니다"},
      {good, {}, "hold", "코스피200 가격 자료가 6개월보다 짧습니다"},  // hold still checks both
      {{}, {}, "mom", "고배당 가격 자료가 6개월보다 짧습니다"},        // hd is checked first
      {zero_start, good, "mom", "고배당 가격 자료가 비어 있습니다"},
      {good, zero_start, "mom", "코스피200 가격 자료가 비어 있습니다"},
      {good, zero_end, "hold", "코스피200 가격 자료가 비어 있습니다"},
      {nan_end, good, "mom", "고배당 가격 자료에 올바르지 않은 종가가 있습니다"},
      {good, inf_start, "mom", "코스피200 가격 자료에 올바르지 않은 종가가 있습니다"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.hd, c.idx, asof, c.mode), c.want) << c.want;
}

TEST(HarvestSignalsTest, GuardComparesTheLastCloseWithTheHundredDayMean) {
  const Date asof = D("2025-12-31");
  auto series = [](int n, double first, double step) {
    std::vector<PriceRow> r;
    for (int i = 0; i < n; ++i) r.push_back({D("2025-01-01") + i, first + step * i});
    return r;
  };
  // No closes: passes, nothing known.
  GuardReading g = guard_ok({}, asof);
  EXPECT_TRUE(g.ok);
  EXPECT_EQ(g.last, std::nullopt);
  EXPECT_EQ(g.ma, std::nullopt);
  // 99 falling closes still pass, without a mean.
  g = guard_ok(series(99, 200, -1), asof);
  EXPECT_TRUE(g.ok);
  EXPECT_EQ(g.last, 102.0);
  EXPECT_EQ(g.ma, std::nullopt);
  // 100 rising closes 1..100: mean 50.5, last 100.
  g = guard_ok(series(100, 1, 1), asof);
  EXPECT_TRUE(g.ok);
  EXPECT_EQ(g.last, 100.0);
  EXPECT_EQ(g.ma, 50.5);
  // 100 falling closes: last below the mean.
  g = guard_ok(series(100, 200, -1), asof);
  EXPECT_FALSE(g.ok);
  EXPECT_EQ(g.ma, 150.5);
  // Flat: the last close equals the mean and does not pass.
  g = guard_ok(series(150, 7, 0), asof);
  EXPECT_FALSE(g.ok);
  EXPECT_EQ(g.ma, 7.0);
  // More than 100: only the last 100 count (closes 51..150, mean 100.5).
  g = guard_ok(series(150, 1, 1), asof);
  EXPECT_EQ(g.ma, 100.5);
  EXPECT_EQ(g.last, 150.0);
  // Rows after as-of are ignored: 120 closes, as-of on the 100th (closes 1..100).
  auto r = series(120, 1, 1);
  g = guard_ok(r, r[99].date);
  EXPECT_EQ(g.last, 100.0);
  EXPECT_EQ(g.ma, 50.5);
  // Every row is looked at, not just up to the first later one.
  std::vector<PriceRow> odd = {{D("2026-01-05"), 999}};
  for (const auto& x : series(100, 1, 1)) odd.push_back(x);
  g = guard_ok(odd, asof);
  EXPECT_EQ(g.ma, 50.5);
}

TEST(HarvestSignalsTest, GuardRefusesABrokenClose) {
  std::vector<PriceRow> r;
  for (int i = 0; i < 100; ++i) r.push_back({D("2025-01-01") + i, 100});
  r[50].close = std::nan("");
  EXPECT_THROW(guard_ok(r, D("2025-12-31")), InvestorRefusal);
  r[50].close = 100;
  r.back().close = std::numeric_limits<double>::infinity();
  EXPECT_THROW(guard_ok(r, D("2025-12-31")), InvestorRefusal);
  // A broken close outside the last 100 is not used.
  r.back().close = 100;
  r.insert(r.begin(), PriceRow{D("2024-12-31"), std::nan("")});
  EXPECT_TRUE(guard_ok(r, D("2025-12-31")).ma.has_value());
}

}  // namespace
}  // namespace pavo::harvest_math
