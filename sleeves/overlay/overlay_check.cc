// The daily leverage and margin check: what the overlay really holds, cut from the stored
// target when losses or a lack of margin ask for it, handed to the markets that are open.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

#include "calc/overlay_math/futures_table.h"
#include "calc/overlay_math/prices.h"
#include "calc/overlay_math/sizing.h"
#include "common/numeric.h"
#include "sleeves/futures_common/futures_common.h"
#include "sleeves/overlay/overlay.h"
#include "sleeves/overlay/overlay_sleeve.h"

namespace pavo::overlay {
namespace {

double venue_value(const overlay_math::NumberMap& m, std::string_view venue, double fallback) {
  for (const auto& [k, v] : m)
    if (k == venue) return v;
  return fallback;
}

}  // namespace

bool Overlay::daily(const DateTime& n, bool allow_new, const std::optional<Figures>& figures) {
  refuse_when_damaged();
  const std::optional<Work> work = try_work();
  if (!work) return false;
  check_now(n, allow_new, figures);
  return true;
}

void Overlay::check_now(const DateTime& n, bool allow_new, const std::optional<Figures>& figures) {
  using overlay_math::SPECS;
  const Date today = n.date();
  const Figures fig = figures ? *figures : Figures{quotes(today), accounts()};
  const double usdkrw = fig.quotes.usdkrw;
  const FutMoney money_now = fut_money(fig.accounts, usdkrw);
  const StockSide stock_side = stock();
  const double T = stock_side.S + money_now.F;
  const OverlayFile st = info();

  std::map<std::string, double> units;
  for (const auto& sp : SPECS)
    units[std::string(sp.asset)] = overlay_math::unit(sp.asset, fig.quotes.at(sp.asset).price, usdkrw);
  auto target_of = [&](std::string_view asset) -> int64_t {
    const auto it = st.target.find(std::string(asset));
    return it != st.target.end() && it->is_number() ? it->get<int64_t>() : 0;
  };

  std::map<std::string, double> target_notional{{"dom", 0}, {"ovs", 0}}, held_notional{{"dom", 0}, {"ovs", 0}};
  for (const auto& sp : SPECS)
    target_notional[std::string(sp.venue)] += double(target_of(sp.asset)) * units[std::string(sp.asset)];
  for (const std::string_view venue : VENUES) {
    const KeyedList<int64_t>& own = venue == DOM ? st.own.dom : st.own.ovs;
    for (const auto& [code, q] : own.items) {
      const overlay_math::Spec* found = nullptr;
      for (const auto& sp : SPECS)
        if (fig.quotes.at(sp.asset).code == code) found = &sp;
      if (!found)
        for (const auto& sp : SPECS)
          if (code.starts_with(sp.root)) {
            found = &sp;
            break;
          }
      if (found) held_notional[std::string(venue)] += double(std::llabs(q)) * units[std::string(found->asset)];
    }
  }
  const overlay_math::NumberMap equity{{"dom", double(fig.accounts.dom.equity)}, {"ovs", fig.accounts.ovs.equity}};
  const overlay_math::NumberMap margin{{"dom", double(fig.accounts.dom.margin)}, {"ovs", fig.accounts.ovs.margin}};
  overlay_math::NumberMap est;
  for (const std::string_view venue : VENUES) {
    const std::string v(venue);
    const double m = venue_value(margin, v, 0);
    double e = 0;
    if (held_notional[v] > 0 && m > 0) {
      e = m / held_notional[v] * target_notional[v];
    } else {
      for (const auto& sp : SPECS)
        if (sp.venue == venue) e += double(target_of(sp.asset)) * units[std::string(sp.asset)] * sp.margin;
      if (venue == OVS) e /= usdkrw;
    }
    est.emplace_back(v, e);
  }
  const overlay_math::NumberMap venue_fut{{"dom", target_notional["dom"]}, {"ovs", target_notional["ovs"]}};
  const overlay_math::Cap cap = overlay_math::cap(
      st.L, T, stock_side.exposure, target_notional["dom"] + target_notional["ovs"], venue_fut, equity, margin, est);

  Json want{{"dom", Json::object()}, {"ovs", Json::object()}};
  std::map<std::string, int64_t> cut{{"dom", 0}, {"ovs", 0}};
  Want want_dom, want_ovs;
  for (const auto& sp : SPECS) {
    const std::string venue(sp.venue);
    const int64_t t = target_of(sp.asset);
    const double f = std::min(cap.lev, venue_value(cap.margin, venue, 1.0));
    int64_t x = f < 1 ? overlay_math::shrink(t, f) : t;
    const std::string& code = fig.quotes.at(sp.asset).code;
    if (!allow_new) {
      const KeyedList<int64_t>& own = sp.venue == DOM ? st.own.dom : st.own.ovs;
      x = std::min(x, own.value(code));
    }
    cut[venue] += std::max<int64_t>(0, t - x);
    if (x != 0) {
      want[venue][code] = x;
      (sp.venue == DOM ? want_dom : want_ovs)[code] = x;
    }
  }

  Json need = Json::object();
  for (const auto& [v, amount] : cap.need) need[v] = round_half_even(amount);
  Json margin_ratio = Json::object();
  for (const std::string_view venue : VENUES)
    margin_ratio[std::string(venue)] = round_to(venue_value(cap.margin, venue, 1.0), 3);
  Json record{
      {"at", n.iso()},
      {"T", trunc_int(T)},
      {"S", trunc_int(stock_side.S)},
      {"F", trunc_int(money_now.F)},
      {"mult", round_to(cap.mult, 2)},
      {"lev", round_to(cap.lev, 3)},
      {"margin", margin_ratio},
      {"need", need},
      {"cut", Json{{"dom", cut["dom"]}, {"ovs", cut["ovs"]}}},
      {"equity", Json{{"dom", double(fig.accounts.dom.equity)}, {"ovs", fig.accounts.ovs.equity}}},
      {"margin_now", Json{{"dom", double(fig.accounts.dom.margin)}, {"ovs", fig.accounts.ovs.margin}}},
      {"want", want},
  };
  // The day counts as checked only once its domestic orders are done: a process ended before
  // then finds the day unchecked and runs the check again, rather than leaving a roll or a cut
  // half done until tomorrow; the overseas side is pending from the stored record until its
  // orders fill. The record keeps which warnings its check gave ("lev", "dom", "ovs"), so a run
  // that repeats a check stored today (after a kill or a failed read) skips only those: one
  // that finds a cut the earlier run did not still warns.
  const bool again = st.checked != today && st.check.is_object() && st.check.contains("at") &&
                     st.check["at"].is_string() && st.check["at"].get<std::string>().starts_with(today.iso());
  std::set<std::string> warned;
  if (again && st.check.contains("warned") && st.check["warned"].is_array())
    for (const auto& w : st.check["warned"])
      if (w.is_string()) warned.insert(w.get<std::string>());
  Json given = Json::array();
  auto warn_once = [&](const std::string& what, const std::function<void()>& tell) {
    given.push_back(what);
    if (!warned.contains(what)) tell();
  };
  const int64_t total_cut = cut["dom"] + cut["ovs"];
  if (cap.lev < 1 && total_cut > 0) {
    warn_once("lev", [&] {
      char mult[32];
      std::snprintf(mult, sizeof mult, "%.1f", cap.mult);
      log("공격형 배수가 커져 선물을 줄였습니다",
          std::string("손실로 실제 배수가 ") + mult + "배까지 커져 선물 " + std::to_string(total_cut) + "계약을 줄여 " +
              format_double(st.L) + "배에 맞췄습니다. 회복하면 다음 점검 때 다시 맞춥니다.",
          "warn");
    });
  }
  for (const std::string_view venue : VENUES) {
    const std::string v(venue);
    if (!(venue_value(cap.margin, v, 1.0) < 1) || cut[v] == 0) continue;
    warn_once(v, [&] {
      const std::string body = "증거금이 모자라 " + std::string(venue_name(venue)) + " 선물 " +
                               std::to_string(cut[v]) + "계약을 줄였습니다. " + std::string(venue_name(venue)) +
                               " 선물 계좌에 " + money(venue_value(cap.need, v, 0), venue) +
                               "을 넣으면 다음 점검 때 다시 맞춥니다.";
      log("선물 증거금이 모자랍니다", body, "warn");
      host_.notify("PAVO · 선물 증거금 확인 필요", body);
    });
  }
  // What the earlier run of the day warned stays warned, even where this run finds no cut.
  for (const auto& w : warned)
    if (std::find(given.begin(), given.end(), Json(w)) == given.end()) given.push_back(w);
  record["warned"] = given;
  change([&](OverlayFile& s) {
    s.check = record;
    s.ovs_pending = true;
  });

  if (host_.cal().is_open(today) && futures_common::hm(n, {9, 0}) <= n && n <= futures_common::hm(n, DAY_END))
    sync_dom(want_dom, n);
  change([&](OverlayFile& s) { s.checked = today; });
  if (futures_common::cme_open(n)) sync_ovs(want_ovs, n);
}

}  // namespace pavo::overlay
