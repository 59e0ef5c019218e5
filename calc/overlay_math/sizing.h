// Overlay sizing: notional into contracts, the plan for all five futures, the daily check
// of the reached multiple and of each futures account's margin, and cutting a contract
// count. Pure; any thread may call these. Money is won unless a caller passes otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pavo::overlay_math {

// Least capital S + F with which an aggressive level may be switched on, in won.
inline constexpr int64_t MIN_TOTAL = 200000000;
// The check cuts the futures only when the multiple exceeds L x LEV_BAND.
inline constexpr double LEV_BAND = 1.2;
// A futures account should hold MARGIN_K times the margin its positions require.
inline constexpr double MARGIN_K = 1.5;

// A mapping key -> number whose order is kept (asset -> weight, venue -> equity, ...).
// Keys are unique; a lookup takes the entry with that key.
using NumberMap = std::vector<std::pair<std::string, double>>;

struct PlanRow {
  double w;     // the asset's weight, 0 when missing
  double want;  // futures notional wanted: w x (L x T - S), 0 when not positive
  double unit;  // value of one contract, 0 when missing
  int64_t qty;  // contracts, half up
  double held;  // qty x unit
  double mult;  // (w x S + held) / T, 0 when T <= 0
};

struct Plan {
  double T;                                           // S + F
  std::vector<std::pair<std::string, PlanRow>> rows;  // one per asset of ORDER, in that order
  double fut;                                         // sum of the rows' held
  double stock;                                       // S x the sum of every weight, assets outside ORDER included
  double mult;                                        // (stock + fut) / T, 0 when T <= 0
};

struct Cap {
  double mult;       // (stock + fut) / T, 0 when T <= 0
  double lev;        // fraction of the futures to keep, 1 when no cut is due
  NumberMap margin;  // venue -> margin ratio (1 when covered), in the order of `equity`
  NumberMap need;    // venue -> equity missing, only for venues short of margin
};

// Contracts for a notional: 0 when one <= 0 or notional <= 0, else floor(notional / one
// + 0.5). Raises InvestorRefusal when either is NaN or infinite, or the count is out of range.
int64_t qty(double notional, double one);

// Sizes every future of ORDER so that stock plus futures reach L x (S + F). `units` holds
// the won value of one contract per asset. Raises InvestorRefusal as qty does.
Plan plan(const NumberMap& weights, double L, double S, double F, const NumberMap& units);

// The daily check. `stock` and `fut` are the exposure and futures notional now; `equity`
// and `margin` map venue -> the futures account's equity and the margin its positions
// require; `est`, when given, maps venue -> an estimated margin that takes precedence
// (an estimate of 0 counts). Each venue's figures share one currency and its need comes
// out in it. `venue_fut` is accepted and not used.
Cap cap(double L, double T, double stock, double fut, const NumberMap& venue_fut, const NumberMap& equity,
        const NumberMap& margin, const std::optional<NumberMap>& est = std::nullopt);

// q cut to the fraction f (limited to 0..1): floor(q x f + 1e-9), so a product a hair
// below a whole number counts as that number. Raises InvestorRefusal when f is NaN.
int64_t shrink(int64_t q, double f);

// The records as the overlay stores them, keys in field order.
void to_json(Json& j, const PlanRow& r);
void to_json(Json& j, const Plan& p);
void to_json(Json& j, const Cap& c);

}  // namespace pavo::overlay_math
