/*
 * Looks an overlay asset up in SPECS by a linear scan; an unknown id raises std::out_of_range.
 */
#include "calc/overlay_math/futures_table.h"

#include <stdexcept>
#include <string>

namespace pavo::overlay_math {

const Spec& spec_for(std::string_view asset) {
  for (const Spec& s : SPECS)
    if (s.asset == asset) return s;
  throw std::out_of_range("overlay asset not in SPECS: " + std::string(asset));
}

}  // namespace pavo::overlay_math
