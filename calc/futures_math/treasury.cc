/*
 * Builds the treasury leg's holding windows and sizes its position. bond_windows lists US trading
 * days around the range and flags the last EOM_DAYS of each full month and the FOMC_PRE/FOMC_POST
 * days around each decision day found among them. It then turns each flagged run into one window
 * whose entry is the trading day before the run. bond_target picks the window in force, bond_qty
 * sizes it and y5_code names the contract.
 */
#include "calc/futures_math/treasury.h"

#include <cstdio>
#include <map>

#include "common/numeric.h"

namespace pavo::futures_math {

const std::vector<Date> FOMC{
    Date(2026, 1, 28), Date(2026, 3, 18), Date(2026, 4, 29), Date(2026, 6, 17), Date(2026, 7, 29),
    Date(2026, 9, 16), Date(2026, 10, 28), Date(2026, 12, 9), Date(2027, 1, 27), Date(2027, 3, 17),
    Date(2027, 4, 28), Date(2027, 6, 9), Date(2027, 7, 28), Date(2027, 9, 15), Date(2027, 10, 27),
    Date(2027, 12, 8), Date(2028, 1, 26),
};
const Date FOMC_KNOWN_UNTIL(2028, 1, 31);

namespace {

constexpr const char* BAD_BOND_QTY = "미국채 선물 수량 계산에 쓸 값이 올바르지 않습니다.";

}  // namespace

std::vector<BondWindow> bond_windows(Date start, Date end, const std::vector<Date>& fomc) {
  const Date s(start.year(), start.month(), 1);
  // The padding of ten days before and about forty past the month after end lets windows near
  // either end of the range see whole months and the trading days next to their decision days.
  const Date e = detail::first_of_next_month(end) + 40;
  const std::vector<Date> days = us_days(s - 10, e);
  if (days.empty()) return {};

  std::vector<bool> flag(days.size(), false);

  // Month ends, only for months listed in full: the partial month at either end of the
  // list has fewer than 15 days or ends past the list.
  for (size_t lo = 0; lo < days.size();) {
    size_t hi = lo;
    while (hi < days.size() && days[hi].year() == days[lo].year() && days[hi].month() == days[lo].month()) ++hi;
    if (hi - lo >= 15 && detail::first_of_next_month(days[lo]) - 1 <= days.back())
      for (size_t i = hi - EOM_DAYS; i < hi; ++i) flag[i] = true;
    lo = hi;
  }

  std::map<Date, size_t> position;
  for (size_t i = 0; i < days.size(); ++i) position.emplace(days[i], i);
  for (const Date& f : fomc) {
    const auto it = position.find(f);
    if (it == position.end()) continue;
    const auto p = static_cast<int64_t>(it->second);
    // A decision day too close to either end of the list to flag all its neighbours is skipped
    // whole, not flagged in part.
    if (p - FOMC_PRE < 0 || p + FOMC_POST >= static_cast<int64_t>(days.size())) continue;
    for (int64_t i = p - FOMC_PRE; i <= p + FOMC_POST; ++i) flag[static_cast<size_t>(i)] = true;
  }

  // A run of flagged trading days is one window: month-end and FOMC runs that touch merge.
  std::vector<BondWindow> out;
  for (size_t i = 0; i < days.size();) {
    if (!flag[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j + 1 < days.size() && flag[j + 1]) ++j;
    // Entry is the trading day before the run's first day, so holding from EXEC_ET that day covers
    // the run. A lone decision day at index p gives entry us_prev(days[p-1]) and exit days[p+1].
    const BondWindow w{us_prev(days[i]), days[j]};
    if (w.exit >= start && w.entry <= end) out.push_back(w);
    i = j + 1;
  }
  return out;
}

std::optional<BondWindow> bond_target(DateTime now_kst, const std::vector<BondWindow>& windows) {
  for (const BondWindow& w : windows)
    if (et_to_kst(w.entry) <= now_kst && now_kst < et_to_kst(w.exit)) return w;
  return std::nullopt;
}

int64_t bond_qty(double amount, double m, double usdkrw) {
  require_finite(amount, BAD_BOND_QTY);
  require_finite(m, BAD_BOND_QTY);
  require_finite(usdkrw, BAD_BOND_QTY);
  if (usdkrw <= 0) return 0;
  // Example: amount 100,000,000 and m 1 give 1e8 x 2 x 4.3 x 0.0001 = 86,000 won per basis point;
  // at 1400 won per dollar that is 86,000 / 14,000 = 6.14 contracts, rounded to 6.
  const double q = amount * m * BOND_LEV * BOND_DUR * 0.0001 / (Y5_DV01 * usdkrw);
  return round_half_even(require_finite(q, BAD_BOND_QTY));
}

std::string y5_code(Date exit_us) {
  const Date next = detail::first_of_next_month(exit_us);
  char buf[32];
  // The letter is taken from MONTH_CODE at index next.month() - 1, so the contract is for the
  // month after the exit's month.
  std::snprintf(buf, sizeof buf, "5YY%c%02d", MONTH_CODE[static_cast<size_t>(next.month() - 1)],
                static_cast<int>(floor_mod(next.year(), 100)));
  return buf;
}

}  // namespace pavo::futures_math
