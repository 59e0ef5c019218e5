/*
 * Picks the operating-profit row from OpenDART account rows and reads its current and year-earlier
 * amounts. For the annual report the nine-month amounts of the third-quarter rows with the same
 * fs_div are subtracted to leave the fourth quarter. Each lookup returns a null Json for a missing
 * field, so missing data ends in none, not an error.
 */
#include "calc/surprise_math/op_change.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/numeric.h"
#include "common/text.h"

namespace pavo::surprise_math {
namespace {

// The row's field, or null when the row lacks it (or is not an object).
const Json& field(const Json& row, const char* key) {
  // A static null, so the reference handed back stays valid after the call.
  static const Json null_value;
  if (!row.is_object()) return null_value;
  const auto it = row.find(key);
  return it == row.end() ? null_value : *it;
}

bool is_text(const Json& v, std::string_view s) { return v.is_string() && v.get_ref<const std::string&>() == s; }

// Absent, null and "" all count as "no value" in OpenDART's rows.
bool is_blank(const Json& v) { return v.is_null() || is_text(v, ""); }

bool is_operating_profit(const Json& row) {
  const Json& nm = field(row, "account_nm");
  if (!std::any_of(OPN.begin(), OPN.end(), [&](std::string_view n) { return is_text(nm, n); })) return false;
  const Json& sj = field(row, "sj_div");
  // A row naming another statement is refused; a blank sj_div is accepted.
  if (!is_blank(sj) && !is_text(sj, "IS")) return false;
  const Json& cur = field(row, "currency");
  return is_blank(cur) || is_text(cur, "KRW");
}

}  // namespace

namespace detail {

std::optional<double> figure(const Json& x) {
  std::string text;
  if (x.is_string()) text = x.get<std::string>();
  else if (!x.is_null()) text = x.dump();
  // Thousands commas go first: "-1,234" is read as "-1234".
  std::erase(text, ',');
  const std::string_view t = strip(text);
  // OpenDART writes "-" for an amount it does not report.
  if (t.empty() || t == "-") return std::nullopt;
  return parse_decimal(t);
}

const Json* pick_row(std::span<const Json> rows) {
  std::vector<const Json*> cand;
  for (const Json& r : rows)
    if (is_operating_profit(r)) cand.push_back(&r);
  // false sorts before true, so a CFS row comes first, then the first name of OPN; stable_sort
  // keeps the given order among ties.
  std::stable_sort(cand.begin(), cand.end(), [](const Json* a, const Json* b) {
    const auto key = [](const Json* r) {
      return std::pair{!is_text(field(*r, "fs_div"), "CFS"), !is_text(field(*r, "account_nm"), OPN.front())};
    };
    return key(a) < key(b);
  });
  return cand.empty() ? nullptr : cand.front();
}

}  // namespace detail

using detail::figure;
using detail::pick_row;

std::optional<OpChange> op_change(std::span<const Json> rows, std::string_view rc, std::span<const Json> q3_rows) {
  const Json* r = pick_row(rows);
  if (!r) return std::nullopt;
  auto current = figure(field(*r, "thstrm_amount"));
  auto previous = figure(field(*r, "frmtrm_amount"));
  const Json& fs = field(*r, "fs_div");
  // Annual amounts cover the whole year; subtracting nine months leaves Q4. Annual 1000 against
  // nine months 700 gives 300 for the quarter.
  if (rc == "11011") {
    // Only like against like: consolidated nine months against consolidated years.
    std::vector<Json> same;
    // Json equality, so two rows with no fs_div (both null) also match.
    for (const Json& q : q3_rows)
      if (field(q, "fs_div") == fs) same.push_back(q);
    const Json* q3 = pick_row(same);
    const auto c9 = q3 ? figure(field(*q3, "thstrm_add_amount")) : std::nullopt;
    const auto p9 = q3 ? figure(field(*q3, "frmtrm_add_amount")) : std::nullopt;
    // The Q4 figure needs all four amounts; any missing one gives none.
    if (!current || !previous || !c9 || !p9) return std::nullopt;
    *current -= *c9;
    *previous -= *p9;
  }
  if (!current || !previous) return std::nullopt;
  // change is computed before the finiteness check, so an overflowing difference is caught as
  // well.
  OpChange out{*current, *previous, *current - *previous, std::nullopt};
  // Absurd amounts can overflow; such a figure must not rank as a huge surprise.
  if (!std::isfinite(out.current) || !std::isfinite(out.previous) || !std::isfinite(out.change))
    return std::nullopt;
  // A non-text fs_div is kept in its JSON text form.
  if (fs.is_string()) out.fs_div = fs.get<std::string>();
  else if (!fs.is_null()) out.fs_div = fs.dump();
  return out;
}

}  // namespace pavo::surprise_math
