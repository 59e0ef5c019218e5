// Sizing: the month's weights, the core's value and the futures money turned into target
// contracts for the five futures, then the daily check that trades toward them.
#include <cstdio>

#include "calc/overlay_math/futures_table.h"
#include "calc/overlay_math/prices.h"
#include "calc/overlay_math/sizing.h"
#include "common/numeric.h"
#include "common/text.h"
#include "sleeves/overlay/overlay.h"
#include "sleeves/overlay/overlay_sleeve.h"

namespace pavo::overlay {

// When other order work holds the slot, only need_resize is flagged. Otherwise sizing runs now and
// may open new positions.
void Overlay::resize(const Json& weights, double capital) {
  refuse_when_damaged();
  const std::optional<Work> work = try_work();
  if (!work) {
    // The order work in hand finishes first; the next once-a-day check sizes.
    change([](OverlayFile& s) { s.need_resize = true; });
    return;
  }
  size_now(weights, capital, host_.now(), true);
}

std::optional<Json> Overlay::size(const Json& weights, double S, const DateTime& n, bool allow_new) {
  refuse_when_damaged();
  const std::optional<Work> work = try_work();
  // Returns nothing when order work is already running. Nothing is sized or recorded then.
  if (!work) return std::nullopt;
  return size_now(weights, S, n, allow_new);
}

std::optional<Json> Overlay::size_now(const Json& weights, double S, const DateTime& n, bool allow_new) {
  using overlay_math::SPECS;
  const OverlayFile st = info();
  // A disabled or closing overlay keeps its target untouched and sizes nothing.
  if (!st.enabled || st.closing) return std::nullopt;
  const Date today = n.date();
  // The figures are read once here and handed to check_now at the end, so sizing and the check
  // trade on the same quotes.
  Figures fig{quotes(today), accounts()};
  const double usdkrw = fig.quotes.usdkrw;
  const FutMoney fm = fut_money(fig.accounts, usdkrw);

  overlay_math::NumberMap units, w;
  for (const auto& sp : SPECS)
    units.emplace_back(std::string(sp.asset), overlay_math::unit(sp.asset, fig.quotes.at(sp.asset).price, usdkrw));
  // Weights that are not numbers are dropped, and anything but an object gives no weights at all.
  if (weights.is_object())
    for (const auto& [asset, v] : weights.items())
      if (v.is_number()) w.emplace_back(asset, v.get<double>());
  const overlay_math::Plan p = overlay_math::plan(w, st.L, S, fm.F, units);

  Json target = Json::object();
  Json rows = Json::array();
  std::string items, too_small;
  for (const auto& [asset, row] : p.rows) {
    const overlay_math::Spec& sp = overlay_math::spec_for(asset);
    const Quote& q = fig.quotes.at(asset);
    target[asset] = row.qty;
    // too_small tests the rounded weight, so a weight under 0.00005 is not reported as too small.
    const double w4 = round_to(row.w, 4);
    rows.push_back(Json{{"asset", asset},
                        {"name", sp.name},
                        {"venue", sp.venue},
                        {"code", q.code},
                        {"price", q.price},
                        {"unit", trunc_int(row.unit)},
                        {"want", trunc_int(row.want)},
                        {"qty", row.qty},
                        {"held", trunc_int(row.held)},
                        {"w", w4},
                        {"mult", round_to(row.mult, 2)}});
    if (row.qty != 0)
      items += (items.empty() ? "" : " · ") + std::string(sp.name) + " " + std::to_string(row.qty) + "계약";
    if (w4 > 0 && row.qty == 0) too_small += (too_small.empty() ? "" : ", ") + std::string(sp.name);
  }
  const Json record{{"at", n.iso()},
                    {"L", st.L},
                    {"T", trunc_int(p.T)},
                    {"S", trunc_int(S)},
                    {"F", trunc_int(fm.F)},
                    {"F_dom", trunc_int(fm.dom)},
                    {"F_ovs", round_to(fm.ovs, 2)},
                    {"usdkrw", usdkrw},
                    {"mult", round_to(p.mult, 2)},
                    {"rows", rows}};
  // The target is stored and need_resize cleared before any order goes out. A run cut short later
  // still finds the new target.
  change([&](OverlayFile& s) {
    s.target = target;
    s.plan = record;
    s.need_resize = false;
    s.sized_at = today;
  });

  char mult[32];
  std::snprintf(mult, sizeof mult, "%.2f", round_to(p.mult, 2));
  std::string body = (items.empty() ? "선물 없음" : items) + " · 총 운용금 " + won(round_half_even(p.T)) +
                     "원 · 실제 배수 " + mult + "배(목표 " + format_double(st.L) + "배)";
  if (!too_small.empty()) body += " · " + too_small + "은(는) 금액이 1계약보다 작아 선물 없이 갑니다";
  log("공격형 선물 크기를 정했습니다", body);
  // Sizing goes straight into the daily check, which trades toward the new target where the
  // markets are open.
  check_now(n, allow_new, fig);
  return record;
}

}  // namespace pavo::overlay
