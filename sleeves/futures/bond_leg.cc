// The treasury leg: a short position in CME micro 5-year yield futures inside month-end and
// FOMC windows, entered and left at 15:30 US Eastern time, traded only while CME Globex is open.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "calc/futures_math/futures_math.h"
#include "sleeves/futures/futures_sleeve.h"
#include "sleeves/futures/futures_text.h"
#include "sleeves/futures_common/futures_common.h"
#include "sleeves/futures_common/settle_runs.h"

namespace pavo::futures {
namespace {

constexpr double REF_MAX_AGE_S = 3600;
constexpr double UNFILLED_WARN_S = 1800;
const char* const TOO_FAR = "호가가 없거나 처음 본 가격에서 너무 멀어 기다립니다";

std::string month_day(Date d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d.%02d", d.month(), d.day());
  return buf;
}

std::string minute_iso(const DateTime& n) { return n.iso().substr(0, 16); }

}  // namespace

void Futures::bond_tick(const DateTime& n, Date today, bool allow_new) {
  const bool closing = state().closing || !on("bond");
  if (!closing && today > futures_math::FOMC_KNOWN_UNTIL - 60 && !state().fomc_warned) {
    edit([](FuturesFile& s) { s.fomc_warned = true; });
    log("FOMC 일정 업데이트가 필요합니다",
        "앱에 들어 있는 FOMC 일정이 곧 끝납니다. 새 버전을 받으면 이어집니다(그때까지 월말 창만 씁니다).", "warn");
  }
  const auto wins = futures_math::bond_windows(today - 20, today + 40);
  const std::optional<futures_math::BondWindow> w = closing ? std::nullopt : futures_math::bond_target(n, wins);
  if (w && allow_new) {
    const Json wanted = Json::array({w->entry.iso(), w->exit.iso()});
    if (state().bond.window != wanted) {
      auto last_trade = [this](int y, int mth) { return usd_last_trade(y, mth); };
      const std::string usd = futures_math::usd_contract_for(today, last_trade).code;
      const double usdkrw = client("bond")->dom_quote(usd).price;
      const int64_t qty = futures_math::bond_qty(double(state().bond.amount), m(), usdkrw);
      const std::string code = futures_math::y5_code(w->exit);
      edit([&](FuturesFile& s) {
        s.bond.window = wanted;
        s.bond.code = code;
        s.bond.qty = qty;
        s.bond.ref = nullptr;
        s.bond.fail_since.reset();
      });
      if (qty > 0)
        log("미국채 창이 열렸습니다", month_day(w->entry) + "~" + month_day(w->exit) + "(미국) · 5년 수익률 선물 " +
                                          code + " 매도 " + std::to_string(qty) + "계약");
    }
  }
  if (!w && !state().bond.window.is_null() && !closing) {
    edit([](FuturesFile& s) {
      s.bond.window = nullptr;
      s.bond.ref = nullptr;
    });
  }
  const FuturesFile s = state();
  KeyedList<int64_t> target;
  if (!s.bond.window.is_null() && s.bond.qty > 0 && s.bond.code && !closing) target.set(*s.bond.code, -s.bond.qty);
  bool held = false;
  for (const auto& [code, q] : s.bond.own.items) held = held || q != 0;
  std::optional<DateTime> upcoming;
  for (const auto& win : wins)
    for (Date d : {win.entry, win.exit}) {
      const DateTime t = futures_math::et_to_kst(d);
      if (t > n && (!upcoming || t < *upcoming)) upcoming = t;
    }
  if (held || !target.items.empty() || (upcoming && upcoming->seconds_since(n) < 3 * 3600)) host_.keep_awake();
  if (!futures_common::cme_open(n)) return;
  KeyedList<int64_t> own_nz, target_nz;
  for (const auto& [code, q] : s.bond.own.items)
    if (q != 0) own_nz.set(code, q);
  for (const auto& [code, q] : target.items)
    if (q != 0) target_nz.set(code, q);
  std::sort(own_nz.items.begin(), own_nz.items.end());
  std::sort(target_nz.items.begin(), target_nz.items.end());
  if (own_nz == target_nz) {
    edit([](FuturesFile& st) { st.bond.fail_since.reset(); });
    return;
  }
  bond_sync(target, n, today);
}

void Futures::bond_sync(const KeyedList<int64_t>& target, const DateTime& n, Date today) {
  const std::shared_ptr<KisFutures> c = client("bond");
  const std::set<std::string> unsure = this->unsure("bond");
  FuturesPositions pos = c->ovs_positions();
  std::vector<std::string> codes;
  for (const auto& [code, q] : target.items) codes.push_back(code);
  for (const auto& [code, q] : state().bond.own.items)
    if (q != 0) codes.push_back(code);
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());

