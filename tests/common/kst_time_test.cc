/*
 * Tests Date, a calendar day with weekday counted from Monday as 0, its ISO and compact text
 * forms, and day arithmetic. It also tests DateTime, which adds a time of day down to
 * microseconds, and now_kst, which gives Korean time whatever the process time zone.
 */
#include "common/kst_time.h"

#include <gtest/gtest.h>

namespace pavo {
namespace {

TEST(DateTest, WeekdayCountsFromMonday) {
  EXPECT_EQ(Date(2026, 2, 16).weekday(), 0);  // Monday
  EXPECT_EQ(Date(2026, 2, 13).weekday(), 4);  // Friday
  EXPECT_EQ(Date(2026, 2, 15).weekday(), 6);  // Sunday
  EXPECT_EQ(Date(1969, 12, 31).weekday(), 2);  // before the epoch too
}

TEST(DateTest, TextFormsRoundTrip) {
  const Date d(2025, 1, 31);
  EXPECT_EQ(d.iso(), "2025-01-31");
  EXPECT_EQ(d.ymd(), "20250131");
  EXPECT_EQ(d.year_month(), "2025-01");
  EXPECT_EQ(Date::parse_iso("2025-01-31"), d);
  EXPECT_EQ(Date::parse_ymd("20250131"), d);
  EXPECT_EQ(d + 1, Date(2025, 2, 1));
  // 2024 is a leap year, so February has 29 days.
  EXPECT_EQ(Date(2024, 3, 1) - Date(2024, 2, 1), 29);
  // Parsing rejects an impossible day, an unpadded month, other separators, empty text and
  // trailing characters.
  for (const char* bad : {"2025-02-30", "2025-1-31", "2025/01/31", "", "2025-01-31x"})
    EXPECT_FALSE(Date::try_parse_iso(bad)) << bad;
  EXPECT_THROW(Date(2025, 13, 1), std::invalid_argument);
}

TEST(DateTimeTest, FieldsArithmeticAndText) {
  const DateTime t(Date(2025, 12, 31), 23, 59, 30, 250000);
  EXPECT_EQ(t.hour(), 23);
  EXPECT_EQ(t.micro(), 250000);
  // Thirty seconds past 23:59:30 crosses both midnight and the year.
  EXPECT_EQ(t.plus_seconds(30).date(), Date(2026, 1, 1));
  // The ISO form drops the microseconds.
  EXPECT_EQ(t.iso(), "2025-12-31T23:59:30");
  // The fraction ".25" parses as 250000 microseconds.
  EXPECT_EQ(DateTime::parse_iso("2025-12-31T23:59:30.25"), t);
  EXPECT_EQ(at_time(t, {9, 10}), DateTime(Date(2025, 12, 31), 9, 10));
  EXPECT_FALSE(DateTime::try_parse_iso("2025-12-31T24:00:00"));
}

TEST(KoreanTimeTest, IsUtcPlusNineWhateverTheLocalZone) {
  // Sets a non-Korean local zone, so a result that followed TZ would be far from UTC+9.
  setenv("TZ", "America/Los_Angeles", 1);
  tzset();
  const auto kst = now_kst();
  const auto utc = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // Korean time must lie within 5 seconds of UTC plus nine hours.
  EXPECT_NEAR(kst.micros() / 1e6 - double(utc), 9 * 3600, 5);
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace pavo
