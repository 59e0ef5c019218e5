// The dollar-futures leg of the futures booster: its signal from a daily series, the
// position direction, the contract count for an amount, and which KRX US-dollar futures
// month to trade. Pure functions of their arguments; safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/kst_time.h"

namespace pavo::futures_math {

inline constexpr int Z_WIN = 60;            // at most this many of the newest values count
inline constexpr int Z_MIN = 40;            // with fewer the signal has no value
inline constexpr double Z_K = 1.0;          // smallest |signal| that gives a direction
inline constexpr double FX_LEV = 1.0;       // leverage of the dollar leg
inline constexpr int64_t USD_MULT = 10000;  // US dollars per contract

// The newest of the last Z_WIN values divided by their sample standard deviation (the
// mean is not subtracted from the newest value). Empty with fewer than Z_MIN values or
// when all of them are equal. Raises InvestorRefusal when a value that counts is NaN or
// infinite.
std::optional<double> fx_z(std::span<const double> values);

// -1 (short) for a signal of at least Z_K, 1 (long) for one of at most -Z_K, else 0;
// empty gives 0. Raises InvestorRefusal for a NaN or infinite signal.
int fx_dir(std::optional<double> z);

// amount x m x FX_LEV / (USD_MULT x price) contracts, rounded half to even; 0 when the
// price is not above 0. Raises InvestorRefusal when an argument is NaN or infinite or the
// count does not fit.
int64_t fx_slot_qty(double amount, double m, double price);

// "A75", the last digit of the year, the month with two digits: (2026, 3) -> "A75603".
// Arguments are not checked.
std::string usd_code(int y, int mth);

// The first Monday on or after the 15th. Raises std::invalid_argument for a month outside
// 1-12.
Date third_monday(int y, int mth);

struct UsdContract {
  std::string code;
  int year;
  int month;
  bool operator==(const UsdContract&) const = default;
};

// The contract month's last trading day, as the exchange calendar decides it.
using LastTradeDay = std::function<Date(int y, int mth)>;

// The first of exit_day's month and the two after it whose last trading day is strictly
// after exit_day. Raises InvestorRefusal "월물을 찾지 못했습니다" when none is; whatever
// last_trade_day raises passes through unchanged.
UsdContract usd_contract_for(Date exit_day, const LastTradeDay& last_trade_day);

}  // namespace pavo::futures_math
