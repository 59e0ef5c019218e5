// The screen's summary of the sleeve: its options and state, the coming year-end window, the
// next monthly date and, while it is on, its holdings and profit.
#include "calc/harvest_math/tables.h"
#include "calc/harvest_math/year_end.h"
#include "common/numeric.h"
#include "sleeves/harvest/harvest.h"
#include "sleeves/harvest/harvest_sleeve.h"

namespace pavo::harvest {
namespace {

namespace hm = harvest_math;

Json by_asset(std::string_view hd, std::string_view idx, std::string_view cash) {
  return Json{{"hd", std::string(hd)}, {"idx", std::string(idx)}, {"cash", std::string(cash)}};
}

Json iso_or_null(const std::optional<Date>& d) { return d ? Json(d->iso()) : Json(nullptr); }

}  // namespace

Json Harvest::info() {
  const HarvestFile s = state();
  Json out = Json::object();
  out["enabled"] = s.enabled;
  out["closing"] = s.closing;
  out["mode"] = s.mode;
  out["m"] = s.m;
  out["guard"] = s.guard;
  out["guard_state"] = s.guard_state;
  out["pair"] = s.pair;
  out["strengths"] = Json(std::vector<double>(hm::STRENGTHS.begin(), hm::STRENGTHS.end()));
  out["min_amount"] = MIN_AMOUNT;
  out["asset"] = s.asset ? Json(*s.asset) : Json(nullptr);
  const auto label = s.asset ? hm::lookup(hm::LABEL, *s.asset) : std::nullopt;
  out["asset_label"] = label ? Json(std::string(*label)) : Json(nullptr);
  out["decision"] = s.decision;
  out["rot_until"] = iso_or_null(s.rot_until);
  out["pending"] = s.pending ? Json(*s.pending) : Json(nullptr);
  out["last_error"] = s.last_error;
  out["names"] = by_asset(hm::HD.name, hm::IDX.name, hm::CASH.name);
  out["codes"] = by_asset(hm::HD.code, hm::IDX.code, hm::CASH.code);

  // The season's window that runs now or comes next; a January day belongs to last year's.
  const Date today = host_.now().date();
  const int season = today.month() == 1 ? today.year() - 1 : today.year();
  hm::DecWindow w = hm::dec_window(host_.cal(), season);
  if (w.end <= today) w = hm::dec_window(host_.cal(), season + 1);
  out["rotation"] = Json{{"c", w.c.iso()}, {"x", w.x.iso()}, {"end", w.end.iso()}};
  out["next_monthly"] = host_.cal().next_rebalance_day(today).iso();
  if (!s.enabled) return out;

  // Valued when a broker answers; any failure shows no rows rather than no summary.
  Holdings pos;
  try {
    if (const std::shared_ptr<Broker> b = host_.connect()) {
      const Prices prices = b->prices(CODES);
      if (!prices.empty()) pos = own_positions(prices);
    }
  } catch (const std::exception&) {
    pos.clear();
  }
  double equity = double(s.cash);
  Json rows = Json::array();
  for (const auto& code : CODES) {
    const auto it = pos.find(code);
    if (it == pos.end()) continue;
    const double value = double(it->second.qty) * double(it->second.price);
    equity += value;
    rows.push_back(Json{{"code", code},
                        {"name", host_.names().name_or_code(code)},
                        {"qty", it->second.qty},
                        {"price", it->second.price},
                        {"value", trunc_int(value)}});
  }
  out["principal"] = s.principal;
  out["cash"] = s.cash;
  out["equity"] = trunc_int(equity);
  out["rows"] = rows;
  out["pnl"] = trunc_int(equity - double(s.principal));
  out["pnl_pct"] = s.principal == 0 ? 0.0 : round_to((equity / double(s.principal) - 1) * 100, 2);
  return out;
}

}  // namespace pavo::harvest
