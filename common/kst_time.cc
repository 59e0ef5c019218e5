/*
 * Holds dates and times of day as plain counts: a Date as days since 1970-01-01 and a DateTime as
 * microseconds since that midnight, in whatever zone the caller means. Year, month and day are
 * recomputed from the count on each call by civil_from_days. Parsing checks the text's shape
 * before Date's constructor checks the calendar. Korean time is the system clock's UTC shifted by
 * a fixed nine hours, while now_local adds the machine's own zone offset.
 */
#include "common/kst_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace pavo {
namespace {

// Howard Hinnant's civil-date algorithms: exact for the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day falls last. Tracing 1970-01-01: y=1969, era
  // 4, yoe 369, doy 306, doe 135080, and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  // C++ division truncates toward zero, so subtracting 399 makes negative years round down to the
  // right 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
  // Shifts day 0 from 1970-01-01 to 0000-03-01, the inverse of days_from_civil's last step.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// For example, 1900 is not a leap year and 2000 is.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_length(int y, int m) {
  static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : len[m - 1];
}

bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

int to_int(std::string_view s) {
  int v = 0;
  // Assumes digits() already accepted s; any other character would give a wrong number.
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

constexpr int64_t MICROS_PER_DAY = 86400LL * 1000000;
constexpr int64_t KST_OFFSET_SECONDS = 9 * 3600;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Rounds toward negative infinity: floor_div(-1, MICROS_PER_DAY) is -1, so one microsecond
  // before 1970 falls on 1969-12-31.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

Date::Date(int year, int month, int day) {
  // Years 1 to 9999 fit iso()'s four digits. Day is checked against month_length, so 2023-02-29
  // throws while 2024-02-29 passes.
  if (month < 1 || month > 12 || day < 1 || year < 1 || year > 9999 || day > month_length(year, month))
    throw std::invalid_argument("invalid date");
  days_ = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

// Takes the count as it is, without the constructor's checks.
Date Date::from_days(int64_t n) {
  Date d;
  d.days_ = n;
  return d;
}

std::optional<Date> Date::try_parse_iso(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  auto y = t.substr(0, 4), m = t.substr(5, 2), d = t.substr(8, 2);
  if (!digits(y) || !digits(m) || !digits(d)) return std::nullopt;
  try {
    return Date(to_int(y), to_int(m), to_int(d));
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

Date Date::parse_iso(std::string_view t) {
  auto d = try_parse_iso(t);
  // The message quotes at most 40 characters of the input.
  if (!d) throw std::invalid_argument("not an ISO date: " + std::string(t.substr(0, 40)));
  return *d;
}

Date Date::parse_ymd(std::string_view t) {
  if (t.size() != 8 || !digits(t)) throw std::invalid_argument("not a YYYYMMDD date");
  return Date(to_int(t.substr(0, 4)), to_int(t.substr(4, 2)), to_int(t.substr(6, 2)));
}

int Date::year() const { int y, m, d; civil_from_days(days_, y, m, d); return y; }
int Date::month() const { int y, m, d; civil_from_days(days_, y, m, d); return m; }
int Date::day() const { int y, m, d; civil_from_days(days_, y, m, d); return d; }

int Date::weekday() const {
  // 1970-01-01 was a Thursday (3 when Monday is 0).
  return static_cast<int>(((days_ % 7) + 7 + 3) % 7);
}

std::string Date::iso() const {
  int y, m, d;
  civil_from_days(days_, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string Date::ymd() const {
  int y, m, d;
  civil_from_days(days_, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

std::string Date::year_month() const { return iso().substr(0, 7); }

DateTime::DateTime(Date d, int hour, int minute, int second, int micro) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || micro < 0 ||
      micro > 999999)
    throw std::invalid_argument("invalid time of day");
  us_ = d.days() * MICROS_PER_DAY + ((hour * 60LL + minute) * 60 + second) * 1000000LL + micro;
}

std::optional<DateTime> DateTime::try_parse_iso(std::string_view t) {
  // Accepts either 'T' or a space between date and time. Any text past 19 characters must be a dot
  // and at most six digits, so a trailing zone such as Z or +09:00 is refused.
  if (t.size() < 19 || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':') return std::nullopt;
  auto d = Date::try_parse_iso(t.substr(0, 10));
  auto hh = t.substr(11, 2), mm = t.substr(14, 2), ss = t.substr(17, 2);
  if (!d || !digits(hh) || !digits(mm) || !digits(ss)) return std::nullopt;
  int micro = 0;
  if (t.size() > 19) {
    auto frac = t.substr(20);
    if (t[19] != '.' || frac.size() > 6 || !digits(frac)) return std::nullopt;
    micro = to_int(frac);
    // A short fraction is scaled to microseconds: .5 becomes 500000 and .123 becomes 123000.
    for (size_t i = frac.size(); i < 6; ++i) micro *= 10;
  }
  try {
    return DateTime(*d, to_int(hh), to_int(mm), to_int(ss), micro);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

DateTime DateTime::parse_iso(std::string_view t) {
  auto v = try_parse_iso(t);
  if (!v) throw std::invalid_argument("not an ISO date-time: " + std::string(t.substr(0, 40)));
  return *v;
}

Date DateTime::date() const { return Date::from_days(floor_div(us_, MICROS_PER_DAY)); }

namespace {
// Always between 0 and one day less a microsecond, including for moments before 1970.
int64_t micros_of_day(int64_t us) { return us - floor_div(us, MICROS_PER_DAY) * MICROS_PER_DAY; }
}  // namespace

int DateTime::hour() const { return static_cast<int>(micros_of_day(us_) / 3600000000LL); }
int DateTime::minute() const { return static_cast<int>(micros_of_day(us_) / 60000000LL % 60); }
int DateTime::second() const { return static_cast<int>(micros_of_day(us_) / 1000000LL % 60); }
int DateTime::micro() const { return static_cast<int>(micros_of_day(us_) % 1000000LL); }

DateTime DateTime::plus_seconds(double s) const {
  // The second count is rounded to the nearest microsecond.
  return from_micros(us_ + static_cast<int64_t>(std::llround(s * 1e6)));
}

// Fractions of a second are left out of the text.
std::string DateTime::iso() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", hour(), minute(), second());
  return date().iso() + buf;
}

DateTime now_kst() {
  using namespace std::chrono;
  const int64_t us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // Adding nine hours to the UTC count gives Korean wall time in the same count, so date() yields
  // the Korean date.
  return DateTime::from_micros(us + KST_OFFSET_SECONDS * 1000000LL);
}

Date today_kst() { return now_kst().date(); }

DateTime now_local() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  const int64_t us = duration_cast<microseconds>(now.time_since_epoch()).count();
  // tm_gmtoff is the machine zone's offset at this moment, daylight saving included.
  return DateTime::from_micros(us + static_cast<int64_t>(tm.tm_gmtoff) * 1000000LL);
}

// Seconds and microseconds are set to zero.
DateTime at_time(const DateTime& t, HourMinute hm) { return DateTime(t.date(), hm.hour, hm.minute, 0, 0); }

void real_sleep(double seconds) {
  // A zero or negative time returns at once.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace pavo
