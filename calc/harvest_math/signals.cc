/*
 * Computes the monthly hd/idx choice and the falling-market guard from ascending daily closes.
 * decide finds the look-back date with months_back and reads each series' close at that date and
 * at asof through close_at_or_before. It refuses when either read fails, and otherwise rounds both
 * returns to percent. guard_ok compares the last close with the mean of the last GUARD_DAYS
 * closes.
 */
#include "calc/harvest_math/signals.h"

#include <cmath>
#include <vector>

#include "calc/harvest_math/tables.h"
#include "common/numeric.h"

namespace pavo::harvest_math {
namespace {

int days_in_month(int y, int m) {
  const Date next = m == 12 ? Date(y + 1, 1, 1) : Date(y, m + 1, 1);
  // Counts the days from the 1st of the month to the 1st of the next month.
  return (next - Date(y, m, 1));
}

// The six-month return of one signal series, as a fraction.
double series_return(std::span<const PriceRow> rows, Date start, Date asof, std::string_view label) {
  const std::string lbl(label);
  // A series must start on or before the look-back date; otherwise the start close would come from
  // a later day.
  if (rows.empty() || rows.front().date > start) throw InvestorRefusal(lbl + " 가격 자료가 6개월보다 짧습니다");
  const auto p0 = detail::close_at_or_before(rows, start);
  const auto p1 = detail::close_at_or_before(rows, asof);
  if (!p0 || !p1 || *p0 == 0 || *p1 == 0) throw InvestorRefusal(lbl + " 가격 자료가 비어 있습니다");
  // A broken close would otherwise pass as a return of -100 % or vanish into NaN.
  if (!std::isfinite(*p0) || !std::isfinite(*p1))
    throw InvestorRefusal(lbl + " 가격 자료에 올바르지 않은 종가가 있습니다");
  // Example: closes of 10000 and then 10850 give 0.085, which decide reports as 8.5.
  return *p1 / *p0 - 1;
}

}  // namespace

Date months_back(Date d, int n) {
  if (n < 0) throw InvestorRefusal("개월 수는 0 이상이어야 합니다.");
  // Counted in whole months rather than stepping, so a huge n cannot loop for long.
  const int64_t total = int64_t(d.year()) * 12 + (d.month() - 1) - n;
  const int64_t y = floor_div(total, 12);
  const int m = static_cast<int>(floor_mod(total, 12)) + 1;
  if (y < 1) throw InvestorRefusal("날짜가 범위를 벗어났습니다.");
  const int yy = static_cast<int>(y);
  const int last = days_in_month(yy, m);
  // The day is clamped, so a day of 31 in a 28-day target month becomes 28.
  return Date(yy, m, d.day() < last ? d.day() : last);
}

namespace detail {

std::optional<double> close_at_or_before(std::span<const PriceRow> rows, Date d) {
  std::optional<double> kept;
  for (const auto& r : rows) {
    // This early stop depends on the rows being in ascending date order.
    if (r.date > d) break;
    kept = r.close;
  }
  return kept;
}

}  // namespace detail

Decision decide(std::span<const PriceRow> hd_rows, std::span<const PriceRow> idx_rows, Date asof,
                std::string_view mode) {
  const Date start = months_back(asof, LOOKBACK_MONTHS);
  const double r_hd = series_return(hd_rows, start, asof, *lookup(LABEL, "hd"));
  const double r_idx = series_return(idx_rows, start, asof, *lookup(LABEL, "idx"));
  Decision out;
  // Because the comparison is strict, equal returns choose idx.
  out.asset = (mode == "hold" || r_hd > r_idx) ? "hd" : "idx";
  out.r_hd = round_to(r_hd * 100, 2);
  out.r_idx = round_to(r_idx * 100, 2);
  return out;
}

GuardReading guard_ok(std::span<const PriceRow> rows, Date asof) {
  std::vector<double> px;
  for (const auto& r : rows)
    if (r.date <= asof) px.push_back(r.close);
  GuardReading g;
  // With no closes the guard passes, and neither last nor ma is set.
  if (px.empty()) return g;
  const double last = require_finite(px.back(), "가격 자료에 올바르지 않은 종가가 있습니다");
  g.last = last;
  // With fewer than GUARD_DAYS closes the guard passes, with last set but no mean.
  if (px.size() < size_t(GUARD_DAYS)) return g;
  double sum = 0;
  for (size_t i = px.size() - GUARD_DAYS; i < px.size(); ++i)
    sum += require_finite(px[i], "가격 자료에 올바르지 않은 종가가 있습니다");
  const double ma = sum / GUARD_DAYS;
  g.ma = ma;
  // A last close equal to the mean fails the guard.
  g.ok = last > ma;
  return g;
}

}  // namespace pavo::harvest_math
