// Everyday changes from the screen and the tray: amount, strategy, pause, liquidation and the
// move of the harvest sleeve's leftover cash into the core.
#include <algorithm>

#include "common/numeric.h"
#include "common/text.h"
#include "engine/engine.h"
#include "engine/rebalance_reason.h"
#include "engine/sleeve_table.h"
#include "profile/sleeve_files.h"
#include "strategy/strategy.h"

namespace pavo {
namespace {

int64_t positive_cash(const JsonFile& s) { return std::max<int64_t>(0, value_of<&SleeveLedger::cash>(s)); }

// A whole rebalance waits that reads the settings when it runs (a first purchase, a manual
// one, an amount or strategy change): a change made now is done by it, not by the next one.
bool full_run_pending(const std::optional<std::string>& pending) {
  if (!pending) return false;
  const RebalanceReason r = reason_from_text(*pending);
  return r == RebalanceReason::Start || r == RebalanceReason::Manual || r == RebalanceReason::Amount ||
         r == RebalanceReason::Strategy;
}

}  // namespace

int64_t Engine::free_cash() {
  auto b = broker();
  if (!b) throw BrokerError("증권사에 연결되어 있지 않습니다.");
  int64_t free = b->cash();
  free -= std::max<int64_t>(0, value_of<&State::ledger_cash>(state_));
  for (const SleeveRow& row : sleeve_table()) {
    Sleeve* s = row.sleeve(*this);
    if (row.holds_stock_cash && s && s->enabled()) free -= positive_cash(s->state_file());
  }
  return free;
}

std::string Engine::change_amount(double delta_in, bool apply_now) {
  refuse_when_damaged();
  const int64_t delta = trunc_int(require_finite(delta_in, "금액이 올바르지 않습니다."));
  {
    std::lock_guard lock(lock_);
    // The ledger cash is what tells a booked run from one to recover: it moves only after both.
    settle_journal();
    if (delta > 0) {
      const int64_t free = free_cash();
      if (delta > free)
        throw InvestorRefusal("추가할 수 있는 현금은 " + won(std::max<int64_t>(0, free)) +
                              "원입니다. 증권 계좌에 먼저 입금해 주세요.");
    } else {
      const double capital = managed_value(own_positions()) + double(value_of<&State::ledger_cash>(state_));
      if (double(-delta) > capital) throw InvestorRefusal("운용 중인 금액보다 많이 뺄 수 없습니다.");
    }
    // The money and the entry that reports it are one change.
    const Json after = members_json<&State::ledger_cash, &State::principal>(
        value_of<&State::ledger_cash>(state_) + delta, value_of<&State::principal>(state_) + delta);
    apply_change({{&state_, after}}, "setting", "운용 금액을 바꿨습니다", (delta > 0 ? "+" : "") + won(delta) + "원");
  }
  return apply_now || full_run_pending(value_of<&State::pending>(state_)) ? request(RebalanceReason::Amount) : "next";
}

std::string Engine::change_strategy(double m, bool booster, bool safe, bool apply_now, const StrategyNote& note) {
  refuse_when_damaged();
  const bool aggressive = strategy::is_aggressive(m);
  if (!strategy::is_strength(m) && !aggressive) throw InvestorRefusal("고를 수 없는 강도입니다.");
  if (aggressive && !(overlay_ && overlay_->ready()))
    throw InvestorRefusal("공격형은 설정 → 공격형 배수에서 선물 계좌를 먼저 연결해야 고를 수 있습니다.");
  if (aggressive) {
    booster = false;
    safe = true;
  }
  {
    std::lock_guard lock(lock_);
    const std::string old_label = strategy_label();
    const StrategySettings chosen{m, booster, safe};
    const Json settings_after = members_json<&Settings::strategy>(chosen);
    // New weights are computed with the new strategy; the leverage notice was about the old one.
    const Json state_after = members_json<&State::lev_block, &State::weights_asof>(nullptr, std::nullopt);
    std::vector<FileChange> parts{{&settings_, settings_after}, {&state_, state_after}};
    // The overlay's level, or its close-out, is part of the same change: a strength without
    // its futures, or futures sized for another strength, must not survive a kill between
    // the writes.
    const bool close_overlay =
        !aggressive && overlay_ && overlay_->enabled() && !value_of<&SleeveLedger::closing>(overlay_->state_file());
    if (aggressive)
      parts.push_back(
          {&overlay_->state_file(),
           members_json<&OverlayFile::L, &SleeveLedger::need_resize, &OverlayFile::checked>(m, true, std::nullopt)});
    else if (close_overlay)
      parts.push_back({&overlay_->state_file(),
                       members_json<&SleeveLedger::closing, &OverlayFile::target, &SleeveLedger::need_resize>(
                           true, Json::object(), false)});
    // The close-out is announced before the change of strategy that causes it, both with the change.
    std::vector<ActivityNote> notes;
    if (close_overlay)
      notes.push_back({"setting", "공격형 선물을 닫습니다", "새로 열지 않고, PAVO가 연 선물은 각 시장 시간에 닫습니다."});
    const std::string labels = old_label + " → " + strategy_label(chosen);
    notes.push_back({"setting", note.title.empty() ? "전략을 바꿨습니다" : note.title,
                     note.more.empty() ? labels : labels + ". " + note.more});
    apply_change(parts, notes);
    // The sleeve's own operations find their values already stored and drop what they keep
    // in memory of the old level.
    if (aggressive) {
      overlay_->set_level(m);
    } else if (close_overlay) {
      overlay_->close_all();
    }
  }
  return apply_now || full_run_pending(value_of<&State::pending>(state_)) ? request(RebalanceReason::Strategy) : "next";
}

std::string Engine::setup_overlay(double L, const std::string& dom_account, double dom_amount,
                                  const std::string& ovs_account, double ovs_amount) {
  refuse_when_damaged();
  if (!strategy::is_aggressive(L)) throw InvestorRefusal("고를 수 없는 강도입니다.");
  if (!overlay_) throw InvestorRefusal("이 프로필에서는 공격형 선물을 쓸 수 없습니다.");
  // The firm is asked before the engine's lock is taken; nothing is written yet.
  const Json overlay_after = overlay_->prepare_setup(L, dom_account, dom_amount, ovs_account, ovs_amount);
  {
    std::lock_guard lock(lock_);
    const std::string old_label = strategy_label();
    const StrategySettings chosen{L, false, true};
    const Json settings_after = members_json<&Settings::strategy>(chosen);
    const Json state_after = members_json<&State::lev_block, &State::weights_asof>(nullptr, std::nullopt);
    apply_change({{&settings_, settings_after}, {&state_, state_after}, {&overlay_->state_file(), overlay_after}},
                 "setting", "전략을 바꿨습니다", old_label + " → " + strategy_label(chosen));
  }
  return request(RebalanceReason::Strategy);
}

void Engine::set_paused(bool paused) {
  std::lock_guard lock(lock_);
  change_state(state_, [&](State& s) { s.paused = paused; });
  state_.save();
  if (paused)
    store_.log("setting", "자동 운용을 멈췄습니다", "멈춘 동안에는 주문을 내지 않습니다. 보유 종목은 그대로입니다.");
  else
    store_.log("setting", "자동 운용을 다시 켰습니다", "");
  changed();
  // Work that waited for the resume runs now when the window is open, not at the next tick.
  if (!paused) tick_soon();
}

std::string Engine::liquidate() {
  refuse_when_damaged();
  {
    std::lock_guard lock(lock_);
    change_state(state_, [](State& s) { s.paused = true; });
    // Marked under the lock so that a rebalance finishing now cannot clear it, and marked in
    // the window too: a worker whose first broker read fails leaves it for the tick to retry.
    set_pending(RebalanceReason::Liquidate);
    state_.save();
    if (!in_window()) return "later";
  }
  spawn([](std::shared_ptr<Engine> self) { self->run_pending(); });
  return "now";
}

void Engine::move_harvest_cash_to_core() {
  int64_t cash = 0;
  {
    std::lock_guard lock(lock_);
    // The money leaves one file and reaches the other in one change.
    // The file is read whether or not the sleeve is built; a sleeve still on keeps its money.
    JsonFile& h = *sleeve_file("harvest.json");
    if (value_of<&SleeveLedger::enabled>(h)) return;
    cash = positive_cash(h);
    std::vector<FileChange> parts{{&h, members_json<&SleeveLedger::cash, &SleeveLedger::principal>(0, 0)}};
    parts.push_back({&settings_, members_json<&Settings::dm_to_aw>(false)});
    if (cash > 0) {
      parts.push_back(
          {&state_, members_json<&State::ledger_cash, &State::principal>(value_of<&State::ledger_cash>(state_) + cash,
                                                                         value_of<&State::principal>(state_) + cash)});
      apply_change(parts, "setting", "배당 모멘텀 몫을 올웨더로 옮겼습니다",
                   won(cash) + "원 · 장중이면 바로, 아니면 다음 개장일에 올웨더가 삽니다");
    } else {
      apply_change(parts);
    }
  }
  if (cash > 0) request(RebalanceReason::Amount);
}

}  // namespace pavo
