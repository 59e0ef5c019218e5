/*
 * Checks the US holiday calendar against known dates. It covers Easter, the nth and last weekday
 * of a month, moving a weekend holiday to a weekday, the holiday sets for 2021 to 2028, open days
 * and the walks over them, the Eastern offset for a date, and turning an Eastern clock time into
 * Korean time. Every date is written as ISO text and read through d or dates.
 */
#include "calc/futures_math/us_calendar.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pavo::futures_math {
namespace {

Date d(std::string_view iso) { return Date::parse_iso(iso); }

// Builds the expected holiday set from space-separated month-day tokens, each joined to the year.
// For example, dates(2026, "01-01 07-03") gives {2026-01-01, 2026-07-03}. A set is compared as a
// whole, so the order of the tokens does not matter.
std::set<Date> dates(int y, std::string_view month_days) {
  std::set<Date> out;
  std::istringstream in{std::string(month_days)};
  // operator>> splits on whitespace, so runs of spaces between tokens add no entries.
  for (std::string md; in >> md;) out.insert(d(std::to_string(y) + "-" + md));
  return out;
}

TEST(UsCalendarTest, EasterAndWeekdayRules) {
  struct Case { int y; Date easter; };
  // 1818 and 2285 fall on 22 March, the earliest Easter date, and 1943 falls on 25 April, the
  // latest.
  const Case cases[] = {{2026, d("2026-04-05")}, {2027, d("2027-03-28")}, {2028, d("2028-04-16")},
                        {2024, d("2024-03-31")}, {2000, d("2000-04-23")}, {1818, d("1818-03-22")},
                        {1943, d("1943-04-25")}, {2285, d("2285-03-22")}};
  for (const auto& c : cases) EXPECT_EQ(detail::easter(c.y), c.easter) << c.y;

  // Weekdays count from Monday as 0, so 4 is Friday. May 2026 starts on a Friday, which gives it a
  // fifth Friday on the 29th.
  EXPECT_EQ(detail::nth_weekday(2026, 5, 4, 5), d("2026-05-29"));  // a fifth Friday
  // February 2026 has only four Mondays (2, 9, 16 and 23). The fifth one runs on into March
  // instead of being refused.
  EXPECT_EQ(detail::nth_weekday(2026, 2, 0, 5), d("2026-03-02"));  // leaves the month
  // The second Sunday of March 2026, the day et_offset switches to -4 below.
  EXPECT_EQ(detail::nth_weekday(2026, 3, 6, 2), d("2026-03-08"));
  EXPECT_EQ(detail::nth_weekday(2026, 11, 3, 4), d("2026-11-26"));
  // The last day of the month itself can match: 31 December 2026 is a Thursday.
  EXPECT_EQ(detail::last_weekday(2026, 12, 3), d("2026-12-31"));
  EXPECT_EQ(detail::last_weekday(2026, 2, 6), d("2026-02-22"));
  EXPECT_EQ(detail::last_weekday(2026, 5, 0), d("2026-05-25"));

  // A Saturday date moves back to the Friday before it, a Sunday date moves on to the Monday after
  // it, and a weekday date stays as it is.
  EXPECT_EQ(detail::observed(d("2026-07-04")), d("2026-07-03"));  // Saturday
  EXPECT_EQ(detail::observed(d("2027-07-04")), d("2027-07-05"));  // Sunday
  EXPECT_EQ(detail::observed(d("2026-12-25")), d("2026-12-25"));

  // A month outside 1..12 or a weekday outside 0..6 is refused with std::invalid_argument.
  EXPECT_THROW(detail::nth_weekday(2026, 13, 0, 1), std::invalid_argument);
  EXPECT_THROW(detail::last_weekday(2026, 0, 0), std::invalid_argument);
  EXPECT_THROW(detail::nth_weekday(2026, 1, 7, 1), std::invalid_argument);
  EXPECT_THROW(detail::last_weekday(2026, 1, -1), std::invalid_argument);
}

TEST(UsCalendarTest, HolidaysTwentyTwentyOneToTwentyTwentyEight) {
  struct Case { int y; const char* days; };
  const Case cases[] = {
      {2021, "01-01 01-18 02-15 04-02 05-31 07-05 09-06 11-25 12-24"},        // no June date yet
      {2022, "01-17 02-21 04-15 05-30 06-20 07-04 09-05 11-24 12-26"},        // New Year on a Saturday
      {2023, "01-02 01-16 02-20 04-07 05-29 06-19 07-04 09-04 11-23 12-25"},
      {2024, "01-01 01-15 02-19 03-29 05-27 06-19 07-04 09-02 11-28 12-25"},
      {2025, "01-01 01-20 02-17 04-18 05-26 06-19 07-04 09-01 11-27 12-25"},
      {2026, "01-01 01-19 02-16 04-03 05-25 06-19 07-03 09-07 11-26 12-25"},
      {2027, "01-01 01-18 02-15 03-26 05-31 06-18 07-05 09-06 11-25 12-24"},
      {2028, "01-17 02-21 04-14 05-29 06-19 07-04 09-04 11-23 12-25"},        // New Year on a Saturday
  };
  // Each year's full set must match, so an extra or a missing date fails. 2021 has no June date.
  // 2022 and 2028 have no January date, because a Saturday New Year gives no Friday holiday in the
  // year before.
  for (const auto& c : cases) EXPECT_EQ(us_holidays(c.y), dates(c.y, c.days)) << c.y;
}

TEST(UsCalendarTest, OpenDaysAndWalks) {
  struct Case { const char* day; bool open; };
  const Case cases[] = {
      {"2026-07-03", false}, {"2027-12-24", false}, {"2028-01-03", true},
      {"2027-12-31", true},  // the Saturday New Year is not made up on the Friday before
      {"2021-12-31", true},  {"2026-07-04", false}, {"2026-07-06", true}, {"2026-04-03", false},
  };
  // 2027-12-31 is open even though the next New Year falls on a Saturday. 2026-07-03 is closed as
  // the observed 4 July.
  for (const auto& c : cases) EXPECT_EQ(us_open(d(c.day)), c.open) << c.day;

  // us_prev goes strictly back to the nearest open day. From 2026-07-06 it skips Sunday, Saturday
  // and the holiday on Friday the 3rd, landing on the 2nd.
  EXPECT_EQ(us_prev(d("2026-01-02")), d("2025-12-31"));
  EXPECT_EQ(us_prev(d("2026-07-06")), d("2026-07-02"));
  EXPECT_EQ(us_prev(d("2027-01-04")), d("2026-12-31"));
  EXPECT_EQ(us_prev(d("2026-07-07")), d("2026-07-06"));  // strictly before an open day

  // us_days includes both ends and lists only open days, in ascending order. A reversed range
  // gives an empty list.
  EXPECT_EQ(us_days(d("2026-07-01"), d("2026-07-07")),
            (std::vector<Date>{d("2026-07-01"), d("2026-07-02"), d("2026-07-06"), d("2026-07-07")}));
  EXPECT_TRUE(us_days(d("2026-07-07"), d("2026-07-01")).empty());
  EXPECT_EQ(us_days(d("2026-07-06"), d("2026-07-06")), (std::vector<Date>{d("2026-07-06")}));
}

TEST(UsCalendarTest, DaysAcrossYearsAgreeWithUsOpen) {
  // us_days keeps one holiday set per year; it must match the day-by-day test.
  const auto list = us_days(d("2025-11-15"), d("2028-02-15"));
  std::vector<Date> expect;
  // This walks one day at a time across three year boundaries, so any year's holiday set that
  // us_days used wrongly would show up as a mismatch.
  for (Date x = d("2025-11-15"); x <= d("2028-02-15"); x = x + 1)
    if (us_open(x)) expect.push_back(x);
  EXPECT_EQ(list, expect);
  // 1 and 2 January 2028 fall on a weekend, so the open day before Monday the 3rd is Friday 31
  // December.
  EXPECT_EQ(UsOpenDays().prev_open(d("2028-01-03")), d("2027-12-31"));
}

TEST(UsCalendarTest, EasternOffsetByWholeDate) {
  struct Case { const char* day; int off; };
  const Case cases[] = {{"2026-03-07", -5}, {"2026-03-08", -4}, {"2026-10-31", -4},
                        {"2026-11-01", -5}, {"2027-03-14", -4}, {"2027-03-13", -5}};
  // The offset depends only on the date. Each switch Sunday (2026-03-08 and 2026-11-01) already
  // carries its new offset.
  for (const auto& c : cases) EXPECT_EQ(detail::et_offset(d(c.day)), c.off) << c.day;
}

TEST(UsCalendarTest, EasternToKoreanTime) {
  struct Case { const char* day; HourMinute hm; const char* kst; };
  const Case cases[] = {
      {"2026-03-09", EXEC_ET, "2026-03-10T04:30:00"}, {"2026-03-06", EXEC_ET, "2026-03-07T05:30:00"},
      {"2026-10-30", EXEC_ET, "2026-10-31T04:30:00"}, {"2026-11-02", EXEC_ET, "2026-11-03T05:30:00"},
      {"2026-06-15", {9, 30}, "2026-06-15T22:30:00"}, {"2026-12-31", {10, 0}, "2027-01-01T00:00:00"},
  };
  // Korean time is the Eastern time plus 13 hours under -4 or 14 hours under -5. EXEC_ET lands at
  // 04:30 or 05:30 the next day, as 15:30 would. For example, {10, 0} on 2026-12-31 plus 14 hours
  // gives midnight at the start of 2027.
  for (const auto& c : cases) EXPECT_EQ(et_to_kst(d(c.day), c.hm).iso(), c.kst) << c.day;
  // Leaving out the time gives the same result as {15, 30}.
  EXPECT_EQ(et_to_kst(d("2026-03-09")), et_to_kst(d("2026-03-09"), {15, 30}));
  // Hour 24 is refused rather than rolled into the next day.
  EXPECT_THROW(et_to_kst(d("2026-03-09"), {24, 0}), std::invalid_argument);
}

}  // namespace
}  // namespace pavo::futures_math
