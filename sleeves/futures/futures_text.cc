/*
 * Builds the futures booster's Korean display strings (leg name, signed count, held-position line)
 * from their arguments alone.
 */
#include "sleeves/futures/futures_text.h"

namespace pavo::futures {

std::string leg_name(const std::string& leg) { return leg == "fx" ? "달러" : "미국채"; }

std::string signed_count(int64_t n) { return (n < 0 ? "-" : "+") + std::to_string(n < 0 ? -n : n); }

std::string position_text(const KeyedList<int64_t>& own) {
  std::string out;
  // Codes with a zero count are listed too, as "+0계약"; only an empty list gives "포지션 없음".
  for (const auto& [code, q] : own.items) out += (out.empty() ? "" : ", ") + code + " " + signed_count(q) + "계약";
  return out.empty() ? "포지션 없음" : out;
}

}  // namespace pavo::futures
