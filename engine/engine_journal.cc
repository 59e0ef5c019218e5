// What the run journal holds back: a booking that reached memory but not state.json, order
// rows pavo.db would not take, and journal rows that fail their check.
//
// The journal is the record a killed or failing run is finished from, so none of these may be
// lost or guessed at. A booking that could not be saved stays in the journal (its run open)
// and trading stops until the recovery has saved it; a row that could not be written waits in
// memory with its exact figures, its steps open, until pavo.db takes it; a journal row that is
// not what this program writes halts trading for as long as it is there, because nobody can
// tell whether its orders were booked.
#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/atomic_file.h"
#include "common/investor_refusal.h"
#include "common/log.h"
#include "common/numeric.h"
#include "common/text.h"
#include "engine/engine.h"
#include "engine/failure_text.h"
#include "engine/sleeve_table.h"
#include "profile/settings.h"
#include "profile/sleeve_files.h"

namespace pavo {
namespace {

// How far a sleeve's ledger cash may run ahead of the account's cash beyond the other ledgers
// before trading halts: at least this many won, or a hundredth of the ledger's cash.
constexpr int64_t OVERDRAWN_SLACK = 10'000;

// The entry and the notice of a halt of all trading: why, in a few words, and what to do.
void tell_halt(Store& store, const Engine& e, const std::string& why, const std::string& text) {
  try {
    store.log("error", "자동 매매를 멈췄습니다 — " + why, text, "error");
  } catch (const std::exception& err) {
    log::error(std::string("기록 실패 ") + err.what());
  }
  e.notify("PAVO · 자동 매매를 멈췄습니다", text);
}

// Why nothing of the stock account is ordered while a run owes its booking or its rows.
const std::string OWED_RUNS_TEXT =
    "앞서 낸 주문의 기록이나 장부를 아직 저장하지 못해 새 주문을 멈췄습니다. 저장이 다시 되면 그 주문을 장부에 "
    "반영하고 이어서 운용합니다. 저장 공간과 데이터 폴더를 확인해 주세요.";
// A run refused because an earlier one was booked just before it.
const std::string BOOKED_FIRST_TEXT =
    "앞서 낸 주문을 먼저 장부에 반영해 이번 주문은 내지 않았습니다. 다음 점검 때 반영된 장부로 다시 정합니다.";

// Marks rows written after the fact from a booking that state.json already held.
const char* const BOOKED_ROW_MSG = "주문 기록을 그때 쓰지 못해 장부에 반영된 체결로 다시 적었습니다";
const char* const ORDER_PRICE_NOTE = " (체결가를 알 수 없어 주문 가격으로 적었습니다)";

// A whole number of at least lo; an older writer may have left 100.0 for 100.
bool whole_at_least(const Json& v, int64_t lo) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return std::isfinite(d) && d == std::floor(d) && d >= double(lo) && d < 9e18;
  }
  return v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) &&
         v.get<int64_t>() >= lo;
}

int64_t whole_or_zero(const Json& obj, const std::string& key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it != obj.end() && whole_at_least(*it, 0) ? it->get<int64_t>() : 0;
}

// The ledger cash a rebalance books from its sales and purchases, as it books them.
int64_t booked_cash(int64_t cash, int64_t sold, int64_t bought) {
  return trunc_int(double(cash) + double(sold) - double(bought) - double(sold + bought) * FEE);
}

}  // namespace

std::string Engine::journal_halt() const {
  MutexLock l(journal_mu_);
  if (!journal_damage_.empty()) return journal_damage_;
  if (!ownerless_runs_.empty()) return ownerless_runs_;
  if (!overdrawn_ledger_.empty()) return overdrawn_ledger_;
  if (!unsaved_booking_.empty()) return unsaved_booking_;
  return owed_runs_;
}

