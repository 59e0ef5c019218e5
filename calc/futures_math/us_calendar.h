// US market days and US Eastern wall-clock time, from rules alone: no holiday list, no
// zone database, no exchange service. Eastern time follows the daylight-saving rule in
// force since 2007 for every year. Pure functions; safe on any thread.
#pragma once

#include <set>
#include <vector>

#include "common/kst_time.h"
#include "common/open_days.h"

namespace pavo::futures_math {

// Eastern clock time of the treasury leg's entries and exits.
inline constexpr HourMinute EXEC_ET{15, 30};

// The module's own building blocks, public only so that tests can reach them.
namespace detail {

// Easter Sunday (Gregorian).
Date easter(int y);
// The n-th weekday wd (Monday = 0 .. Sunday = 6) of the month; an n past the month's last
// occurrence runs into the next month. Raises std::invalid_argument for a month outside
// 1-12 or a weekday outside 0-6.
Date nth_weekday(int y, int mth, int wd, int n);
// The last weekday wd of the month; same errors as nth_weekday.
Date last_weekday(int y, int mth, int wd);
// A fixed-date holiday on a Saturday is kept on the Friday before, on a Sunday on the
// Monday after.
Date observed(Date d);
// The first day of the month after d's.
Date first_of_next_month(Date d);
// Hours from UTC to Eastern time on the whole date d: -4 from the second Sunday of March
// up to, not including, the first Sunday of November; -5 otherwise.
int et_offset(Date d);

}  // namespace detail

// The exchange's full-day closures of year y besides weekends. A New Year's Day on a
// Saturday is not made up in either year.
std::set<Date> us_holidays(int y);
// Monday to Friday and not a holiday of d's year.
bool us_open(Date d);
// The latest trading day strictly before d.
Date us_prev(Date d);
// The trading days from start to end, both included, ascending; empty when start > end.
std::vector<Date> us_days(Date start, Date end);

// us_open as an open-day test, for rules that walk a calendar.
class UsOpenDays final : public OpenDays {
 public:
  bool is_open(Date d) const override { return us_open(d); }
};

// The Korean wall-clock time (UTC+9) of the Eastern clock time hm on the US date d.
// Raises std::invalid_argument for an hour or minute out of range.
DateTime et_to_kst(Date d, HourMinute hm = EXEC_ET);

}  // namespace pavo::futures_math
