// The order executor: turns target values of one ledger (the all-weather core, or the
// dividend-momentum sleeve) into orders at the firm and reports what was filled.
//
// A run plans (sells first, a band and a minimum trade, a one-share top-up), sells, fits the
// buys into the money the ledger owns and the account really has, and works each order in up
// to ROUNDS rounds: limit orders at the best opposite quote, market orders on the last round,
// from the deadline on and whenever no quote is known. After each order it polls the fill,
// cancels what is left and checks the fill against the change of the account's holdings.
// Whenever an order's outcome cannot be confirmed it books the conservative quantity, works
// nothing more and halts through the store's halt hook. When its owner is shutting down
// (`stopping`), it finishes the order in hand, checks and cancels included, places no further
// order and reports the rest of the plan as not worked (`stopped`); it never hurries an order.
//
// Thread safety: build one executor per run and use it on one thread; it shares nothing
// between runs. Every wait goes through the injected sleep.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/kst_time.h"
#include "broker/broker.h"
#include "store/store.h"

namespace pavo {

inline constexpr int ROUNDS = 3;
// Share kept back: buys get 99.7 % of the money available; the top-up leaves 0.3 % unspent.
inline constexpr double RESERVE = 0.003;
// The halt after an order whose outcome is unknown: its title (the screen's status and notice),
// the error it records, and what the investor is asked to do.
inline const std::string UNSURE_TITLE = "주문 결과를 확인하지 못해 새 주문을 멈췄습니다";
inline const std::string UNSURE_MSG = UNSURE_TITLE + ". 증권사 앱에서 미체결 주문이 남아 있는지 확인해 주세요.";
inline const std::string UNSURE_BODY =
    "보유 종목은 그대로 둡니다. 증권사 앱에서 미체결 주문이 남아 있는지 확인해 주세요. 다음 개장일에 잔고를 다시 읽고 "
    "이어서 합니다.";
// The error of a run cut short because its owner was shutting down.
inline const std::string STOPPED_MSG = "프로그램 종료나 프로필 전환으로 남은 주문은 내지 않았습니다.";

// One of the ledger's own holdings (never the whole account's).
struct Holding {
  int64_t qty = 0;
  int64_t price = 0;
};
using Holdings = std::map<std::string, Holding>;
// Code -> target value in won for this ledger.
using TargetValues = std::map<std::string, double>;

struct PlanItem {
  Side side = Side::Buy;
  std::string code;
  int64_t qty = 0;   // above 0
  bool operator==(const PlanItem&) const = default;
};

struct FillRecord {
  std::string code;
  std::string name;    // NAMES entry, else the code
  Side side = Side::Buy;
  int64_t qty = 0;     // quantity worked
  int64_t filled = 0;
  double avg = 0.0;    // amount / filled to one decimal, 0 when nothing filled
  int64_t amount = 0;
  std::string status;  // "done", "partial", "failed" or "unsure"
  std::string msg;     // the last broker message met while working it
};

struct RefusedBuy {
  std::string code;
  std::string name;
  int64_t amount = 0;  // trunc(worked quantity x the run's price)
  std::string msg;
};

struct ExecutionSummary {
  std::string run_id;
  int64_t buys = 0;   // buy records with a fill above 0
  int64_t sells = 0;
  int64_t bought = 0;
  int64_t sold = 0;
  std::vector<std::string> errors;
  // {run_id, buys, sells, bought, sold, errors}
  Json to_json() const;
  // The trade activity's payload: {run_id, reason, buys, sells, bought, sold, errors}.
  Json activity_data(const std::string& reason) const;
  // "매수 {buys}건 {bought}원 · 매도 {sells}건 {sold}원", money with thousands separators.
  std::string text() const;
};

// An order row whose write failed (the record store busy or full): everything add_order takes,
// kept so that its owner writes it once the store takes writes again. Its journal steps stay
// open until then, and so does its run.
struct UnwrittenRow {
  std::string run_id;  // the id the row carries
  std::string code;
  std::string name;
  Side side = Side::Buy;
  int64_t qty = 0;
  int64_t filled = 0;
  double avg = 0.0;
  int64_t amount = 0;
  std::string status;
  std::string msg;
  std::vector<int64_t> steps;
  std::string journal_id;          // its run in the journal, open until the row is written
  void write(Store& store) const;  // throws StoreError
};

struct ExecutionReport {
  // The id its order rows carry: 10 lower-case hex characters of a fresh random UUID, or the
  // owner's fixed row id (see Executor::journal).
  std::string run_id;
  std::string journal_id;  // the run's key in the journal: 10 fresh hex characters, one run's alone
  std::vector<FillRecord> fills;
  std::vector<std::string> errors;
  int64_t bought = 0;
  int64_t sold = 0;
  int64_t placed = 0;  // requests accepted or of uncertain outcome
  std::vector<RefusedBuy> refused;
  std::optional<BrokerError> halt;
  std::vector<UnwrittenRow> unwritten;  // rows of fills above whose write failed
  // The owner was shutting down: the rest of the plan was not worked (errors holds
  // STOPPED_MSG). No halt: every order worked has a confirmed outcome.
  bool stopped = false;

