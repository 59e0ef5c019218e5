/*
 * Implements the shared pure helpers: cleaning and masking account numbers, clipping the own count
 * to what the account holds, and the CME session test after shifting Korean time to Eastern.
 */
#include "sleeves/futures_common/futures_common.h"

#include <cstdlib>

#include "calc/futures_math/us_calendar.h"
#include "common/text.h"

namespace pavo::futures_common {

DateTime hm(const DateTime& t, HourMinute h) { return at_time(t, h); }

std::string clean_account(std::string_view typed) {
  std::string out(typed);
  std::erase(out, '-');
  return std::string(strip(out));
}

std::string mask(std::string_view account) {
  std::string a(account);
  std::erase(a, '-');
  if (a.size() != 10) return "";
  return "****" + a.substr(4, 4) + "-" + a.substr(8, 2);
}

int64_t clip(int64_t own, int64_t actual) {
  if (own == 0 || actual == 0 || (own > 0) != (actual > 0)) return 0;
  return std::llabs(actual) < std::llabs(own) ? actual : own;
}

bool cme_open(const DateTime& n) {
  const int offset = futures_math::detail::et_offset(n.date());
  // Example: in summer, Monday 10:00 Korean time shifts back 13 hours to Sunday 21:00 Eastern,
  // which counts as open.
  const DateTime et = n.plus_seconds(-(9.0 - offset) * 3600.0);
  const int wd = et.date().weekday();  // Monday = 0 .. Sunday = 6
  const int hour = et.hour();
  if (wd == 5) return false;
  if (wd == 6 && hour < 18) return false;
  if (wd == 4 && hour >= 17) return false;
  // Any other hour counts as open, so the 17:00 hour is closed on every day.
  return hour != 17;
}

}  // namespace pavo::futures_common
