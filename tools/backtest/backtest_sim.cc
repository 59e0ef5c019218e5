/*
 * Runs the strategy's monthly plan over a price book and reduces each resulting equity curve to
 * the figures the presets file holds. `Market` lays the universe's closes on every open day
 * covered by the CD-rate ETF's rows. `months` turns each month's signal-date closes into plain and
 * safe weights. `simulate` walks the days, trading on rebalance days and whenever the booster's
 * event changes. `levered` derives the aggressive levels from one base curve, and `make_presets`
 * runs every combination and records its figures.
 */
#include "tools/backtest/backtest_sim.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "common/numeric.h"
#include "engine/drawdown_consent.h"
#include "profile/settings.h"
#include "strategy/strategy.h"

namespace pavo::backtest_sim {
namespace {

// The engine's signal date: the open day before the month's first open day.
Date signal_date(const OpenDays& cal, int y, int m) { return cal.prev_open(cal.first_open_of_month(y, m)); }

// The codes an event-only rebalance may trade.
const std::set<std::string>& event_codes() {
  // Built once on first use: the cash code plus each event ETF's code, with duplicates merged by
  // the set.
  static const std::set<std::string> codes = [] {
    std::set<std::string> s{std::string(strategy::CASH.code)};
    for (const auto& e : strategy::EVENT_ETF) s.insert(std::string(e.etf.code));
    return s;
  }();
  return codes;
}

// Cash is kept in whole won. Held codes stay in the order they were first bought, which is the
// order `trade` visits held codes that have no target. A sale adds a negative count, so a sold-out
// code stays listed with zero shares.
struct Portfolio {
  int64_t cash = 0;
  std::vector<std::pair<std::string, int64_t>> held;  // in the order first bought

