// The futures overlay of the aggressive strengths (overlay.json). The engine and the screen
// need nothing of it yet beyond the sleeve interface and overlay_math's MIN_TOTAL; this holds
// the two venues that key every per-venue record of its state file.
#pragma once

#include <array>
#include <string_view>

namespace pavo::overlay {

// The domestic futures account (Korea Exchange) and the overseas one (CME micro futures).
inline constexpr std::string_view DOM = "dom";
inline constexpr std::string_view OVS = "ovs";
inline constexpr std::array<std::string_view, 2> VENUES{DOM, OVS};

}  // namespace pavo::overlay
