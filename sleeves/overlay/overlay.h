// The futures overlay of the aggressive strengths (overlay.json): the two venues that key every
// per-venue record of its state file, the module's timing constants and its money format.
// Pure; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/kst_time.h"

namespace pavo::overlay {

// The domestic futures account (Korea Exchange) and the overseas one (CME micro futures).
inline constexpr std::string_view DOM = "dom";
inline constexpr std::string_view OVS = "ovs";
inline constexpr std::array<std::string_view, 2> VENUES{DOM, OVS};

// End of the domestic futures window and of the once-a-day check window (from 09:00).
inline constexpr HourMinute DAY_END{15, 12};
// Seconds an overseas limit order rests before it is cancelled.
inline constexpr int OVS_WAIT_S = 15;
// Minutes between two tries of unfilled overseas orders.
inline constexpr int OVS_RETRY_MIN = 10;

// The venue's word in messages: "국내" or "해외". Throws std::out_of_range for another venue.
std::string_view venue_name(std::string_view venue);

// v with commas between thousands and no decimals (nearest whole, ties to even): "$1,234" for
// "ovs", "1,234원" for any other venue.
std::string money(double v, std::string_view venue);

// A received price as the investor reads it in a message: the shortest text that reads back as
// the same number, whole numbers with ".0", exponent form below 0.0001 and from 1e16 up.
std::string raw_text(double v);

}  // namespace pavo::overlay
