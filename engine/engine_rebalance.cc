// The all-weather rebalance: weights, event, prices and own positions turned into targets and
// handed to the order executor; fills booked into the own ledger; pending work re-armed.
#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "common/masking.h"
#include "common/numeric.h"
#include "common/text.h"
#include "engine/engine.h"
#include "engine/failure_text.h"
#include "engine/json_read.h"
#include "profile/settings.h"
#include "profile/sleeve_files.h"
#include "strategy/strategy.h"

namespace pavo {
namespace {

using engine_detail::is_text;
using engine_detail::number_of;

std::string trade_title(RebalanceReason reason, const Json& now_ev, const Json& before_ev) {
  if (reason == RebalanceReason::Event) {
    if (now_ev.is_null()) return "부스터를 껐습니다";
    if (!before_ev.is_null()) return "부스터 대상을 바꿨습니다";
    if (is_text(now_ev, "holiday")) return "연휴 부스터를 켰습니다";
    if (is_text(now_ev, "yearend")) return "연말연초 부스터를 켰습니다";
  }
  return std::string(reason_title(reason));
}

}  // namespace

void Engine::set_pending(RebalanceReason why) {
  const Date today = clock_().date();
  const std::string text(reason_text(why));
  change_state(state_, [&](State& s) {
    // A waiting liquidation is never replaced: the investor asked to sell everything, and a
    // later amount or strategy change is for after it.
    if (s.pending == "liquidate" && why != RebalanceReason::Liquidate) {
      s.pending_after = text;
      return;
    }
    // A first purchase still to come buys with whatever is set when it runs: a later request
    // is done by it, and the investor keeps seeing it named as the first purchase.
    if (s.pending == "start" && why != RebalanceReason::Liquidate) return;
    if (!s.pending) s.pending_since = today;
    s.pending = text;
  });
  changed();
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
  // A full disk or a busy pavo.db is told in words; the system's text stays in the log.
  const std::string text = readable_failure(e);
  // A failure that comes back on every tick (too little price history, say) is told once a
  // day; the log above keeps every occurrence.
  if (!first_telling(work, text)) return;
  try {
    store_.log("error", "작업 중 문제가 생겼습니다", text, "error");
  } catch (const std::exception& inner) {
    log::error(std::string("기록 실패 ") + inner.what());
  }
  notify("PAVO · 확인이 필요합니다", redact_prefix(text, 120));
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
  const KeyedList<int64_t> own = value_of<&State::own>(state_);
  Prices prices;
  if (given) {
    prices = *given;
  } else {
    std::vector<std::string> codes;
    for (const auto& [code, q] : own.items)
      if (q > 0) codes.push_back(code);
    if (codes.empty()) codes.push_back(strategy::CASH.code.data());
    prices = b->prices(codes);
  }
  Holdings out;
  for (const auto& [code, mine] : own.items) {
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
  const bool safe = value_of<&Settings::strategy>(settings_).safe;
  if (auto kept = kept_weights(asof, safe)) return kept->weights;
  const DayWeights w = reckon_weights(b, asof, safe);
  change_state(state_, [&](State& s) {
    s.weights = member_from_json<&State::weights>(w.weights);
    s.weights_asof = w.asof;
    s.weights_info = w.info;
  });
  state_.save();
  return w.weights;
}

Engine::DayWeights Engine::weights_for(Date day) {
  const Date asof = signal_date(day);
  const bool safe = value_of<&Settings::strategy>(settings_).safe;
  if (auto kept = kept_weights(asof, safe)) return *kept;
  {
    MutexLock l(weights_mu_);
    if (reckoned_ && reckoned_->asof == asof && weights_info_is_for(reckoned_->info, safe)) return *reckoned_;
  }
  DayWeights w = reckon_weights(nullptr, asof, safe);
  MutexLock l(weights_mu_);
  reckoned_ = w;
  return w;
}

std::optional<Engine::DayWeights> Engine::kept_weights(Date asof, bool safe) const {
  const State st = state_of(state_);
  if (st.weights_asof != asof || !weights_info_is_for(st.weights_info, safe)) return std::nullopt;
  return DayWeights{member_json<&State::weights>(st.weights), st.weights_info, asof};
}

Engine::DayWeights Engine::reckon_weights(const std::shared_ptr<Broker>& b, Date asof, bool safe) {
  strategy::Closes by_asset;
  for (const auto& [asset, code] : strategy::SIGNAL_CODES)
    by_asset[std::string(asset)] = closes(b, std::string(code), asof);
  const auto mw = strategy::compute_weights(by_asset, safe);
  return {strategy::to_json(mw.weights), weights_info_for(strategy::to_json(mw.info), safe), asof};
}

std::optional<ExecutionSummary> Engine::rebalance(RebalanceReason reason, bool event_only) {
  return rebalance(nullptr, StoredReason::of(reason), event_only);
}

bool Engine::may_trade(RebalanceReason reason) const {
  if (reason == RebalanceReason::Liquidate) return true;
  return !value_of<&State::paused>(state_) && value_of<&State::pending>(state_) != "liquidate";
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
  open_run_view();
  changed();
  struct ClearBusy {
    Engine* e;
    ~ClearBusy() {
      {
        MutexLock l(e->busy_mu_);
        e->busy_.clear();
      }
      e->close_run_view();
      e->changed();
    }
  } clear_busy{this};
  auto result = run_rebalance(b, reason, event_only);
  // A liquidation cut short by a stop stays pending; the sleeves are closed when it runs again
  // rather than sending their orders while the program shuts down.
  const bool cut_short = stopped() && value_of<&State::pending>(state_) == "liquidate";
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
  // Each sleeve's own file now says it is closing (or it sold out): the core's mark of the
  // close-out goes. A failed save keeps the mark, and the close-out is simply done again.
  if (!value_of<&State::close_sleeves>(state_)) return;
  try {
    commit_fields<State>(state_, [](State& s) { s.close_sleeves.reset(); });
  } catch (const std::exception& e) {
    log::warning(std::string("상태 저장 실패 ") + e.what());
  }
}

void Engine::finish_sleeve_close_out(Date today) {
  std::lock_guard lock(lock_);
  // Read under the lock: a liquidation that held it may just have done it.
  if (!value_of<&State::close_sleeves>(state_)) return;
  log::warning("전량 매도 뒤 못다 한 운용 전략 정리를 이어서 합니다");
  close_sleeves_after_liquidation(today);
}

// What a rebalance works from, gathered before any order: read by the later steps only.
struct Engine::RebalancePlan {
  DateTime now;
  Date today;
  bool liquidation = false;
  bool event_only = false;
  StrategySettings strategy;
  Json weights;  // the month's weights; empty for a liquidation
  Json ev;       // the booster event in force, or null
  Prices prices;
  Holdings pos;
  double capital = 0;
  TargetValues targets;
  Json parts = Json::array();
  std::optional<std::set<std::string>> only;
  // Held from the run's first order to its booking: the run is under way, not left by a stop.
  std::shared_ptr<const void> live;
};

std::optional<ExecutionSummary> Engine::run_rebalance(const std::shared_ptr<Broker>& given, const StoredReason& reason,
                                                   bool event_only) {
  RebalancePlan plan;
  plan.now = clock_();
  plan.today = plan.now.date();
  plan.liquidation = reason.is(RebalanceReason::Liquidate);
  plan.event_only = event_only;
  plan.strategy = value_of<&Settings::strategy>(settings_);

  if (deferred_by_halt(reason)) return std::nullopt;
  const auto b = given ? given : connected();
  read_market(b, plan);
  pair_harvest(reason, plan);
  plan_targets(plan);
  const ExecutionReport rep = execute_plan(b, reason, plan);
  note_leverage_refusals(rep, plan);
  const Json before_ev = book_run(rep, plan);
  const ExecutionSummary sum = report_run(rep, reason, plan, before_ev);
  if (!rep.halt && !rep.stopped && !plan.event_only && !plan.liquidation && journal_halt().empty())
    resize_overlay(plan);
  return sum;
}

bool Engine::deferred_by_halt(const StoredReason& reason) {
  // A run a killed process left open is booked (and halts) before anything is planned.
  recover_runs();
  if (const std::string held = journal_halt(); !held.empty()) {
    if (reason.is(RebalanceReason::Liquidate)) {
      set_pending(RebalanceReason::Liquidate);
      try {
        state_.save();
      } catch (const std::exception& e) {
        log::error(std::string("상태 저장 실패 ") + e.what());
      }
    }
    store_.log("trade", "장부를 확인하기 전이라 이번 매매를 미뤘습니다", held, "warn");
    return true;
  }
  const std::optional<HaltRecord> halt = value_of<&State::schema>(state_);
  if (!halt) return false;
  if (reason.is(RebalanceReason::Liquidate)) {
    set_pending(RebalanceReason::Liquidate);
    state_.save();
  }
  if (halt->kind == code_text(BrokerErrorKind::Unsure))
    store_.log("trade", "주문 결과를 확인하지 못해 이번 매매를 미뤘습니다", UNSURE_MSG, "warn");
  else
    store_.log("trade", "증권사 응답 형식 문제로 이번 매매를 미뤘습니다", SCHEMA_MSG, "warn");
  return true;
}

void Engine::read_market(const std::shared_ptr<Broker>& b, RebalancePlan& plan) {
  plan.weights = plan.liquidation ? Json::object() : ensure_weights(b, plan.today);
  if (booster_in_force(plan.strategy))
    if (auto e = strategy::event_for_close(cal_, plan.today)) plan.ev = *e;
  std::vector<std::string> universe(strategy::UNIVERSE.begin(), strategy::UNIVERSE.end());
  plan.prices = b->prices(universe);
  plan.pos = own_positions(b, plan.prices);
  plan.capital = managed_value(plan.pos) + double(value_of<&State::ledger_cash>(state_));
}

void Engine::pair_harvest(const StoredReason& reason, RebalancePlan& plan) {
  // The harvest sleeve takes or gives money so the two halves match.
  const bool pair_now = value_of<&State::pair_now>(state_).value_or(false);
  bool paired = false;
  if ((reason.is(RebalanceReason::Monthly) || reason.is(RebalanceReason::Catchup) || (pair_now && !plan.liquidation)) && harvest_ &&
      harvest_->pairing()) {
    const int64_t t = harvest_->pair_transfer(plan.capital, plan.today);
    if (t != 0) {
      paired = true;
      JsonFile& h = harvest_->state_file();
      const SleeveLedger sleeve = ledger_of(h);
      // The money leaves one ledger and reaches the other in one change; the run's journal
      // keeps the ledger it starts from, which state.json then holds on disk.
      Json core = members_json<&State::ledger_cash, &State::principal>(value_of<&State::ledger_cash>(state_) - t,
                                                                       value_of<&State::principal>(state_) - t);
      if (pair_now) core.update(members_json<&State::pair_now>(false));
      apply_change({{&h, members_json<&SleeveLedger::cash, &SleeveLedger::principal, &HarvestFile::pending>(
                             sleeve.cash + t, sleeve.principal + t, "pair")},
                    {&state_, core}});
      plan.capital -= double(t);
      harvest_->after_pair_transfer(t, plan.today);
    }
  }
  if (pair_now && !paired) {
    change_state(state_, [](State& s) { s.pair_now = false; });
    state_.save();
  }
}

void Engine::plan_targets(RebalancePlan& plan) {
  if (!plan.liquidation) {
    const double m = plan.strategy.m;
    strategy::Weights w;
    for (const auto& [asset, v] : plan.weights.items()) w.set(asset, v.get<double>());
    const bool booster = plan.strategy.booster && !strategy::is_aggressive(m);
    const auto targets = strategy::targets(
        w, strategy::stock_m(m), booster, plan.capital,
        plan.ev.is_string() ? std::optional<std::string_view>(plan.ev.get_ref<const std::string&>()) : std::nullopt);
    for (const auto& [code, v] : targets.out) plan.targets[code] = v;
    for (const auto& part : targets.parts) {
      Json pj = strategy::to_json(part);
      pj["value"] = trunc_int(part.value);
      plan.parts.push_back(pj);
    }
  }
  if (plan.event_only) {
    plan.only = std::set<std::string>{std::string(strategy::CASH.code)};
    for (const auto& e : strategy::EVENT_ETF) plan.only->insert(std::string(e.etf.code));
  }
}

ExecutionReport Engine::execute_plan(const std::shared_ptr<Broker>& b, const StoredReason& reason,
                                     RebalancePlan& plan) {
  // The journal's recovery takes the file on disk for the ledger the run started from, unless
  // the run's booking reached it: a change whose save failed must reach the disk before an order
  // goes out, or a kill would make that change look like this run's booking.
  state_.save();
  refuse_while_runs_open();
  plan.live = live_token("");
  Executor ex(b, store_, sleep_, exec_wait_, [this] { return deadline(); }, [this] { return stopped(); });
  const int64_t ledger_cash = value_of<&State::ledger_cash>(state_);
  set_run_view(ViewData{monotonic_(), plan.now, plan.prices, plan.pos, plan.capital});
  ex.journal(Json{{"reason", reason.text},
                  {"own", member_json<&State::own>(value_of<&State::own>(state_))},
                  {"ledger_cash", ledger_cash}});
  journal_dirty_.store(true);
  return ex.run(plan.targets, plan.pos, plan.prices, plan.capital, double(std::max<int64_t>(0, ledger_cash)),
                plan.liquidation ? 0.0 : 0.004, plan.only);
}

void Engine::note_leverage_refusals(const ExecutionReport& rep, const RebalancePlan& plan) {
  // Two-times and booster ETF buys the firm refused raise the leverage notice.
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
    const bool standing = !value_of<&State::lev_block>(state_).is_null();
    change_state(state_,
                 [&](State& s) { s.lev_block = leverage_notice(plan.now.iso(), names, amount, lev.front().msg); });
    if (!standing) {
      const std::string body = names + " 약 " + won(amount) +
                               "원을 사지 못해 현금으로 남았습니다. 2배 ETF는 증권사에 레버리지 ETF 사전교육·거래신청을 "
                               "등록하고 기본예탁금을 갖춘 계좌만 살 수 있습니다.";
      store_.log("trade", "2배 ETF 주문이 증권사에서 거절됐습니다", body, "warn");
      notify("PAVO · 2배 ETF 주문이 거절됐습니다", body);
    }
  } else if (!plan.event_only && !rep.halt && !rep.stopped) {
    change_state(state_, [](State& s) { s.lev_block = nullptr; });
  }
}

namespace {

// Nothing of the run is left to do, it is to be retried, or (a liquidation cut short) the
// rest is sold at the next chance.
void settle_pending(State& s, const ExecutionReport& rep, bool liquidation, Date today, int max_retries) {
  auto settle = [&] {
    // What was asked while a liquidation waited comes next.
    const std::optional<std::string> after = liquidation ? s.pending_after : std::nullopt;
    s.pending = after;
    s.pending_since = after ? std::optional<Date>(today) : std::nullopt;
    if (liquidation) s.pending_after.reset();
    s.retries = 0;
  };
  auto keep_pending = [&](const char* why) {
    if (!s.pending) s.pending_since = today;
    s.pending = why;
  };
  if (rep.ok()) {
    settle();
  } else if (rep.stopped && !rep.halt) {
    // A stop (a profile change, the program quitting) is no failure of the work: whatever was
    // pending stays so, without using a try, and a run of the tick's own is found due again.
  } else if (s.retries < max_retries && !liquidation) {
    s.retries += 1;
    keep_pending("retry");
  } else if ((rep.halt || rep.stopped) && liquidation) {
    keep_pending("liquidate");
  } else {
    settle();
  }
}

}  // namespace

Json Engine::book_run(const ExecutionReport& rep, const RebalancePlan& plan) {
  const std::optional<std::string> ev = value_of<&State::event>(state_);
  const Json before_ev = ev ? Json(*ev) : Json();
  change_state(state_, [&](State& s) {
    for (const auto& f : rep.fills) {
      if (f.filled <= 0) continue;
      const int64_t next = s.own.value(f.code, 0) + (f.side == Side::Buy ? f.filled : -f.filled);
      if (next <= 0) s.own.erase(f.code);
      else s.own.set(f.code, next);
    }
    const double cash = double(s.ledger_cash) + double(rep.sold) - double(rep.bought) -
                        double(rep.sold + rep.bought) * FEE;
    s.ledger_cash = trunc_int(cash);
    s.booked_run = rep.journal_id;  // saved with the fills: recovery's proof that they are booked
    // Only a run that did its work marks it done: one cut short by a stop leaves the month
    // (and an event switch) due for the next run.
    const bool cut_short = rep.stopped && !rep.halt;
    if (!(plan.event_only && cut_short)) {
      s.event = plan.ev.is_string() ? std::optional<std::string>(plan.ev.get<std::string>()) : std::nullopt;
      s.event_checked = plan.today;
    }
    s.last_targets = targets_record(trunc_int(plan.capital), plan.ev, plan.parts, plan.weights, plan.now.iso());
    if (!plan.event_only && !plan.liquidation && !cut_short) {
      s.last_rebalance = plan.today.year_month();
      s.last_rebalance_at = plan.now.iso();
      s.start_after.reset();
    }
    settle_pending(s, rep, plan.liquidation, plan.today, RETRIES);
    // The sleeves are closed after this booking: saved with it, the close-out survives a kill
    // that comes before they are all told (the liquidation itself may be settled by now).
    if (plan.liquidation) s.close_sleeves = true;
  });
  // Rows pavo.db would not take wait with their steps open until it takes them.
  keep_unwritten_rows(rep.unwritten);
  try {
    state_.save();
  } catch (const std::exception& e) {
    const bool filled =
        std::any_of(rep.fills.begin(), rep.fills.end(), [](const FillRecord& f) { return f.filled > 0; });
    if (!filled) throw;
    // The booking is in memory only; the run stays open and the journal's recovery books it
    // once state.json takes writes again. Nothing trades until then.
    invalidate();
    halt_for_unsaved_booking(e);
    return before_ev;
  }
  close_run_view();
  close_booked_run(rep.journal_id);
  return before_ev;
}

ExecutionSummary Engine::report_run(const ExecutionReport& rep, const StoredReason& reason, const RebalancePlan& plan,
                                    const Json& before_ev) {
  const ExecutionSummary sum = rep.summary();
  std::string title = trade_title(reason.reason, plan.ev, before_ev);
  const bool traded = rep.bought > 0 || rep.sold > 0;
  if (!traded && rep.ok() && !reason.is(RebalanceReason::Event)) title = "비중이 목표와 가까워 주문이 없었습니다";
  // A run cut short by a quit or a profile switch did not finish what it was for.
  if (rep.stopped) title = reason.is(RebalanceReason::Start) ? "첫 매수를 다 마치지 못했습니다" : "주문을 다 마치지 못했습니다";
  std::string body = sum.text();
  if (!rep.errors.empty()) {
    body += " · ";
    for (size_t i = 0; i < rep.errors.size() && i < 3; ++i) body += (i ? " / " : "") + rep.errors[i];
  }
  store_.log("trade", title, body, rep.ok() ? "info" : "warn", sum.activity_data(reason.text));
  if (value_of<&Settings::notify>(settings_).trades && (traded || !rep.ok())) notify("PAVO · " + title, body);
  return sum;
}

void Engine::resize_overlay(const RebalancePlan& plan) {
  if (!overlay_ || !overlay_->enabled() || value_of<&SleeveLedger::closing>(overlay_->state_file())) return;
  try {
    overlay_->resize(plan.weights, plan.capital);
  } catch (const BrokerError& e) {
    change_fields<SleeveLedger>(overlay_->state_file(), [&](SleeveLedger& l) {
      l.last_error = e.what();
      l.need_resize = true;
    });
    overlay_->state_file().save();
    store_.log("overlay", "공격형 선물 크기를 정하지 못했습니다", std::string(e.what()) + " · 다음 점검 때 다시 합니다.",
               "warn");
  }
}

}  // namespace pavo
