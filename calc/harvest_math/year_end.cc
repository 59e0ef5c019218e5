/*
 * Places the year-end season on the open-day calendar: dec_window steps back from December's last
 * open day to x and c and forward ROT_DAYS open days to end, and rotation_for tests a December or
 * January day against the matching window.
 */
#include "calc/harvest_math/year_end.h"

#include "calc/harvest_math/tables.h"
#include "common/numeric.h"

namespace pavo::harvest_math {

DecWindow dec_window(const OpenDays& cal, int year) {
  if (year < 1 || year > 9998) throw InvestorRefusal("연도가 범위를 벗어났습니다.");
  const Date last = cal.last_open_of_month(year, 12);
  DecWindow w;
  w.x = cal.prev_open(last);
  w.c = cal.prev_open(w.x);
  w.end = w.x;
  // rotation_for treats end as excluded, so the season is c, x and the ROT_DAYS - 1 open days
  // after x.
  for (int i = 0; i < ROT_DAYS; ++i) w.end = cal.next_open(w.end);
  return w;
}

std::optional<Rotation> rotation_for(const OpenDays& cal, Date d) {
  const int month = d.month();
  if (month != 12 && month != 1) return std::nullopt;
  const DecWindow w = dec_window(cal, month == 12 ? d.year() : d.year() - 1);
  if (w.c <= d && d < w.end) return Rotation{w.c, w.end};
  return std::nullopt;
}

}  // namespace pavo::harvest_math
