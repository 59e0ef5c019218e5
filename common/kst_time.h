// Dates and wall-clock times in Korean time (a fixed UTC+9, no daylight saving).
// The engine works in naive Korean wall-clock time throughout; nothing here consults a
// zone database. Weekdays are numbered Monday = 0 .. Sunday = 6.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pavo {

class Date {
 public:
  Date() = default;  // 1970-01-01
  Date(int year, int month, int day);  // throws std::invalid_argument for a day that does not exist

  static Date from_days(int64_t days_since_epoch);
  // "2025-01-31"; throws std::invalid_argument on anything else.
  static Date parse_iso(std::string_view text);
  static std::optional<Date> try_parse_iso(std::string_view text);
  // "20250131"; throws std::invalid_argument on anything else.
  static Date parse_ymd(std::string_view text);

  int year() const;
  int month() const;
  int day() const;
  int weekday() const;  // Monday = 0 .. Sunday = 6
  int64_t days() const { return days_; }

  Date add_days(int64_t n) const { return from_days(days_ + n); }
  Date operator+(int64_t n) const { return add_days(n); }
  Date operator-(int64_t n) const { return add_days(-n); }
  int64_t operator-(const Date& o) const { return days_ - o.days_; }

  std::string iso() const;       // 2025-01-31
  std::string ymd() const;       // 20250131
  std::string year_month() const;  // 2025-01

  auto operator<=>(const Date&) const = default;

 private:
  int64_t days_ = 0;  // days since 1970-01-01
};

// A wall-clock instant without zone, to the microsecond.
class DateTime {
 public:
  DateTime() = default;
  DateTime(Date d, int hour = 0, int minute = 0, int second = 0, int micro = 0);
  static DateTime from_micros(int64_t us) { DateTime t; t.us_ = us; return t; }
  // "2025-01-31T09:10:00" (fraction optional); throws std::invalid_argument otherwise.
  static DateTime parse_iso(std::string_view text);
  static std::optional<DateTime> try_parse_iso(std::string_view text);

  Date date() const;
  int hour() const;
  int minute() const;
  int second() const;
  int micro() const;
  int64_t micros() const { return us_; }

  DateTime plus_seconds(double s) const;
  // Seconds from o to this.
  double seconds_since(const DateTime& o) const { return double(us_ - o.us_) / 1e6; }

  std::string iso() const;  // to the second: 2025-01-31T09:10:00

  auto operator<=>(const DateTime&) const = default;

 private:
  int64_t us_ = 0;  // microseconds since 1970-01-01T00:00:00
};

struct HourMinute {
  int hour;
  int minute;
};

// The engine's clock and sleep, injected everywhere so tests never wait on the wall clock.
using Clock = std::function<DateTime()>;
using Sleep = std::function<void(double seconds)>;

DateTime now_kst();
Date today_kst();
// The computer's own local wall-clock time (log lines, token expiry).
DateTime now_local();
// t with its hour and minute set and seconds and fraction cleared.
DateTime at_time(const DateTime& t, HourMinute hm);
// A sleep that really waits; the default outside tests.
void real_sleep(double seconds);

}  // namespace pavo
