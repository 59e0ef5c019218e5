// The futures booster's texts that several of its parts build. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "profile/field_table.h"

namespace pavo::futures {

// "달러" for "fx", "미국채" for "bond": the leg's name in the investor's texts.
std::string leg_name(const std::string& leg);
// A count with its sign: +2, -1, +0.
std::string signed_count(int64_t n);
// "A75603 +2계약, A75604 -1계약" in the map's order; "포지션 없음" when nothing is held.
std::string position_text(const KeyedList<int64_t>& own);

}  // namespace pavo::futures
