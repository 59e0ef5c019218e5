// The USD leg: a daily signal from foreign investors' net buying creates slots, entered in the
// morning of the next open day and left in the afternoon of the open day after that.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "calc/futures_math/futures_math.h"
#include "common/numeric.h"
#include "sleeves/futures/futures_sleeve.h"
#include "sleeves/futures/futures_text.h"
#include "sleeves/futures_common/futures_common.h"
#include "sleeves/futures_common/settle_runs.h"

namespace pavo::futures {
namespace {

using futures_common::hm;

// Retried at most this often while the day's figures are missing.
constexpr double FLOW_SPACING_S = 300;
// Limit on orders for one code in one sync. Each attempt orders the remaining gap, and the loop
// also ends early on an unsure outcome or a refusal.
constexpr int FX_ATTEMPTS = 5;

// Keeps z to two decimals, with a half going to the even hundredth. This rounded value is what the
// state, the slot and the log hold.
double round2(double z) { return double(round_half_even(z * 100.0)) / 100.0; }

// Signed two-decimal text for the log, such as +1.87 or -0.42.
std::string z_text(double z) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%+.2f", z);
  return buf;
}

// A missing key reads as empty text. Since dates are held as ISO text, comparing strings orders
// them by date, and an empty value sorts before every date.
std::string slot_text(const Json& s, const std::string& key) { return s.value(key, std::string()); }

// Codes to visit: every target code plus each code still held, sorted and deduplicated. A code
// that left the target is therefore still driven to zero.
std::vector<std::string> sync_codes(const KeyedList<int64_t>& target, const KeyedList<int64_t>& own) {
  std::vector<std::string> codes;
  for (const auto& [code, q] : target.items) codes.push_back(code);
  for (const auto& [code, q] : own.items)
    if (q != 0) codes.push_back(code);
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

}  // namespace

// Order of a pass: the signal first (only when not closing), then, on trading days, the morning
// entry, the cleanup of never-entered slots, and the afternoon or overdue exit. The am and pm
// dates in the file mark each daily step done.
void Futures::fx_tick(const DateTime& n, Date today, bool trading, bool allow_new) {
  // Closing also covers the leg being off (disabled, amount 0 or no account), so a switched-off
  // leg only unwinds.
  const bool closing = state().closing || !on("fx");
  if (!closing) fx_signal(n, today, allow_new);
  if (!trading) return;
  const std::string t = today.iso();
  const auto held = [&] {
    for (const auto& [code, q] : state().fx.own.items)
      if (q != 0) return true;
    return false;
  };
  // While closing with contracts held, an empty target drives every held code to zero from 09:00
  // until the exit window ends, and the rest of the pass is skipped.
  if (closing && held() && hm(n, {9, 0}) <= n && n < hm(n, FX_EXIT_TO)) {
    fx_sync({}, n, today);
    return;
  }
  const auto day_is = [&](const std::optional<Date>& d) { return d && *d == today; };
  // In the 08:46–10:00 window, every slot spanning today is marked entered before the sync, so the
  // afternoon target, which needs entered, keeps them. am is set only after a sure sync, so an
  // unsure pass repeats within the window.
  if (hm(n, FX_ENTRY_FROM) <= n && n < hm(n, FX_ENTRY_TO) && !day_is(state().fx.am)) {
    host_.keep_awake();
    edit([&](FuturesFile& s) {
      for (Json& slot : s.fx.slots)
        if (slot_text(slot, "entry") <= t && t <= slot_text(slot, "exit")) slot["entered"] = true;
    });
    // An unsure order leaves the step to the next pass inside the window.
    if (fx_sync(fx_target(today, true), n, today)) {
      edit([&](FuturesFile& s) { s.fx.am = today; });
    }
  } else if (n >= hm(n, FX_ENTRY_TO) && !day_is(state().fx.am)) {
    edit([&](FuturesFile& s) {
      Json kept = Json::array();
      for (Json& slot : s.fx.slots) {
        if (slot_text(slot, "entry") == t && !slot.value("entered", false)) slot["entry"] = "skip";
        if (slot_text(slot, "entry") != "skip") kept.push_back(slot);
      }
      s.fx.slots = kept;
      s.fx.am = today;
    });
  }
  // A slot whose exit date has already passed makes the exit step run from 09:00 on a later day,
  // not just in the afternoon window.
  bool overdue = false;
  for (const Json& slot : state().fx.slots)
    if (slot_text(slot, "exit") < t) overdue = true;
  const bool afternoon = hm(n, FX_EXIT_FROM) <= n && n < hm(n, FX_EXIT_TO) && !day_is(state().fx.pm);
  // Before 15:00 an overdue exit uses the morning target, which still counts slots spanning today.
  // From 15:00 the afternoon target also leaves out slots exiting today, so their contracts are
  // closed.
  if (afternoon || (overdue && hm(n, {9, 0}) <= n && n < hm(n, FX_EXIT_TO))) {
    host_.keep_awake();
    const bool late = n >= hm(n, FX_EXIT_FROM);
    // Slots past their exit and skipped slots are dropped first, so their contracts fall out of
    // the target.
    edit([&](FuturesFile& s) {
      Json kept = Json::array();
      for (const Json& slot : s.fx.slots)
        if (slot_text(slot, "exit") >= t && slot_text(slot, "entry") != "skip") kept.push_back(slot);
      s.fx.slots = kept;
    });
    const bool sure = fx_sync(fx_target(today, !late), n, today);
    // Only a sure afternoon sync removes the slots exiting today and sets pm; otherwise the step
    // repeats on the next pass inside the window.
    if (late && sure)
      edit([&](FuturesFile& s) {
        Json kept = Json::array();
        for (const Json& slot : s.fx.slots)
          if (slot_text(slot, "exit") > t) kept.push_back(slot);
        s.fx.slots = kept;
        s.fx.pm = today;
      });
  }
}

// Evaluates each signal day at most once: last_signal at or past d ends the call early. A day
// whose entry morning has already ended is marked evaluated without any query.
void Futures::fx_signal(const DateTime& n, Date today, bool allow_new) {
  const Date d = signal_day(n, today);
  const FuturesFile s0 = state();
  if (s0.fx.last_signal && *s0.fx.last_signal >= d) return;
  const Date entry = host_.cal().next_open(d);
  if (n >= DateTime(entry, FX_ENTRY_TO.hour, FX_ENTRY_TO.minute)) {
    edit([&](FuturesFile& s) { s.fx.last_signal = d; });
    return;
  }
  // flow_try spaces queries 300 s apart. It is saved before the query, so a query that throws also
  // waits out the spacing.
  if (s0.fx.flow_try) {
    const std::optional<DateTime> tried = DateTime::try_parse_iso(*s0.fx.flow_try);
    if (tried && n.seconds_since(*tried) < FLOW_SPACING_S) return;
  }
  edit([&](FuturesFile& s) { s.fx.flow_try = n.iso(); });
  const std::map<Date, double> flow = client("fx")->foreign_flow(d);
  // If there is no figure for d yet, last_signal stays unset and the day is asked again after the
  // spacing.
  if (!flow.contains(d)) return;
  std::vector<double> history;
  // Only days up to d form the z history, so figures after d in the reply do not shift it.
  for (const auto& [day, v] : flow)
    if (day <= d) history.push_back(v);
  const std::optional<double> z = futures_math::fx_z(history);
  const std::optional<double> zr = z ? std::optional<double>(round2(*z)) : std::nullopt;
  edit([&](FuturesFile& s) { s.fx.last_z = zr; });
  const int dir = futures_math::fx_dir(z);
  // A neutral signal, or a pass that may not open positions, still marks the day evaluated.
  if (dir == 0 || !allow_new) {
    edit([&](FuturesFile& s) { s.fx.last_signal = d; });
    return;
  }
  // The day counts as evaluated only once its contract is priced: a failed quote leaves it due,
  // retried with the next query until its entry morning is over.
  const Date exit = host_.cal().next_open(entry);
  auto last_trade = [this](int y, int mth) { return usd_last_trade(y, mth); };
  futures_math::UsdContract k = futures_math::usd_contract_for(exit, last_trade);
  const std::shared_ptr<KisFutures> c = client("fx");
  DomQuote q = c->dom_quote(k.code);
  // If the chosen contract stops trading on or before the exit day, the next month's contract is
  // quoted instead; month 12 rolls to January of the next year.
  if (q.last_trade && *q.last_trade <= exit) {
    k.month = k.month == 12 ? 1 : k.month + 1;
    if (k.month == 1) ++k.year;
    k.code = futures_math::usd_code(k.year, k.month);
    q = c->dom_quote(k.code);
  }
  // A quantity of 0 marks the day evaluated and adds no slot.
  const int64_t qty = futures_math::fx_slot_qty(double(s0.fx.amount), m(), q.price);
  edit([&](FuturesFile& s) { s.fx.last_signal = d; });
  if (qty > 0) {
    edit([&](FuturesFile& s) {
      s.fx.slots.push_back(Json{{"sig", d.iso()},
                                {"dir", dir},
                                {"qty", qty},
                                {"code", k.code},
                                {"z", *zr},
                                {"entry", entry.iso()},
                                {"exit", exit.iso()},
                                {"entered", false}});
    });
    log("달러 신호가 나왔습니다",
        "외국인 순매수 z " + z_text(*zr) + " → " + std::to_string(entry.month()) + "월 " + std::to_string(entry.day()) +
            "일 아침 달러선물 " + (dir > 0 ? "매수" : "매도") + " " + std::to_string(qty) + "계약(" + k.code + "), " +
            std::to_string(exit.month()) + "월 " + std::to_string(exit.day()) + "일 오후 청산");
  }
}

// Sums dir × qty per code over the counting slots. In the morning a slot counts when its
// entry..exit range spans today; in the afternoon it counts only when entered and exiting after
// today. Example: slots +1×2 and -1×1 on one code give +1.
KeyedList<int64_t> Futures::fx_target(Date today, bool am) const {
  const std::string t = today.iso();
  KeyedList<int64_t> out;
  for (const Json& slot : state().fx.slots) {
    const std::string entry = slot_text(slot, "entry"), exit = slot_text(slot, "exit");
    const bool counts = am ? (entry <= t && t <= exit) : (slot.value("entered", false) && entry <= t && t < exit);
    if (!counts) continue;
    const std::string code = slot_text(slot, "code");
    out.set(code, out.value(code) + slot.value("dir", 0) * slot.value("qty", int64_t{0}));
  }
  return out;
}

// Returns true only when no code was unsure at the start, none was in doubt, and no order came
// back unsure. Refusals and short fills still count as sure.
bool Futures::fx_sync(const KeyedList<int64_t>& target, const DateTime& n, Date today) {
  const std::shared_ptr<KisFutures> c = client("fx");
  const std::set<std::string> unsure = this->unsure("fx");
  bool all_sure = unsure.empty();
  FuturesPositions pos = c->dom_positions();
  const std::vector<std::string> codes = sync_codes(target, state().fx.own);
  for (const std::string& code : codes) {
    const int64_t want = target.value(code);
    const std::string key = "fx:" + code;
    // A code with an open run, or every code when a run names none, is skipped until settling
    // clears it.
    if (futures_common::waits(unsure, code)) {
      if (changed(key + ":unsure", "y"))
        log("달러선물 주문 결과를 확인하는 중입니다",
            code + " 앞선 주문의 체결을 아직 확인하지 못해 확인될 때까지 이 종목은 주문하지 않습니다.", "warn");
      continue;
    }
    // Clears the remembered warning so it is logged again if the code becomes unsure later.
    changed(key + ":unsure", "");
    const int64_t own = state().fx.own.value(code);
    const std::optional<int64_t> carried_now = carried("fx", code, own, pos.contains(code) ? pos[code] : 0, n);
    if (!carried_now) {
      all_sure = false;
      continue;
    }
    int64_t mine = *carried_now;
    // Example: own +3 while the account carries +2 books -1 before any order, so the gap below is
    // measured from +2.
    if (mine != own) book("fx", code, mine - own);  // the account really holds less: the ledger follows it
    // A code refused within the last 600 s gets no order this pass.
    if (mine != want && refusal_paused(key, n)) continue;
    bool stuck = false;
    for (int i = 0; i < FX_ATTEMPTS && mine != want && !host_.stopped(); ++i) {
      const int64_t d = want - mine;
      const Side side = d > 0 ? Side::Buy : Side::Sell;
      const int64_t before = pos.contains(code) ? pos[code] : 0;
      // Price and tick are passed as 0 for this leg. The account's count read before this attempt
      // goes with the order.
      const Placed p = place("fx", *c, side, code, std::llabs(d), 0, 0, "미국달러선물 " + code, today, before);
      if (!p.sure) {
        stuck = true;
        all_sure = false;
        break;
      }
      mine += side == Side::Buy ? p.filled : -p.filled;
      if (!p.err.empty()) {
        note_refusal(key, n);
        break;
      }
      // Positions are reread only when another attempt follows, so its "before" count is current.
      if (i + 1 < FX_ATTEMPTS && mine != want) pos = c->dom_positions();
    }
    // No shortfall warning while stuck: that code is left to settling, not to a retry.
    const std::string short_text = stuck || mine == want ? ""
                                                         : code + " 목표 " + signed_count(want) + "계약 · 지금 " +
                                                               signed_count(mine) + "계약. 다음 실행 때 다시 맞춥니다.";
    if (changed(key + ":short", short_text) && !short_text.empty())
      log("달러선물 주문이 다 채워지지 않았습니다", short_text, "warn");
  }
  const std::string text = position_text(state().fx.own);
  // Notifies only when the held-position text changed and trade notifications are on.
  if (changed("fx:notice", text) && host_.settings().notify_trades) host_.notify("PAVO · 달러선물 주문", text);
  return all_sure;
}

}  // namespace pavo::futures
