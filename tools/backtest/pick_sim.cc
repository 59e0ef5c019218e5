#include "tools/backtest/pick_sim.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "calc/harvest_math/tables.h"
#include "common/numeric.h"
#include "profile/settings.h"
#include "strategy/tables.h"

namespace pavo::pick_sim {
namespace {

using backtest_sim::Combo;
using backtest_sim::Curve;
using backtest_sim::Figures;
using harvest_sim::Options;

Json figures_json(const Figures& f) {
  return Json{{"mdd", f.mdd}, {"worst_year", f.worst_year}, {"worst_year_at", f.worst_year_at}, {"cagr", f.cagr}};
}

// The core's curve over its whole span, as presets.json computes it.
Curve core_curve(const backtest_sim::Market& mk, const std::vector<backtest_sim::Month>& ms, const OpenDays& cal,
                 const Combo& c) {
  if (!strategy::is_aggressive(c.m)) return backtest_sim::simulate(mk, ms, cal, c);
  return backtest_sim::levered(backtest_sim::simulate(mk, ms, cal, Combo{1.0, false, true}), mk, c.m);
}

// The sleeve moves nothing below this (the larger of 1 % of the total and 100,000 won).
double pair_threshold(double total) { return std::max(total * 0.01, 100'000.0); }

}  // namespace

Date first_day() { return Date(2012, 8, 31); }

const std::vector<Pick>& picks() {
  // Each preset's all-weather settings differ from every other's, so that the screen can tell
  // which one the profile is on from those settings alone.
  static const std::vector<Pick> all = {
      {"allweather", "calm", "보수형", "올웨더만 · 강도 0.5 · 안전판 켬. 낙폭을 가장 작게 둡니다.",
       Combo{0.5, false, true}, std::nullopt},
      {"allweather", "basic", "기본형", "올웨더만 · 강도 1 · 안전판 켬. 처음 쓰는 분께 맞는 기본 설정입니다.",
       Combo{1.0, false, true}, std::nullopt},
      {"allweather", "growth", "성장형",
       "올웨더만 · 강도 2 · 안전판 켬. 2배 ETF를 섞어 더 크게 불리는 대신 낙폭이 커집니다.", Combo{2.0, false, true},
       std::nullopt},
      {"max", "dm_guard", "배당 반반 방어형",
       "올웨더(강도 1 · 안전판 켬)와 배당 모멘텀(갈아타기 · 강도 1 · 하락 방어 켬)을 매달 반반으로 맞춥니다. "
       "백테스트 수치는 고배당 ETF(161510)의 실제 기록이 있는 2012년 9월부터입니다.",
       Combo{1.0, false, true}, Options{"mom", true, 1.0}},
      {"max", "dm_balance", "배당 반반 균형형",
       "올웨더(강도 1.5 · 안전판 켬)와 배당 모멘텀(갈아타기 · 강도 0.75 · 하락 방어 끔)을 매달 반반으로 맞춥니다. "
       "백테스트 수치는 고배당 ETF(161510)의 실제 기록이 있는 2012년 9월부터입니다.",
       Combo{1.5, false, true}, Options{"mom", false, 0.75}},
      {"max", "dm_growth", "배당 반반 성장형",
       "올웨더(강도 2 · 안전판 켬)와 배당 모멘텀(갈아타기 · 강도 1 · 하락 방어 끔)을 매달 반반으로 맞춥니다. "
       "백테스트 수치는 고배당 ETF(161510)의 실제 기록이 있는 2012년 9월부터입니다.",
       Combo{2.0, false, true}, Options{"mom", false, 1.0}},
  };
  return all;
}

std::string harvest_key(const Options& o) { return o.mode + "_m" + format_double(o.m) + "_g" + (o.guard ? "1" : "0"); }

Curve rebased(const Curve& core, Date first) {
  const auto it = std::find(core.days.begin(), core.days.end(), first);
  if (it == core.days.end()) throw std::out_of_range("the curve has no close on " + first.iso());
  const size_t i0 = size_t(it - core.days.begin());
  Curve c;
  for (size_t i = i0; i < core.days.size(); ++i) {
    c.days.push_back(core.days[i]);
    c.equity.push_back(backtest_sim::START_CAPITAL * core.equity[i] / core.equity[i0]);
  }
  return c;
}

Curve paired(const Curve& core, const Curve& dm, const std::vector<Date>& rebalance) {
  if (core.days != dm.days || core.days.empty()) throw std::invalid_argument("paired curves need the same days");
  double a = backtest_sim::START_CAPITAL / 2, b = backtest_sim::START_CAPITAL / 2;
  Curve c{core.days, {}};
  c.equity.push_back(a + b);
  size_t next = size_t(std::upper_bound(rebalance.begin(), rebalance.end(), core.days[0]) - rebalance.begin());
  for (size_t i = 1; i < core.days.size(); ++i) {
    a *= core.equity[i] / core.equity[i - 1];
    b *= dm.equity[i] / dm.equity[i - 1];
    if (next < rebalance.size() && rebalance[next] == core.days[i]) {
      ++next;
      const double total = a + b;
      const double t = std::trunc(total * 0.5 - b);
      if (std::abs(t) >= pair_threshold(total)) {
        // Sold on one side, bought on the other: the fee on both legs, paid by the side that buys.
        const double fee = 2 * std::abs(t) * FEE;
        a -= t;
        b += t;
        (t > 0 ? b : a) -= fee;
      }
    }
    c.equity.push_back(a + b);
  }
  return c;
}

Json make_harvest_presets(const PriceBook& book, const OpenDays& cal) {
  const backtest_sim::Market mk(book, cal);
  const Date first = first_day(), last = mk.days().back();
  Json combos = Json::object();
  for (const auto mode : harvest_math::MODES)
    for (const bool guard : {false, true})
      for (const double m : harvest_math::STRENGTHS) {
        const Options o{std::string(mode), guard, m};
        combos[harvest_key(o)] =
            figures_json(backtest_sim::figures(harvest_sim::simulate(book, cal, first, last, o).curve));
      }
  return Json{{"first", first.iso()}, {"last", last.iso()}, {"combos", std::move(combos)}};
}

std::vector<Compared> compare(const PriceBook& book, const OpenDays& cal) {
  const backtest_sim::Market mk(book, cal);
  const auto ms = backtest_sim::months(mk, cal);
  std::vector<Date> rebalance;
  for (const auto& m : ms) rebalance.push_back(m.rebalance);
  const Date first = first_day(), last = mk.days().back();
  std::vector<Compared> out;
  for (const auto& p : picks()) {
    const Curve core = core_curve(mk, ms, cal, p.aw);
    Compared row{p, {}, {}, core.days.front()};
    if (p.dm) {
      const Curve alone = rebased(core, first);
      row.first = first;
      row.core_alone = backtest_sim::figures(alone);
      row.with =
          backtest_sim::figures(paired(alone, harvest_sim::simulate(book, cal, first, last, *p.dm).curve, rebalance));
    } else {
      row.core_alone = row.with = backtest_sim::figures(core);
    }
    out.push_back(std::move(row));
  }
  return out;
}

Json make_picks(const std::vector<Compared>& rows) {
  Json out{{"allweather", Json::array()}, {"max", Json::array()}};
  for (const auto& r : rows) {
    const Pick& p = r.pick;
    Json dm = nullptr;
    if (p.dm) dm = Json{{"m", p.dm->m}, {"guard", p.dm->guard}, {"mode", p.dm->mode}};
    out[p.group].push_back(Json{{"key", p.key},
                                {"name", p.name},
                                {"desc", p.desc},
                                {"aw", Json{{"m", p.aw.m}, {"booster", p.aw.booster}, {"safe", p.aw.safe}}},
                                {"dm", std::move(dm)},
                                {"mdd", r.with.mdd},
                                {"worst_year", r.with.worst_year},
                                {"worst_year_at", r.with.worst_year_at}});
  }
  return out;
}

std::string harvest_presets_text(const PriceBook& book, const OpenDays& cal) {
  return dump_pretty(make_harvest_presets(book, cal)) + "\n";
}

std::string picks_text(const PriceBook& book, const OpenDays& cal) {
  return dump_pretty(make_picks(compare(book, cal))) + "\n";
}

}  // namespace pavo::pick_sim
