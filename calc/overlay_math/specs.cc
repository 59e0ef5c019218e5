/*
 * Finds the overlay record for an asset id in SPECS by a linear scan; unknown ids raise
 * std::out_of_range.
 */
#include "calc/overlay_math/specs.h"

#include <stdexcept>
#include <string>

namespace pavo::overlay_math {

const Spec& spec(std::string_view asset) {
  for (const Spec& s : SPECS)
    if (s.asset == asset) return s;
  throw std::out_of_range("overlay asset not in SPECS: " + std::string(asset));
}

}  // namespace pavo::overlay_math
