// The tick loop: one pass every 20 seconds (or sooner when woken), the trading tick, the
// daily snapshot, the sleeves' ticks, the evening reminders, requests from the screen and
// the cached view.
#include <chrono>
#include <thread>

#include "common/log.h"
#include "common/text.h"
#include "common/version.h"
#include "engine/engine.h"
#include "engine/json_read.h"
#include "engine/sleeve_table.h"
#include "profile/settings.h"
#include "strategy/strategy.h"

namespace pavo {
namespace {

using engine_detail::hhmm;

const char* WEEKDAYS[] = {"월", "화", "수", "목", "금", "토", "일"};

}  // namespace

// --- threads ------------------------------------------------------------------------------

void Engine::spawn(std::function<void(std::shared_ptr<Engine>)> work) {
  auto self = shared_from_this();
  {
    MutexLock l(threads_mu_);
    ++threads_;
  }
  auto done = [](Engine& e) {
    {
      MutexLock l(e.threads_mu_);
      --e.threads_;
    }
    e.threads_cv_.notify_all();
  };
  try {
    std::thread([self, work = std::move(work), done]() mutable {
      try {
        work(self);
      } catch (...) {
        // work() reports its own failures; nothing may escape a thread.
      }
      done(*self);
    }).detach();
  } catch (...) {
    done(*self);  // no thread could be started: nothing runs, nothing to wait for
    throw;
  }
}

// Checked and counted under one lock, so stop() followed by wait_stopped() never misses a
// caller that is just coming in.
Engine::Use::Use(Engine& e) : e_(e) {
  MutexLock l(e_.threads_mu_);
  if (e_.stop_flag_.load()) throw InvestorRefusal(ENGINE_STOPPED);
  ++e_.threads_;
}

Engine::Use::~Use() {
  {
    MutexLock l(e_.threads_mu_);
    --e_.threads_;
  }
  e_.threads_cv_.notify_all();
}

bool Engine::wait_stopped(double seconds) {
  MutexLock l(threads_mu_);
  return threads_cv_.wait_for(threads_mu_, seconds, [&]() REQUIRES(threads_mu_) { return threads_ == 0; });
}

void Engine::real_wait(double seconds, bool cut_by_wake) {
  if (seconds <= 0) return;
  MutexLock l(wake_mu_);
  wake_cv_.wait_for(wake_mu_, seconds,
                    [&]() REQUIRES(wake_mu_) { return stop_flag_.load() || (cut_by_wake && wake_); });
  if (cut_by_wake) wake_ = false;
}

void Engine::start(double every) {
  spawn([every](std::shared_ptr<Engine> self) { self->run_forever(every); });
}

void Engine::run_forever(double every) {
  // The loop ends only through stop(): whatever escapes a pass is logged and the next pass
  // starts afresh.
  while (!stop_flag_.load()) {
    try {
      tick();
    } catch (const std::exception& e) {
      log::error(std::string("틱 처리 실패 ") + e.what());
    } catch (...) {
      log::error("틱 처리 실패");
    }
    if (stop_flag_.load()) break;
    try {
      idle_wait_(every);
    } catch (const std::exception& e) {
      log::error(std::string("틱 사이 대기 실패 ") + e.what());
      real_wait(every, true);
    } catch (...) {
      log::error("틱 사이 대기 실패");
      real_wait(every, true);
    }
  }
}

void Engine::tick_soon() {
  {
    MutexLock l(wake_mu_);
    wake_ = true;
  }
  wake_cv_.notify_all();
}

void Engine::stop() {
  {
    // The flag and the count move together: a waiter let go by the flag sees the new count.
    MutexLock l(change_mu_);
    stop_flag_.store(true);
    ++change_count_;
  }
  change_cv_.notify_all();  // whoever waits for a change lets go of this engine
  tick_soon();
}

uint64_t Engine::changes() const {
  MutexLock l(change_mu_);
  return change_count_;
}

uint64_t Engine::wait_change(uint64_t since, double seconds) {
  MutexLock l(change_mu_);
  change_cv_.wait_for(change_mu_, seconds, [&]() REQUIRES(change_mu_) { return change_count_ != since || stopped(); });
  return change_count_;
}

void Engine::changed() {
  MutexLock l(change_mu_);
  ++change_count_;
  change_cv_.notify_all();
}

void Engine::resume() {
  // Under the lock Use checks the flag with, so a caller is either refused or counted.
  MutexLock l(threads_mu_);
  stop_flag_.store(false);
}

// --- one tick -----------------------------------------------------------------------------

void Engine::tick() {
  if (!damage_text_.empty()) return;  // a damaged settings or state file: nothing trades
  std::string doing;                  // the rebalance under way, for the failure report
  try {
    // A setup cut short is finished first: it is what makes the profile set up.
    recover_changes();
    // A settings value of the wrong type must not end the loop: flags are read by value.
    if (!value_of<&Settings::configured>(settings_)) return;
    const DateTime n = clock_();
    const Date today = n.date();
    // This broker serves the whole pass, even if a reconnect elsewhere drops broker().
    const std::shared_ptr<Broker> b = connect();
    if (!b) return;
    recover_runs();  // before anything of this pass can order
    merge_calendar(b, today);
    recheck_stale_halt(today);

    // A booking the journal still holds, or a journal that cannot be trusted, halts like an
    // unreadable reply.
    const bool trading = cal_.is_open(today);
    const bool paused = value_of<&State::paused>(state_);

    if (trading && !orders_halted()) {
      trading_tick(n, today, b, doing);
      doing.clear();
      if (n >= at_time(n, CLOSES_FINAL) && value_of<&State::last_snapshot>(state_) != today) snapshot(b, today);
      if (company_) company_->tick(n, today, trading, b);
    }
    tick_sleeves(n, today, trading, paused);
    reminders(n, today);
  } catch (const std::exception& e) {
    // The guard's own handling writes files and records; its failure is only logged.
    try {
      tick_failed(e, doing);
    } catch (const std::exception& inner) {
      log::error(std::string("틱 실패 처리 중 오류 ") + inner.what() + " (원래 오류: " + e.what() + ")");
    } catch (...) {
      log::error(std::string("틱 실패 처리 중 오류 (원래 오류: ") + e.what() + ")");
    }
  } catch (...) {
    log::error("틱 처리 중 알 수 없는 오류");
  }
}

void Engine::merge_calendar(const std::shared_ptr<Broker>& b, Date today) {
  if (value_of<&State::last_calendar>(state_) == today) return;
  try {
    cal_.merge_api(b->holidays(today));
  } catch (const std::exception& e) {
    log::warning(std::string("휴장일 조회 실패 ") + e.what());
  }
  change_state(state_, [&](State& s) { s.last_calendar = today; });
  state_.save();
}

void Engine::recheck_stale_halt(Date today) {
  const std::optional<HaltRecord> halt = value_of<&State::schema>(state_);
  if (halt && (halt->version != std::string(VERSION) || halt->checked != today)) schema_recheck(today);
}

bool Engine::orders_halted() const { return value_of<&State::schema>(state_) || !journal_halt().empty(); }

void Engine::tick_sleeves(const DateTime& n, Date today, bool trading, bool paused) {
  for (const SleeveRow& row : sleeve_table()) {
    // Asked again before each sleeve: the run before it (the core's or another sleeve's) may
    // just have halted, and a booking the journal holds is recovered from what the account
    // moved since its run began, so no other run may move the account meanwhile.
    const bool halted = orders_halted();
    const bool allow_new = !paused && !halted;
    Sleeve* s = row.sleeve(*this);
    if (s && s->enabled() && (row.runs_while_paused || !paused) && (row.runs_while_halted || !halted)) {
      try {
        if (trading && row.wakes_on_open_days) keep_awake();
        s->tick(n, today, trading, allow_new);
      } catch (const std::exception& ex) {
        if (row.broker_error_ends_tick && dynamic_cast<const BrokerError*>(&ex)) throw;
        log::error(std::string(row.log_name) + " " + ex.what());
        store_.log(row.owner, row.error_title, ex.what(), "error");
      }
    }
    // Read after the tick, which may just have switched the sleeve off. The move changes the
    // ledger cash, which must wait while the journal holds a booking.
    if (row.leftover_cash_to_core && !(s && s->enabled()) && value_of<&Settings::dm_to_aw>(settings_).value_or(false) &&
        journal_halt().empty())
      move_harvest_cash_to_core();
  }
}

void Engine::tick_failed(const std::exception& e, const std::string& doing) {
  if (auto* be = dynamic_cast<const BrokerError*>(&e)) {
    if (be->is(BrokerErrorKind::Schema)) {
      schema_halt(*be);
      return;
    }
    log::warning(std::string("증권사 오류 ") + e.what());
    change_state(state_, [&](State& s) { s.broker_error = e.what(); });
    state_.save();
    return;
  }
  report_failure(e, doing);
}

void Engine::trading_tick(const DateTime& n, Date today, const std::shared_ptr<Broker>& b, std::string& doing) {
  const bool liquidating = value_of<&State::pending>(state_) == "liquidate";
  const bool close_out = value_of<&State::close_sleeves>(state_).value_or(false);
  const bool extension = n > at_time(n, WINDOW.close) && n < at_time(n, {15, 19}) && (liquidating || close_out);
  if (!in_window(n) && !extension) return;
  // A liquidation booked before a kill still owes the sleeves' close-out (a pending one does it
  // itself when it runs).
  if (close_out && !liquidating) {
    doing = "liquidate";
    finish_sleeve_close_out(today);
    doing.clear();
  }
  if (value_of<&State::paused>(state_)) {
    // The liquidation settles its own pending reason: done, still to do after a halt or a
    // stop, or the request that waited behind it.
    if (liquidating) {
      doing = "liquidate";
      run_pending(b);
    }
    return;
  }
  keep_awake();
  const bool is_started = started(today);
  const Date reb_day = cal_.rebalance_day(today.year(), today.month());
  const bool done_this_month = value_of<&State::last_rebalance>(state_) == today.year_month();
  if (is_started && !done_this_month && today > reb_day && !value_of<&State::pending>(state_)) {
    set_pending(RebalanceReason::Catchup);
    state_.save();
  }
  if (const auto pending = value_of<&State::pending>(state_)) {
    doing = *pending;
    run_pending(b);
    return;
  }
  if (n < exec_time(today)) return;
  if (is_started && today == reb_day && !done_this_month) {
    doing = "monthly";
    rebalance(b, StoredReason::of(RebalanceReason::Monthly), false);
    return;
  }
  if (is_started) check_event(b, today, doing);
}

Engine::OrderTime Engine::order_time(const DateTime& n) const {
  OrderTime out;
  out.running = !busy().empty();
  const Date today = n.date();
  if (!cal_.is_open(today)) return out;
  const auto pending = value_of<&State::pending>(state_);
  const bool liquidating = pending == "liquidate";
  if (value_of<&State::paused>(state_) && !liquidating) return out;
  // A run started before the window closes turns to market orders at the cut-off (15:14) and
  // is done within the minute; a liquidation may start until 15:19.
  const DateTime end = at_time(n, liquidating ? HourMinute{15, 20} : HourMinute{CUTOFF.hour, CUTOFF.minute + 1});
  if (n >= end) return out;
  // The same decisions as the trading tick's, taken ahead of time.
  const bool is_started = started(today);
  const Date reb_day = cal_.rebalance_day(today.year(), today.month());
  const bool done_this_month = value_of<&State::last_rebalance>(state_) == today.year_month();
  const bool catchup = is_started && !done_this_month && today > reb_day;
  const bool window_near = n >= at_time(n, WINDOW.open).plus_seconds(-ORDERS_EARLY);
  const bool exec_near = n >= at_time(n, EXEC_BASE).plus_seconds(-ORDERS_EARLY);
  const bool monthly = is_started && !done_this_month && today == reb_day;
  const bool event = is_started && booster_in_force(value_of<&Settings::strategy>(settings_)) &&
                     value_of<&State::event_checked>(state_) != today &&
                     strategy::event_for_close(cal_, today) != value_of<&State::event>(state_);
  if (((pending || catchup) && window_near) || ((monthly || event) && exec_near)) out.until = end;
  return out;
}

void Engine::check_event(const std::shared_ptr<Broker>& b, Date today, std::string& doing) {
  if (!booster_in_force(value_of<&Settings::strategy>(settings_)) || value_of<&State::event_checked>(state_) == today)
    return;
  const auto want = strategy::event_for_close(cal_, today);
  if (want != value_of<&State::event>(state_)) {
    doing = "event";
    rebalance(b, StoredReason::of(RebalanceReason::Event), true);
  } else {
    change_state(state_, [&](State& s) { s.event_checked = today; });
    state_.save();
  }
}

void Engine::reminders(const DateTime& n, Date today) {
  if (!value_of<&Settings::notify>(settings_).reminders || n.hour() < 18 || value_of<&State::reminded>(state_) == today)
    return;
  const Date nxt = cal_.next_open(today);
  if (!value_of<&State::paused>(state_)) {
    if (started(nxt) && nxt == cal_.rebalance_day(nxt.year(), nxt.month())) {
      const std::string k =
          std::to_string(nxt.month()) + "월 " + std::to_string(nxt.day()) + "일(" + WEEKDAYS[nxt.weekday()] + ")";
      const std::string head = nxt == today + 1 ? "내일은 리밸런싱 날이에요!" : k + "은 리밸런싱 날이에요!";
      const std::string body = k + " " + hhmm(exec_time(nxt)) + "쯤 주문합니다. PC에서 파보를 켜두세요!";
      notify("PAVO · " + head, body);
      store_.log("setting", head, body, "info");
    } else if (booster_in_force(value_of<&Settings::strategy>(settings_)) && strategy::event_for_close(cal_, nxt) &&
               !strategy::event_for_close(cal_, today)) {
      notify("PAVO · 다음 개장일에 부스터가 켜집니다", std::to_string(nxt.month()) + "월 " + std::to_string(nxt.day()) +
                                                           "일 " + hhmm(exec_time(nxt)) +
                                                           "쯤 주문합니다. PC를 켜 두세요.");
    }
  }
  change_state(state_, [&](State& s) { s.reminded = today; });
  state_.save();
}

// --- requests, snapshot, view -------------------------------------------------------------

std::string Engine::request(RebalanceReason why) {
  refuse_when_damaged();
  // Counted from here: a profile change that stops this engine and then waits for it
  // either sees this request running or makes it refuse.
  Use use(*this);
  {
    std::lock_guard lock(lock_);
    set_pending(why);
    state_.save();
    // Paused, or deferred behind a liquidation: it waits, inside the window as outside.
    const auto pending = value_of<&State::pending>(state_);
    if (!in_window() || !may_trade(why) || (pending != std::string(reason_text(why)) && pending != "start"))
      return "later";
  }
  spawn([](std::shared_ptr<Engine> self) { self->run_pending(); });
  return "now";
}

void Engine::run_pending(const std::shared_ptr<Broker>& b) {
  std::lock_guard lock(lock_);
  // Read under the lock: a run that went before may have done it, or a liquidation taken
  // its place.
  const auto pending = value_of<&State::pending>(state_);
  if (!pending) return;
  const StoredReason reason = StoredReason::read(*pending);
  if (b) {
    rebalance(b, reason, false);  // the tick's guard reports failures
  } else {
    guarded([&] { rebalance(nullptr, reason, false); }, reason.text);
  }
}

Json Engine::snapshot(std::optional<Date> today_opt) {
  return snapshot(connected(), today_opt ? *today_opt : clock_().date());
}

Json Engine::snapshot(const std::shared_ptr<Broker>& b, Date today) {
  const Holdings pos = own_positions(b, std::nullopt);
  const State st = state_of(state_);  // cash and principal of one moment
  const double value = managed_value(pos) + double(st.ledger_cash);
  std::map<std::string, int64_t> qty;
  for (const auto& [code, h] : pos) qty[code] = h.qty;
  store_.snapshot(today, value, double(st.principal), double(st.ledger_cash), qty);
  change_state(state_, [&](State& s) { s.last_snapshot = today; });
  state_.save();
  // A screen left open draws the new day's point of its value chart.
  changed();
  return Json{{"day", today.iso()}, {"value", value}};
}

std::optional<ViewData> Engine::cached_view() const {
  MutexLock l(view_mu_);
  return view_;
}

std::optional<ViewData> Engine::view(double max_age) {
  const double now = monotonic_();
  uint64_t runs = 0;
  {
    MutexLock l(view_mu_);
    if (run_open_ || (view_ && now - view_->t < max_age)) return view_;
    runs = runs_opened_;
  }
  auto b = connect();
  if (!b) return cached_view();
  std::vector<std::string> codes(strategy::UNIVERSE.begin(), strategy::UNIVERSE.end());
  ViewData v;
  v.t = now;
  v.at = clock_();
  v.prices = b->prices(codes);
  v.pos = own_positions(v.prices);
  v.value = managed_value(v.pos) + double(value_of<&State::ledger_cash>(state_));
  MutexLock l(view_mu_);
  // A run that began while this was read may have sold part of what it counted.
  if (run_open_ || runs_opened_ != runs) return view_;
  view_ = v;
  return v;
}

void Engine::invalidate() {
  MutexLock l(view_mu_);
  view_.reset();
}

void Engine::open_run_view() {
  MutexLock l(view_mu_);
  run_open_ = true;
  ++runs_opened_;
}

void Engine::set_run_view(const ViewData& v) {
  MutexLock l(view_mu_);
  view_ = v;
}

void Engine::close_run_view() {
  MutexLock l(view_mu_);
  run_open_ = false;
  view_.reset();
}

}  // namespace pavo
