// The year-end dividend season: the few open days around the turn of the year in which the
// sleeve holds the KOSPI 200 ETF instead of the high-dividend one. Pure; any thread; the
// calendar is only read.
#pragma once

#include <optional>

#include "common/open_days.h"

namespace pavo::harvest_math {

struct DecWindow {
  Date c;    // the open day before x
  Date x;    // the open day before December's last open day
  Date end;  // the ROT_DAYS-th open day after x
};

// The season window of the given year's December. Raises InvestorRefusal for a year outside
// 1..9998 and when the calendar finds no open day within its walk limit.
DecWindow dec_window(const OpenDays& cal, int year);

struct Rotation {
  Date c;
  Date end;  // excluded
};

// (c, end) of the season containing d (c <= d < end), or none. A January day belongs to the
// previous year's season; days from February to November never rotate.
std::optional<Rotation> rotation_for(const OpenDays& cal, Date d);

}  // namespace pavo::harvest_math
