/*
 * Turns weights, capital and contract values into contract counts and checks the multiple and each
 * venue's margin. plan's fut and stock are the figures cap takes back. NumberMap lookups go by key
 * through a linear scan.
 */
#include "calc/overlay_math/sizing.h"

#include <cmath>

#include "calc/overlay_math/futures_table.h"
#include "common/numeric.h"

namespace pavo::overlay_math {
namespace {

constexpr const char* BAD_FIGURE = "선물 계약 수를 계산할 수 없는 값입니다.";

// Linear scan; the first entry with the key wins.
const double* find(const NumberMap& map, std::string_view key) {
  for (const auto& [k, v] : map)
    if (k == key) return &v;
  return nullptr;
}

double get_or_zero(const NumberMap& map, std::string_view key) {
  const double* v = find(map, key);
  return v ? *v : 0.0;
}

Json to_object(const NumberMap& map) {
  Json j = Json::object();
  for (const auto& [k, v] : map) j[k] = v;
  return j;
}

}  // namespace

int64_t qty(double notional, double one) {
  require_finite(notional, BAD_FIGURE);
  require_finite(one, BAD_FIGURE);
  // A missing unit (0) or a non-positive want yields 0 contracts instead of a division.
  if (one <= 0 || notional <= 0) return 0;
  return round_half_up(require_finite(notional / one, BAD_FIGURE));
}

Plan plan(const NumberMap& weights, double L, double S, double F, const NumberMap& units) {
  Plan p{};
  p.T = S + F;
  p.fut = 0.0;
  for (std::string_view a : ORDER) {
    PlanRow r{};
    r.w = get_or_zero(weights, a);
    // S = 100, F = 50, L = 2: T = 150, L x T - S = 200; w = 0.4 wants 80, and a unit of 30 gives
    // qty 3 (2.67 half up) and held 90.
    const double x = r.w * ((L * p.T) - S);
    r.want = x > 0 ? x : 0.0;
    r.unit = get_or_zero(units, a);
    r.qty = qty(r.want, r.unit);
    r.held = double(r.qty) * r.unit;
    // With the numbers above: (0.4 x 100 + 90) / 150 = 0.867.
    r.mult = p.T > 0 ? (r.w * S + r.held) / p.T : 0.0;
    p.rows.emplace_back(std::string(a), r);
  }
  for (const auto& [a, r] : p.rows) p.fut += r.held;
  double wsum = 0.0;
  // Every weight counts here, those of assets outside ORDER too, while the rows cover only ORDER.
  for (const auto& [a, w] : weights) wsum += w;
  p.stock = S * wsum;
  p.mult = p.T > 0 ? (p.stock + p.fut) / p.T : 0.0;
  return p;
}

Cap cap(double L, double T, double stock, double fut, const NumberMap& /*venue_fut*/, const NumberMap& equity,
        const NumberMap& margin, const std::optional<NumberMap>& est) {
  Cap c{};
  c.mult = T > 0 ? (stock + fut) / T : 0.0;
  c.lev = 1.0;
  // L = 2, T = 150, stock = 100, fut = 300: mult 2.67 exceeds 2.4, so lev = (300 - 100) / 300 =
  // 0.67.
  if (fut > 0 && c.mult > L * LEV_BAND) {
    // The share of the futures that brings the multiple back to exactly L.
    double x = ((L * T) - stock) / fut;
    if (x > 1.0) x = 1.0;
    if (x < 0.0) x = 0.0;
    c.lev = x;
  }
  for (const auto& [v, eq] : equity) {
    const double* e = est ? find(*est, v) : nullptr;
    // An estimate present for the venue wins even when it is 0; otherwise the stated margin, 0
    // when missing.
    const double m = e ? *e : get_or_zero(margin, v);
    // Margin is scaled by lev, since the futures are to be cut to that share.
    const double req = m * c.lev;
    // A venue needing no margin, or holding at least 1.5 times it, gets ratio 1 and no need entry.
    if (req > 0 && eq < req * MARGIN_K) {
      const double ratio = eq / (req * MARGIN_K);
      c.margin.emplace_back(v, ratio > 0 ? ratio : 0.0);
      c.need.emplace_back(v, req * MARGIN_K - eq);
    } else {
      c.margin.emplace_back(v, 1.0);
    }
  }
  return c;
}

int64_t shrink(int64_t q, double f) {
  if (std::isnan(f)) throw InvestorRefusal(BAD_FIGURE);
  if (f > 1.0) f = 1.0;
  if (f < 0.0) f = 0.0;
  // q = 3, f = 1/3: 3 x f may land just under 1; adding 1e-9 keeps it 1.
  return floor_int(double(q) * f + 0.000000001);
}

void to_json(Json& j, const PlanRow& r) {
  j = Json{{"w", r.w}, {"want", r.want}, {"unit", r.unit}, {"qty", r.qty}, {"held", r.held}, {"mult", r.mult}};
}

void to_json(Json& j, const Plan& p) {
  Json rows = Json::object();
  for (const auto& [a, r] : p.rows) rows[a] = r;
  j = Json{{"T", p.T}, {"rows", rows}, {"fut", p.fut}, {"stock", p.stock}, {"mult", p.mult}};
}

void to_json(Json& j, const Cap& c) {
  j = Json{{"mult", c.mult}, {"lev", c.lev}, {"margin", to_object(c.margin)}, {"need", to_object(c.need)}};
}

}  // namespace pavo::overlay_math
