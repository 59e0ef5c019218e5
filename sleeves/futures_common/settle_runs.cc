#include "sleeves/futures_common/settle_runs.h"

#include <algorithm>
#include <vector>

namespace pavo::futures_common {
namespace {

std::string status_of(int64_t filled, int64_t qty) {
  return filled == qty ? "done" : filled > 0 ? "partial" : "failed";
}

// The firm's listing of a numbered order; an overseas one still working is cancelled first, so
// that it does not work on unwatched.
std::optional<FuturesOrderState> listing(bool domestic, KisFutures& c, const OrderHandle& h, Date day) {
  if (domestic) return c.dom_order_fill(h.odno, day);
  std::optional<FuturesOrderState> st = c.ovs_order_fill(h.date, h.odno);
  if (st && st->open > 0 && c.ovs_cancel(h.date, h.odno) != CancelOutcome::Unknown)
    st = c.ovs_order_fill(h.date, h.odno);
  return st;
}

}  // namespace

std::set<std::string> settle_runs(const SettleVenue& venue, const SettleRules& rules, const SettleBooks& books,
                                  SleeveRecords& rec, KisFutures& c, const DateTime& now, Date today,
                                  std::optional<FuturesPositions> held) {
  const bool dom = venue.domestic;
  std::set<std::string> unsure;
  std::optional<std::vector<FuturesOrderState>> working;  // read once, when needed
  for (const OpenRun& run : rec.open_runs(rules.owner)) {
    const Json& ctx = run.context;
    if (!ctx.is_object() || ctx.value(venue.key, "") != venue.value) continue;
    const std::string code = ctx.value("code", "");
    if (!run.damage.empty() || code.empty()) {
      unsure.insert(code);  // the engine halts on a damaged journal; nothing is ordered meanwhile
      continue;
    }
    if (run.steps.empty()) {  // stopped before the request was journalled: nothing was sent
      rec.close_run(run.run_id, "void");
      continue;
    }
    const RunStep& s = run.steps.front();
    if (s.done) {  // its row is written, and a row is written only after its fill is booked
      rec.close_run(run.run_id, "booked");
      continue;
    }
    const DateTime at = DateTime::try_parse_iso(ctx.value("at", "")).value_or(now);
    const double age = now.seconds_since(at);
    const Date day = Date::try_parse_iso(ctx.value("day", "")).value_or(today);
    std::optional<int64_t> filled;
    std::string msg = rules.settled_msg;
    bool by_account = !s.handle;
    if (s.handle) {
      const std::optional<FuturesOrderState> st = listing(dom, c, *s.handle, day);
      if (st && st->open == 0) {
        filled = st->filled;
      } else if (!st && age >= rules.unlisted_after_s) {
        if (dom && rules.unlisted_is_void)
          filled = 0;  // the day's list does not show it: it never reached the exchange
        else
          by_account = true;  // not listed (an overseas order of an earlier day): the account tells
      }
    }
    if (by_account) {
      // Nothing may be booked from the account while an order of the code still works.
      if (!working) working = dom ? c.dom_open_orders(today) : c.ovs_open_orders();
      bool live = false;
      for (const FuturesOrderState& o : *working) {
        if (o.code != code || o.open <= 0) continue;
        if (rules.adopt_working && !dom && !filled && o.side == s.side && o.qty == s.qty) {
          rec.run_step_sent(s.id, OrderHandle{o.odno, "", code, s.side, s.qty, std::nullopt, o.ord_dt});
          if (c.ovs_cancel(o.ord_dt, o.odno) != CancelOutcome::Unknown) {
            const std::optional<FuturesOrderState> f = c.ovs_order_fill(o.ord_dt, o.odno);
            if (f && f->open == 0) {
              filled = f->filled;
              continue;
            }
          }
        } else if (!rules.adopt_working && !dom) {
          c.ovs_cancel(o.ord_dt, o.odno);
        }
        live = true;
      }
      if (live) filled.reset();
      if (!filled && !live && age >= rules.numberless_after_s) {
        if (!held) held = dom ? c.dom_positions() : c.ovs_positions();
        const auto h = held->find(code);
        const int64_t count = h == held->end() ? 0 : h->second;
        const int64_t moved = std::clamp<int64_t>(
            (count - ctx.value(venue.before_key, int64_t{0})) * (s.side == Side::Buy ? 1 : -1), 0, s.qty);
        if (!rules.agreed || rules.agreed(run.run_id, moved)) {
          filled = moved;
          msg = rules.moved_msg;
        }
      }
    }
    if (!filled) {
      unsure.insert(code);
      continue;
    }
    // Booked already when the file on disk holds a count other than the one the order started
    // from: a booking saved before the process stopped, short of its row.
    if (books.own_on_disk(code) == ctx.value("own_before", int64_t{0}))
      books.book(code, s.side == Side::Buy ? *filled : -*filled);
    rec.add_order_closing(rules.owner, code, s.name, s.side, s.qty, *filled, dom ? 0.0 : s.price,
                          status_of(*filled, s.qty), msg, {s.id});
    rec.close_run(run.run_id, rules.closed_as);
    if (books.settled) books.settled(s, *filled);
  }
  return unsure;
}

}  // namespace pavo::futures_common
