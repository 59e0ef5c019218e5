// The futures booster (futures.json): what the rest of the program needs of it before the
// sleeve itself is built.
#pragma once

#include <cstdint>

namespace pavo::futures {

// The smallest amount, in won, per leg: the screen refuses less for a leg it switches on.
struct MinAmount {
  int64_t fx;    // the US-dollar futures leg
  int64_t bond;  // the US treasury futures leg
};
inline constexpr MinAmount MIN_AMOUNT{20'000'000, 20'000'000};

}  // namespace pavo::futures
