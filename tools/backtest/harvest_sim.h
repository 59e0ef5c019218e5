// The dividend-momentum sleeve's rules (calc/harvest_math: decide, guard_ok, rotation_for,
// targets) run day by day over a book's closes, for the figures quoted in the backtest's
// README. Not shipped: the sleeve shows no backtest figures on the screen.
//
// What is simulated, and how it differs from the sleeve in an account:
// - The sleeve looks once per open day and trades only when the asset it wants changes. Here
//   the asset wanted for an open day is worked out from the closes up to the open day before
//   it (the month's decision from the signal date, the guard from the day before, the
//   year-end rotation from the day itself), exactly as the sleeve does, but the trade is made
//   at the close of that day before rather than at the execution time of the day itself.
// - Holdings are fractions of a share, valued at the book's closes; the fee FEE is charged on
//   every traded won. Nothing else (spread, tax on distributions) is charged.
// - The signals read the book's 161510 and 069500 closes, which reinvest distributions, so
//   both sides of the six-month comparison are on the same footing.
//
// Pure functions of their arguments; any thread may call them.
#pragma once

#include <map>
#include <string>

#include "common/open_days.h"
#include "tools/backtest/backtest_sim.h"

namespace pavo::harvest_sim {

struct Options {
  std::string mode = "mom";  // "mom" or "hold"
  bool guard = false;
  double m = 1.0;  // strength: the share put in the chosen ETF, the rest in the CD-rate ETF
};

struct Run {
  backtest_sim::Curve curve;        // from START_CAPITAL at the close of the first day
  std::map<std::string, int> held;  // asset ("hd", "idx", "cash") -> open days it was held
};

// Starts with START_CAPITAL at the close of `first` and runs to the close of `last`, on the
// calendar's open days; the signals also read the book's closes before `first`, from the
// CD-rate fund's first row on (a day without a row takes the last close before it). Throws
// InvestorRefusal when the book lacks one of the four codes or has no close for it on
// `first`, and when a decision fails for lack of closes (harvest_math's Korean message).
Run simulate(const PriceBook& book, const OpenDays& cal, Date first, Date last, const Options& options);

}  // namespace pavo::harvest_sim
