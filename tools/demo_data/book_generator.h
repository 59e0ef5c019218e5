// The trial account's synthetic price book. No real price history can ship with the program,
// so the book is generated: each asset follows its own seeded random walk with a plausible
// drift and volatility, the two-times ETFs follow their one-times ETF's daily moves at twice
// the rate, the inverse ETF at minus the rate, and the CD-rate ETF rises steadily.
//
// The same seed and range always give the same book, byte for byte.
#pragma once

#include <cstdint>

#include "common/json.h"
#include "common/kst_time.h"
#include "common/open_days.h"

namespace pavo::demo_data {

inline constexpr uint64_t kDefaultSeed = 20150102;
inline const Date kBookStart{2015, 1, 2};
inline const Date kBookEnd{2028, 12, 29};

// {code: [["YYYY-MM-DD", close], ...]} for every code the trial account can trade, on the
// calendar's open days from start to end (both included); closes are whole won.
Json generate_book(const OpenDays& cal, uint64_t seed = kDefaultSeed, Date start = kBookStart, Date end = kBookEnd);

}  // namespace pavo::demo_data