  int64_t qty(const std::string& code) const {
    for (const auto& [c, q] : held)
      if (c == code) return q;
    return 0;
  }
  void add(const std::string& code, int64_t n) {
    for (auto& [c, q] : held)
      if (c == code) {
        q += n;
        return;
      }
    held.emplace_back(code, n);
  }
  // Marks every holding at day i's close; a code the Market does not carry prices at 0 and adds
  // nothing.
  double value(const Market& mk, size_t i) const {
    double v = double(cash);
    for (const auto& [code, q] : held) v += double(q) * mk.close(code, i);
    return v;
  }
};

// Brings every code (or only the codes in `only`) to its target at day i's close: whole
// shares rounded down, sells before buys, buys capped by the money at hand; a held code
// without a target is sold whole. The fee is charged on the ledger as the engine does.
void trade(Portfolio& p, const strategy::ValueMap& target, const Market& mk, size_t i,
           const std::set<std::string>* only) {
  // Target codes are visited first, then held codes without a target, whose wanted count of zero
  // sells them whole.
  std::vector<std::pair<std::string, int64_t>> wanted;  // code, change in shares
  auto consider = [&](const std::string& code) {
    if (only && !only->contains(code)) return;
    const double px = mk.close(code, i);
    // A close of zero or below means the code has no price that day, so it is neither bought nor
    // sold.
    if (px <= 0) return;
    // For example, a target of 1,000,000 at a price of 30,000 wants 33 shares.
    const int64_t want = floor_int(target.get(code) / px);
    const int64_t change = want - p.qty(code);
    if (change != 0) wanted.emplace_back(code, change);
  };
  for (const auto& [code, v] : target) consider(code);
  for (const auto& [code, q] : p.held)
    if (!target.contains(code) && q > 0) consider(code);

  double sold = 0, bought = 0;
  for (const auto& [code, change] : wanted)
    if (change < 0) {
      p.add(code, change);
      sold += double(-change) * mk.close(code, i);
    }
  // Money for buys is cash plus sale proceeds less the sale fee. Buys are filled in `wanted`
  // order, so earlier codes get shares first when money runs short.
  double at_hand = double(p.cash) + sold - sold * FEE;
  for (const auto& [code, change] : wanted)
    if (change > 0) {
      const double px = mk.close(code, i);
      // Caps the buy at what the remaining money affords with the fee included; the outer max
      // keeps a negative balance from giving a negative count.
      const int64_t q = std::min(change, std::max<int64_t>(0, floor_int(at_hand / (px * (1.0 + FEE)))));
      if (q <= 0) continue;
      p.add(code, q);
      bought += double(q) * px;
      at_hand -= double(q) * px * (1.0 + FEE);
    }
  // Books both legs' fees at once and truncates to whole won. For example, selling 1,000,000 and
  // buying 400,000 changes cash by 600,000 − 1,400,000 × FEE.
  p.cash = trunc_int(double(p.cash) + sold - bought - (sold + bought) * FEE);
}

// Percent with one decimal; never a negative zero.
double pct(double fraction) { return round_to(fraction * 100.0, 1) + 0.0; }

}  // namespace

// Gives twelve combinations for the three mild strengths (booster and safety net each on or off),
// four for 1.5 and 2.0 without the booster, and one with the safety net for each aggressive level.
const std::vector<Combo>& combos() {
  static const std::vector<Combo> all = [] {
    std::vector<Combo> v;
    for (double m : {0.5, 0.75, 1.0})
      for (bool b : {false, true})
        for (bool s : {false, true}) v.push_back({m, b, s});
    for (double m : {1.5, 2.0})
      for (bool s : {false, true}) v.push_back({m, false, s});
    for (double m : strategy::AGGRESSIVE) v.push_back({m, false, true});
    return v;
  }();
  return all;
}

// Throws when the book has no cash-ETF rows, because those rows fix the span of days.
Market::Market(const PriceBook& book, const OpenDays& cal) {
  const auto* cash_rows = book.rows(std::string(strategy::CASH.code));
  if (!cash_rows || cash_rows->empty()) throw InvestorRefusal("가격표에 CD금리 ETF의 종가가 없습니다.");
  for (Date d = cal.open_on_or_after(cash_rows->front().first); d <= cash_rows->back().first; d = cal.next_open(d))
    days_.push_back(d);
  for (const auto code : strategy::UNIVERSE) {
    auto& v = closes_[std::string(code)];
    v.reserve(days_.size());
    for (Date d : days_) v.push_back(book.price_on(std::string(code), d));
  }
}

// An unknown code reads as 0.0, which `trade` takes as "no price"; an index past the last day
// throws from `at`.
double Market::close(const std::string& code, size_t i) const {
  auto it = closes_.find(code);
  return it == closes_.end() ? 0.0 : it->second.at(i);
}

std::vector<double> Market::closes_upto(const std::string& code, size_t i) const {
  std::vector<double> out;
  auto it = closes_.find(code);
  if (it == closes_.end()) return out;
  // A day before the code's first row has no close: it is no part of the series.
  for (size_t k = 0; k <= i; ++k)
    if (it->second[k] > 0) out.push_back(it->second[k]);
  return out;
}

// Throws `out_of_range` for any date that is not one of the book's open days.
size_t Market::index(Date d) const {
  auto it = std::lower_bound(days_.begin(), days_.end(), d);
  if (it == days_.end() || *it != d) throw std::out_of_range("not an open day of the book: " + d.iso());
  return size_t(it - days_.begin());
}

// Walks calendar months from the first day's month and stops once a rebalance day falls after the
// last day. A month whose signal date comes before the first day is skipped.
std::vector<Month> months(const Market& mk, const OpenDays& cal) {
  std::vector<Month> out;
  const Date first = mk.days().front(), last = mk.days().back();
  for (int y = first.year(), m = first.month();; m == 12 ? (++y, m = 1) : ++m) {
    Month mo;
    mo.rebalance = cal.rebalance_day(y, m);
    if (mo.rebalance > last) break;
    mo.signal = signal_date(cal, y, m);
    if (mo.signal < first) continue;
    strategy::Closes closes;
    for (const auto& [asset, code] : strategy::SIGNAL_CODES)
      closes[std::string(asset)] = mk.closes_upto(std::string(code), mk.index(mo.signal));
    // The safe weights throw when a year of closes is missing. That is tolerated only while no
    // month has been kept yet, so a gap after the first kept month propagates.
    try {
      mo.safe = strategy::compute_weights(closes, true).weights;
    } catch (const InvestorRefusal&) {
      if (out.empty()) continue;  // not a year of history yet
      throw;
    }
    mo.plain = strategy::compute_weights(closes, false).weights;
    out.push_back(std::move(mo));
  }
  if (out.empty()) throw InvestorRefusal("가격표에 1년 넘는 가격이 없어 백테스트를 할 수 없습니다.");
  return out;
}

// Starts on the first month's rebalance day, so `w` is set before any later day dereferences it.
Curve simulate(const Market& mk, const std::vector<Month>& months, const OpenDays& cal, const Combo& combo) {
  if (strategy::is_aggressive(combo.m)) throw std::invalid_argument("aggressive levels are approximated by levered()");
  // As the engine: the booster is in force when it is on and the strength leaves a reserve.
  const bool in_force = combo.booster && strategy::reserve_ratio(combo.m, true) > 0;
  const double m = strategy::stock_m(combo.m);
  Portfolio p;
  p.cash = int64_t(START_CAPITAL);
  std::optional<std::string> event;
  const strategy::Weights* w = nullptr;
  size_t next = 0;
  Curve c;
  for (size_t i = mk.index(months.front().rebalance); i < mk.days().size(); ++i) {
    const Date d = mk.days()[i];
    const bool monthly = next < months.size() && months[next].rebalance == d;
    if (monthly) {
      w = combo.safe ? &months[next].safe : &months[next].plain;
      ++next;
    }
    const auto want = in_force ? strategy::event_for_close(cal, d) : std::nullopt;
    // An event that starts, ends or changes outside a monthly rebalance trades only the event
    // codes and leaves the other holdings as they are.
    if (monthly || want != event) {
      const auto plan = strategy::targets(*w, m, combo.booster, p.value(mk, i), want);
      trade(p, plan.out, mk, i, monthly ? nullptr : &event_codes());
      event = want;
    }
    c.days.push_back(d);
    c.equity.push_back(p.value(mk, i));
  }
  return c;
}

// Each day's return is cash's return plus `level` times the base's excess over cash, floored at
// zero equity. For example, at level 2 with r = 1 % and rc = 0.01 %, the factor is 1 + 0.0001 + 2
// × 0.0099 = 1.0199. The base's days must be consecutive market days from `i0`.
Curve levered(const Curve& base, const Market& mk, double level) {
  Curve c{base.days, {}};
  c.equity.reserve(base.equity.size());
  const std::string cash(strategy::CASH.code);
  const size_t i0 = mk.index(base.days.front());
  double e = START_CAPITAL, before = START_CAPITAL;
  for (size_t k = 0; k < base.equity.size(); ++k) {
    const double r = base.equity[k] / before - 1.0;
    const double rc = k == 0 ? 0.0 : mk.close(cash, i0 + k) / mk.close(cash, i0 + k - 1) - 1.0;
    e = std::max(0.0, e * (1.0 + rc + level * (r - rc)));
    before = base.equity[k];
    c.equity.push_back(e);
  }
  return c;
}

// The peak starts at START_CAPITAL, so a first day below it already counts as drawdown. Each
// calendar year, the last partial one included, is measured from the previous year's last equity.
// CAGR uses calendar days over 365.25 and is 0 for a one-day curve.
Figures figures(const Curve& c) {
  if (c.equity.empty()) throw std::invalid_argument("empty curve");
  Figures f;
  double peak = START_CAPITAL, dd = 0.0;
  for (double e : c.equity) {
    peak = std::max(peak, e);
    dd = std::min(dd, e / peak - 1.0);
  }
  f.mdd = pct(dd);

  std::optional<double> worst;
  int worst_at = 0;
  double year_start = START_CAPITAL;
  for (size_t k = 0; k < c.equity.size(); ++k) {
    const bool year_end = k + 1 == c.equity.size() || c.days[k + 1].year() != c.days[k].year();
    if (!year_end) continue;
    const double r = c.equity[k] / year_start - 1.0;
    if (!worst || r < *worst) {
      worst = r;
      worst_at = c.days[k].year();
    }
    year_start = c.equity[k];
  }
  f.worst_year = pct(*worst);
  f.worst_year_at = std::to_string(worst_at);

  const double years = double(c.days.back() - c.days.front()) / 365.25;
  f.cagr = years > 0 ? pct(std::pow(c.equity.back() / START_CAPITAL, 1.0 / years) - 1.0) : 0.0;
  return f;
}

// The safe 1.0 curve is simulated once and reused by every aggressive combination.
// `current_weights` are the last month's plain weights.
Json make_presets(const PriceBook& book, const OpenDays& cal) {
  const Market mk(book, cal);
  const auto ms = months(mk, cal);
  const Curve one_safe = simulate(mk, ms, cal, Combo{1.0, false, true});
  Json rows = Json::object();
  for (const auto& combo : combos()) {
    const Figures f =
        figures(strategy::is_aggressive(combo.m) ? levered(one_safe, mk, combo.m) : simulate(mk, ms, cal, combo));
    rows[backtest::key(combo.m, combo.booster, combo.safe)] =
        Json{{"mdd", f.mdd}, {"worst_year", f.worst_year}, {"worst_year_at", f.worst_year_at}, {"cagr", f.cagr}};
  }
  Json out = Json::object();
  out["combos"] = std::move(rows);
  out["current_weights"] = strategy::to_json(ms.back().plain);
  out["surprise"] = nullptr;
  return out;
}

std::string presets_text(const PriceBook& book, const OpenDays& cal) {
  return dump_pretty(make_presets(book, cal)) + "\n";
}

// Models the history only up to the last whole month's final open day, then round-trips it through
// JSON into a PriceBook.
PriceBook history_book(const history::History& h, const OpenDays& cal) {
  return PriceBook::parse(history::to_json(history::model(h, cal, history::last_whole_month_day(h, cal))));
}

}  // namespace pavo::backtest_sim
