/*
 * Derives US exchange holidays, trading days and Eastern offsets from calendar rules. us_holidays
 * builds a year's closures from the detail helpers for n-th and last weekdays, Easter and
 * weekend-shifted fixed dates. us_open, us_days and UsOpenDays all test days against those
 * closures, and et_to_kst converts an Eastern clock time to Korean time using et_offset.
 */
#include "calc/futures_math/us_calendar.h"

#include <stdexcept>

#include "common/numeric.h"

namespace pavo::futures_math {
namespace {

void check_weekday(int wd) {
  if (wd < 0 || wd > 6) throw std::invalid_argument("weekday out of range");
}

}  // namespace

namespace detail {

Date first_of_next_month(Date d) {
  return d.month() == 12 ? Date(d.year() + 1, 1, 1) : Date(d.year(), d.month() + 1, 1);
}

Date easter(int y) {
  // Anonymous Gregorian algorithm (Meeus/Jones/Butcher).
  const int64_t a = floor_mod(y, 19), b = floor_div(y, 100), c = floor_mod(y, 100);
  const int64_t d = floor_div(b, 4), e = floor_mod(b, 4), f = floor_div(b + 8, 25);
  const int64_t g = floor_div(b - f + 1, 3);
  const int64_t h = floor_mod(19 * a + b - d - g + 15, 30);
  const int64_t i = floor_div(c, 4), k = floor_mod(c, 4);
  const int64_t l = floor_mod(32 + 2 * e + 2 * i - h - k, 7);
  const int64_t m = floor_div(a + 11 * h + 22 * l, 451);
  const int64_t month = floor_div(h + l - 7 * m + 114, 31);
  const int64_t day = floor_mod(h + l - 7 * m + 114, 31) + 1;
  return Date(y, static_cast<int>(month), static_cast<int>(day));
}

Date nth_weekday(int y, int mth, int wd, int n) {
  check_weekday(wd);
  const Date first(y, mth, 1);
  // floor_mod keeps the first step within 0-6 even when wd comes before the 1st's weekday. For a
  // 1st on a Wednesday (2) and wd Monday (0) the step is 5 days, so the third Monday falls 5 + 14
  // days after the 1st.
  return first + floor_mod(wd - first.weekday(), 7) + 7 * (static_cast<int64_t>(n) - 1);
}

Date last_weekday(int y, int mth, int wd) {
  check_weekday(wd);
  const Date last = first_of_next_month(Date(y, mth, 1)) - 1;
  // Steps back from the month's last day to the nearest wd on or before it, which is 0 to 6 days
  // back.
  return last - floor_mod(last.weekday() - wd, 7);
}

Date observed(Date d) {
  switch (d.weekday()) {
    // Saturday (5) moves back to Friday and Sunday (6) moves on to Monday.
    case 5: return d - 1;
    case 6: return d + 1;
    default: return d;
  }
}

int et_offset(Date d) {
  const int y = d.year();
  // The offset is chosen per whole date rather than per hour, so each switch Sunday takes the new
  // offset for the entire day.
  return nth_weekday(y, 3, 6, 2) <= d && d < nth_weekday(y, 11, 6, 1) ? -4 : -5;
}

}  // namespace detail

using detail::easter;
using detail::last_weekday;
using detail::nth_weekday;
using detail::observed;

std::set<Date> us_holidays(int y) {
  std::set<Date> out{
      nth_weekday(y, 1, 0, 3),       // Martin Luther King Jr. Day
      nth_weekday(y, 2, 0, 3),       // Washington's Birthday
      easter(y) - 2,         // Good Friday
      last_weekday(y, 5, 0),         // Memorial Day
      nth_weekday(y, 9, 0, 1),       // Labor Day
      nth_weekday(y, 11, 3, 4),      // Thanksgiving
      observed(Date(y, 7, 4)),
      observed(Date(y, 12, 25)),
  };
  // The June 19 closure is added only for 2022 and later years.
  if (y >= 2022) out.insert(observed(Date(y, 6, 19)));
  const Date new_year(y, 1, 1);
  // On a Saturday the holiday would fall on December 31 of the year before; the exchange
  // trades that day instead.
  if (new_year.weekday() != 5) out.insert(observed(new_year));
  return out;
}

// Builds the whole year's holiday set on every call; us_days keeps one set per year instead.
bool us_open(Date d) { return d.weekday() < 5 && !us_holidays(d.year()).contains(d); }

Date us_prev(Date d) { return UsOpenDays().prev_open(d); }

std::vector<Date> us_days(Date start, Date end) {
  std::vector<Date> out;
  // One holiday set per year walked, instead of one per day.
  int year = 0;
  std::set<Date> holidays;
  for (Date d = start; d <= end; d = d + 1) {
    if (d.weekday() >= 5) continue;
    if (d.year() != year) year = d.year(), holidays = us_holidays(year);
    if (!holidays.contains(d)) out.push_back(d);
  }
  return out;
}

DateTime et_to_kst(Date d, HourMinute hm) {
  // Korea is UTC+9, so the shift is 9 minus the offset. In daylight time it is 13 hours, so
  // EXEC_ET 15:30 becomes 04:30 on the next Korean day; in winter it is 14 hours, giving 05:30.
  return DateTime(d, hm.hour, hm.minute).plus_seconds((9 - detail::et_offset(d)) * 3600.0);
}

}  // namespace pavo::futures_math
