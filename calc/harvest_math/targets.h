// Target value per ETF for the asset the sleeve wants, its strength and its capital.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pavo::harvest_math {

// code -> won, always the four codes "161510", "278530", "357870", "069500" in this order.
using TargetValues = std::vector<std::pair<std::string, double>>;

// m, clamped into [0.5, 1.0], of the capital goes to the asset's traded code and the rest to
// the CD-rate ETF; for "cash" all of it goes to the CD-rate ETF. Floating-point won, not
// rounded. Raises InvestorRefusal for an asset other than "hd", "idx", "cash" and for a NaN or
// infinite m or capital.
TargetValues targets(std::string_view asset, double m, double capital);

}  // namespace pavo::harvest_math
