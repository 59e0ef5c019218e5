#include "strategy/events.h"

namespace pavo::strategy {

std::optional<std::string> event_for_close(const OpenDays& cal, Date d) {
  const bool holiday = cal.is_holiday_eve(cal.next_open(d));
  bool yearend = false;
  if (d.month() == 12 || d.month() == 1) {
    const int y = d.month() == 12 ? d.year() : d.year() - 1;
    const Date last = cal.last_open_of_month(y, 12);
    const Date start = cal.prev_open(cal.prev_open(last));
    const Date end = cal.nth_open_of_month(y + 1, 1, 5);
    yearend = start <= d && d < end;
  }
  if (holiday && yearend) return "both";
  if (holiday) return "holiday";
  if (yearend) return "yearend";
  return std::nullopt;
}

}  // namespace pavo::strategy
