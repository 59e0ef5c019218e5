// The month's weights of the six assets from their daily closes: inverse volatility of
// the last 60 daily returns, one-year momentum, and the safety net that pauses an asset
// whose momentum is not positive.
//
// Pure; any thread may call it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "strategy/value_map.h"

namespace pavo::strategy {

// Asset id -> daily closes of its signal ETF (SIGNAL_CODES), oldest first, up to and
// including the signal date. Keys that are not asset ids are ignored.
using Closes = std::map<std::string, std::vector<double>, std::less<>>;

// Asset id -> weight, one entry per asset in ASSETS order, not rounded. Without pauses
// the weights sum to 1 (up to rounding); a paused asset has 0.0 and the others keep
// theirs.
using Weights = ValueMap;

// One asset's line of the weight record (the state's weights_info).
struct WeightInfo {
  std::string id;
  double vol = 0.0;           // annualised volatility in percent, one decimal
  std::optional<double> mom;  // one-year momentum in percent, one decimal; set with more than 252 closes
  bool paused = false;        // the safety net paused the asset this month
};
// One line per asset, in ASSETS order.
using WeightRecord = std::vector<WeightInfo>;

struct MonthlyWeights {
  Weights weights;
  WeightRecord info;
};

// safe: the safety-net setting. An asset whose volatility is 0 (flat closes) gets weight
// 0.0 and "vol" 0.0; the others share the whole weight.
//
// Raises pavo::InvestorRefusal and returns nothing, with these Korean messages ({name} the
// asset's display name, {n} its number of closes):
//  - "{name} 가격 자료가 부족합니다({n}일)": fewer than 61 closes (an absent asset has 0);
//  - "{name} 가격 자료에 쓸 수 없는 종가가 있습니다": one of the last 61 closes, or the
//    close 252 places before the last, is zero, negative, NaN or infinite (a return
//    would divide by it or come out infinite);
//  - "모든 자산의 가격이 변하지 않아 비중을 정할 수 없습니다": every volatility is 0;
//  - "안전판 계산에는 1년 넘는 가격이 필요합니다({name} {n}일)": safe is on and an asset
//    has 252 closes or fewer.
// The volatility pass runs over all six assets before the momentum pass, so a short
// series is reported before a safety-net shortage; within a pass the first asset in
// ASSETS order decides the message.
MonthlyWeights compute_weights(const Closes& closes, bool safe);

// {id: {"vol": .., "mom": .. (only when set), "paused": true (only when paused)}}.
Json to_json(const WeightRecord& info);
// {key: value} in the map's order.
Json to_json(const ValueMap& values);

}  // namespace pavo::strategy
