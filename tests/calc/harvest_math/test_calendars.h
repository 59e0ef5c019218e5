// Small calendars for the year-end rules: the exchange's weekends and fixed closures, and
// the bare year-end closures that the worked examples assume.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "common/open_days.h"

namespace pavo::test {

// Weekends plus the Korea Exchange's fixed weekday closures of 2025 to 2027.
class KrxDays : public OpenDays {
 public:
  bool is_open(Date d) const override {
    if (d.weekday() >= 5) return false;
    const std::string iso = d.iso();
    return std::find(HOLIDAYS.begin(), HOLIDAYS.end(), iso) == HOLIDAYS.end();
  }

 private:
  static constexpr std::array<std::string_view, 49> HOLIDAYS{
      "2025-01-01", "2025-01-27", "2025-01-28", "2025-01-29", "2025-01-30", "2025-03-03", "2025-05-01",
      "2025-05-05", "2025-05-06", "2025-06-03", "2025-06-06", "2025-08-15", "2025-10-03", "2025-10-06",
      "2025-10-07", "2025-10-08", "2025-10-09", "2025-12-25", "2025-12-31",  //
      "2026-01-01", "2026-02-16", "2026-02-17", "2026-02-18", "2026-03-02", "2026-05-01", "2026-05-05",
      "2026-05-25", "2026-06-03", "2026-08-17", "2026-09-24", "2026-09-25", "2026-10-05", "2026-10-09",
      "2026-12-25", "2026-12-31",  //
      "2027-01-01", "2027-02-08", "2027-02-09", "2027-03-01", "2027-05-05", "2027-05-13", "2027-08-16",
      "2027-09-14", "2027-09-15", "2027-09-16", "2027-10-04", "2027-10-11", "2027-12-27", "2027-12-31"};
};

// Weekends, 25 and 31 December and 1 January closed, every year.
class YearEndDays : public OpenDays {
 public:
  bool is_open(Date d) const override {
    if (d.weekday() >= 5) return false;
    const int m = d.month(), day = d.day();
    return !((m == 12 && (day == 25 || day == 31)) || (m == 1 && day == 1));
  }
};

// Never open: a walk over it must stop, not hang.
class NeverOpen : public OpenDays {
 public:
  bool is_open(Date) const override { return false; }
};

}  // namespace pavo::test
