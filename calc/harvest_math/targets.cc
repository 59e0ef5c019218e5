#include "calc/harvest_math/targets.h"

#include <algorithm>
#include <optional>

#include "calc/harvest_math/tables.h"
#include "common/numeric.h"

namespace pavo::harvest_math {

TargetValues targets(std::string_view asset, double m, double capital) {
  const auto at = [](std::string_view key) -> std::optional<size_t> {
    for (size_t i = 0; i < CODE.size(); ++i)
      if (CODE[i].asset == key) return i;
    return std::nullopt;
  };
  const auto slot = at(asset);
  if (!slot) throw InvestorRefusal("알 수 없는 자산입니다: " + std::string(asset));
  // A NaN strength would slip through the clamp and reach the share counts.
  require_finite(m, "투자 강도가 올바르지 않습니다.");
  require_finite(capital, "투자 금액이 올바르지 않습니다.");
  m = std::min(m, STRENGTHS.back());
  m = std::max(m, STRENGTHS.front());

  // Same positions as CODE, then the old index ETF, which is always sold down to 0.
  TargetValues out;
  for (const auto& e : CODE) out.emplace_back(std::string(e.text), 0.0);
  out.emplace_back(std::string(IDX_OLD.code), 0.0);
  const size_t cash = *at("cash");
  if (*slot == cash) {
    out[cash].second = capital;
  } else {
    out[*slot].second = m * capital;
    out[cash].second = (1 - m) * capital;
  }
  return out;
}

}  // namespace pavo::harvest_math