std::unique_ptr<Executor> Engine::sleeve_executor(const std::string& owner, std::shared_ptr<Broker> broker) {
  // A run without an owner would be reconciled into the core's ledger.
  if (owner.empty()) throw std::invalid_argument("a sleeve's executor needs the sleeve's name");
  // An open run of the stock account is recovered from the account's movement since it
  // began: an order of any other ledger meanwhile would be booked twice.
  Sleeve* sleeve = sleeve_owning(owner);
  const bool own_account = on_own_account(owner);
  if (const std::string halt = journal_halt(); !halt.empty() && !own_account) throw InvestorRefusal(halt);
  if (!own_account) refuse_while_runs_open();
  // As for the core's runs: the ledger the run journals must be the one on disk.
  if (sleeve) sleeve->state_file().save();
  std::optional<int64_t> room;
  for (const SleeveRow& row : sleeve_table())
    if (sleeve && row.holds_stock_cash && row.owner == owner) room = stock_cash_room(row, *sleeve);
  auto ex = std::make_unique<Executor>(
      std::move(broker), store_, sleep_, exec_wait_, [this] { return deadline(); }, [this] { return stopped(); });
  if (room) ex->cash_room(*room);
  ex->owner(owner);
  ex->on_halt([this](const BrokerError& e) { exec_halt(e); });
  ex->on_unwritten([this](const std::vector<UnwrittenRow>& rows) {
    keep_unwritten_rows(rows);
    journal_dirty_.store(true);
  });
  ex->on_booked([this](const ExecutionReport& rep) { close_booked_run(rep.journal_id); });
  // While it lives its run is under way, not left by a kill: a sleeve's batch holds no engine
  // lock through its auction wait, and a pass meanwhile must not book it as well.
  ex->hold(live_token(owner));
  journal_dirty_.store(true);  // its runs are looked for on the next pass
  return ex;
}

std::optional<int64_t> Engine::stock_cash_room(const SleeveRow& row, Sleeve& sleeve) {
  auto b = broker();
  if (!b) return std::nullopt;
  int64_t account = 0;
  try {
    account = b->cash();
  } catch (const BrokerError& e) {
    if (e.is(BrokerErrorKind::Schema)) throw;
    return std::nullopt;
  }
  int64_t others = std::max<int64_t>(0, value_of<&State::ledger_cash>(state_));
  for (const SleeveRow& r : sleeve_table()) {
    Sleeve* s = r.sleeve(*this);
    if (r.holds_stock_cash && s && s != &sleeve && s->enabled())
      others += std::max<int64_t>(0, value_of<&SleeveLedger::cash>(s->state_file()));
  }
  const int64_t room = account - others;
  const int64_t own = value_of<&SleeveLedger::cash>(sleeve.state_file());
  // The ledgers count fees by estimate, so a ledger may run a little ahead of the account.
  const int64_t slack = std::max<int64_t>(OVERDRAWN_SLACK, own / 100);
  if (own <= room + slack) return std::max<int64_t>(0, room);
  const std::string text = std::string(row.log_name) + " 장부의 현금 " + won(own) + "원이 계좌의 주문 가능 금액(" +
                           won(account) + "원)에서 다른 장부의 몫을 뺀 " + won(room) +
                           "원보다 많아 자동 매매를 모두 멈췄습니다. " + row.owner +
                           ".json 파일이 손상되었거나 계좌에서 돈이 빠져나갔을 수 있습니다. 먼저 증권사 앱에서 보유 "
                           "종목과 예수금을 확인해 주세요. 파일을 바로잡은 뒤 다시 시작하면 이어서 운용합니다.";
  bool first = false;
  {
    MutexLock l(journal_mu_);
    first = overdrawn_ledger_.empty();
    if (first) overdrawn_ledger_ = text;
  }
  if (first) {
    log::error("장부 현금이 계좌보다 많음 — 자동 매매 멈춤: " + text);
    tell_halt(store_, *this, "장부의 현금이 계좌에 없습니다", text);
  }
  throw InvestorRefusal(text);
}

void Engine::halt_for_ownerless_runs(const std::vector<const OpenRun*>& runs) {
  std::string which;
  for (const OpenRun* r : runs) which += (which.empty() ? "" : ", ") + r->run_id + " '" + r->owner + "'";
  const std::string text =
      "이 프로그램에 없는 운용 전략의 주문 실행 기록이 pavo.db에 열려 있어 자동 매매를 모두 멈췄습니다 (" + which +
      "). 그 주문이 장부에 반영됐는지 알 수 없습니다. 먼저 증권사 앱에서 보유 종목과 예수금을 확인해 주세요. "
      "그 전략이 있는 버전으로 다시 시작하면 기록을 정리하고 이어서 운용합니다.";
  {
    MutexLock l(journal_mu_);
    if (ownerless_runs_ == text) return;
    ownerless_runs_ = text;
  }
  log::error("주인 없는 주문 실행 기록 — 자동 매매 멈춤: " + text);
  tell_halt(store_, *this, "주문 실행 기록을 정리할 수 없습니다", text);
}

