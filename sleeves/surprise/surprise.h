// The earnings-surprise sleeve (surprise.json): what the rest of the program needs of it
// before the sleeve itself is built.
#pragma once

#include <optional>
#include <string_view>

namespace pavo::surprise {

// The inverse index ETF that hedges the sleeve; the screen prices it and shows its name.
struct HedgeEtf {
  std::string_view code;
  std::string_view name;
};
inline constexpr HedgeEtf HEDGE_ETF{"251340", "KODEX 코스닥150선물인버스"};

// The sleeve's built-in parameters; the state's stored "params" are laid over them key by key.
// No threshold is shipped: until one is stored the sleeve is not ready and its evening scan
// reads nothing. There is no minimum amount.
struct Params {
  std::optional<double> thresh;
  int k = 40;             // positions held at most
  int hold = 60;          // holding period, in open days
  double hedge = 0.66;    // share of the positions' value hedged with HEDGE_ETF
  double min_cap = 5e10;  // smallest market value, in won, of a company that is queued
  int max_lag = 3;        // open days a filing may be late and still be queued
};
inline constexpr Params PARAMS{};

}  // namespace pavo::surprise
