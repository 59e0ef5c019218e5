// The latest quarter's operating profit against the same quarter a year before, read from a
// company's OpenDART main-account rows. Everything missing or unreadable gives none, never
// an error. Pure; any thread.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"

namespace pavo::surprise_math {

// Account names taken as operating profit; a name must match exactly.
inline constexpr std::array<std::string_view, 2> OPN{"영업이익", "영업이익(손실)"};

// The module's own building blocks, public only so that tests can reach them.
namespace detail {

// An OpenDART amount ("1,234", "-1,234") as a number; none for absent, null, "", "-" or
// anything that is not a plain decimal number (an amount in parentheses included).
// A value that is not text is read in its JSON text form.
std::optional<double> figure(const Json& x);

// The operating-profit row of one statement's rows: named as in OPN, of the income statement
// (sj_div absent, "" or "IS"), in won (currency absent, "" or "KRW"); consolidated rows
// ("CFS") first, then a row named exactly "영업이익" before "영업이익(손실)", otherwise in the
// given order. None when no row qualifies. Rows that are not JSON objects never qualify.
const Json* pick_row(std::span<const Json> rows);

}  // namespace detail

struct OpChange {
  double current = 0;   // the quarter's operating profit, won
  double previous = 0;  // the same quarter a year before
  double change = 0;    // current - previous
  std::optional<std::string> fs_div;  // the picked row's statement kind, none when it has none
};

// The quarter's change from the rows of the report with code rc. For the annual report
// "11011" the figures become the fourth quarter's by subtracting the nine-month amounts of
// q3_rows (the same year's third-quarter report), matched on the same fs_div; an empty
// q3_rows then gives none. None whenever a row or figure is missing, and when the figures
// overflow.
std::optional<OpChange> op_change(std::span<const Json> rows, std::string_view rc,
                                  std::span<const Json> q3_rows = {});

}  // namespace pavo::surprise_math
