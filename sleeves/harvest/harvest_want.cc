// What the sleeve owns and what it wants to hold: its share of the account, the month's
// decision, the downside guard and the year-end rotation.
#include <cmath>

#include "calc/harvest_math/signals.h"
#include "calc/harvest_math/tables.h"
#include "calc/harvest_math/year_end.h"
#include "common/numeric.h"
#include "sleeves/harvest/harvest_sleeve.h"

namespace pavo::harvest {
namespace {

namespace hm = harvest_math;

// Maps an asset name such as "hd" or "idx" to the code whose closing prices feed that asset's
// signal, through the SIG table.
std::string sig_code(const std::string& asset) { return std::string(hm::lookup(hm::SIG, asset).value()); }

}  // namespace

// The sleeve's count of a code is capped by whatever the account holds beyond the core's ledger.
// For example, an account holding 100 with the core owning 70 leaves room for 30, so a sleeve
// count of 40 becomes 30. When the core owns more than is held, room is floored at 0 and the code
// is skipped.
Holdings Harvest::own_positions(const Prices& prices) {
  const std::shared_ptr<Broker> b = host_.connect();
  if (!b) throw std::runtime_error("증권사에 연결하지 못했습니다.");
  const Positions held = b->positions();
  const SleeveCoreState core = host_.core_state();
  const HarvestFile s = state();
  // The account's shares of a code belong first to the core's ledger, only the rest to the sleeve.
  Holdings out;
  for (const auto& [code, q] : s.own.items) {
    const auto it = held.find(code);
    const int64_t room = (it == held.end() ? 0 : it->second.qty) - core.own.value(code);
    const int64_t owned = std::min(q, std::max<int64_t>(room, 0));
    if (owned <= 0) continue;
    // The given price wins unless it is missing or zero. Otherwise the broker's position price,
    // truncated, is used, and 0 if the account holds none.
    int64_t price = 0;
    if (auto p = prices.find(code); p != prices.end() && p->second != 0)
      price = p->second;
    else if (it != held.end())
      price = trunc_int(it->second.price);
    out[code] = Holding{owned, price};
  }
  return out;
}

// An empty price map makes equity fetch prices for CODES itself. own_positions still connects to
// the broker either way.
double Harvest::equity(const Prices& prices) {
  Prices px = prices;
  if (px.empty()) {
    const std::shared_ptr<Broker> b = host_.connect();
    if (!b) throw std::runtime_error("증권사에 연결하지 못했습니다.");
    px = b->prices(CODES);
  }
  double v = double(state().cash);
  for (const auto& [code, h] : own_positions(px)) v += double(h.qty) * double(h.price);
  return v;
}

std::vector<hm::PriceRow> Harvest::rows_of(const std::string& code, Date upto) {
  // This is called only to fill the cache. The records read on the next line would be stale if it
  // came after them.
  host_.closes(code, upto);  // brings the cache up to upto
  std::vector<hm::PriceRow> rows;
  for (const auto& r : host_.records().get_prices(code, upto))
    rows.push_back(hm::PriceRow{Date::parse_iso(r.day), double(r.close)});
  return rows;
}

Json Harvest::decision_for(Date sig, const std::string& mode) {
  const auto hd = rows_of(sig_code("hd"), sig);
  const auto idx = rows_of(sig_code("idx"), sig);
  const hm::Decision d = hm::decide(hd, idx, sig, mode);
  return Json{{"asset", d.asset}, {"r_hd", d.r_hd}, {"r_idx", d.r_idx}, {"asof", sig.iso()}};
}

// The decision is cached under "signal date:mode", so a new signal date or a changed mode
// recomputes it. A stored value that is not an object is also recomputed.
Json Harvest::decision(Date today) {
  const Date sig = host_.signal_date(today);
  const HarvestFile s = state();
  const std::string key = sig.iso() + ":" + s.mode;
  if (s.decision_key == key && s.decision.is_object()) return s.decision;
  const Json d = decision_for(sig, s.mode);
  edit([&](HarvestFile& f) {
    f.decision = d;
    f.decision_key = key;
  });
  return d;
}

bool Harvest::guard_check(const std::string& asset, Date today) {
  const Date prev = host_.cal().prev_open(today);
  // The guard reads the previous open day's closes, so today's unfinished session never counts.
  const hm::GuardReading g = hm::guard_ok(rows_of(sig_code(asset), prev), prev);
  const Json reading{{"asof", prev.iso()},
                     {"asset", asset},
                     {"ok", g.ok},
                     {"close", g.last ? Json(*g.last) : Json(nullptr)},
                     {"ma", g.ma ? Json(round_to(*g.ma, 1)) : Json(nullptr)}};
  // Writing only when the reading changes keeps repeated checks on the same day from rewriting the
  // state file.
  if (state().guard_state != reading) edit([&](HarvestFile& f) { f.guard_state = reading; });
  return g.ok;
}

Want Harvest::want_base(Date today) {
  const Json dec = decision(today);
  const std::optional<hm::Rotation> rot = hm::rotation_for(host_.cal(), today);
  if (rot) {
    const HarvestFile s = state();
    // The season is settled once per rotation year. Later calls in the same window reuse rot_until
    // as stored.
    if (s.rot_year != rot->c.year()) {
      // A season is decided once, by December's decision (made afresh in January).
      const Json governing = today.month() == 12 ? dec : decision_for(host_.signal_date(rot->c), s.mode);
      const bool hd = governing.value("asset", "") == "hd";
      edit([&](HarvestFile& f) {
        f.rot_year = rot->c.year();
        f.rot_until = hd ? std::optional<Date>(rot->end) : std::nullopt;
      });
    }
    const auto until = state().rot_until;
    // The comparison is strict: on the end date itself the want falls through to the month's
    // decision.
    if (until && today < *until) return {"idx", "rotate"};
  } else if (state().rot_until) {
    // Outside any rotation window, an end date left over from the last season is dropped.
    edit([](HarvestFile& f) { f.rot_until.reset(); });
  }
  return {dec.value("asset", "idx"), "monthly"};
}

Want Harvest::want(Date today) {
  const Want base = want_base(today);
  const HarvestFile s = state();
  // During a rotation base.asset is "idx", yet the guard tests the stored decision's asset, which
  // decision() has just refreshed. A failing guard turns any want into cash.
  if (s.guard && !guard_check(s.decision.value("asset", base.asset), today)) return {"cash", "guard"};
  return base;
}

}  // namespace pavo::harvest
