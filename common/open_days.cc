#include "common/open_days.h"

#include "common/numeric.h"

namespace pavo {
namespace {

[[noreturn]] void no_open_day() { throw InvestorRefusal("거래일을 찾지 못했습니다."); }

}  // namespace

Date OpenDays::next_open(Date d) const {
  for (int i = 1; i <= MAX_WALK_DAYS; ++i)
    if (is_open(d + i)) return d + i;
  no_open_day();
}

Date OpenDays::prev_open(Date d) const {
  for (int i = 1; i <= MAX_WALK_DAYS; ++i)
    if (is_open(d - i)) return d - i;
  no_open_day();
}

Date OpenDays::open_on_or_after(Date d) const { return is_open(d) ? d : next_open(d); }

int OpenDays::weekday_closures_after(Date d) const {
  const Date next = next_open(d);
  int n = 0;
  for (Date x = d + 1; x < next; x = x + 1)
    if (x.weekday() < 5) ++n;
  return n;
}

bool OpenDays::is_holiday_eve(Date d) const { return is_open(d) && weekday_closures_after(d) >= 2; }

Date OpenDays::first_open_of_month(int y, int m) const { return open_on_or_after(Date(y, m, 1)); }

Date OpenDays::last_open_of_month(int y, int m) const {
  return prev_open(m == 12 ? Date(y + 1, 1, 1) : Date(y, m + 1, 1));
}

Date OpenDays::nth_open_of_month(int y, int m, int n) const {
  Date d = first_open_of_month(y, m);
  for (int i = 1; i < n; ++i) d = next_open(d);
  return d;
}

Date OpenDays::next_rebalance_day(Date today) const {
  const Date here = rebalance_day(today.year(), today.month());
  if (here >= today) return here;
  return today.month() == 12 ? rebalance_day(today.year() + 1, 1) : rebalance_day(today.year(), today.month() + 1);
}

}  // namespace pavo
