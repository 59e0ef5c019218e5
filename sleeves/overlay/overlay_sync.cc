// Order synchronisation: moves the overlay's own domestic and CME micro contracts to wanted
// counts. Each order is a journalled step before it goes out and is booked by its number
// from the firm's order-fill list, so that a fill the position read has not caught up with is
// neither lost nor bought twice, and an order whose outcome cannot be told keeps its code
// still until the firm tells it.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "calc/overlay_math/futures_table.h"
#include "calc/overlay_math/prices.h"
#include "engine/run_context.h"
#include "sleeves/futures_common/futures_common.h"
#include "sleeves/futures_common/settle_runs.h"
#include "sleeves/overlay/overlay.h"
#include "sleeves/overlay/overlay_sleeve.h"

namespace pavo::overlay {
namespace {

// Per-code order limits within one pass: five domestic orders, three overseas ones.
constexpr int DOM_TRIES = 5;
constexpr int OVS_TRIES = 3;
// Pauses before reading an order's fill: after a domestic order, and after an overseas cancel.
constexpr double DOM_WAIT_S = 1.5;
constexpr double CANCEL_WAIT_S = 2;
constexpr const char* NO_UNIT = "호가 단위를 확인하지 못해 기다립니다";
constexpr const char* SETTLED = "주문 결과를 나중에 확인해 반영했습니다";

// The asset whose root starts the code; null when none does.
const overlay_math::Spec* spec_of_code(const std::string& code) {
  // The first spec in SPECS whose root is a prefix of the code wins, so SPECS order decides
  // between roots that overlap.
  for (const auto& sp : overlay_math::SPECS)
    if (code.starts_with(sp.root)) return &sp;
  return nullptr;
}

int64_t count_in(const FuturesPositions& held, const std::string& code) {
  const auto it = held.find(code);
  return it == held.end() ? 0 : it->second;
}

// Whether the firm surely did not take the order: a refusal under its own code, a closed
// market, too little money. A lost reply or a reply without what it must carry may hide an
// order that works.
bool refused_outright(const BrokerError& e) {
  // Anything but the Uncertain, Schema and Unsure kinds counts as a refusal. Those three leave an
  // order that may still be working, so the caller marks its outcome unknown instead of dropping
  // it.
  return !e.is(BrokerErrorKind::Uncertain) && !e.is(BrokerErrorKind::Schema) && !e.is(BrokerErrorKind::Unsure);
}

std::string new_run_id() {
  std::random_device rd;
  char buf[16];
  // Ten hex characters, eight from one random draw and two from the low byte of another; they fit
  // the 16-byte buffer with its terminator.
  std::snprintf(buf, sizeof buf, "%08x%02x", rd(), rd() & 0xff);
  return buf;
}

// -3 gives "-3", and 0 gives "+0".
std::string signed_count(int64_t v) { return (v < 0 ? "-" : "+") + std::to_string(std::llabs(v)); }

KeyedList<int64_t>& own_of(OverlayFile& s, std::string_view venue) { return venue == DOM ? s.own.dom : s.own.ovs; }

// Adds signed contracts to own's count of code; a count that reaches 0 leaves the list.
void add_to(KeyedList<int64_t>& own, const std::string& code, int64_t q) {
  // Own 2 plus a fill of -2 removes the code instead of storing 0.
  const int64_t now = own.value(code) + q;
  if (now == 0)
    own.erase(code);
  else
    own.set(code, now);
}

// Books the fill of journal run `run` into the venue's own count and names the run in the
// venue's list of booked runs: one change, saved as one.
void book_fill(OverlayFile& s, std::string_view venue, const std::string& code, int64_t q, const std::string& run) {
  add_to(own_of(s, venue), code, q);
  // `booked` is an object keyed by venue. Adding the run in the same change as the count saves
  // both together, so the list settle_orders reads back from disk already names the run once its
  // fill is in own.
  Json booked = s.booked && s.booked->is_object() ? *s.booked : Json::object();
  booked[std::string(venue)] = futures_common::with_booked(booked.value(std::string(venue), Json()), run);
  s.booked = booked;
}

}  // namespace

std::string Overlay::name_of(const std::string& code) {
  const overlay_math::Spec* sp = spec_of_code(code);
  return sp ? std::string(sp->name) + " " + code : code;
}

void Overlay::wait(double seconds) {
  // Sleeps in slices of at most one second and checks for a stop between them: 2.5 seconds is 1, 1
  // and 0.5.
  for (double left = seconds; left > 0 && !host_.stopped(); left -= 1.0) host_.sleep()(std::min(1.0, left));
}

const FieldTable& Overlay::context_rules() const {
  // What record_order() journals.
  static const FieldTable rules = futures_common::with_settle_members({
      {"venue", FieldRule::Text},
      {"before", FieldRule::Whole, false, -ANY_WHOLE, ANY_WHOLE},
  });
  return rules;
}

Overlay::Order Overlay::record_order(Order o) {
  SleeveRecords& rec = host_.records();
  o.run = new_run_id();
  // own_before is taken from the file at recording time, not from the caller's copy.
  o.own_before = (o.venue == DOM ? info().own.dom : info().own.ovs).value(o.code);
  // The run and its single step are journalled before anything is sent. If this throws, the caller
  // never reaches the order call.
  rec.open_run(o.run,
               Json{{"venue", o.venue},
                    {"code", o.code},
                    {"side", side_text(o.side)},
                    {"qty", o.qty},
                    {"before", o.before},
                    {"own_before", o.own_before},
                    {"day", o.day.iso()},
                    {"price", o.price},
                    {"at", host_.now().iso()},
                    {futures_common::MARKED, true}},
               OWNER, OWNER);
  o.step = rec.add_run_step(o.run, o.code, name_of(o.code), o.side, o.qty, o.price);
  return o;
}

void Overlay::number_order(const Order& o) {
  // Journals the firm's number and the order date, which are what the fill lookups and settling go
  // by.
  host_.records().run_step_sent(o.step, OrderHandle{o.odno, "", o.code, o.side, o.qty, std::nullopt, o.ord_dt});
}

void Overlay::book_order(const Order& o, int64_t filled, double avg, const std::string& msg) {
  // Sells book negative. Own is saved first, then the row, then the run is closed. A failed save
  // leaves the run open, and settle_orders books it again on a later pass.
  const int64_t signed_fill = o.side == Side::Buy ? filled : -filled;
  if (signed_fill != 0) change([&](OverlayFile& s) { book_fill(s, o.venue, o.code, signed_fill, o.run); });
  // Qty 3 with 2 filled gives "partial", and 0 filled gives "failed".
  const std::string status = filled == o.qty ? "done" : filled != 0 ? "partial" : "failed";
  SleeveRecords& rec = host_.records();
  rec.add_order_closing(OWNER, o.code, name_of(o.code), o.side, o.qty, filled, avg, status, msg, {o.step});
  rec.close_run(o.run, "booked");
}

void Overlay::drop_order(const Order& o, double avg, const std::string& msg) {
  SleeveRecords& rec = host_.records();
  rec.add_order_closing(OWNER, o.code, name_of(o.code), o.side, o.qty, 0, avg, "failed", msg, {o.step});
  rec.close_run(o.run, "booked");
}

bool Overlay::has_open_runs(std::string_view venue) {
  // A run whose context has no readable venue counts as open for every venue.
  for (const OpenRun& r : host_.records().open_runs(OWNER, context_rules())) {
    const std::optional<std::string> of = futures_common::context_text(r.context, "venue");
    if (venue.empty() || !of || *of == venue) return true;
  }
  return false;
}

void Overlay::warn_unsure(const Order& o) {
  log("선물 주문 결과를 확인하지 못했습니다",
      name_of(o.code) + " " + std::to_string(o.qty) + "계약 " + (o.side == Side::Buy ? "매수" : "매도") +
          " 주문의 결과를 증권사에서 확인하지 못했습니다. 확인될 때까지 이 종목은 새로 주문하지 않습니다.",
      "warn");
}

std::set<std::string> Overlay::settle_orders(std::string_view venue, KisFutures& c,
                                             std::optional<FuturesPositions> held) {
  // Runs the settling shared with futures_common on the overlay's journal. A settled run closes as
  // "booked", as book_order closes its own, and an order still working is adopted.
  futures_common::SettleRules rules;
  rules.owner = OWNER;
  rules.context_rules = context_rules();
  rules.settled_msg = SETTLED;
  rules.moved_msg = SETTLED;
  rules.closed_as = "booked";
  rules.adopt_working = true;
  futures_common::SettleBooks books;
  // The booked list and the own counts are read from disk, not memory, so a booking the disk
  // refused is not taken as done.
  books.booked_on_disk = [&] {
    return file_.on_disk().value("booked", Json::object()).value(std::string(venue), Json());
  };
  books.own_on_disk = [&](const std::string& code) {
    const Json d = file_.on_disk();
    return d.value("own", Json::object()).value(std::string(venue), Json::object()).value(code, int64_t{0});
  };
  // Books a settled fill through book_fill, the same change book_order makes.
  books.book = [&](const std::string& code, int64_t q, const std::string& run) {
    if (q != 0) change([&](OverlayFile& s) { book_fill(s, venue, code, q, run); });
  };
  const DateTime n = host_.now();
  return futures_common::settle_runs({venue == DOM, "venue", std::string(venue), "before"}, rules, books,
                                     host_.records(), c, n, n.date(), std::move(held));
}

bool Overlay::accept_fall(std::string_view venue, const std::string& code, int64_t own, int64_t actual,
                          const DateTime& n) {
  const std::string key = std::string(venue) + " " + code;
  bool first = false;
  {
    MutexLock l(mu_);
    // Counts that clip to own mean there is no unexplained fall, so any earlier mark is cleared.
    if (futures_common::clip(own, actual) == own) {
      falls_.erase(key);
      return true;
    }
    const auto it = falls_.find(key);
    // A first fall is stamped and warned about once; the warning is logged after the lock is
    // released. A mark at 10:00:00 still refuses a read at 10:00:45 and accepts one at 10:01:00.
    if (it == falls_.end()) {
      falls_.emplace(key, n);
      first = true;
    } else if (it->second <= n.plus_seconds(-60)) {
      falls_.erase(it);
      return true;
    }
  }
  if (first)
    log("선물 보유 수량이 맞지 않습니다",
        name_of(code) + " PAVO 기록 " + signed_count(own) + "계약 · 계좌 " + signed_count(actual) +
            "계약. 이번에는 주문하지 않고, 다음에 다시 읽어도 같으면 계좌 수량에 맞춥니다.",
        "warn");
  return false;
}

bool Overlay::sync(std::string_view venue, const Want& want, const DateTime& n) {
  // A damaged file refuses before the work is claimed.
  refuse_when_damaged();
  const std::optional<Work> work = try_work();
  if (!work) {
    // Only the overseas side is marked pending for the retry; a refused domestic sync leaves no
    // mark.
    if (venue == OVS) change([](OverlayFile& s) { s.ovs_pending = true; });
    return false;
  }
  if (venue == DOM)
    sync_dom(want, n);
  else
    sync_ovs(want, n);
  return true;
}

namespace {

// The codes to visit: every wanted code and every code owned, in code order.
std::set<std::string> codes_of(const Overlay::Want& want, const KeyedList<int64_t>& own) {
  // The set orders the codes and removes duplicates. A wanted 0 is still visited so that an owned
  // count gets closed; owned codes at 0 are skipped.
  std::set<std::string> codes;
  for (const auto& [code, q] : want) codes.insert(code);
  for (const auto& [code, q] : own.items)
    if (q != 0) codes.insert(code);
  return codes;
}

int64_t wanted_of(const Overlay::Want& want, const std::string& code) {
  const auto it = want.find(code);
  return it == want.end() ? 0 : it->second;
}

}  // namespace

void Overlay::sync_dom(const Want& want, const DateTime& n, bool closing) {
  const std::shared_ptr<KisFutures> c = client(DOM);
  FuturesPositions held = c->dom_positions();
  // The positions just read are handed to settling so that it does not read them again. Codes
  // whose outcome stays unknown are skipped until the firm tells it.
  const std::set<std::string> unsure = settle_orders(DOM, *c, held);
  for (const std::string& code : codes_of(want, info().own.dom)) {
    if (futures_common::waits(unsure, code)) continue;  // warned when its order went unknown
    const int64_t wanted = wanted_of(want, code);
    const int64_t stored = info().own.dom.value(code);
    if (!accept_fall(DOM, code, stored, count_in(held, code), n)) continue;
    // Own is brought down to the account before any order, and that is saved so the journalled
    // own_before matches.
    int64_t own = futures_common::clip(stored, count_in(held, code));
    change([&](OverlayFile& s) {
      if (own == 0)
        s.own.dom.erase(code);
      else
        s.own.dom.set(code, own);
    });
    bool unknown = false;
    Order o;
    // Each try orders the remaining gap: wanted 4 with own 1 buys 3, and if 2 fill, the next try
    // buys 1.
    for (int attempt = 0; attempt < DOM_TRIES && own != wanted && !host_.stopped(); ++attempt) {
      const int64_t missing = wanted - own;
      o = Order{};
      o.venue = std::string(DOM);
      o.code = code;
      o.side = missing > 0 ? Side::Buy : Side::Sell;
      o.qty = std::llabs(missing);
      o.before = count_in(held, code);
      o.day = n.date();
      o.ord_dt = n.date().ymd();
      o = record_order(o);
      std::string refusal;
      try {
        o.odno = c->dom_order(o.side, code, o.qty);
        // An answer without a number may hide a live order, so it counts as unknown.
        unknown = o.odno.empty();
      } catch (const BrokerError& e) {
        if (refused_outright(e))
          refusal = e.what();
        else
          unknown = true;
      }
      if (!refusal.empty()) {
        drop_order(o, 0, refusal);
        break;
      }
      // Unknown stops this code without a row. The open run is left for settle_orders.
      if (unknown) break;
      number_order(o);
      wait(DOM_WAIT_S);
      const std::optional<FuturesOrderState> f = c->dom_order_fill(o.odno, o.day);
      // No fill state, or contracts still open after the wait, means the outcome cannot be booked
      // yet.
      if (!f || f->open > 0) {
        unknown = true;
        break;
      }
      book_order(o, f->filled, 0, "");
      own += o.side == Side::Buy ? f->filled : -f->filled;
      // Positions are read again so the next order's `before` reflects this fill.
      held = c->dom_positions();
    }
    if (unknown) {
      warn_unsure(o);
      continue;
    }
    bool first = true;
    // During a close-out each code's shortfall is warned about once, tracked in close_warned_.
    if (closing) {
      MutexLock l(mu_);
      first = close_warned_.insert(code).second;
    }
    if (own != wanted && first)
      log("국내 선물 주문이 다 채워지지 않았습니다",
          name_of(code) + " 목표 " + signed_count(wanted) + "계약 · 지금 " + signed_count(own) +
              "계약. 다음 점검 때 다시 맞춥니다.",
          "warn");
  }
}

void Overlay::sync_ovs(const Want& want, const DateTime& n) {
  const std::shared_ptr<KisFutures> c = client(OVS);
  // The try is stamped before any read, so a pass that throws still counts as a try.
  change([&](OverlayFile& s) { s.ovs_try = n.iso(); });
  FuturesPositions held = c->ovs_positions();
  const std::set<std::string> unsure = settle_orders(OVS, *c, held);
  // Any code left unknown by settling keeps the overseas side pending.
  bool filled_all = unsure.empty();
  for (const std::string& code : codes_of(want, info().own.ovs)) {
    if (futures_common::waits(unsure, code)) continue;
    const int64_t wanted = wanted_of(want, code);
    const int64_t stored = info().own.ovs.value(code);
    if (!accept_fall(OVS, code, stored, count_in(held, code), n)) {
      filled_all = false;
      continue;
    }
    int64_t own = futures_common::clip(stored, count_in(held, code));
    change([&](OverlayFile& s) {
      if (own == 0)
        s.own.ovs.erase(code);
      else
        s.own.ovs.set(code, own);
    });
    // A code matching no spec gets no order and stays pending, because own differs from wanted.
    const overlay_math::Spec* sp = spec_of_code(code);
    bool unknown = false;
    Order o;
    for (int attempt = 0; sp && attempt < OVS_TRIES && own != wanted && !host_.stopped(); ++attempt) {
      const int64_t missing = wanted - own;
      const Side side = missing > 0 ? Side::Buy : Side::Sell;
      const OvsRawQuote q = c->ovs_quote_raw(code);
      // Buys are priced at the ask and sells at the bid, put into the asset's range. A price that
      // cannot be normalised gets a failed row but no journal run, since nothing was sent.
      const std::optional<double> px = overlay_math::norm_price(sp->asset, Json(side == Side::Buy ? q.ask : q.bid));
      if (!px) {
        host_.records().add_order(OWNER, code, name_of(code), side, std::llabs(missing), 0, 0, 0, "failed", NO_UNIT);
        break;
      }
      o = Order{};
      o.venue = std::string(OVS);
      o.code = code;
      o.side = side;
      o.qty = std::llabs(missing);
      o.before = count_in(held, code);
      o.day = n.date();
      o.price = *px;
      o = record_order(o);
      std::string refusal;
      try {
        const OvsOrder placed = c->ovs_order(side, code, o.qty, *px, sp->tick);
        o.ord_dt = placed.ord_dt;
        o.odno = placed.odno;
        // Both the number and the order date are needed for the cancel and the fill read, so a
        // missing one makes the outcome unknown.
        unknown = o.odno.empty() || o.ord_dt.empty();
      } catch (const BrokerError& e) {
        if (refused_outright(e))
          refusal = e.what();
        else
          unknown = true;
      }
      if (!refusal.empty()) {
        drop_order(o, *px, refusal);
        break;
      }
      if (unknown) break;
      number_order(o);
      // The cancel goes out even when the engine stops during the wait: no order is left working.
      wait(OVS_WAIT_S);
      // A cancel with an unknown outcome may leave the order working, so the code waits.
      if (c->ovs_cancel(o.ord_dt, o.odno) == CancelOutcome::Unknown) {
        unknown = true;
        break;
      }
      wait(CANCEL_WAIT_S);
      const std::optional<FuturesOrderState> f = c->ovs_order_fill(o.ord_dt, o.odno);
      if (!f || f->open > 0) {
        unknown = true;
        break;
      }
      book_order(o, f->filled, *px, "");
      own += side == Side::Buy ? f->filled : -f->filled;
      held = c->ovs_positions();
    }
    // An unknown code is warned about and also stays pending through the count check below.
    if (unknown) warn_unsure(o);
    if (own != wanted) filled_all = false;
  }
  // Saved after every code is visited: pending stays set while any code is short or unknown, and
  // that drives the next retry.
  change([&](OverlayFile& s) { s.ovs_pending = !filled_all; });
  if (!filled_all)
    log("해외 선물 주문이 다 채워지지 않았습니다", "CME 마이크로 선물 지정가가 덜 채워졌습니다. 10분 뒤 다시 냅니다.",
        "warn");
}

}  // namespace pavo::overlay
