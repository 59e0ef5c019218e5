#include "tools/history/fund_rules.h"

#include <cmath>

namespace pavo::history {
namespace {

constexpr double DAYS_A_YEAR = 365.0;
constexpr int HALF_YEARS = 20;  // 10 years of half-yearly coupons

double per_days(double yearly, int days) { return yearly * days / DAYS_A_YEAR; }

}  // namespace

double one_times(double index_return) { return index_return; }

double total_return(double index_return, double dividend_yield, int days) {
  return index_return + per_days(dividend_yield, days);
}

double tracking(double index_return, double beta, double yearly_excess, int days) {
  return beta * index_return + per_days(yearly_excess, days);
}

double two_times(double index_return, double yearly_cost, int days) {
  return 2.0 * index_return - per_days(yearly_cost, days);
}

double inverse(double index_return) { return -index_return; }

double par_bond(double yield_before, double yield_after, int days) {
  const double coupon = yield_before / 2.0;
  const double y = yield_after / 2.0;
  // At a zero yield every payment is worth its face.
  const double price = y == 0.0 ? coupon * HALF_YEARS + 1.0
                                : coupon * (1.0 - std::pow(1.0 + y, -HALF_YEARS)) / y + std::pow(1.0 + y, -HALF_YEARS);
  return price - 1.0 + per_days(yield_before, days);
}

double hedged(double index_return_in_dollars) { return index_return_in_dollars; }

double unhedged(double index_return_in_dollars, double usdkrw_return) {
  return (1.0 + index_return_in_dollars) * (1.0 + usdkrw_return) - 1.0;
}

double dollar_futures(double usdkrw_return) { return usdkrw_return; }

double money_rate(double yearly_rate, int days) { return per_days(yearly_rate, days); }

}  // namespace pavo::history
