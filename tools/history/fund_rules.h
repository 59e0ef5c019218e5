// How each fund the trial account and the backtest trade follows its market, one rule per
// function. Every rule gives the fund's return over one step from a Korean trading day to the
// next (`days` calendar days apart) from the moves of its markets over that step; rates and
// yields are fractions a year (0.035 for 3.5 %), returns fractions (0.01 for 1 %).
//
// Pure functions; any thread may call them.
#pragma once

namespace pavo::history {

// A one-times fund moves with its index.
double one_times(double index_return);

// A total-return fund also reinvests the index's dividends, taken as a steady yearly yield
// earned on calendar days.
double total_return(double index_return, double dividend_yield, int days);

// A fund that follows its index only in part: `beta` times the index's move plus a steady
// yearly excess earned on calendar days (a fitted stand-in for a fund without history).
double tracking(double index_return, double beta, double yearly_excess, int days);

// A two-times fund resets every day to twice its index's move and pays a yearly cost (fee,
// futures roll and tracking loss) on calendar days.
double two_times(double index_return, double yearly_cost, int days);

// An inverse fund resets every day to minus its index's move.
double inverse(double index_return);

// The 10-year government bond fund: a 10-year bond issued at par at the step's first yield
// (half-yearly coupons), repriced at the second yield, plus the coupon earned over the step.
// The fund keeps its maturity at 10 years, so the bond does not age.
double par_bond(double yield_before, double yield_after, int days);

// A currency-hedged (H) foreign fund moves with its index in dollars.
double hedged(double index_return_in_dollars);

// An unhedged foreign fund holds the index in dollars and the dollars in won.
double unhedged(double index_return_in_dollars, double usdkrw_return);

// The dollar-futures funds move with the won price of the dollar.
double dollar_futures(double usdkrw_return);

// The CD-rate fund earns the money rate known at the step's start on every calendar day.
double money_rate(double yearly_rate, int days);

}  // namespace pavo::history
