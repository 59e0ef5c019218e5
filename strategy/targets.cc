#include "strategy/targets.h"

#include <algorithm>

#include "common/numeric.h"
#include "common/stats.h"
#include "strategy/names.h"
#include "strategy/tables.h"

namespace pavo::strategy {
namespace {

void check_weights(const Weights& weights) {
  for (const auto& [id, w] : weights) require_finite(w, "자산 비중이 올바르지 않습니다.");
}

double weight_total(const Weights& weights) {
  CompensatedSum s;
  for (const auto& [id, w] : weights) s.add(w);
  return s.value();
}

class PlanBuilder {
 public:
  void add(std::string_view code, double value, const char* role, std::optional<std::string_view> asset = {}) {
    if (!(value > 0.0)) return;
    plan_.out.add(code, value);
    plan_.parts.push_back({std::string(code), names().name_or_code(code), value, role,
                           asset ? std::optional<std::string>(*asset) : std::nullopt});
  }
  TargetPlan take() { return std::move(plan_); }

 private:
  TargetPlan plan_;
};

}  // namespace

double reserve_ratio(double m, bool booster, const Weights& weights) {
  require_finite(m, "투자 강도가 올바르지 않습니다.");
  check_weights(weights);
  if (!booster || m > 1.0) return 0.0;
  double tot = 1.0, share = TYPICAL_2X_SHARE;
  if (!weights.empty()) {
    tot = weight_total(weights);
    CompensatedSum s;
    for (const auto& a : ASSETS)
      if (a.x2) s.add(weights.get(a.id));
    share = s.value();
  }
  const double free = (1 - m * tot) + (m * share) / 2;
  const double clamped = std::min(std::max(free, 0.0), MAX_RESERVE);
  return round_to(clamped, 4);
}

TargetPlan targets(const Weights& weights, double m, bool booster, double capital,
                   std::optional<std::string_view> event) {
  require_finite(m, "투자 강도가 올바르지 않습니다.");
  require_finite(capital, "투자 금액이 올바르지 않습니다.");
  m = std::max(STRENGTHS.front(), std::min(STRENGTHS.back(), m));
  const double r = reserve_ratio(m, booster, weights);
  const double tot = weight_total(weights);
  PlanBuilder plan;

  if (m > 1.0) {
    for (const auto& a : ASSETS) {
      const double w = weights.get(a.id);
      if (a.x2) {
        plan.add(a.x1.code, ((2.0 - m) * w) * capital, "base", a.id);
        plan.add(a.x2->code, ((m - 1.0) * w) * capital, "base2x", a.id);
      } else {
        plan.add(a.x1.code, w * capital, "base", a.id);
      }
    }
    plan.add(CASH.code, (1 - tot) * capital, "safe_cash");
  } else {
    const double idle = 1 - m * tot;
    CompensatedSum x2_sum;
    for (const auto& a : ASSETS)
      if (a.x2) x2_sum.add(m * weights.get(a.id));
    const double x2_exp = x2_sum.value();
    // Only as much exposure moves into two-times ETFs as the reserve needs beyond the idle money.
    const double f = x2_exp > 0.0 ? std::min(1.0, (2 * std::max(0.0, r - idle)) / x2_exp) : 0.0;
    double used = 0.0;
    for (const auto& a : ASSETS) {
      const double x = (m * weights.get(a.id)) * capital;
      if (a.x2) {
        plan.add(a.x1.code, (1 - f) * x, "base", a.id);
        plan.add(a.x2->code, (f * x) / 2, "base2x", a.id);
        used += (1 - f) * x + (f * x) / 2;
      } else {
        plan.add(a.x1.code, x, "base", a.id);
        used += x;
      }
    }
    plan.add(CASH.code, (capital - used) - r * capital, "safe_cash");
  }

  if (r > 0.0) {
    const double res = capital * r;
    const std::string_view ev = event.value_or("");
    if (ev == "both") {
      plan.add(EVENT_ETF[0].etf.code, res / 2, "event");
      plan.add(EVENT_ETF[1].etf.code, res / 2, "event");
    } else if (const EtfPair* etf = event_etf(ev)) {
      plan.add(etf->code, res, "event");
    } else {
      plan.add(CASH.code, res, "reserve");
    }
  }
  return plan.take();
}

Json to_json(const TargetPart& part) {
  return Json{{"code", part.code},
              {"name", part.name},
              {"value", part.value},
              {"role", part.role},
              {"asset", part.asset ? Json(*part.asset) : Json(nullptr)}};
}

}  // namespace pavo::strategy
