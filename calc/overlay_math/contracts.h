// Contract months of the overlay futures: order codes, last trading and roll days, the
// month to hold on a day and the next listed month. Pure; any thread may call these.
//
// Every function taking an asset raises std::out_of_range for an id not in SPECS. Calendar
// walks are bounded: an open-day test that answers "closed" for more than
// OpenDays::MAX_WALK_DAYS days in a row raises InvestorRefusal("거래일을 찾지 못했습니다.").
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/kst_time.h"

namespace pavo::overlay_math {

// True on a trading day of the venue's exchange: the exchange calendar's is_open for
// domestic futures, the US market-day test for overseas ones.
using IsOpen = std::function<bool(Date)>;

// (year, month) of a contract.
using ContractMonth = std::pair<int, int>;

// "A05503" for k200 March 2025 (root, last year digit, two-digit month) on the Korea
// Exchange; "MESZ25" for spx December 2025 (root, month letter, two-digit year) at CME.
// A month outside 1..12 raises std::out_of_range.
std::string code(std::string_view asset, int y, int m);

// The module's own building blocks, public only so that tests can reach them.
namespace detail {

// The n-th weekday wd (Monday 0) of month m of year y; n past the month's end is not checked.
Date nth_weekday_of(int y, int m, int wd, int n);

// The nearest open day on or before d, then n open days further back.
Date open_days_back(Date d, const IsOpen& is_open, int n = 0);

}  // namespace detail

// The nominal last trading day moved back to an open day.
Date last_trade(std::string_view asset, int y, int m, const IsOpen& is_open);

// The day a position in (y, m) rolls: `roll` open days before its last trading day.
Date roll_day(std::string_view asset, int y, int m, const IsOpen& is_open);

// The listed month to hold on `today`: the first, from today's month on (30 months at
// most), whose roll day is after today. On the roll day itself the next one is returned.
// Raises InvestorRefusal("월물을 찾지 못했습니다") when none qualifies.
ContractMonth contract(std::string_view asset, Date today, const IsOpen& is_open);

// The next listed month strictly after (y, m); InvestorRefusal("월물을 찾지 못했습니다") when
// none within 13 months.
ContractMonth next_contract(std::string_view asset, int y, int m);

}  // namespace pavo::overlay_math
