/*
 * Implements the overlay's message helpers: the venue word, money text with rounding and currency
 * placement, and a price's text that reads back as the same number.
 */
#include "sleeves/overlay/overlay.h"

#include <charconv>
#include <cmath>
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

std::string raw_text(double v) {
  char buf[64];
  const double a = std::fabs(v);
  // to_chars without a precision gives the shortest text that round-trips. Zero stays in fixed
  // form and prints as "0.0".
  const bool sci = a != 0 && (a < 1e-4 || a >= 1e16);
  const auto r =
      std::to_chars(buf, buf + sizeof buf, v, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string out(buf, r.ptr);
  if (!sci && out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace pavo::overlay
