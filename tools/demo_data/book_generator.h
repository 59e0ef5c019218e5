// The trial account's synthetic price book. No real price history can ship with the program,
// so the book is generated: eight indexes (Korean and US shares, Korean bonds, gold, the
// dollar, KOSDAQ, high-dividend shares) follow seeded random walks with a plausible drift, a
// volatility that clusters in calm and stormy spells, and the usual correlations between
// them; each ETF follows its index's daily moves once, twice (two-times ETFs) or at minus
// once (the inverse ETF), and the CD-rate ETF rises steadily.
//
// The same seed and range always give the same book, byte for byte, with the same maths
// library (the walks go through log, cos and sqrt; closes are rounded to whole won).
#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/kst_time.h"
#include "common/open_days.h"

namespace pavo::demo_data {

inline constexpr uint64_t DEFAULT_SEED = 20150102;
inline const Date BOOK_START{2015, 1, 2};
inline const Date BOOK_END{2028, 12, 29};

// {code: [["YYYY-MM-DD", close], ...]} for every code the trial account can trade, on the
// calendar's open days from start to end (both included); closes are whole won.
Json generate_book(const OpenDays& cal, uint64_t seed = DEFAULT_SEED, Date start = BOOK_START, Date end = BOOK_END);

// demo_book.json's bytes: the book on one line (no blanks) and a line end.
std::string book_text(const Json& book);

}  // namespace pavo::demo_data
