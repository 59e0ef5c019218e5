// Rules read from the signal ETFs' daily closes: the monthly choice between the
// high-dividend and the KOSPI 200 ETF, and the falling-market guard. Pure; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/kst_time.h"

namespace pavo::harvest_math {

// One daily close; rows are passed in ascending date order.
struct PriceRow {
  Date date;
  double close = 0;
};

// The date n months before d, its day cut to the target month's length
// (2025-08-31 and 6 give 2025-02-28). Raises InvestorRefusal for n < 0 or a year out of range.
Date months_back(Date d, int n);

// The module's own building blocks, public only so that tests can reach them.
namespace detail {

// The close of the last row dated on or before d; none when there is no such row. The walk
// stops at the first row later than d.
std::optional<double> close_at_or_before(std::span<const PriceRow> rows, Date d);

}  // namespace detail

struct Decision {
  std::string asset;  // "hd" or "idx"
  double r_hd = 0;    // six-month return in percent, two decimals
  double r_idx = 0;
};

// The month's choice: "hd" when mode is "hold" or the high-dividend return is strictly the
// larger, else "idx" (a tie goes to idx). Both series are checked, hd first, whatever the
// mode. Raises InvestorRefusal "{label} 가격 자료가 6개월보다 짧습니다" for an empty series or
// one starting after the look-back date, "{label} 가격 자료가 비어 있습니다" when a needed
// close is missing or 0, and "{label} 가격 자료에 올바르지 않은 종가가 있습니다" when it is
// NaN or infinite.
Decision decide(std::span<const PriceRow> hd_rows, std::span<const PriceRow> idx_rows, Date asof,
                std::string_view mode = "mom");

struct GuardReading {
  bool ok = true;
  std::optional<double> last;  // last close on or before asof
  std::optional<double> ma;    // mean of the last GUARD_DAYS such closes
};

// Passes when the last close on or before asof is strictly above the mean of the last
// GUARD_DAYS closes; fewer closes always pass, without a mean. Raises InvestorRefusal when a
// close it uses is NaN or infinite.
GuardReading guard_ok(std::span<const PriceRow> rows, Date asof);

}  // namespace pavo::harvest_math
