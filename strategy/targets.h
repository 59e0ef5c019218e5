// Target values in won per ETF from the month's weights, the strength, the booster setting,
// the capital and the day's booster event, plus the booster reserve ratio.
//
// Strengths up to 2.0 are met with ETFs alone: above 1.0 part of each 2x-capable asset
// ("k200", "usd", "ndx") moves into its two-times ETF; at 1.0 and below the two-times ETF
// frees money that, with what the strength leaves idle, forms the booster reserve.
//
// Pure; any thread may call these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "strategy/value_map.h"
#include "strategy/weights.h"

namespace pavo::strategy {

// Why an amount is in the targets.
//   "base"      the asset's one-times ETF          "base2x"  its two-times ETF
//   "safe_cash" CASH: money left uninvested         "event"   a booster ETF during an event
//   "reserve"   CASH: the booster reserve while no event is due
struct TargetPart {
  std::string code;
  std::string name;    // NAMES entry, else the code itself
  double value = 0.0;  // won, above 0, not rounded
  std::string role;
  std::optional<std::string> asset;  // asset id for "base" and "base2x" only

  bool operator==(const TargetPart&) const = default;
};

struct TargetPlan {
  // Code -> sum of its parts' values, codes in the order first added. A code with no
  // part above 0 is absent.
  ValueMap out;
  // Assets in ASSETS order ("base" before "base2x"), then "safe_cash", then the booster
  // parts ("event" holiday before year-end, or "reserve").
  std::vector<TargetPart> parts;
};

// Share of the capital the booster sets aside, in [0, MAX_RESERVE], rounded to 4
// decimals. 0.0 when booster is off or m is above 1.0. Empty weights stand for a typical
// mix (TYPICAL_2X_SHARE); so reserve_ratio(m, true) > 0 tells whether the booster is in
// force at strength m.
// Raises pavo::InvestorRefusal (Korean) for a NaN or infinite m or weight.
double reserve_ratio(double m, bool booster, const Weights& weights = Weights{});

// weights: asset id -> weight; a missing asset counts as 0.0 and every value counts in
// the total. m is clamped into [0.5, 2.0] before anything else, the reserve included.
// event: "holiday", "yearend", "both", or anything else / none (the reserve then stays in
// CASH). Values sum to the capital, except that a reserve ratio rounded up may exceed it by
// at most 0.00005 of it.
// Raises pavo::InvestorRefusal (Korean) for a NaN or infinite m, capital or weight.
TargetPlan targets(const Weights& weights, double m, bool booster, double capital,
                   std::optional<std::string_view> event = std::nullopt);

// {code, name, value, role, asset (null when none)}.
Json to_json(const TargetPart& part);

}  // namespace pavo::strategy
