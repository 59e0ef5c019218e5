// What the screen reads of the overlay: its summary and the preview of a level.
#include "calc/overlay_math/futures_table.h"
#include "calc/overlay_math/prices.h"
#include "calc/overlay_math/sizing.h"
#include "common/numeric.h"
#include "sleeves/overlay/overlay.h"
#include "sleeves/overlay/overlay_sleeve.h"

namespace pavo::overlay {

// Reads one copy of the file's data so that every field comes from the same state. Each venue
// shows only its account, masked as overlay.json stores it, and its amount, so the base equities
// never reach the screen. `ready` repeats ready()'s test on that copy, and `own` is passed on
// untyped.
Json Overlay::summary() const {
  const Json d = file_.data();
  const OverlayFile s = read_fields<OverlayFile>(d);
  Json specs = Json::object();
  // One entry per contract in SPECS, keyed by asset, so the screen gets the contract terms without
  // a request.
  for (const auto& sp : overlay_math::SPECS)
    specs[std::string(sp.asset)] =
        Json{{"name", sp.name}, {"venue", sp.venue}, {"root", sp.root}, {"mult", sp.mult}, {"tick", sp.tick}};
  return Json{{"enabled", s.enabled},
              {"closing", s.closing},
              {"ready", s.enabled && !s.closing && !s.dom.account.empty() && !s.ovs.account.empty()},
              {"L", s.L},
              {"dom", Json{{"account", s.dom.account}, {"amount", s.dom.amount}}},
              {"ovs", Json{{"account", s.ovs.account}, {"amount", s.ovs.amount}}},
              {"own", d["own"]},
              {"target", s.target},
              {"plan", s.plan},
              {"check", s.check},
              {"sized_at", s.sized_at ? Json(s.sized_at->iso()) : Json()},
              {"need_resize", s.need_resize},
              {"last_error", s.last_error},
              {"ovs_pending", s.ovs_pending},
              {"min_total", overlay_math::MIN_TOTAL},
              {"lev_band", overlay_math::LEV_BAND},
              {"margin_k", overlay_math::MARGIN_K},
              {"specs", specs}};
}

// Builds the plan sizing would make from the given quotes and sends nothing. Each asset's unit
// comes from its price and usdkrw. A weights value that is not an object, or a weight that is not
// a number, is dropped rather than refused.
Json Overlay::estimate(const Json& weights, double L, double S, double F, const Quotes& q) {
  const double usdkrw = q.usdkrw;
  overlay_math::NumberMap units, w;
  for (const auto& sp : overlay_math::SPECS)
    units.emplace_back(std::string(sp.asset), overlay_math::unit(sp.asset, q.at(sp.asset).price, usdkrw));
  if (weights.is_object())
    for (const auto& [asset, v] : weights.items())
      if (v.is_number()) w.emplace_back(asset, v.get<double>());
  const overlay_math::Plan p = overlay_math::plan(w, L, S, F, units);
  double dom = 0, ovs = 0;
  Json rows = Json::array();
  // Margin adds each row's held contracts times the contract's margin. Overseas rows are divided
  // by usdkrw into dollars: 2 contracts of margin 2,600,000 at 1,300 give 4,000 dollars.
  for (const auto& [asset, row] : p.rows) {
    const overlay_math::Spec& sp = overlay_math::spec_for(asset);
    if (sp.venue == DOM)
      dom += row.held * sp.margin;
    else
      ovs += row.held * sp.margin / usdkrw;
    rows.push_back(Json{{"asset", asset},
                        {"name", sp.name},
                        {"venue", sp.venue},
                        {"code", q.at(asset).code},
                        {"qty", row.qty},
                        {"unit", trunc_int(row.unit)},
                        {"want", trunc_int(row.want)},
                        {"w", round_to(row.w, 4)},
                        {"mult", round_to(row.mult, 2)}});
  }
  // Both margins are scaled by MARGIN_K; won are truncated and dollars rounded half to even.
  return Json{{"T", trunc_int(p.T)},
              {"mult", round_to(p.mult, 2)},
              {"rows", rows},
              {"margin_est", Json{{"dom", trunc_int(dom * overlay_math::MARGIN_K)},
                                  {"ovs", round_half_even(ovs * overlay_math::MARGIN_K)}}}};
}

}  // namespace pavo::overlay
