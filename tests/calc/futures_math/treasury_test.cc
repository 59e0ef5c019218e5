/*
 * Exercises the calendar and sizing in treasury.h: the FOMC table of decision days, bond_windows,
 * bond_target, bond_qty and y5_code. bond_windows lists entry and exit trading-day pairs for month
 * ends, and for FOMC decisions apart from a month end, that reach into a date range. bond_target
 * finds the window holding a given Korean-time moment. Expected windows are spelled out month by
 * month for 2026 and across the end of the FOMC table.
 */
#include "calc/futures_math/treasury.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "common/numeric.h"

namespace pavo::futures_math {

// Lets gtest print a window as its two ISO dates in failure messages. It sits in BondWindow's
// namespace so argument-dependent lookup finds it.
void PrintTo(const BondWindow& w, std::ostream* os) { *os << "(" << w.entry.iso() << ", " << w.exit.iso() << ")"; }

namespace {

// Short builders for dates, moments and windows written as ISO text.
Date d(std::string_view iso) { return Date::parse_iso(iso); }
DateTime t(std::string_view iso) { return DateTime::parse_iso(iso); }
BondWindow w(std::string_view a, std::string_view b) { return {d(a), d(b)}; }

// The table holds 17 strictly ascending days from 2026-01-28 to 2028-01-26. Each is a Wednesday
// (weekday 2, with Monday as 0) and a US trading day.
TEST(FomcTableTest, DecisionDaysAreWednesdaysAndTradingDays) {
  ASSERT_EQ(FOMC.size(), 17u);
  EXPECT_EQ(FOMC.front(), d("2026-01-28"));
  EXPECT_EQ(FOMC.back(), d("2028-01-26"));
  for (size_t i = 0; i < FOMC.size(); ++i) {
    EXPECT_EQ(FOMC[i].weekday(), 2) << FOMC[i].iso();
    EXPECT_TRUE(us_open(FOMC[i])) << FOMC[i].iso();
    if (i > 0) {
      EXPECT_LT(FOMC[i - 1], FOMC[i]);
    }
  }
  EXPECT_EQ(FOMC_KNOWN_UNTIL, d("2028-01-31"));
}

TEST(BondWindowsTest, Year2026) {
  // Jan, Apr, Jul, Oct: FOMC merged into the month end; Mar, Jun, Sep, Dec: FOMC apart;
  // May and Nov: a holiday inside the last five days makes the run start earlier.
  const std::vector<BondWindow> expect{
      w("2026-01-23", "2026-01-30"), w("2026-02-20", "2026-02-27"), w("2026-03-16", "2026-03-19"),
      w("2026-03-24", "2026-03-31"), w("2026-04-23", "2026-04-30"), w("2026-05-21", "2026-05-29"),
      w("2026-06-15", "2026-06-18"), w("2026-06-23", "2026-06-30"), w("2026-07-24", "2026-07-31"),
      w("2026-08-24", "2026-08-31"), w("2026-09-14", "2026-09-17"), w("2026-09-23", "2026-09-30"),
      w("2026-10-23", "2026-10-30"), w("2026-11-20", "2026-11-30"), w("2026-12-07", "2026-12-10"),
      w("2026-12-23", "2026-12-31"),
  };
  EXPECT_EQ(bond_windows(d("2026-01-01"), d("2026-12-31")), expect);
}

TEST(BondWindowsTest, YearTurnAndEndOfTheFomcTable) {
  // Past the table's last decision, only month-end windows remain: February to April 2028.
  EXPECT_EQ(bond_windows(d("2027-12-01"), d("2028-02-29")),
            (std::vector<BondWindow>{w("2027-12-06", "2027-12-09"), w("2027-12-23", "2027-12-31"),
                                     w("2028-01-24", "2028-01-31"), w("2028-02-22", "2028-02-29")}));
  EXPECT_EQ(bond_windows(d("2028-02-01"), d("2028-04-30")),
            (std::vector<BondWindow>{w("2028-02-22", "2028-02-29"), w("2028-03-24", "2028-03-31"),
                                     w("2028-04-21", "2028-04-28")}));
}

TEST(BondWindowsTest, RangeEdgesAndOwnFomcLists) {
  // No window touches January 15 to 20.
  EXPECT_TRUE(bond_windows(d("2026-01-15"), d("2026-01-20")).empty());
  // A supplied list replaces the table, so a February date yields no January FOMC window. An empty
  // list gives month-end windows only.
  EXPECT_EQ(bond_windows(d("2026-01-01"), d("2026-01-31"), {d("2026-02-16")}),
            (std::vector<BondWindow>{w("2026-01-23", "2026-01-30")}));
  EXPECT_EQ(bond_windows(d("2026-01-01"), d("2026-02-28"), {}),
            (std::vector<BondWindow>{w("2026-01-23", "2026-01-30"), w("2026-02-20", "2026-02-27")}));
  // Entry and exit days count as reaching into the range.
  EXPECT_EQ(bond_windows(d("2026-01-30"), d("2026-02-20")),
            (std::vector<BondWindow>{w("2026-01-23", "2026-01-30"), w("2026-02-20", "2026-02-27")}));
  // The booster's own ranges: 20 days back, 40 ahead.
  EXPECT_EQ(bond_windows(d("2026-06-17") - 20, d("2026-06-17") + 40),
            (std::vector<BondWindow>{w("2026-05-21", "2026-05-29"), w("2026-06-15", "2026-06-18"),
                                     w("2026-06-23", "2026-06-30"), w("2026-07-24", "2026-07-31")}));
}

// Every 61-day range from a start stepped by 9 days must give windows with US trading-day ends and
// entry before exit. Each window must touch the range, and the windows must be ordered with no
// overlap.
TEST(BondWindowsTest, AnyRangeGivesOrderedDisjointTradingDayWindows) {
  for (Date start = d("2025-12-01"); start <= d("2028-06-30"); start = start + 9) {
    const auto wins = bond_windows(start, start + 60);
    for (size_t i = 0; i < wins.size(); ++i) {
      EXPECT_TRUE(us_open(wins[i].entry) && us_open(wins[i].exit)) << start.iso();
      EXPECT_LT(wins[i].entry, wins[i].exit) << start.iso();
      EXPECT_GE(wins[i].exit, start);
      EXPECT_LE(wins[i].entry, start + 60);
      if (i > 0) {
        EXPECT_LT(wins[i - 1].exit, wins[i].entry) << start.iso();
      }
    }
  }
}

// A window opens in Korean time the morning after its US entry day and closes the morning after
// its exit day. That is 05:30 in January and 04:30 in June; the opening instant counts and the
// closing instant does not.
TEST(BondTargetTest, EntryInclusiveExitExclusiveInKoreanTime) {
  const std::vector<BondWindow> wins{w("2026-01-23", "2026-01-30"), w("2026-06-15", "2026-06-18")};
  struct Case {
    const char* now;
    std::optional<BondWindow> hit;
  };
  const Case cases[] = {
      {"2026-01-24T05:29:59", std::nullopt}, {"2026-01-24T05:30:00", wins[0]},      {"2026-01-31T05:29:00", wins[0]},
      {"2026-01-31T05:30:00", std::nullopt}, {"2026-06-16T04:29:00", std::nullopt}, {"2026-06-16T04:30:00", wins[1]},
      {"2026-06-19T04:29:59", wins[1]},      {"2026-06-19T04:30:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bond_target(t(c.now), wins), c.hit) << c.now;
  EXPECT_EQ(bond_target(t("2026-01-25T00:00:00"), {}), std::nullopt);
}

TEST(BondQtyTest, RoundsHalfToEvenAndRefusesNonFinite) {
  EXPECT_EQ(bond_qty(20'000'000, 1.0, 1400), 1);  // 1.229
  EXPECT_EQ(bond_qty(50'000'000, 1.0, 1400), 3);  // 3.071
  // A zero or negative price gives 0. Non-finite input, or a quotient overflowing from 1e300 /
  // 1e-300, throws InvestorRefusal.
  EXPECT_EQ(bond_qty(20'000'000, 1.0, 0), 0);
  EXPECT_EQ(bond_qty(20'000'000, 1.0, -5), 0);
  EXPECT_EQ(bond_qty(25'000'000, 1.0, 860), 2);  // exactly 2.5
  EXPECT_EQ(bond_qty(35'000'000, 1.0, 860), 4);  // exactly 3.5

  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(bond_qty(std::nan(""), 1.0, 1400), InvestorRefusal);
  EXPECT_THROW(bond_qty(20e6, inf, 1400), InvestorRefusal);
  EXPECT_THROW(bond_qty(20e6, 1.0, inf), InvestorRefusal);
  EXPECT_THROW(bond_qty(1e300, 1.0, 1e-300), InvestorRefusal);
}

// The code is 5YY, then the letter for the month after the exit, then that month's two-digit year.
// 2026-12-31 gives 5YYF27, and 2099-12-31 wraps to 5YYF00.
TEST(Y5CodeTest, NextMonthsContract) {
  struct Case {
    const char* exit;
    const char* code;
  };
  const Case cases[] = {{"2026-01-30", "5YYG26"}, {"2026-12-31", "5YYF27"}, {"2027-11-30", "5YYZ27"},
                        {"2026-05-29", "5YYM26"}, {"2099-12-31", "5YYF00"}, {"2030-02-28", "5YYH30"}};
  for (const auto& c : cases) EXPECT_EQ(y5_code(d(c.exit)), c.code) << c.exit;
}

}  // namespace
}  // namespace pavo::futures_math
