/*
 * Turns raw quotes into prices inside an asset's normal range and prices into won per contract.
 */
#include "calc/overlay_math/prices.h"

#include <cmath>
#include <limits>

#include "calc/overlay_math/futures_table.h"
#include "common/numeric.h"

namespace pavo::overlay_math {
namespace {

std::optional<double> as_number(const Json& raw) {
  if (raw.is_number()) return raw.get<double>();
  if (raw.is_string()) return parse_decimal(raw.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

std::optional<double> norm_price(std::string_view asset, const Json& raw) {
  const Spec& s = spec_for(asset);
  // A domestic asset has no range: [0, infinity) admits any positive finite price at scale 1.
  const double lo = s.rng ? double(s.rng->lo) : 0.0;
  const double hi = s.rng ? double(s.rng->hi) : std::numeric_limits<double>::infinity();
  const std::optional<double> v = as_number(raw);
  // An infinite price would pass the open-ended domestic range; it is no price at all.
  if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
  double scale = 1.0;
  // spx raw 2100075: /1, /10 and /100 stay above 14000; /1000 gives 2100.075, inside [1500,
  // 14000], so that is returned.
  for (int k = 0; k <= 4; ++k, scale *= 10.0) {
    const double x = *v / scale;
    if (lo <= x && x <= hi) return round_to(x, 6);
  }
  return std::nullopt;
}

double unit(std::string_view asset, double price, double usdkrw) {
  const Spec& s = spec_for(asset);
  // spx at 5890.25 is 5890.25 x 5 dollars, then times usdkrw for won.
  return price * double(s.mult) * (s.venue == "ovs" ? usdkrw : 1.0);
}

}  // namespace pavo::overlay_math