  bool ok() const { return errors.empty(); }
  ExecutionSummary summary() const;
};

// Pure: the orders that bring the holdings to the targets, sells and buys in ascending code
// order.
std::vector<PlanItem> plan(const TargetValues& target_value, const Holdings& positions, const Prices& prices,
                           double capital, double band = 0.004, double min_trade = 10000);

class Executor {
 public:
  // deadline: whether market orders must be used now (none: never). stopping: whether the
  // owner is shutting down, asked before every new order (none: never).
  Executor(std::shared_ptr<Broker> broker, Store& store, Sleep sleep, double wait_s = 15,
           std::function<bool()> deadline = nullptr, std::function<bool()> stopping = nullptr);

  // Raises the underlying error only when the run failed before any order was sent and the
  // failure was not a "schema" error; every other outcome is in the report.
  ExecutionReport run(const TargetValues& target_value, const Holdings& positions, const Prices& prices,
                      double capital, double cash_limit, double band = 0.004,
                      const std::optional<std::set<std::string>>& only = std::nullopt);

  // A batch of market orders for an exchange auction: every item (quantities above 0) is sent
  // at once, each journaled before it goes out; settle() then waits once (for the auction);
  // each order's status is read up to three times 5 s apart while a rest is open, the rest is
  // cancelled and the fill checked against the account as in run(). An order whose outcome
  // stays unknown is booked from the account's change since the batch began ("unsure") and,
  // once every order of the batch has been looked at, the run halts. Once the owner is
  // stopping no further order is sent; those sent are still read, cancelled and booked.
  // names: code -> the name its order row carries (else the shared table's, else the code).
  // Raises as run() does.
  ExecutionReport auction(const std::vector<PlanItem>& items, const Prices& prices,
                          const std::function<void()>& settle, const std::map<std::string, std::string>& names = {});

  // Journals the next run in the store so that a process killed in the middle of it can be
  // reconciled on its next start: the run is opened with the account's holdings and this
  // context once those are read and before the first order request; each request is
  // recorded before it is sent, its handle once the firm answered, and closed together with
  // its order row. The caller closes the run (Store::close_run) once it has booked the
  // report; a run that raises (nothing was sent) is closed here as "void". The context is
  // kept with "base_avg" added: the account's average price of every code held when the run
  // began, which tells after a kill what a purchase whose handle was never kept cost; and
  // NAMED_BOOKING_KEY (engine/run_ledger.h): the owner's booking of the report names the run's
  // journal_id in its ledger file (BOOKED_RUN_KEY), in the same save, which is how recovery
  // tells a booked run from one whose booking never reached the file.
  // row_id: a fixed run id for the order rows (some sleeves write all theirs under one); the
  // journal keys the run by a fresh id all the same, so two runs of one owner never meet.
  void journal(Json context, std::string row_id = "") {
    journal_ = std::move(context);
    row_id_ = std::move(row_id);
  }
  // The most the account's cash may give this run's buys: what it holds beyond the other
  // ledgers. Without it, run() spends up to the account's whole cash.
  void cash_room(int64_t won) { room_ = won; }
  // The ledger the journaled runs book into (a sleeve's name); none: the all-weather core.
  void owner(std::string name) { owner_ = std::move(name); }
  // Where a halting run reports its halt; none: the store's halt hook.
  void on_halt(HaltHook hook) { on_halt_ = std::move(hook); }
  // Called once a run has ended with the rows whose write failed (never with none), so that
  // its owner writes them once the store takes writes again.
  void on_unwritten(std::function<void(const std::vector<UnwrittenRow>&)> keep) { on_unwritten_ = std::move(keep); }
  // The caller has saved the report's fills into its ledger: its journal run is closed as
  // "booked", unless rows of the run still wait for pavo.db. Such a run stays open, so that a
  // kill before they are written finds it and makes them from the booking; the keeper of the
  // rows (on_booked, else nobody and the next start) closes it once they are written. Without
  // an on_booked hook a failing close throws StoreError.
  void booked(const ExecutionReport& rep);
  // Where booked() hands the report when its owner keeps the rows that could not be written.
  void on_booked(std::function<void(const ExecutionReport&)> close) { on_booked_ = std::move(close); }
  // Kept for as long as this executor lives: whoever made it learns from the token's end that
  // no run of it is under way any more.
  void hold(std::shared_ptr<const void> token) { held_ = std::move(token); }

 private:
  template <class F>
  ExecutionReport execute(const Prices& prices, const std::map<std::string, std::string>* names, F&& body);

  std::shared_ptr<Broker> broker_;
  Store& store_;
  Sleep sleep_;
  double wait_s_;
  std::function<bool()> deadline_;
  std::function<bool()> stopping_;
  std::optional<int64_t> room_;
  std::optional<Json> journal_;
  std::string row_id_;
  std::string owner_;
  HaltHook on_halt_;
  std::function<void(const std::vector<UnwrittenRow>&)> on_unwritten_;
  std::function<void(const ExecutionReport&)> on_booked_;
  std::shared_ptr<const void> held_;
};

}  // namespace pavo