void Engine::halt_for_unsaved_booking(const std::exception& e, const std::string& file) {
  log::error(std::string("장부 저장 실패 — 자동 매매 멈춤: ") + e.what());
  const auto* sys = dynamic_cast<const std::system_error*>(&e);
  const std::string reason = sys ? file_failure_reason(sys->code().value()) + "." : readable_failure(e);
  const std::string text = "매매 결과를 장부(" + file + ")에 저장하지 못해 자동 매매를 멈췄습니다. 원인: " + reason +
                           " 체결 내용은 pavo.db의 주문 실행 기록에 남아 있어, 저장이 다시 되면 장부에 반영하고 "
                           "이어서 운용합니다. 저장 공간과 데이터 폴더를 확인해 주세요.";
  {
    MutexLock l(journal_mu_);
    if (!unsaved_booking_.empty()) return;  // told once
    unsaved_booking_ = text;
  }
  try {
    store_.log("error", "자동 매매를 멈췄습니다 — 장부를 저장하지 못했습니다", text, "error");
  } catch (const std::exception& inner) {
    log::error(std::string("기록 실패 ") + inner.what());
  }
  notify("PAVO · 자동 매매를 멈췄습니다", text);
}

void Engine::lift_unsaved_booking_halt() {
  {
    MutexLock l(journal_mu_);
    if (unsaved_booking_.empty()) return;
    unsaved_booking_.clear();
  }
  log::info("장부 저장이 다시 되어 자동 매매를 이어갑니다");
  store_.log("setting", "장부를 저장해 자동 매매를 이어갑니다", "", "info");
}

void Engine::halt_for_damaged_journal(const std::vector<const OpenRun*>& damaged) {
  std::string which;
  for (const OpenRun* r : damaged) {
    const std::string what = r->damage.empty() ? "runs.context" : r->damage;
    which += (which.empty() ? "" : ", ") + r->run_id + " '" + what + "'";
  }
  const std::string text =
      "pavo.db의 주문 실행 기록이 손상되어 자동 매매를 모두 멈췄습니다 (" + which +
      "). 그 주문이 장부에 반영됐는지 알 수 없습니다. 먼저 증권사 앱에서 보유 종목과 예수금을 확인해 주세요. "
      "기록을 고치거나 프로필을 초기화하면 다시 운용합니다.";
  {
    MutexLock l(journal_mu_);
    if (journal_damage_ == text) return;
    journal_damage_ = text;
  }
  log::error("주문 실행 기록 손상 — 자동 매매 멈춤: " + text);
  try {
    store_.log("error", "자동 매매를 멈췄습니다 — 주문 실행 기록이 손상되었습니다", text, "error");
  } catch (const std::exception& e) {
    log::error(std::string("기록 실패 ") + e.what());
  }
  notify("PAVO · 자동 매매를 멈췄습니다", text);
}

void Engine::keep_unwritten_rows(const std::vector<UnwrittenRow>& rows) {
  if (rows.empty()) return;
  MutexLock l(journal_mu_);
  unwritten_rows_.insert(unwritten_rows_.end(), rows.begin(), rows.end());
}

bool Engine::owes_rows(const std::string& journal_id) const {
  MutexLock l(journal_mu_);
  return owes_rows_locked(journal_id);
}

bool Engine::owes_rows_locked(const std::string& journal_id) const {
  return std::any_of(unwritten_rows_.begin(), unwritten_rows_.end(),
                     [&](const UnwrittenRow& r) { return r.journal_id == journal_id; });
}

bool Engine::runs_live(const std::string& owner) const {
  MutexLock l(journal_mu_);
  return live_executors_.contains(owner);
}

std::shared_ptr<const void> Engine::live_token(const std::string& owner) {
  {
    MutexLock l(journal_mu_);
    ++live_executors_[owner];
  }
  return std::shared_ptr<const void>(nullptr, [this, owner](const void*) {
    MutexLock l(journal_mu_);
    if (--live_executors_[owner] == 0) live_executors_.erase(owner);
  });
}

