// Questions about exchange open days, answered from one test: is_open(d). The exchange
// calendar implements it for real; the pure rule modules take any OpenDays, so a test can
// hand them a small calendar of its own.
//
// Every walk is bounded: a calendar that says "closed" for more than MAX_WALK_DAYS days in a
// row raises InvestorRefusal instead of hanging.
#pragma once

#include "common/kst_time.h"

namespace pavo {

class OpenDays {
 public:
  static constexpr int MAX_WALK_DAYS = 400;

  virtual ~OpenDays() = default;
  virtual bool is_open(Date d) const = 0;

  // The first open day after d (never d itself).
  Date next_open(Date d) const;
  // The last open day before d (never d itself).
  Date prev_open(Date d) const;
  // d when open, else next_open(d).
  Date open_on_or_after(Date d) const;
  // Closed Monday-to-Friday days strictly between d and next_open(d).
  int weekday_closures_after(Date d) const;
  // d is open and at least two weekdays are closed before the next open day.
  bool is_holiday_eve(Date d) const;
  Date first_open_of_month(int y, int m) const;
  Date last_open_of_month(int y, int m) const;
  // The first open day of the month, then n - 1 steps of next_open (n <= 1 gives the first).
  Date nth_open_of_month(int y, int m, int n) const;
  // The monthly rebalance day: the month's first open day.
  Date rebalance_day(int y, int m) const { return first_open_of_month(y, m); }
  // This month's rebalance day when it is today or later, else next month's.
  Date next_rebalance_day(Date today) const;
};

}  // namespace pavo
