// The booster's orders as journalled steps, their outcome from the firm's order lists, and the
// settling of runs whose outcome a pass (or a killed process) left unknown.
#include <cstdio>
#include <random>

#include "common/log.h"
#include "engine/run_context.h"
#include "sleeves/futures/futures_sleeve.h"
#include "sleeves/futures/futures_text.h"
#include "sleeves/futures_common/futures_common.h"
#include "sleeves/futures_common/settle_runs.h"

namespace pavo::futures {
namespace {

// Marks the rows of orders whose outcome was settled on a later pass.
const char* const SETTLED_MSG = "나중에 증권사 주문 내역으로 확인한 체결";
const char* const MOVED_MSG = "주문번호를 받지 못해 계좌 잔고 변화로 확인한 체결";
// An order the firm's list of its day does not show this long after it was sent never reached
// the exchange.
constexpr double UNLISTED_S = 120;
// A position read this long after an order without number shows what that order did.
constexpr double SETTLE_READ_S = 60;

std::string new_run_id() {
  std::random_device rd;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x%02x", rd(), rd() & 0xff);
  return buf;
}

// A refusal the firm stated: the order is certainly not working.
bool definite_refusal(const BrokerError& e) {
  switch (e.kind()) {
    case BrokerErrorKind::Firm:
    case BrokerErrorKind::NoMoney:
    case BrokerErrorKind::NoSellable:
    case BrokerErrorKind::MarketClosed:
    case BrokerErrorKind::Warning:
    case BrokerErrorKind::Maintenance:
      return true;
    default:
      return false;
  }
}

std::string status_of(int64_t filled, int64_t qty) {
  return filled == qty ? "done" : filled > 0 ? "partial" : "failed";
}

int64_t signed_fill(Side side, int64_t filled) { return side == Side::Buy ? filled : -filled; }

}  // namespace

void Futures::book(const std::string& leg, const std::string& code, int64_t signed_qty, const std::string& run) {
  if (signed_qty == 0) return;
  edit([&](FuturesFile& s) {
    KeyedList<int64_t>& own = leg == "fx" ? s.fx.own : s.bond.own;
    const int64_t q = own.value(code) + signed_qty;
    if (q == 0) {
      std::erase_if(own.items, [&](const auto& kv) { return kv.first == code; });
    } else {
      own.set(code, q);
    }
    if (!run.empty()) {
      std::optional<Json>& booked = leg == "fx" ? s.fx.booked : s.bond.booked;
      booked = futures_common::with_booked(booked.value_or(Json()), run);
    }
  });
}

const FieldTable& Futures::context_rules() const {
  // What place() journals.
  static const FieldTable rules = futures_common::with_settle_members({
      {"leg", FieldRule::Text},
      {"name", FieldRule::Text},
      {"pos_before", FieldRule::Whole, false, -ANY_WHOLE, ANY_WHOLE},
  });
  return rules;
}

Futures::Placed Futures::place(const std::string& leg, KisFutures& c, Side side, const std::string& code, int64_t qty,
                               double price, double tick, const std::string& name, Date today, int64_t pos_before) {
  const bool dom = leg == "fx";
  const std::string run = new_run_id();
  const int64_t own_before = (dom ? state().fx.own : state().bond.own).value(code);
  SleeveRecords& rec = host_.records();
  rec.open_run(run,
               Json{{"leg", leg},
                    {"code", code},
                    {"name", name},
                    {"side", side == Side::Buy ? "buy" : "sell"},
                    {"qty", qty},
                    {"price", price},
                    {"own_before", own_before},
                    {"pos_before", pos_before},
                    {"day", today.iso()},
                    {"at", host_.now().iso()},
                    {futures_common::MARKED, true}},
               OWNER, OWNER);
  const int64_t step = rec.add_run_step(run, code, name, side, qty, price);
  Placed p;
  std::string odno, ord_dt = today.ymd();
  try {
    if (dom) {
      odno = c.dom_order(side, code, qty);
    } else {
      const OvsOrder o = c.ovs_order(side, code, qty, price, tick);
      odno = o.odno;
      if (!o.ord_dt.empty()) ord_dt = o.ord_dt;
    }
  } catch (const BrokerError& e) {
    p.err = e.what();
    if (definite_refusal(e)) {
      p.sure = true;
      rec.add_order_closing(OWNER, code, name, side, qty, 0, dom ? 0.0 : price, "failed", p.err, {step});
      rec.close_run(run, "booked");
      return p;
    }
    log::warning("선물 주문 결과 모름 " + code + " " + p.err);
    return p;  // may have been placed: the run stays open and the code unsure
  }
  if (odno.empty()) {
    p.err = "주문번호 없는 응답";
    log::warning("선물 주문 응답에 주문번호 없음 " + code);
    return p;
  }
  rec.run_step_sent(step, OrderHandle{odno, "", code, side, qty, std::nullopt, ord_dt});
  std::optional<FuturesOrderState> st;
  if (dom) {
    host_.sleep()(1.5);
    st = c.dom_order_fill(odno, today);
  } else {
    host_.sleep()(BOND_WAIT_S);
    const CancelOutcome out = c.ovs_cancel(ord_dt, odno);
    host_.sleep()(2);
    st = c.ovs_order_fill(ord_dt, odno);
    if (out == CancelOutcome::Unknown && st && st->open > 0) st.reset();
  }
  if (!st || st->open > 0) {
    log::warning("선물 주문 체결 미확인 " + code + " " + odno);
    return p;
  }
  p.sure = true;
  p.filled = st->filled;
  p.avg = st->avg_price;
  p.err = st->refusal;
  book(leg, code, signed_fill(side, p.filled), run);
  rec.add_order_closing(OWNER, code, name, side, qty, p.filled, dom ? 0.0 : price, status_of(p.filled, qty), p.err,
                        {step});
  rec.close_run(run, "booked");
  return p;
}

std::set<std::string> Futures::settle(const std::string& leg, KisFutures& c, Date today) {
  const bool dom = leg == "fx";
  futures_common::SettleRules rules;
  rules.owner = OWNER;
  rules.context_rules = context_rules();
  rules.settled_msg = SETTLED_MSG;
  rules.moved_msg = MOVED_MSG;
  rules.closed_as = "recovered";
  rules.unlisted_after_s = UNLISTED_S;
  rules.unlisted_is_void = true;
  rules.numberless_after_s = SETTLE_READ_S;
  // A position read may lag the fills: the movement counts only when a read on a later pass
  // shows the same.
  rules.agreed = [this](const std::string& run_id, int64_t moved) {
    MutexLock l(mu_);
    auto [it, fresh] = moves_.try_emplace(run_id, moved);
    if (fresh || it->second != moved) {
      it->second = moved;
      return false;
    }
    moves_.erase(it);
    return true;
  };
  futures_common::SettleBooks books;
  books.booked_on_disk = [&] { return file_.on_disk().value(leg, Json::object()).value("booked", Json()); };
  books.own_on_disk = [&](const std::string& code) {
    const Json d = file_.on_disk();
    return d.value(leg, Json::object()).value("own", Json::object()).value(code, int64_t{0});
  };
  books.book = [&](const std::string& code, int64_t q, const std::string& run) { book(leg, code, q, run); };
  books.settled = [&](const RunStep& s, int64_t filled) {
    log("선물 주문 결과를 나중에 확인했습니다",
        leg_name(leg) + " " + s.code + " " + (s.side == Side::Buy ? "매수" : "매도") + " " + std::to_string(s.qty) +
            "계약 중 " + std::to_string(filled) + "계약 체결",
        "warn");
  };
  return futures_common::settle_runs({dom, "leg", leg, "pos_before"}, rules, books, host_.records(), c, host_.now(),
                                     today);
}

std::optional<int64_t> Futures::carried(const std::string& leg, const std::string& code, int64_t own, int64_t actual,
                                        const DateTime& n) {
  (void)n;
  const int64_t mine = futures_common::clip(own, actual);
  const std::string key = leg + ":" + code;
  bool first = false;
  {
    MutexLock l(mu_);
    if (mine == own) {
      doubts_.erase(key);
      return own;
    }
    auto it = doubts_.find(key);
    if (it != doubts_.end() && it->second == actual) {
      doubts_.erase(it);
      return mine;  // a second read on a later pass agrees: the contracts are really gone
    }
    first = it == doubts_.end();
    doubts_[key] = actual;
  }
  if (first)
    log("선물 잔고가 장부보다 적게 읽혔습니다",
        leg_name(leg) + " " + code + " 장부 " + signed_count(own) + "계약 · 계좌 " + signed_count(actual) +
            "계약. 이번에는 이 종목을 주문하지 않고 다음 실행 때 다시 읽어 확인합니다.",
        "warn");
  return std::nullopt;
}

}  // namespace pavo::futures