bool Engine::owes_any_rows() const {
  MutexLock l(journal_mu_);
  return !unwritten_rows_.empty();
}

bool Engine::stock_runs_open() const {
  std::set<std::string> booked;
  {
    MutexLock l(journal_mu_);
    booked = booked_owing_;
  }
  for (const OpenRun& run : store_.open_runs()) {
    if (booked.contains(run.run_id)) continue;  // its booking is saved; its rows are owed (owes_any_rows)
    if (!on_own_account(run.owner) && !runs_live(run.owner)) return true;
  }
  return false;
}

void Engine::book_open_runs() {
  // A run that owes rows or a booking is recovered from what the account moved since it began,
  // should the process die first: no other run may move the account meanwhile. Owing rows does
  // not make a run booked, nor does writing them.
  journal_dirty_.store(true);
  recover_runs();
  if (owes_any_rows() || stock_runs_open()) {
    journal_dirty_.store(true);
    throw InvestorRefusal(OWED_RUNS_TEXT);
  }
}

void Engine::refuse_while_runs_open() {
  const bool open = stock_runs_open();
  if (!open && !owes_any_rows()) return;
  book_open_runs();
  // Its fills are booked now, but this run was planned on the ledger without them.
  if (open) throw InvestorRefusal(BOOKED_FIRST_TEXT);
}

void Engine::note_owed_runs(bool owed) {
  {
    MutexLock l(journal_mu_);
    if (owed == !owed_runs_.empty()) return;
    owed_runs_ = owed ? OWED_RUNS_TEXT : "";
  }
  if (!owed) {
    log::info("미뤄 둔 주문 기록과 장부를 저장해 자동 매매를 이어갑니다");
    return;
  }
  log::error("주문 기록이나 장부를 저장하지 못함 — 자동 매매 멈춤");
  try {
    store_.log("error", "자동 매매를 멈췄습니다 — 주문 기록을 저장하지 못했습니다", OWED_RUNS_TEXT, "error");
  } catch (const std::exception& e) {
    log::error(std::string("기록 실패 ") + e.what());
  }
}

void Engine::close_booked_run(const std::string& journal_id) {
  // The rows live in memory only until pavo.db takes them: the open run is what lets the next
  // start make them from the booking if the process dies first. It is closed as soon as they
  // are written, here or at a later pass.
  {
    MutexLock l(journal_mu_);
    booked_owing_.insert(journal_id);
  }
  journal_dirty_.store(true);
  write_unwritten_rows();
}

void Engine::write_unwritten_rows() {
  // One writer at a time: a row being written by one thread is owed all the same to another.
  MutexLock w(rows_write_mu_);
  std::vector<UnwrittenRow> rows;
  {
    MutexLock l(journal_mu_);
    rows.swap(unwritten_rows_);
  }
  std::vector<UnwrittenRow> left;
  for (auto& row : rows) {
    try {
      row.write(store_);
      log::info("미뤄 둔 주문 기록을 썼습니다 " + row.run_id + " " + row.code);
    } catch (const std::exception& e) {
      log::warning(std::string("주문 기록 실패 ") + e.what());
      left.push_back(std::move(row));
    }
  }
  std::vector<std::string> complete;  // booked runs that owe no row any more
  {
    MutexLock l(journal_mu_);
    unwritten_rows_.insert(unwritten_rows_.end(), left.begin(), left.end());
    for (const std::string& id : booked_owing_)
      if (!owes_rows_locked(id)) complete.push_back(id);
  }
  for (const std::string& id : complete) {
    try {
      store_.close_run(id, "booked");
    } catch (const std::exception& e) {
      // Left open, recovery finds its booking named in the file and closes it.
      log::warning(std::string("주문 기록 실패 ") + e.what());
    }
    MutexLock l(journal_mu_);
    booked_owing_.erase(id);
  }
}

State Engine::state_on_disk() const {
  std::error_code ec;
  if (!std::filesystem::exists(state_.path(), ec) && !ec) return State{};
  Json d;
  try {
    d = parse_json(read_file(state_.path()));
  } catch (const nlohmann::json::exception&) {
    d = nullptr;
  }
  if (!d.is_object()) throw InvestorRefusal("state.json을 읽지 못해 멈췄던 주문을 확인하지 못했습니다.");
  return read_fields<State>(d);
}

