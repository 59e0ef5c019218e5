#pragma once

namespace pavo {

// The program version: dotted whole numbers, compared part by part. It stamps halt records,
// the start log line and the screen's start data.
inline constexpr const char* VERSION = "1.1.25";

}  // namespace pavo
