/*
 * Builds exchange order codes and finds last-trading, roll and held months by walking an open-day
 * test. The test is wrapped in TestDays to get OpenDays' bounded walks. The month to hold comes
 * from comparing each listed month's roll day with today.
 */
#include "calc/overlay_math/contracts.h"

#include <cstdio>
#include <stdexcept>

#include "calc/overlay_math/futures_table.h"
#include "common/numeric.h"
#include "common/open_days.h"

namespace pavo::overlay_math {
namespace {

constexpr const char* NO_MONTH = "월물을 찾지 못했습니다";

// Lends an open-day test the bounded walks of OpenDays.
class TestDays final : public OpenDays {
 public:
  // Keeps only a reference, so the test must outlive this object; in open_days_back it is the
  // caller's argument.
  explicit TestDays(const IsOpen& f) : f_(f) {}
  bool is_open(Date d) const override { return f_(d); }

 private:
  const IsOpen& f_;
};

ContractMonth month_after(int y, int m) { return m == 12 ? ContractMonth{y + 1, 1} : ContractMonth{y, m + 1}; }

}  // namespace

std::string code(std::string_view asset, int y, int m) {
  const Spec& s = spec_for(asset);
  if (m < 1 || m > 12) throw std::out_of_range("contract month out of range: " + std::to_string(m));
  char tail[16];
  // Domestic codes carry one year digit and then the month; overseas codes carry the month letter
  // and then two year digits.
  if (s.venue == "dom")
    std::snprintf(tail, sizeof tail, "%d%02d", int(floor_mod(y, 10)), m);
  else
    std::snprintf(tail, sizeof tail, "%c%02d", MONTH_CODE[m - 1], int(floor_mod(y, 100)));
  return std::string(s.root) + tail;
}

namespace detail {

Date nth_weekday_of(int y, int m, int wd, int n) {
  const Date first(y, m, 1);
  // March 2025 starts on Saturday (5); the second Thursday (3) is day 1 + floor_mod(3 - 5, 7) + 7
  // = 1 + 5 + 7, March 13.
  return first + floor_mod(wd - first.weekday(), 7) + 7 * int64_t(n - 1);
}

Date open_days_back(Date d, const IsOpen& is_open, int n) {
  const TestDays days(is_open);
  // A closed start day is first moved to the nearest open day before it, so n counts whole open
  // days from there.
  if (!is_open(d)) d = days.prev_open(d);
  for (int i = 0; i < n; ++i) d = days.prev_open(d);
  return d;
}

}  // namespace detail

Date last_trade(std::string_view asset, int y, int m, const IsOpen& is_open) {
  const LastTradeRule& r = spec_for(asset).ltd;
  // n = 0: only a closed nominal day moves, back to the nearest open one.
  return detail::open_days_back(detail::nth_weekday_of(y, m, r.weekday, r.n), is_open, 0);
}

Date roll_day(std::string_view asset, int y, int m, const IsOpen& is_open) {
  return detail::open_days_back(last_trade(asset, y, m, is_open), is_open, spec_for(asset).roll);
}

ContractMonth contract(std::string_view asset, Date today, const IsOpen& is_open) {
  const Spec& s = spec_for(asset);
  ContractMonth ym{today.year(), today.month()};
  for (int i = 0; i < 30; ++i) {
    // The comparison is strict, so on the roll day itself this month is skipped and the search
    // moves on.
    if (s.lists(ym.second) && roll_day(asset, ym.first, ym.second, is_open) > today) return ym;
    ym = month_after(ym.first, ym.second);
  }
  throw InvestorRefusal(NO_MONTH);
}

ContractMonth next_contract(std::string_view asset, int y, int m) {
  const Spec& s = spec_for(asset);
  ContractMonth ym{y, m};
  // Listed months repeat every year, so 13 steps reach any listed month; a Spec listing no month
  // raises.
  for (int i = 0; i < 13; ++i) {
    ym = month_after(ym.first, ym.second);
    if (s.lists(ym.second)) return ym;
  }
  throw InvestorRefusal(NO_MONTH);
}

}  // namespace pavo::overlay_math