  for (const std::string& code : codes) {
    const int64_t want = target.value(code);
    const std::string key = "bond:" + code;
    const int64_t own = state().bond.own.value(code);
    std::string err;
    int64_t mine = own;
    if (futures_common::waits(unsure, code)) {
      err = "앞선 주문의 체결을 확인하는 중";
    } else {
      const std::optional<int64_t> carried_now = carried("bond", code, own, pos.contains(code) ? pos[code] : 0, n);
      if (!carried_now) {
        err = "잔고를 다시 읽어 확인하는 중";
      } else {
        mine = *carried_now;
        if (mine != own) book("bond", code, mine - own);
        const int64_t d = want - mine;
        if (d != 0 && refusal_paused(key, n)) {
          err = "증권사가 주문을 거절해 잠시 뒤 다시 시도";
        } else if (d != 0 && !host_.stopped()) {
          const OvsQuote q = c->ovs_quote(code);
          const Side side = d > 0 ? Side::Buy : Side::Sell;
          const double px = side == Side::Buy ? q.ask : q.bid;
          // A reference of 0 is no reference: it would let a sell go at any bid.
          Json ref = state().bond.ref.is_object() ? state().bond.ref : Json::object();
          std::optional<double> r;
          if (ref.contains(code) && ref[code].is_array() && ref[code].size() == 2 && ref[code][0].is_number()) {
            const std::optional<DateTime> t = DateTime::try_parse_iso(ref[code][1].get<std::string>());
            if (t && n.seconds_since(*t) <= REF_MAX_AGE_S && ref[code][0].get<double>() > 0)
              r = ref[code][0].get<double>();
          }
          if (!r) {
            const double fresh = q.last > 0 ? q.last : px;
            if (fresh > 0) {
              r = fresh;
              ref[code] = Json::array({fresh, n.iso()});
              edit([&](FuturesFile& s) { s.bond.ref = ref; });
            }
          }
          const double limit = r ? *r + (side == Side::Buy ? 1 : -1) * BOND_CHASE_TICKS * q.tick : 0;
          const double slack = q.tick * 1e-6;
          if (!r || px <= 0 || (side == Side::Buy && px > limit + slack) ||
              (side == Side::Sell && px < limit - slack)) {
            err = TOO_FAR;
          } else {
            const int64_t before = pos.contains(code) ? pos[code] : 0;
            const Placed p =
                place("bond", *c, side, code, std::llabs(d), px, q.tick, "미국 5년 수익률 선물 " + code, today, before);
            mine += side == Side::Buy ? p.filled : -p.filled;
            err = p.err;
            if (p.sure && !p.err.empty() && p.filled == 0) note_refusal(key, n);
            if (!p.sure && err.empty()) err = "주문 결과를 확인하는 중";
          }
        }
      }
    }
    if (mine != want) {
      std::optional<std::string> since = state().bond.fail_since;
      if (!since) {
        since = minute_iso(n);
        edit([&](FuturesFile& s) { s.bond.fail_since = since; });
      }
      const std::optional<DateTime> t = DateTime::try_parse_iso(*since + ":00");
      if (t && n.seconds_since(*t) > UNFILLED_WARN_S && state().bond.warned != since) {
        edit([&](FuturesFile& s) { s.bond.warned = since; });
        const std::string body = code + " 목표 " + signed_count(want) + "계약 · 지금 " + signed_count(mine) + "계약(" +
                                 (err.empty() ? "체결 안 됨" : err) + "). 계속 다시 시도합니다.";
        log("미국채 선물이 30분째 다 채워지지 않았습니다", body, "warn");
        host_.notify("PAVO · 미국채 선물 확인 필요", body);
      }
    }
  }
  const FuturesFile s = state();
  bool done = true;
  for (const auto& [code, q] : target.items) done = done && s.bond.own.value(code) == q;
  for (const auto& [code, q] : s.bond.own.items) done = done && (q == 0 || target.find(code));
  if (done) {
    edit([](FuturesFile& st) {
      st.bond.fail_since.reset();
      st.bond.ref = nullptr;
    });
    const std::string text = position_text(state().bond.own);
    if (changed("bond:notice", text) && host_.settings().notify_trades) host_.notify("PAVO · 미국채 선물 주문", text);
  }
}

}  // namespace pavo::futures
