// The one-click presets' figures (picks.json) and the dividend-momentum screen's choices
// (harvest_presets.json), both from the backtests of backtest_sim and harvest_sim.
//
// A preset of the "max" group holds the all-weather core and the dividend-momentum sleeve half
// and half, as the engine pairs them: both halves start at half of START_CAPITAL, each moves
// with its own backtest's daily returns, and at the close of every monthly rebalance day of the
// core the money that brings them back to half each moves across, unless it is below the
// sleeve's threshold (1 % of the total or 100,000 won, the larger). The moved money pays the
// fee FEE on both legs. Simplification: the sleeve buys with money moved in at that close,
// not at its next tick.
//
// Every figure that involves the sleeve runs from first_day(), the close before the first month of
// 161510's own closes, to the last month the history covers whole; the all-weather presets
// alone keep presets.json's whole span.
//
// Pure functions of their arguments; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/open_days.h"
#include "tools/backtest/backtest_sim.h"
#include "tools/backtest/harvest_sim.h"

namespace pavo::pick_sim {

// FIRST: the close of 2012-08-31; 161510's own closes start on 2012-08-29, so every return
// from there on is the real fund's.
Date first_day();

struct Pick {
  std::string group;  // "allweather" or "max"
  std::string key;
  std::string name;
  std::string desc;
  backtest_sim::Combo aw;
  std::optional<harvest_sim::Options> dm;  // paired half and half when set
};

// The shipped presets, each group in the order the screen lists them.
const std::vector<Pick>& picks();

// The core's curve from `first` on, scaled to START_CAPITAL at the close of `first`.
// Throws std::out_of_range when the curve has no such day.
backtest_sim::Curve rebased(const backtest_sim::Curve& core, Date first);

// The paired portfolio of two curves over the same days (their first day the start), moved back
// to half and half at the close of each of `rebalance` days. Throws std::invalid_argument when
// the curves' days differ.
backtest_sim::Curve paired(const backtest_sim::Curve& core, const backtest_sim::Curve& dm,
                           const std::vector<Date>& rebalance);

// {"first", "last" (ISO days of the span), "combos": {key: {mdd, worst_year, worst_year_at, cagr}}}
// for every mode, guard and strength the sleeve offers; key as harvest_key.
Json make_harvest_presets(const PriceBook& book, const OpenDays& cal);
// "{mode}_m{strength in its shortest form}_g{guard digit}", e.g. "mom_m0.75_g1".
std::string harvest_key(const harvest_sim::Options& o);

// One row of the comparison in the README: the preset, its figures, and the core alone at the
// same strength over the same span.
struct Compared {
  Pick pick;
  backtest_sim::Figures with;
  backtest_sim::Figures core_alone;
  Date first;
};
std::vector<Compared> compare(const PriceBook& book, const OpenDays& cal);

// {"allweather": [...], "max": [...]}: each preset's key, name, desc, aw {m, booster, safe},
// dm ({m, guard, mode} or null), mdd, worst_year, worst_year_at.
Json make_picks(const std::vector<Compared>& rows);

// The files' bytes: dump_pretty and a line end.
std::string harvest_presets_text(const PriceBook& book, const OpenDays& cal);
std::string picks_text(const PriceBook& book, const OpenDays& cal);

}  // namespace pavo::pick_sim
