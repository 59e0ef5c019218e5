#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

#include "common/numeric.h"
#include "common/open_days.h"
#include "strategy/events.h"

namespace pavo::strategy {
namespace {

// The exchange's fixed weekday closures for 2025-2027 plus weekends; no firm answers.
class FixedKrxDays : public OpenDays {
 public:
  FixedKrxDays() {
    const char* list[] = {
        "2025-01-01", "2025-01-27", "2025-01-28", "2025-01-29", "2025-01-30", "2025-03-03", "2025-05-01",
        "2025-05-05", "2025-05-06", "2025-06-03", "2025-06-06", "2025-08-15", "2025-10-03", "2025-10-06",
        "2025-10-07", "2025-10-08", "2025-10-09", "2025-12-25", "2025-12-31", "2026-01-01", "2026-02-16",
        "2026-02-17", "2026-02-18", "2026-03-02", "2026-05-01", "2026-05-05", "2026-05-25", "2026-06-03",
        "2026-08-17", "2026-09-24", "2026-09-25", "2026-10-05", "2026-10-09", "2026-12-25", "2026-12-31",
        "2027-01-01", "2027-02-08", "2027-02-09", "2027-03-01", "2027-05-05", "2027-05-13", "2027-08-16",
        "2027-09-14", "2027-09-15", "2027-09-16", "2027-10-04", "2027-10-11", "2027-12-27", "2027-12-31"};
    for (const char* d : list) closed_.insert(Date::parse_iso(d));
  }
  bool is_open(Date d) const override { return d.weekday() < 5 && !closed_.count(d); }

 private:
  std::set<Date> closed_;
};

std::string event(const OpenDays& cal, const char* iso) {
  return event_for_close(cal, Date::parse_iso(iso)).value_or("none");
}

TEST(EventsTest, YearEndWindowOf2025) {
  const FixedKrxDays cal;
  // From the third-last open day of December to the day before January's fifth open day,
  // closed days included; the eve of the 12-31/01-01 break makes 12-29 "both".
  for (Date d = Date(2025, 12, 26); d < Date(2026, 1, 8); d = d + 1)
    EXPECT_EQ(event(cal, d.iso().c_str()), d == Date(2025, 12, 29) ? "both" : "yearend") << d.iso();
  EXPECT_EQ(event(cal, "2025-12-24"), "none");
  EXPECT_EQ(event(cal, "2025-12-23"), "none");  // 12-24 is followed by one closed weekday only
  EXPECT_EQ(event(cal, "2026-01-08"), "none");
}

TEST(EventsTest, YearEndWindowsOf2026And2027) {
  const FixedKrxDays cal;
  struct Case {
    const char* day;
    const char* expected;
  };
  const Case cases[] = {
      // 2026: last open day 12-30, which two closed weekdays (12-31, 01-01) follow.
      {"2026-12-24", "none"},
      {"2026-12-25", "none"},
      {"2026-12-27", "none"},
      {"2026-12-28", "yearend"},
      {"2026-12-29", "both"},
      {"2026-12-30", "yearend"},
      {"2027-01-07", "yearend"},
      {"2027-01-08", "none"},
      // 2027: 12-27 is closed, so the window opens on 12-28; no list for 2028, so January's
      // fifth open day is 2028-01-07.
      {"2027-12-24", "none"},
      {"2027-12-27", "none"},
      {"2027-12-28", "yearend"},
      {"2027-12-31", "yearend"},
      {"2028-01-06", "yearend"},
      {"2028-01-07", "none"},
      // January 2025 looks back at a December without listed closures: 2024-12-27 to 01-07.
      {"2024-12-26", "none"},
      {"2024-12-27", "yearend"},
      {"2025-01-07", "yearend"},
      {"2025-01-08", "none"},
      // Never in November or February, however near.
      {"2025-11-28", "none"},
      {"2026-02-02", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(event(cal, c.day), c.expected) << c.day;
}

TEST(EventsTest, HolidayEvesAroundLongBreaks) {
  const FixedKrxDays cal;
  struct Case {
    const char* day;
    const char* expected;
  };
  const Case cases[] = {
      {"2025-10-01", "holiday"},                             // 10-02 is followed by five closed weekdays
      {"2025-10-02", "none"},                                // its next open day 10-10 is ordinary
      {"2026-02-12", "holiday"},                             // Seollal 2026: 02-13 is followed by 02-16 to 02-18
      {"2026-02-13", "none"},    {"2025-01-23", "holiday"},  // Seollal 2025: 01-24 is followed by 01-27 to 01-30
      {"2025-04-30", "holiday"},  // 05-02 is followed by 05-05 and 05-06 (05-01 before it is closed too)
      {"2025-05-01", "holiday"},  // a closed day's close looks at the same next open day
      {"2025-04-29", "none"},    {"2026-09-22", "holiday"},  // Chuseok 2026: 09-23 is followed by 09-24 and 09-25
      {"2027-09-10", "holiday"},  // a Friday whose next open day (Monday 09-13) precedes Chuseok
      {"2027-02-04", "holiday"},  // Seollal 2027: 02-05 is followed by 02-08 and 02-09
      {"2026-05-21", "none"},     // Friday 05-22 is followed by one closed weekday only
      {"2025-11-13", "none"},     // a Thursday before an ordinary weekend
      {"2025-11-14", "none"},     // a Friday: weekend days are not closed weekdays
  };
  for (const auto& c : cases) EXPECT_EQ(event(cal, c.day), c.expected) << c.day;
}

TEST(EventsTest, ACalendarWithoutOpenDaysFailsInsteadOfHanging) {
  class Closed : public OpenDays {
    bool is_open(Date) const override { return false; }
  } closed;
  EXPECT_THROW(event_for_close(closed, Date(2025, 6, 2)), InvestorRefusal);
}

}  // namespace
}  // namespace pavo::strategy
