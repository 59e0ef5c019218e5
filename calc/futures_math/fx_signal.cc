/*
 * Computes the dollar leg's signal, direction, contract count and contract month. fx_z scales the
 * newest window by a power of two before dividing its newest value by the sample deviation, and
 * fx_dir maps that ratio to short, long or flat. fx_slot_qty turns an amount into contracts, and
 * usd_contract_for walks forward at most three months, naming each with usd_code, until the
 * injected last trading day falls after the exit.
 */
#include "calc/futures_math/fx_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/numeric.h"
#include "common/stats.h"

namespace pavo::futures_math {
namespace {

constexpr const char* BAD_SIGNAL = "신호 계산에 쓸 값이 올바르지 않습니다.";
constexpr const char* BAD_FX_QTY = "달러선물 수량 계산에 쓸 값이 올바르지 않습니다.";

}  // namespace

std::optional<double> fx_z(std::span<const double> values) {
  const auto taken = values.last(std::min<size_t>(values.size(), Z_WIN));
  if (taken.size() < static_cast<size_t>(Z_MIN)) return std::nullopt;
  for (double v : taken) require_finite(v, BAD_SIGNAL);
  // Equal values have no spread at all; a rounded mean would leave a residue of 1e-17.
  if (std::all_of(taken.begin(), taken.end(), [&](double v) { return v == taken.front(); })) return std::nullopt;

  // A power-of-two scale is exact and keeps the squares clear of overflow and underflow.
  double top = 0;
  for (double v : taken) top = std::max(top, std::fabs(v));
  // Negating the binary exponent of the largest magnitude brings it into [1, 2): a top of 1500 has
  // exponent 10, so every value is scaled by 2^-10. Top is nonzero here because the values are not
  // all equal.
  const int shift = -std::ilogb(top);
  std::vector<double> scaled(taken.begin(), taken.end());
  for (double& v : scaled) v = std::ldexp(v, shift);
  const double s = sample_stdev(scaled);
  // A deviation that is not positive gives no signal rather than a division by zero.
  if (!(s > 0)) return std::nullopt;
  return scaled.back() / s;
}

int fx_dir(std::optional<double> z) {
  if (!z) return 0;
  const double v = require_finite(*z, BAD_SIGNAL);
  if (std::fabs(v) < Z_K) return 0;
  // A high signal points short: z 1.3 gives -1, and z -1.0 gives 1 because its size is not below
  // Z_K.
  return v > 0 ? -1 : 1;
}

int64_t fx_slot_qty(double amount, double m, double price) {
  require_finite(amount, BAD_FX_QTY);
  require_finite(m, BAD_FX_QTY);
  require_finite(price, BAD_FX_QTY);
  if (price <= 0) return 0;
  // Example: amount 50,000,000, m 1 and price 1400 give 50,000,000 / (10000 x 1400) = 3.57,
  // rounded to 4.
  const double q = amount * m * FX_LEV / (static_cast<double>(USD_MULT) * price);
  return round_half_even(require_finite(q, BAD_FX_QTY));
}

std::string usd_code(int y, int mth) {
  char buf[32];
  // floor_mod keeps the year digit within 0-9 even for a negative year.
  std::snprintf(buf, sizeof buf, "A75%d%02d", static_cast<int>(floor_mod(y, 10)), mth);
  return buf;
}

Date third_monday(int y, int mth) {
  const Date fifteenth(y, mth, 15);
  // With Monday as 0, a 15th on a Wednesday (2) moves (7 - 2) % 7 = 5 days to the 20th, and a 15th
  // on a Monday stays put.
  return fifteenth + (7 - fifteenth.weekday()) % 7;
}

UsdContract usd_contract_for(Date exit_day, const LastTradeDay& last_trade_day) {
  int y = exit_day.year(), mth = exit_day.month();
  for (int i = 0; i < 3; ++i) {
    // Strictly after: when exit_day is itself a month's last trading day, the next month is taken.
    if (last_trade_day(y, mth) > exit_day) return {usd_code(y, mth), y, mth};
    if (++mth > 12) mth = 1, ++y;
  }
  throw InvestorRefusal("월물을 찾지 못했습니다");
}

}  // namespace pavo::futures_math
