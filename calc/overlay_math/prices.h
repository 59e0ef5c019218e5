// Prices and contract values of the overlay futures. Pure; any thread may call these.
// An asset id not in SPECS raises std::out_of_range.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.h"

namespace pavo::overlay_math {

// An overseas quote whose decimal point went missing, brought back into the asset's normal
// range: raw divided by the first of 1, 10, 100, 1000, 10000 that lands inside it (both
// ends inclusive; a domestic asset has no range, so its price passes unchanged), rounded
// to 6 decimals. `raw` is a number or a number written as text in the plain decimal
// grammar ("2100075", "5890.25"; no blanks or thousands commas).
// Returns no value, never raises, when raw is not such a number, is not above 0, is NaN or
// infinite, or fits at no scale.
std::optional<double> norm_price(std::string_view asset, const Json& raw);

// Won value of one contract at `price`: price x mult, times usdkrw (won per dollar) for
// an overseas asset; usdkrw is ignored for a domestic one.
double unit(std::string_view asset, double price, double usdkrw);

}  // namespace pavo::overlay_math
