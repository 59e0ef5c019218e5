// The dividend-momentum sleeve (harvest.json): what the rest of the program needs of it
// before the sleeve itself is built.
#pragma once

#include <cstdint>

namespace pavo::harvest {

// The smallest amount, in won, with which the sleeve can be switched on.
inline constexpr int64_t MIN_AMOUNT = 1'000'000;

// Adds the sleeve's high-dividend ETF to the shared name table unless its code is already
// there, so that order rows name it and a plan treats that held code as managed (sold whole
// when its target is 0). Call it while the program loads, before the engine and screen
// threads start; a second call changes nothing. Returns true when the entry was added.
bool register_names();

}  // namespace pavo::harvest
