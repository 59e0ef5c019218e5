// Which booster event applies to the close of a day: "holiday" before a long market
// break, "yearend" around the turn of the year, "both" when they meet, or none.
//
// Pure; any thread may call it with the profile's calendar, which it only reads.
#pragma once

#include <optional>
#include <string>

#include "common/kst_time.h"
#include "common/open_days.h"

namespace pavo::strategy {

// d is any calendar date, open or not.
//  - "holiday": the next open day after d is a holiday eve (two or more closed weekdays
//    follow it);
//  - "yearend" (d in December or January only): from the third-last open day of December
//    up to, not including, the fifth open day of the following January.
// Asks the calendar, in this order: next_open, is_holiday_eve, then for December and
// January last_open_of_month, prev_open twice, nth_open_of_month. Adds no failure of its
// own; the calendar's (InvestorRefusal when it finds no open day) passes through.
std::optional<std::string> event_for_close(const OpenDays& cal, Date d);

}  // namespace pavo::strategy