void Engine::settle_journal() {
  recover_runs();
  const std::string halt = journal_halt();
  if (!halt.empty()) throw InvestorRefusal(halt);
}

void Engine::write_rows_from_booking(const OpenRun& run, const RunLedger& start, const RunLedger& disk) {
  struct Missing {
    Side side = Side::Buy;
    std::string name;
    int64_t order_qty = 0;
    double price = 0;  // the last step's
    std::vector<int64_t> ids;
    std::vector<OrderHandle> handles;
    int64_t qty = 0;  // what the booking holds beyond the rows
    int64_t amount = 0;
    bool known = false;
    bool order_price = false;
  };
  std::map<std::string, Missing> missing;
  for (const auto& s : run.steps) {
    if (s.done) continue;
    Missing& m = missing[s.code];
    m.side = s.side;
    m.name = s.name;
    m.order_qty = std::max(m.order_qty, s.qty);
    m.price = s.price;
    m.ids.push_back(s.id);
    if (s.handle) m.handles.push_back(*s.handle);
  }
  if (missing.empty()) return;

  std::map<std::string, int64_t> row_filled;
  int64_t sold = 0, bought = 0;
  for (const auto& row : store_.run_orders(run)) {
    row_filled[row.code] += row.filled;
    (row.side == "buy" ? bought : sold) += row.amount;
  }
  const Json& own_before = start.own;
  const Json& own_after = disk.own;
  std::vector<std::string> unknown;
  for (auto& [code, m] : missing) {
    const int64_t delta = whole_or_zero(own_after, code) - whole_or_zero(own_before, code);
    m.qty = std::clamp<int64_t>((m.side == Side::Buy ? delta : -delta) - row_filled[code], 0, m.order_qty);
    if (m.qty == 0) {
      m.known = true;
      continue;
    }
    // The firm's own figures, where it still knows the order.
    int64_t f = 0, amt = 0;
    for (const auto& h : m.handles) {
      try {
        const OrderStatus st = connected()->order_status(h);
        if (st.missing || st.filled <= 0) continue;
        f += st.filled;
        amt += st.amount;
      } catch (const std::exception& e) {
        log::warning(std::string("체결 조회 실패 ") + e.what());
      }
    }
    if (f == m.qty) {
      m.amount = amt;
      m.known = true;
      (m.side == Side::Buy ? bought : sold) += amt;
    } else {
      unknown.push_back(code);
    }
  }
  // One code without figures: the ledger cash the booking wrote tells its amount exactly.
  const int64_t cash_before = start.cash.get<int64_t>();
  const Json& cash_after = disk.cash;
  if (unknown.size() == 1 && cash_after.is_number_integer()) {
    Missing& m = missing[unknown.front()];
    const bool buy = m.side == Side::Buy;
    const double rest = double(cash_before) + double(sold) - double(bought) - double(sold + bought) * FEE;
    const double guess = buy ? (rest - double(cash_after)) / (1 + FEE) : (double(cash_after) - rest) / (1 - FEE);
    const int64_t g = int64_t(std::llround(guess));
    for (int64_t x : {g, g - 1, g + 1, g - 2, g + 2}) {
      const bool plausible = x > 0 && m.price > 0 && std::abs(double(x) / double(m.qty) / m.price - 1) < 0.3;
      if (plausible &&
          booked_cash(cash_before, sold + (buy ? 0 : x), bought + (buy ? x : 0)) == cash_after.get<int64_t>()) {
        m.amount = x;
        m.known = true;
        break;
      }
    }
  }
  for (auto& [code, m] : missing) {
    if (!m.known) {
      m.amount = int64_t(std::llround(double(m.qty) * m.price));
      m.order_price = true;
    }
    const std::string status = m.qty >= m.order_qty ? "done" : m.qty > 0 ? "partial" : "failed";
    store_.add_order(run.row_id, code, m.name, m.side, m.order_qty, m.qty,
                     m.qty > 0 ? double(m.amount) / double(m.qty) : 0.0, m.amount, status,
                     std::string(BOOKED_ROW_MSG) + (m.order_price ? ORDER_PRICE_NOTE : ""), m.ids);
    log::warning("장부로 다시 적은 주문 기록 " + run.run_id + " " + code + " " + std::to_string(m.qty));
  }
}

}  // namespace pavo
