// The treasury leg of the futures booster: the windows around US month ends and FOMC
// decision days in which it holds CME micro 5-year yield futures, the window in force at
// a Korean time, the contract count and the contract code. Pure functions; the FOMC
// table is read only; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/futures_math/us_calendar.h"
#include "common/kst_time.h"

namespace pavo::futures_math {

inline constexpr double BOND_LEV = 2.0;                         // leverage of the treasury leg
inline constexpr double BOND_DUR = 4.3;                         // duration in years the position stands for
inline constexpr double Y5_DV01 = 10.0;                         // US dollars per basis point per contract
inline constexpr int EOM_DAYS = 5;                              // last trading days of a month that are flagged
inline constexpr int FOMC_PRE = 1;                              // trading days flagged before a decision day
inline constexpr int FOMC_POST = 1;                             // trading days flagged after a decision day
inline constexpr std::string_view MONTH_CODE = "FGHJKMNQUVXZ";  // January .. December

// FOMC decision days known to this version, ascending; complete up to FOMC_KNOWN_UNTIL.
// Past the table only month-end windows arise.
extern const std::vector<Date> FOMC;
extern const Date FOMC_KNOWN_UNTIL;

// Held from EXEC_ET Eastern on the entry day up to, not including, EXEC_ET on the exit
// day; both are US trading days.
struct BondWindow {
  Date entry;
  Date exit;
  bool operator==(const BondWindow&) const = default;
};

// The windows that reach into start..end (exit on or after start, entry on or before
// end), ascending and never overlapping. FOMC days that are not listed trading days are
// skipped.
std::vector<BondWindow> bond_windows(Date start, Date end, const std::vector<Date>& fomc = FOMC);

// The first window whose Korean span holds now_kst, or empty.
std::optional<BondWindow> bond_target(DateTime now_kst, const std::vector<BondWindow>& windows);

// Contracts that carry the basis-point risk of amount x m x BOND_LEV won at duration
// BOND_DUR, with the dollar at usdkrw won; rounded half to even, 0 for a dollar rate not
// above 0. Raises InvestorRefusal when an argument is NaN or infinite or the count does not
// fit.
int64_t bond_qty(double amount, double m, double usdkrw);

// The contract of the month after exit_us's month: "5YY", its month letter, its year
// modulo 100 with two digits (exit 2026-12-31 -> "5YYF27").
std::string y5_code(Date exit_us);

}  // namespace pavo::futures_math
