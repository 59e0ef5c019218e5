#include "sleeves/overlay/overlay.h"

#include <stdexcept>

#include "common/numeric.h"
#include "common/text.h"

namespace pavo::overlay {

std::string_view venue_name(std::string_view venue) {
  if (venue == DOM) return "국내";
  if (venue == OVS) return "해외";
  throw std::out_of_range("unknown venue: " + std::string(venue));
}

std::string money(double v, std::string_view venue) {
  const std::string n = won(round_half_even(v));
  return venue == OVS ? "$" + n : n + "원";
}

}  // namespace pavo::overlay
