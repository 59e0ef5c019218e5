#include "sleeves/futures_common/settle_runs.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "engine/failure_text.h"
#include "engine/run_context.h"
#include "store/sqlite_db.h"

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

// Whether the booking of the run is on disk: named in the venue's list, or, for a run journalled
// before bookings named their runs, a count on disk other than the one the order started from.
bool booked_already(const OpenRun& run, const std::string& code, const SettleBooks& books) {
  const Json& ctx = run.context;
  const auto marked = ctx.find(MARKED);
  if (marked != ctx.end() && marked->is_boolean() && marked->get<bool>()) {
    const Json list = books.booked_on_disk();
    if (!list.is_array()) return false;
    return std::any_of(list.begin(), list.end(), [&](const Json& id) { return id == run.run_id; });
  }
  return books.own_on_disk(code) != ctx.value("own_before", int64_t{0});
}

// Settles one open run of the venue; false when its outcome stays unknown (the run left open).
bool settle_run(const OpenRun& run, const SettleVenue& venue, const SettleRules& rules, const SettleBooks& books,
                SleeveRecords& rec, KisFutures& c, const DateTime& now, Date today,
                std::optional<FuturesPositions>& held, std::optional<std::vector<FuturesOrderState>>& working) {
  const bool dom = venue.domestic;
  const Json& ctx = run.context;
  const std::string code = ctx.value("code", "");
  if (run.steps.empty()) {  // stopped before the request was journalled: nothing was sent
    rec.close_run(run.run_id, "void");
    return true;
  }
  const RunStep& s = run.steps.front();
  if (s.done) {  // its row is written, and a row is written only after its fill is booked
    rec.close_run(run.run_id, "booked");
    return true;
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
  if (!filled) return false;
  // A booking saved before the process stopped (or a pass failed), short of its row, is not
  // booked again.
  if (!booked_already(run, code, books)) books.book(code, s.side == Side::Buy ? *filled : -*filled, run.run_id);
  rec.add_order_closing(rules.owner, code, s.name, s.side, s.qty, *filled, dom ? 0.0 : s.price,
                        status_of(*filled, s.qty), msg, {s.id});
  rec.close_run(run.run_id, rules.closed_as);
  if (books.settled) books.settled(s, *filled);
  return true;
}

}  // namespace

Json with_booked(const Json& list, const std::string& run_id) {
  Json out = Json::array();
  if (list.is_array())
    for (const Json& id : list)
      if (id.is_string() && id.get<std::string>() != run_id) out.push_back(id);
  out.push_back(run_id);
  if (out.size() > BOOKED_KEPT) out.erase(out.begin(), out.begin() + std::ptrdiff_t(out.size() - BOOKED_KEPT));
  return out;
}

std::string unsaved_fill_text(const std::string& file, const std::exception& e) {
  return "주문 체결을 " + file +
         "이나 pavo.db에 저장하지 못해, 저장될 때까지 이 계좌에는 새로 주문하지 않습니다. 원인: " + readable_failure(e);
}

bool waits(const std::set<std::string>& unsure, const std::string& code) {
  return unsure.contains(code) || unsure.contains(ANY_CODE);
}

std::optional<std::string> context_text(const Json& context, const std::string& key) {
  if (!context.is_object()) return std::nullopt;
  const auto it = context.find(key);
  if (it == context.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

FieldTable with_settle_members(FieldTable owner) {
  owner.insert(owner.end(), {
                                {"code", FieldRule::Text},
                                {"side", FieldRule::Text},
                                {"qty", FieldRule::Whole, false, -ANY_WHOLE, ANY_WHOLE},
                                {"price", FieldRule::Number, false, -ANY_NUMBER, ANY_NUMBER},
                                {"own_before", FieldRule::Whole, false, -ANY_WHOLE, ANY_WHOLE},
                                {"day", FieldRule::Text},
                                {"at", FieldRule::Text},
                                {MARKED, FieldRule::Bool},
                            });
  return owner;
}

bool is_save_failure(const std::exception& e) {
  return dynamic_cast<const std::system_error*>(&e) || dynamic_cast<const StoreError*>(&e);
}

std::set<std::string> settle_runs(const SettleVenue& venue, const SettleRules& rules, const SettleBooks& books,
                                  SleeveRecords& rec, KisFutures& c, const DateTime& now, Date today,
                                  std::optional<FuturesPositions> held) {
  std::set<std::string> unsure;
  std::optional<std::vector<FuturesOrderState>> working;  // read once, when needed
  std::exception_ptr unsaved;                             // the first booking or row the disk refused
  for (const OpenRun& run : rec.open_runs(rules.owner, rules.context_rules)) {
    // A context the journal could not read is stored as empty: its venue cannot be told.
    const std::optional<std::string> of = context_text(run.context, venue.key);
    if (of && *of != venue.value) continue;
    if (!run.damage.empty()) {
      // The engine halts on a damaged journal; meanwhile this venue orders nothing at all, since
      // a run nobody can trust may have moved any of its codes.
      unsure.insert(ANY_CODE);
      continue;
    }
    const std::string code = of ? context_text(run.context, "code").value_or("") : "";
    if (code.empty()) {  // it names no code whose orders alone could wait for it
      unsure.insert(ANY_CODE);
      continue;
    }
    try {
      if (!settle_run(run, venue, rules, books, rec, c, now, today, held, working)) unsure.insert(code);
    } catch (const BrokerError&) {
      if (unsaved) std::rethrow_exception(unsaved);
      throw;
    } catch (const std::exception&) {
      // Left open: settled again at the next pass. The other runs still have their try.
      if (!unsaved) unsaved = std::current_exception();
      unsure.insert(code);
    }
  }
  if (unsaved) std::rethrow_exception(unsaved);
  return unsure;
}

}  // namespace pavo::futures_common
