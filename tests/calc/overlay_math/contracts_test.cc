/*
 * Checks the futures table and the contract-month helpers. It covers the SPECS rows in ORDER,
 * order codes, the nth weekday, walking back over closed days, last-trade and roll days, the month
 * to hold on a date, and the next listed month. Open-day calendars are passed in as IsOpen
 * callables, built here by weekday and weekdays_except.
 */
#include "calc/overlay_math/contracts.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "calc/overlay_math/futures_table.h"
#include "common/numeric.h"

namespace pavo::overlay_math {
namespace {

Date D(const char* iso) { return Date::parse_iso(iso); }

// Monday to Friday are 0..4, so every weekday counts as open.
bool weekday(Date d) { return d.weekday() < 5; }

// The closed set is captured by value, so the returned IsOpen stays valid after the argument is
// gone.
IsOpen weekdays_except(std::set<Date> closed) {
  return [closed](Date d) { return d.weekday() < 5 && !closed.count(d); };
}

TEST(OverlaySpecsTest, TableStandsInSizingOrderWithItsFigures) {
  // months is how many months are listed. wd and n pick the last-trade weekday and which
  // occurrence of it. roll is the number of open days back from the last trade. lo and hi are the
  // price range, where -1 means the row has none.
  struct Row {
    const char* venue;
    const char* name;
    const char* root;
    size_t months;
    long mult;
    double tick;
    int wd, n, roll;
    long lo, hi;
    double margin;
  };
  const Row want[] = {
      {"dom", "미니코스피200선물", "A05", 12, 50000, 0.02, 3, 2, 3, -1, -1, 0.12},
      {"dom", "10년 국채선물", "A67", 4, 1000000, 0.01, 1, 3, 3, -1, -1, 0.04},
      {"dom", "미국달러선물", "A75", 12, 10000, 0.1, 0, 3, 3, -1, -1, 0.06},
      {"ovs", "CME 마이크로 S&P500", "MES", 4, 5, 0.25, 4, 3, 5, 1500, 14000, 0.08},
      {"ovs", "CME 마이크로 나스닥100", "MNQ", 4, 2, 0.25, 4, 3, 5, 5000, 49000, 0.09},
  };
  // SPECS and ORDER share their indexes. The address check shows that spec_for returns the table
  // row itself, not a copy.
  ASSERT_EQ(SPECS.size(), ORDER.size());
  for (size_t i = 0; i < ORDER.size(); ++i) {
    const Spec& s = SPECS[i];
    const Row& r = want[i];
    SCOPED_TRACE(std::string(ORDER[i]));
    EXPECT_EQ(s.asset, ORDER[i]);
    EXPECT_EQ(&spec_for(ORDER[i]), &s);
    EXPECT_EQ(s.venue, r.venue);
    EXPECT_EQ(s.name, r.name);
    EXPECT_EQ(s.root, r.root);
    EXPECT_EQ(s.months.size(), r.months);
    EXPECT_EQ(s.mult, r.mult);
    EXPECT_EQ(s.tick, r.tick);
    EXPECT_EQ(s.ltd.tag, "nth_wd");
    EXPECT_EQ(s.ltd.weekday, r.wd);
    EXPECT_EQ(s.ltd.n, r.n);
    EXPECT_EQ(s.roll, r.roll);
    EXPECT_EQ(s.margin, r.margin);
    EXPECT_EQ(s.rng.has_value(), r.lo >= 0);
    if (s.rng) {
      EXPECT_EQ(s.rng->lo, r.lo);
      EXPECT_EQ(s.rng->hi, r.hi);
    }
  }
  // The letter for month m is at index m - 1, so March is H and December is Z.
  EXPECT_EQ(MONTH_CODE, "FGHJKMNQUVXZ");
  // ktb10 lists four months; September is one of them and January is not.
  EXPECT_FALSE(spec_for("ktb10").lists(1));
  EXPECT_TRUE(spec_for("ktb10").lists(9));
  // An unknown asset raises std::out_of_range, not InvestorRefusal.
  EXPECT_THROW(spec_for("gold"), std::out_of_range);
}

TEST(OverlayContractsTest, OrderCodes) {
  struct Case {
    const char* asset;
    int y, m;
    const char* want;
  };
  // Domestic codes are the root, the last digit of the year and a two-digit month, so 2025 and 3
  // give A05 5 03. Overseas codes are the root, the month letter and the year modulo 100, so 2100
  // gives MESF00.
  const Case cases[] = {
      {"k200", 2025, 3, "A05503"}, {"ktb10", 2030, 6, "A67006"}, {"spx", 2025, 12, "MESZ25"},
      {"ndx", 2026, 3, "MNQH26"},  {"k200", 2029, 11, "A05911"}, {"ktb10", 2030, 3, "A67003"},
      {"ndx", 2027, 9, "MNQU27"},  {"usd", 2026, 3, "A75603"},   {"spx", 2100, 1, "MESF00"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.asset, c.y, c.m), c.want) << c.asset << c.y << c.m;
  EXPECT_THROW(code("spx", 2025, 0), std::out_of_range);
  EXPECT_THROW(code("k200", 2025, 13), std::out_of_range);
  EXPECT_THROW(code("gold", 2025, 3), std::out_of_range);
}

TEST(OverlayContractsTest, NthWeekdayCountsMondayAsZero) {
  EXPECT_EQ(detail::nth_weekday_of(2025, 3, 3, 2), D("2025-03-13"));  // second Thursday
  EXPECT_EQ(detail::nth_weekday_of(2025, 6, 1, 3), D("2025-06-17"));  // third Tuesday
  EXPECT_EQ(detail::nth_weekday_of(2025, 9, 0, 3), D("2025-09-15"));  // third Monday, month starting on a Monday
  EXPECT_EQ(detail::nth_weekday_of(2025, 3, 4, 3), D("2025-03-21"));  // third Friday
}

// With no count, the walk returns the day itself if it is open, or else the nearest earlier open
// day. A count steps back that many more open days: from Monday 10 March, 2 gives Friday the 7th
// and then Thursday the 6th.
TEST(OverlayContractsTest, BackWalksOpenDays) {
  const Date monday = D("2025-03-10");
  EXPECT_EQ(detail::open_days_back(monday, weekday), monday);
  EXPECT_EQ(detail::open_days_back(monday, weekday, 2), D("2025-03-06"));        // over the weekend to Thursday
  EXPECT_EQ(detail::open_days_back(D("2025-03-09"), weekday), D("2025-03-07"));  // Sunday -> Friday
  EXPECT_EQ(detail::open_days_back(D("2025-03-09"), weekday, 1), D("2025-03-06"));
}

TEST(OverlayContractsTest, WalksOnACalendarThatNeverOpensRaiseInsteadOfHanging) {
  const IsOpen never = [](Date) { return false; };
  EXPECT_THROW(detail::open_days_back(D("2025-03-10"), never), InvestorRefusal);
  EXPECT_THROW(last_trade("k200", 2025, 3, never), InvestorRefusal);
  EXPECT_THROW(contract("spx", D("2025-03-10"), never), InvestorRefusal);
  // Open once, then closed for good: the step beyond it still ends.
  const IsOpen once = [](Date d) { return d == Date(2025, 3, 10); };
  // Walking back from the 12th finds the 10th. A further step would need an open day before the
  // 10th, and there is none, so the bounded walk raises.
  EXPECT_EQ(detail::open_days_back(D("2025-03-12"), once), D("2025-03-10"));
  EXPECT_THROW(detail::open_days_back(D("2025-03-12"), once, 1), InvestorRefusal);
}

TEST(OverlayContractsTest, LastTradeAndRollDayMoveBackOverClosedDays) {
  // k200 trades last on the second Thursday, the 13th. If that day is closed, the last trade falls
  // on the open day before it.
  EXPECT_EQ(last_trade("k200", 2025, 3, weekday), D("2025-03-13"));
  EXPECT_EQ(last_trade("k200", 2025, 3, weekdays_except({D("2025-03-13")})), D("2025-03-12"));
  EXPECT_EQ(last_trade("k200", 2025, 3, weekdays_except({D("2025-03-13"), D("2025-03-12")})), D("2025-03-11"));
  // The roll day is three open days back from the 13th (12, 11, 10). With the 11th closed it
  // becomes 12, 10 and then 7.
  EXPECT_EQ(roll_day("k200", 2025, 3, weekday), D("2025-03-10"));
  EXPECT_EQ(roll_day("k200", 2025, 3, weekdays_except({D("2025-03-11")})), D("2025-03-07"));
  // Overseas: third Friday, five open days back.
  EXPECT_EQ(last_trade("spx", 2025, 3, weekday), D("2025-03-21"));
  // spx rolls five open days back from Friday the 21st: 20, 19, 18, 17 and 14. ktb10 trades last
  // on the third Tuesday, the 18th, and rolls three days back to the 13th.
  EXPECT_EQ(roll_day("spx", 2025, 3, weekday), D("2025-03-14"));
  EXPECT_EQ(last_trade("ktb10", 2025, 3, weekday), D("2025-03-18"));
  EXPECT_EQ(roll_day("ktb10", 2025, 3, weekday), D("2025-03-13"));
}

TEST(OverlayContractsTest, ContractToHold) {
  struct Case {
    const char* asset;
    const char* today;
    ContractMonth want;
  };
  const Case cases[] = {
      {"k200", "2025-03-07", {2025, 3}},  {"k200", "2025-03-10", {2025, 4}},  // roll day itself
      {"spx", "2025-03-13", {2025, 3}},   {"spx", "2025-03-14", {2025, 6}},   {"ktb10", "2025-01-15", {2025, 3}},
      {"ktb10", "2025-02-28", {2025, 3}}, {"ktb10", "2025-03-13", {2025, 6}}, {"usd", "2025-12-31", {2026, 1}},
      {"ndx", "2025-12-19", {2026, 3}},   {"k200", "2025-12-31", {2026, 1}},
  };
  // From the roll day on, the next listed month is held. So on 2025-12-19 ndx holds March, since
  // its December roll day was the 12th. A ktb10 date in January holds March, the next month it
  // lists.
  for (const auto& c : cases) EXPECT_EQ(contract(c.asset, D(c.today), weekday), c.want) << c.asset << c.today;
  // A holiday before the roll day pulls the roll one open day earlier.
  EXPECT_EQ(contract("k200", D("2025-03-07"), weekdays_except({D("2025-03-11")})), ContractMonth(2025, 4));
}

TEST(OverlayContractsTest, NextListedMonth) {
  struct Case {
    const char* asset;
    int y, m;
    ContractMonth want;
  };
  const Case cases[] = {
      {"spx", 2025, 3, {2025, 6}},    {"k200", 2025, 12, {2026, 1}}, {"usd", 2025, 5, {2025, 6}},
      {"ktb10", 2025, 12, {2026, 3}}, {"ndx", 2025, 1, {2025, 3}},
  };
  // The result is the listed month after m, wrapping into the next year.
  for (const auto& c : cases) EXPECT_EQ(next_contract(c.asset, c.y, c.m), c.want) << c.asset << c.m;
  // A month outside 1..12 is refused here with InvestorRefusal, not the std::out_of_range that
  // code raises.
  EXPECT_THROW(next_contract("ktb10", 2025, 13), InvestorRefusal);
  try {
    next_contract("spx", 2025, 20);
    FAIL();
  } catch (const InvestorRefusal& e) {
    EXPECT_STREQ(e.what(), "월물을 찾지 못했습니다");
  }
}

}  // namespace
}  // namespace pavo::overlay_math
