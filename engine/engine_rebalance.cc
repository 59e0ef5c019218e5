// The all-weather rebalance: weights, event, prices and own positions turned into targets and
// handed to the order executor; fills booked into the own ledger; pending work re-armed.
#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "common/numeric.h"
#include "common/text.h"
#include "engine/engine.h"
#include "engine/json_read.h"
#include "profile/settings.h"
#include "strategy/strategy.h"

namespace pavo {
namespace {

using engine_detail::is_text;
using engine_detail::number_of;

std::string trade_title(RebalanceReason reason, const Json& now_ev, const Json& before_ev) {
  using R = RebalanceReason;
  static const std::map<RebalanceReason, std::string> titles = {
      {R::Start, "첫 매수를 마쳤습니다"},           {R::Monthly, "이번 달 리밸런싱을 마쳤습니다"},
      {R::Catchup, "밀린 리밸런싱을 마쳤습니다"},   {R::Manual, "비중 맞추기를 마쳤습니다"},
      {R::Amount, "운용 금액 변경을 반영했습니다"}, {R::Strategy, "새 전략을 반영했습니다"},
      {R::Retry, "남은 주문을 다시 처리했습니다"},  {R::Liquidate, "PAVO 보유 종목을 모두 팔았습니다"},
  };
  if (reason == R::Event) {
    if (now_ev.is_null()) return "부스터를 껐습니다";
    if (!before_ev.is_null()) return "부스터 대상을 바꿨습니다";
    if (is_text(now_ev, "holiday")) return "연휴 부스터를 켰습니다";
    if (is_text(now_ev, "yearend")) return "연말연초 부스터를 켰습니다";
    return "부스터를 켰습니다";
  }
  auto it = titles.find(reason);
  return it == titles.end() ? "매매를 마쳤습니다" : it->second;
}

}  // namespace

void Engine::set_pending(RebalanceReason why) {
  const Date today = clock_().date();
  const std::string text(reason_text(why));
  state_.change([&](Json& d) {
    // A waiting liquidation is never replaced: the investor asked to sell everything, and a
    // later amount or strategy change is for after it.
    if (is_text(d["pending"], "liquidate") && why != RebalanceReason::Liquidate) {
      d["pending_after"] = text;
      return;
    }
    if (d["pending"].is_null()) d["pending_since"] = today.iso();
    d["pending"] = text;
  });
}

bool Engine::first_telling(const std::string& work, const std::string& text) {
  const std::string day = clock_().date().iso();
  MutexLock l(told_mu_);
  if (told_day_ != day) {
    told_day_ = day;
    told_.clear();
  }
  return told_.insert(work + '\n' + text).second;
}

void Engine::report_failure(const std::exception& e, const std::string& work) {
  if (auto* be = dynamic_cast<const BrokerError*>(&e); be && be->is(BrokerErrorKind::Schema)) {
    schema_halt(*be);
    return;
  }
  log::error(std::string("작업 실패 ") + (work.empty() ? "" : "(" + work + ") ") + e.what());
  // A failure that comes back on every tick (too little price history, say) is told once a
  // day; the log above keeps every occurrence.
  if (!first_telling(work, e.what())) return;
  try {
    store_.log("error", "작업 중 문제가 생겼습니다", e.what(), "error");
  } catch (const std::exception& inner) {
    log::error(std::string("기록 실패 ") + inner.what());
  }
  notify("PAVO · 확인이 필요합니다", utf8_prefix(e.what(), 120));
}

double Engine::managed_value(const Holdings& pos) {
  double v = 0;
  for (const auto& [code, h] : pos) v += double(h.qty) * double(h.price);
  return v;
}

std::shared_ptr<Broker> Engine::connected() const {
  auto b = broker();
  if (!b) throw BrokerError("증권사에 연결되어 있지 않습니다.");
  return b;
}

Holdings Engine::own_positions(const std::optional<Prices>& given) { return own_positions(connected(), given); }

Holdings Engine::own_positions(const std::shared_ptr<Broker>& b, const std::optional<Prices>& given) {
  const Positions held = b->positions();
  const Json own = state_.get("own", Json::object());
  Prices prices;
  if (given) {
    prices = *given;
  } else {
    std::vector<std::string> codes;
    for (const auto& [code, q] : own.items())
      if (q.is_number() && q.get<double>() > 0) codes.push_back(code);
    if (codes.empty()) codes.push_back(strategy::CASH.code.data());
    prices = b->prices(codes);
  }
  Holdings out;
  for (const auto& [code, q] : own.items()) {
    const int64_t mine = q.is_number() ? int64_t(q.get<double>()) : 0;
    auto h = held.find(code);
    const int64_t qty = std::min(mine, h == held.end() ? int64_t(0) : h->second.qty);
    if (qty <= 0) continue;
    int64_t price = 0;
    if (auto p = prices.find(code); p != prices.end() && p->second > 0) price = p->second;
    else if (h != held.end()) price = h->second.price;
    out[code] = Holding{qty, price};
  }
  return out;
}

std::vector<double> Engine::closes(const std::string& code, Date upto) { return closes(nullptr, code, upto); }

std::vector<double> Engine::closes(const std::shared_ptr<Broker>& given, const std::string& code, Date upto) {
  const auto last = store_.last_price_day(code);
  const Date start = last && Date::try_parse_iso(*last) ? Date::parse_iso(*last) + 1 : upto - 430;
  if (start <= upto) {
    const auto b = given ? given : connected();
    const DailyCloses rows = b->daily_closes(code, start, upto);
    if (!rows.empty()) store_.put_prices(code, rows);
  }
  std::vector<double> out;
  for (const auto& row : store_.get_prices(code, upto)) out.push_back(double(row.close));
  return out;
}

Json Engine::ensure_weights(Date today) { return ensure_weights(nullptr, today); }

Json Engine::ensure_weights(const std::shared_ptr<Broker>& b, Date today) {
  const Date asof = signal_date(today);
  const bool safe = settings_.get("strategy", Json::object()).value("safe", Json(false)) == Json(true);
  const Json state = state_.data();
  if (is_text(state["weights_asof"], asof.iso()) && state["weights_info"].is_object() &&
      state["weights_info"].value("_safe", Json()) == Json(safe))
    return state["weights"];
  strategy::Closes by_asset;
  for (const auto& [asset, code] : strategy::SIGNAL_CODES)
    by_asset[std::string(asset)] = closes(b, std::string(code), asof);
  const auto mw = strategy::compute_weights(by_asset, safe);
  Json weights = strategy::to_json(mw.weights);
  Json info = strategy::to_json(mw.info);
  info["_safe"] = safe;
  state_.change([&](Json& d) {
    d["weights"] = weights;
    d["weights_asof"] = asof.iso();
    d["weights_info"] = info;
  });
  state_.save();
  return weights;
}

std::optional<ExecutionSummary> Engine::rebalance(RebalanceReason reason, bool event_only) {
  return rebalance(nullptr, StoredReason::of(reason), event_only);
}

bool Engine::may_trade(RebalanceReason reason) const {
  if (reason == RebalanceReason::Liquidate) return true;
  return state_.get("paused", false) != Json(true) && !is_text(state_.get("pending"), "liquidate");
}

std::optional<ExecutionSummary> Engine::rebalance(std::shared_ptr<Broker> b, const StoredReason& reason,
                                                  bool event_only) {
  refuse_when_damaged();
  std::lock_guard lock(lock_);
  // Whoever decided on this run may have done so before a pause or a liquidation took the
  // lock ahead of it.
  if (!may_trade(reason.reason)) {
    log::info("리밸런싱 건너뜀 (" + reason.text + "): 멈춤 또는 전량 매도 대기 중");
    return std::nullopt;
  }
  {
    MutexLock l(busy_mu_);
    busy_ = event_only ? "이벤트 전환 중" : "리밸런싱 중";
  }
  struct ClearBusy {
    Engine* e;
    ~ClearBusy() {
      MutexLock l(e->busy_mu_);
      e->busy_.clear();
    }
  } clear_busy{this};
  auto result = run_rebalance(b, reason, event_only);
  // A liquidation cut short by a stop stays pending; the sleeves are closed when it runs again
  // rather than sending their orders while the program shuts down.
  const bool cut_short = stopped() && is_text(state_.get("pending"), "liquidate");
  if (reason.is(RebalanceReason::Liquidate) && !cut_short) close_sleeves_after_liquidation(clock_().date());
  return result;
}

void Engine::close_sleeves_after_liquidation(Date today) {
  if (surprise_ && surprise_->enabled()) surprise_->close(today, true);
  if (futures_ && futures_->enabled()) futures_->close_all();
  if (overlay_ && overlay_->enabled()) overlay_->close_all();
  if (harvest_ && harvest_->enabled()) {
    harvest_->close_all();
    harvest_->run("close");
  }
}

std::optional<ExecutionSummary> Engine::run_rebalance(const std::shared_ptr<Broker>& given, const StoredReason& reason,
                                                      bool event_only) {
  const DateTime now = clock_();
  const Date today = now.date();
  const Json st = settings_.get("strategy", Json::object());

  // A run a killed process left open is booked (and halts) before anything is planned.
  recover_runs();
  const Json halt = state_.get("schema");
  if (!halt.is_null()) {
    if (reason.is(RebalanceReason::Liquidate)) {
      set_pending(RebalanceReason::Liquidate);
      state_.save();
    }
    if (halt.value("kind", "") == code_text(BrokerErrorKind::Unsure))
      store_.log("trade", "주문 결과를 확인하지 못해 이번 매매를 미뤘습니다", UNSURE_MSG, "warn");
    else
      store_.log("trade", "증권사 응답 형식 문제로 이번 매매를 미뤘습니다", SCHEMA_MSG, "warn");
    return std::nullopt;
  }

  const auto b = given ? given : connected();
  const bool liquidation = reason.is(RebalanceReason::Liquidate);
  const Json weights = liquidation ? Json::object() : ensure_weights(b, today);
  const double m = number_of(st.value("m", Json(1.0)), 1.0);
  Json ev;
  if (booster_in_force(st))
    if (auto e = strategy::event_for_close(cal_, today)) ev = *e;

  std::vector<std::string> universe(strategy::UNIVERSE.begin(), strategy::UNIVERSE.end());
  const Prices prices = b->prices(universe);
  const Holdings pos = own_positions(b, prices);
  double capital = managed_value(pos) + double(state_.get("ledger_cash", 0).get<int64_t>());

  // Harvest pairing: the sleeve takes or gives money so the two halves match.
  const bool pair_now = state_.get("pair_now", false) == Json(true);
  bool paired = false;
  if ((reason.is(RebalanceReason::Monthly) || reason.is(RebalanceReason::Catchup) || (pair_now && !liquidation)) &&
      harvest_ && harvest_->pairing()) {
    const int64_t t = harvest_->pair_transfer(capital, today);
    if (t != 0) {
      paired = true;
      state_.change([&](Json& d) {
        d["ledger_cash"] = d["ledger_cash"].get<int64_t>() - t;
        d["principal"] = d["principal"].get<int64_t>() - t;
      });
      capital -= double(t);
    }
  }
  if (pair_now) state_.set("pair_now", false);
  // The run's journal keeps the ledger it starts from; state.json must hold the same, so that a
  // restart can tell whether this run's booking was written.
  if (paired || pair_now) state_.save();

  TargetValues targets;
  Json parts = Json::array();
  if (!liquidation) {
    strategy::Weights w;
    for (const auto& [asset, v] : weights.items()) w.set(asset, v.get<double>());
    const bool booster = st.value("booster", Json(false)) == Json(true) &&
                         std::find(strategy::AGGRESSIVE.begin(), strategy::AGGRESSIVE.end(), m) == strategy::AGGRESSIVE.end();
    const auto plan = strategy::targets(w, strategy::stock_m(m), booster, capital,
                                        ev.is_string() ? std::optional<std::string_view>(ev.get_ref<const std::string&>())
                                                       : std::nullopt);
    for (const auto& [code, v] : plan.out) targets[code] = v;
    for (const auto& part : plan.parts) {
      Json pj = strategy::to_json(part);
      pj["value"] = trunc_int(part.value);
      parts.push_back(pj);
    }
  }
  std::optional<std::set<std::string>> only;
  if (event_only) {
    only = std::set<std::string>{std::string(strategy::CASH.code)};
    for (const auto& e : strategy::EVENT_ETF) only->insert(std::string(e.etf.code));
  }

  Executor ex(b, store_, sleep_, exec_wait_, [this] { return deadline(); }, [this] { return stopped(); });
  const int64_t ledger_cash = state_.get("ledger_cash", 0).get<int64_t>();
  ex.journal(Json{{"reason", reason.text}, {"own", state_.get("own", Json::object())}, {"ledger_cash", ledger_cash}});
  journal_dirty_.store(true);
  const ExecutionReport rep =
      ex.run(targets, pos, prices, capital, double(std::max<int64_t>(0, ledger_cash)), liquidation ? 0.0 : 0.004, only);

  // Leverage notice for refused two-times and booster ETF buys.
  std::vector<RefusedBuy> lev;
  for (const auto& r : rep.refused)
    if (lev_codes().contains(r.code)) lev.push_back(r);
  if (!lev.empty()) {
    std::string names;
    int64_t amount = 0;
    for (const auto& r : lev) {
      names += (names.empty() ? "" : " · ") + r.name;
      amount += r.amount;
    }
    const bool standing = !state_.get("lev_block").is_null();
    state_.set("lev_block", Json{{"at", now.iso()}, {"names", names}, {"amount", amount}, {"msg", lev.front().msg}});
    if (!standing) {
      const std::string body = names + " 약 " + won(amount) +
                               "원을 사지 못해 현금으로 남았습니다. 2배 ETF는 증권사에 레버리지 ETF 사전교육·거래신청을 "
                               "등록하고 기본예탁금을 갖춘 계좌만 살 수 있습니다.";
      store_.log("trade", "2배 ETF 주문이 증권사에서 거절됐습니다", body, "warn");
      notify("PAVO · 2배 ETF 주문이 거절됐습니다", body);
    }
  } else if (!event_only && !rep.halt && !rep.stopped) {
    state_.set("lev_block", nullptr);
  }

  const Json before_ev = state_.get("event");
  const int64_t retries = state_.get("retries", 0).get<int64_t>();
  state_.change([&](Json& d) {
    Json own = d["own"].is_object() ? d["own"] : Json::object();
    for (const auto& f : rep.fills) {
      if (f.filled <= 0) continue;
      const int64_t cur = own.contains(f.code) && own[f.code].is_number() ? int64_t(own[f.code].get<double>()) : 0;
      const int64_t next = cur + (f.side == Side::Buy ? f.filled : -f.filled);
      if (next <= 0) own.erase(f.code);
      else own[f.code] = next;
    }
    d["own"] = own;
    const double cash = double(d["ledger_cash"].get<int64_t>()) + double(rep.sold) - double(rep.bought) -
                        double(rep.sold + rep.bought) * FEE;
    d["ledger_cash"] = trunc_int(cash);
    d["event"] = ev;
    d["event_checked"] = today.iso();
    d["last_targets"] = Json{{"capital", trunc_int(capital)}, {"event", ev}, {"parts", parts}, {"weights", weights},
                             {"at", now.iso()}};
    if (!event_only && !liquidation) {
      d["last_rebalance"] = today.year_month();
      d["last_rebalance_at"] = now.iso();
      d["start_after"] = nullptr;
    }
    // Nothing of this run is left to do; what was asked while a liquidation waited comes next.
    auto settle = [&] {
      const Json after = liquidation ? d.value("pending_after", Json()) : Json();
      d["pending"] = after.is_string() ? after : Json();
      d["pending_since"] = after.is_string() ? Json(today.iso()) : Json();
      if (liquidation) d["pending_after"] = nullptr;
      d["retries"] = 0;
    };
    if (rep.ok()) {
      settle();
    } else if (retries < RETRIES && !liquidation) {
      d["retries"] = retries + 1;
      if (d["pending"].is_null()) d["pending_since"] = today.iso();
      d["pending"] = "retry";
    } else if ((rep.halt || rep.stopped) && liquidation) {
      // Cut short, not done: the rest is sold at the next chance.
      if (d["pending"].is_null()) d["pending_since"] = today.iso();
      d["pending"] = "liquidate";
    } else {
      settle();
    }
  });
  state_.save();
  invalidate();
  try {
    store_.close_run(rep.run_id, "booked");
    journal_dirty_.store(false);
  } catch (const std::exception& e) {
    // Left open, the next start sees state.json moved past the kept ledger and closes it.
    log::warning(std::string("주문 기록 실패 ") + e.what());
  }

  const ExecutionSummary sum = rep.summary();
  std::string title = trade_title(reason.reason, ev, before_ev);
  const bool traded = rep.bought > 0 || rep.sold > 0;
  if (!traded && rep.ok() && !reason.is(RebalanceReason::Event)) title = "비중이 목표와 가까워 주문이 없었습니다";
  std::string body = sum.text();
  if (!rep.errors.empty()) {
    body += " · ";
    for (size_t i = 0; i < rep.errors.size() && i < 3; ++i) body += (i ? " / " : "") + rep.errors[i];
  }
  store_.log("trade", title, body, rep.ok() ? "info" : "warn", sum.activity_data(reason.text));
  const bool notify_trades = settings_.get("notify", Json::object()).value("trades", Json(true)) == Json(true);
  if (notify_trades && (traded || !rep.ok())) notify("PAVO · " + title, body);

  if (!rep.halt && !rep.stopped && !event_only && !liquidation && overlay_ && overlay_->enabled() &&
      overlay_->state_file().get("closing", false) != Json(true)) {
    try {
      overlay_->resize(weights, capital);
    } catch (const BrokerError& e) {
      overlay_->state_file().change([&](Json& d) {
        d["last_error"] = e.what();
        d["need_resize"] = true;
      });
      overlay_->state_file().save();
      store_.log("overlay", "공격형 선물 크기를 정하지 못했습니다", std::string(e.what()) + " · 다음 점검 때 다시 합니다.",
                 "warn");
    }
  }
  return sum;
}

}  // namespace pavo
