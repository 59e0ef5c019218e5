// The backtest behind presets.json: the all-weather rules run month by month over the funds
// modelled from real market history (tools/history), for every strength combination the
// screen offers, with the engine's own rule code (weights, targets, reserve, booster events,
// stock strength). The aggressive levels' money rate is the CD-rate fund's, which accrues
// the real 91-day CD rate.
//
// What is simulated: 100,000,000 won from the first month whose weights the safety net can
// compute; on each month's rebalance day every code is brought to its target at that day's
// close (whole shares, rounded down; sells first; fee FEE per traded won, cut toward zero
// as the engine does); with the booster in force the reserve moves between the CD-rate ETF
// and the booster ETF(s) at the close of every open day on which the day's booster event
// changes, trading only those codes as the engine's event-only rebalance does.
//
// The aggressive levels (3, 4, 5) cannot be simulated from ETF closes: their futures overlay
// is approximated by the strength-1 portfolio with the safety net, its daily return in
// excess of the CD-rate ETF's taken `level` times (futures pay the index's move minus the
// money rate), re-levered every day.
//
// Pure functions of the book and the calendar; any thread may call them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "adapters/demo_broker.h"
#include "common/json.h"
#include "common/kst_time.h"
#include "common/open_days.h"
#include "strategy/weights.h"
#include "tools/history/market_history.h"

namespace pavo::backtest_sim {

inline constexpr double START_CAPITAL = 100'000'000;

struct Combo {
  double m = 1.0;
  bool booster = false;
  bool safe = false;
};
// The 19 combinations of presets.json: strengths 0.5, 0.75 and 1 with both digits of
// booster and safety net, 1.5 and 2 with and without the safety net, then 3, 4 and 5 with
// the safety net; keys in this order.
const std::vector<Combo>& combos();

// One month's rebalance: its day, the signal date and the weights without and with the
// safety net.
struct Month {
  Date rebalance;
  Date signal;
  strategy::Weights plain;
  strategy::Weights safe;
};

// Value of the portfolio at the close of each open day from the first rebalance day on.
struct Curve {
  std::vector<Date> days;
  std::vector<double> equity;  // won, after that day's trades
};

struct Figures {
  double mdd = 0;             // percent, one decimal, 0 or below
  double worst_year = 0;      // percent, one decimal
  std::string worst_year_at;  // "2022"
  double cagr = 0;            // percent a year, one decimal
};

// The book's daily closes on the calendar's open days, from the first to the last row of the
// CD-rate ETF; a day without a row of its own takes the last close before it.
class Market {
 public:
  Market(const PriceBook& book, const OpenDays& cal);
  const std::vector<Date>& days() const { return days_; }
  // Close of the code on days()[i]; 0 when the book has none.
  double close(const std::string& code, size_t i) const;
  // The code's closes up to and including days()[i].
  std::vector<double> closes_upto(const std::string& code, size_t i) const;
  // Position of d in days(); throws std::out_of_range when d is not one of them.
  size_t index(Date d) const;

 private:
  std::vector<Date> days_;
  std::map<std::string, std::vector<double>, std::less<>> closes_;
};

// Every month from the first whose weights compute with the safety net to the last whose
// rebalance day lies in the market. Throws InvestorRefusal when no month computes, and lets
// compute_weights' InvestorRefusal through for any later month that fails.
std::vector<Month> months(const Market& market, const OpenDays& cal);

// One non-aggressive combination (m one of STRENGTHS).
Curve simulate(const Market& market, const std::vector<Month>& months, const OpenDays& cal, const Combo& combo);
// The aggressive level's approximation from the strength-1 curve with the safety net.
Curve levered(const Curve& base, const Market& market, double level);

// Drawdown, worst calendar year (the first measured from START_CAPITAL) and yearly growth.
Figures figures(const Curve& curve);

// {"combos": {key: {mdd, worst_year, worst_year_at, cagr}}, "current_weights": the last
// month's weights without the safety net, "surprise": null (the earnings-surprise sleeve
// trades on disclosures, which the book does not hold, so it has no backtest figures)}.
Json make_presets(const PriceBook& book, const OpenDays& cal);
// presets.json's bytes: dump_pretty of make_presets and a line end.
std::string presets_text(const PriceBook& book, const OpenDays& cal);

// The book the shipped figures come from: the modelled history up to the last trading day of
// the last month it covers whole, so that no figure rests on a replayed or part month.
PriceBook history_book(const history::History& h, const OpenDays& cal);

}  // namespace pavo::backtest_sim
