/*
 * Tests KrxCalendar, which decides open days from a fixed holiday table and weekends, overridden
 * by firm answers passed to merge_api. Those answers persist to a JSON cache when a path is given.
 * Entries more than 400 days older than an injected today are pruned from it. It also checks the
 * month queries used for rebalancing, holiday eves, bounded walks in the OpenDays base, and
 * concurrent merges into one cache file.
 */
#include "calendar/krx_calendar.h"

#include <gtest/gtest.h>
#include <atomic>
#include <fstream>
#include <thread>

#include "common/atomic_file.h"
#include "common/numeric.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

Date D(const char* iso) { return Date::parse_iso(iso); }

TEST(KrxCalendarTest, FixedListAndWeekends) {
  KrxCalendar cal;
  // The fixed table holds 49 dates; dates past it fall back to the weekend rule alone.
  EXPECT_EQ(KrxCalendar::holidays_table().size(), 49u);
  EXPECT_FALSE(cal.is_open(D("2026-02-16")));
  EXPECT_TRUE(cal.is_open(D("2026-02-19")));
  EXPECT_EQ(cal.next_open(D("2026-02-13")), D("2026-02-19"));
  EXPECT_EQ(cal.prev_open(D("2026-02-19")), D("2026-02-13"));
  EXPECT_TRUE(cal.is_open(D("2028-10-03")));  // later years: weekends only
}

TEST(KrxCalendarTest, HolidayEves) {
  KrxCalendar cal;
  EXPECT_TRUE(cal.is_holiday_eve(D("2026-02-13")));
  // 2026-02-13 is a Friday; the 16th to the 18th are closed weekdays before the 19th opens, so 3.
  EXPECT_EQ(cal.weekday_closures_after(D("2026-02-13")), 3);
  EXPECT_FALSE(cal.is_holiday_eve(D("2026-02-06")));  // ordinary Friday
  // The Thursday before the closed Friday 2025-10-03 is an eve too, not only a Friday before a
  // closure.
  EXPECT_TRUE(cal.is_holiday_eve(D("2025-10-02")));
  EXPECT_FALSE(cal.is_holiday_eve(D("2026-02-14")));  // a closed day is no eve
}

TEST(KrxCalendarTest, MonthQuestionsAcross2025To2027) {
  KrxCalendar cal;
  struct Case {
    Date got, want;
  };
  // On these dates rebalance_day equals the month's first open day. nth 0 gives the same day as
  // nth 1. The third open day of 2025-10 is the 10th because the days between are closed.
  const Case cases[] = {
      {cal.last_open_of_month(2025, 12), D("2025-12-30")},
      {cal.first_open_of_month(2026, 1), D("2026-01-02")},
      {cal.rebalance_day(2025, 10), D("2025-10-01")},
      {cal.nth_open_of_month(2025, 10, 2), D("2025-10-02")},
      {cal.nth_open_of_month(2025, 10, 3), D("2025-10-10")},
      {cal.nth_open_of_month(2025, 10, 0), D("2025-10-01")},
      {cal.rebalance_day(2026, 3), D("2026-03-03")},
      {cal.rebalance_day(2027, 1), D("2027-01-04")},
      {cal.last_open_of_month(2027, 12), D("2027-12-30")},
      {cal.next_rebalance_day(D("2025-10-01")), D("2025-10-01")},
      {cal.next_rebalance_day(D("2025-10-02")), D("2025-11-03")},
      {cal.next_rebalance_day(D("2025-12-15")), D("2026-01-02")},
  };
  // next_rebalance_day returns the given day when it is itself a rebalance day, and otherwise the
  // next month's.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.want.iso();
}

TEST(KrxCalendarTest, FirmAnswersOverrideBothWays) {
  KrxCalendar cal;
  cal.merge_api(OpenDayAnswers{{D("2026-03-07"), true}, {D("2026-03-10"), false}});
  EXPECT_TRUE(cal.is_open(D("2026-03-07")));   // a Saturday
  EXPECT_FALSE(cal.is_open(D("2026-03-10")));  // an ordinary Tuesday
}

TEST(KrxCalendarTest, MergeWritesPrunedCacheOnlyWithAnswers) {
  testing::Sandbox box;
  const auto path = box / "calendar.json";
  // today is fixed at 2026-06-01, so the pruning bound is known.
  KrxCalendar cal(path, [] { return D("2026-06-01"); });
  cal.merge_api(std::nullopt);
  cal.merge_api(OpenDayAnswers{});
  // With no answers, or an empty set, no cache file is written.
  EXPECT_FALSE(std::filesystem::exists(path));

  // 2025-04-27 to 2026-06-01 is 365 + 30 + 5 = 400 days, which is the inclusive limit.
  cal.merge_api(OpenDayAnswers{{D("2025-04-27"), true},  // exactly 400 days old: stays
                               {D("2025-04-26"), true},  // older: dropped
                               {D("2026-06-03"), false}});
  // The cache is JSON keyed by ISO date, in date order, with only the kept entries.
  EXPECT_EQ(read_file(path), R"({"2025-04-27": true, "2026-06-03": false})");
  KrxCalendar reloaded(path);
  EXPECT_EQ(reloaded.api().size(), 2u);
}

TEST(KrxCalendarTest, BrokenCacheFallsBackToRules) {
  testing::Sandbox box;
  // Garbage in the cache must not throw; the calendar starts with no answers and still applies the
  // table.
  std::ofstream(box / "calendar.json") << "not json";
  KrxCalendar cal(box / "calendar.json");
  EXPECT_TRUE(cal.api().empty());
  EXPECT_FALSE(cal.is_open(D("2026-02-16")));
}

// Overrides only is_open, so next_open and prev_open run the OpenDays walk with no day ever open.
class ClosedForever : public OpenDays {
 public:
  bool is_open(Date) const override { return false; }
};

TEST(OpenDaysTest, WalksAreBounded) {
  ClosedForever cal;
  // The walk is bounded and throws InvestorRefusal instead of looping forever.
  EXPECT_THROW(cal.next_open(D("2026-01-01")), InvestorRefusal);
  EXPECT_THROW(cal.prev_open(D("2026-01-01")), InvestorRefusal);
}

TEST(KrxCalendarTest, TwoCalendarsOnOneFileNeverTearIt) {
  testing::Sandbox box;
  const auto path = box / "calendar.json";
  auto today = [] { return D("2025-06-30"); };
  // Many answers each, so a write takes a while.
  auto answers = [](bool open) {
    OpenDayAnswers rows;
    for (Date d = D("2025-01-01"); d < D("2025-06-30"); d = d + 1) rows[d] = open;
    return rows;
  };
  const OpenDayAnswers open_rows = answers(true), closed_rows = answers(false);
  for (int round = 0; round < 40; ++round) {
    KrxCalendar a(path, today);
    KrxCalendar b(path, today);
    std::atomic<int> failures{0};
    auto merge = [&](KrxCalendar& cal, const OpenDayAnswers& rows) {
      for (int i = 0; i < 4; ++i) {
        try {
          cal.merge_api(rows);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    };
    std::thread ta(merge, std::ref(a), std::cref(open_rows));
    std::thread tb(merge, std::ref(b), std::cref(closed_rows));
    ta.join();
    tb.join();
    ASSERT_EQ(failures, 0) << "round " << round;
    KrxCalendar again(path, today);
    // Both answer sets cover the same dates, so any whole write reloads to this size. A torn file
    // would fail to parse and reload empty.
    ASSERT_EQ(again.api().size(), open_rows.size()) << "round " << round;
  }
}

}  // namespace
}  // namespace pavo
