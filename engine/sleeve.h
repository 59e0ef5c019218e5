// What the engine calls on its four optional sleeves, and the narrow view of the engine that
// each of them gets. The sleeves are separate modules above the engine (sleeves/); the engine
// knows them only through these interfaces and runs with whichever the program hands it (a
// missing sleeve skips its every step).
//
// Sleeves run on the engine thread (their ticks) and under the engine's lock (closings during
// a liquidation, the overlay resize after a rebalance, the harvest pairing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "broker/broker.h"
#include "calendar/krx_calendar.h"
#include "common/json.h"
#include "common/kst_time.h"
#include "engine/executor.h"
#include "engine/run_context.h"
#include "engine/run_ledger.h"
#include "profile/field_table.h"
#include "profile/json_file.h"
#include "profile/vault.h"
#include "store/store.h"
#include "strategy/names.h"

namespace pavo {

// The all-weather side's figures as read through the broker, and when they were read.
struct ViewData {
  double t = 0;  // monotonic seconds when read
  DateTime at;   // the engine's clock (Korean time) when read
  Prices prices;
  Holdings pos;      // the core's own ledger, each quantity limited to what the account holds
  double value = 0;  // pos at prices plus the core's ledger cash
};

// What a sleeve reads of settings.json: a copy taken when asked.
struct SleeveSettings {
  std::optional<Env> env;  // none before set-up
  double m = 1.0;          // the strength (0.5 .. 2.0, or 3, 4, 5 for the aggressive levels)
  bool notify_trades = true;
};

// What a sleeve reads of state.json: a copy taken when asked.
struct SleeveCoreState {
  KeyedList<double> weights;  // asset id -> weight of the month; empty until the first computation
  KeyedList<int64_t> own;     // the all-weather core's ledger: code -> whole shares
};

// The record store as a sleeve may use it: activity, order rows and the price cache. It offers
// no way to the store's halt hook or the run journal, which belong to the engine. Each call is
// as thread-safe as the store (its own lock); a database failure raises StoreError.
class SleeveRecords {
 public:
  explicit SleeveRecords(Store& store) : store_(store) {}
  void log(const std::string& kind, const std::string& title, const std::string& body = "",
           const std::string& level = "info", const Json& data = nullptr) {
    store_.log(kind, title, body, level, data);
  }
  void add_order(const std::string& run_id, const std::string& code, const std::string& name, Side side, int64_t qty,
                 int64_t filled, double avg, int64_t amount, const std::string& status, const std::string& msg = "") {
    store_.add_order(run_id, code, name, side, qty, filled, avg, amount, status, msg);
  }
  // The run journal, for a sleeve that places its orders itself (not through an executor) and
  // reconciles its own open runs (RunBooks::reconciles_itself): every order request is a step
  // recorded before it is sent, its handle once the firm answered, its row closing the step.
  void open_run(const std::string& run_id, const Json& context, const std::string& owner, const std::string& row_id) {
    store_.open_run(run_id, {}, context, owner, row_id);
  }
  int64_t add_run_step(const std::string& run_id, const std::string& code, const std::string& name, Side side,
                       int64_t qty, double price) {
    return store_.add_run_step(run_id, code, name, side, qty, price);
  }
  void run_step_sent(int64_t step, const OrderHandle& handle) { store_.run_step_sent(step, handle); }
  void add_order_closing(const std::string& run_id, const std::string& code, const std::string& name, Side side,
                         int64_t qty, int64_t filled, double avg, const std::string& status, const std::string& msg,
                         const std::vector<int64_t>& close_steps) {
    store_.add_order(run_id, code, name, side, qty, filled, avg, 0, status, msg, close_steps);
  }
  void close_run(const std::string& run_id, const std::string& outcome) { store_.close_run(run_id, outcome); }
  // The open runs that `owner` opened, oldest first (damaged ones included, with damage set):
  // a run whose context `rules` (the owner's RunBooks::context_rules) refuse is damaged too, so
  // that no reader of a context meets a member of a kind its owner never writes.
  std::vector<OpenRun> open_runs(const std::string& owner, const FieldTable& rules) const {
    std::vector<OpenRun> out;
    for (auto& r : store_.open_runs()) {
      if (r.owner != owner) continue;
      if (r.damage.empty()) r.damage = context_damage(r.context, rules);
      out.push_back(std::move(r));
    }
    return out;
  }
  // The cached (day, close) rows of the code up to and including upto, in day order.
  std::vector<PriceRow> get_prices(const std::string& code, std::optional<Date> upto = std::nullopt) const {
    return store_.get_prices(code, upto);
  }

 private:
  Store& store_;
};

// The engine as a sleeve sees it: exactly the calls a sleeve makes of its owner, so that a
// sleeve cannot reach the engine's rebalances, halts, files or configuration changes. The
// engine outlives every sleeve it builds, so a sleeve may keep the reference. Every call may
// come from any thread; each is as thread-safe as the engine member behind it (each of those
// has its own lock).
class SleeveHost {
 public:
  virtual ~SleeveHost() = default;

  // Korean wall-clock time, and the wait that order work uses (simulated in tests).
  virtual DateTime now() const = 0;
  virtual const Clock& clock() const = 0;
  virtual const Sleep& sleep() const = 0;
  // True once the engine was told to stop (a profile change, the program's end): a sleeve
  // finishes the order in hand and places no further one.
  virtual bool stopped() const = 0;
  // Keeps the computer from idle sleep for a while; never raises.
  virtual void keep_awake() const = 0;

  // Copies of what a sleeve reads of the engine's own files; a sleeve writes only its own
  // state file.
  virtual SleeveSettings settings() const = 0;
  virtual SleeveCoreState core_state() const = 0;
  virtual SleeveRecords& records() = 0;
  // The exchange's open days, to read; the engine alone merges the firm's answers.
  virtual const KrxCalendar& cal() const = 0;
  // The futures sleeves keep their accounts in the vault and build their clients on the
  // profile's keys and token store.
  virtual Vault& vault() = 0;
  virtual TokenStore token_store() = 0;
  // The shared code-to-name table that names order rows and decides which held codes a
  // plan manages.
  virtual const strategy::NameTable& names() const = 0;

  // The engine's broker, built when needed; null when none can be had (never raises).
  virtual std::shared_ptr<Broker> connect() = 0;
  // A desktop notification; one that cannot be shown is dropped.
  virtual void notify(const std::string& title, const std::string& body) const = 0;
  // Runs fn under the engine's re-entrant lock, which rebalances and order runs hold; the
  // engine already holds it when it calls close(), pair_transfer(), resize() or close_all().
  // What fn throws passes on, the lock released.
  virtual void run_exclusive(const std::function<void()>& fn) = 0;

  // The engine's time rules and order settings, so that a sleeve trades in the same window
  // and its order executor waits and gives up as the engine's does.
  virtual bool in_window(std::optional<DateTime> t = std::nullopt) const = 0;
  virtual DateTime exec_time(Date d) const = 0;
  virtual double exec_wait() const = 0;
  virtual bool deadline() const = 0;
  // The open day before the first open day of d's month.
  virtual Date signal_date(Date d) const = 0;

  // The code's daily closes up to upto, in day order, from the record store's price cache,
  // which it first brings up to upto through the broker. Broker errors pass on.
  virtual std::vector<double> closes(const std::string& code, Date upto) = 0;
  // The all-weather side's figures, at most max_age seconds old (read anew through the broker
  // otherwise); the last figures, or none, when no broker can be had. Broker errors of the
  // reading pass on.
  virtual std::optional<ViewData> view(double max_age = 30) = 0;
  // Drops the cached figures, so that the next view() reads anew.
  virtual void invalidate() = 0;

  // An order executor wired as the engine's own (its store, sleep, exec_wait and deadline) on
  // `broker`: it places no new order once the engine is stopped, its halt goes to the engine's
  // halt handling, rows the store would not take wait with the engine until it takes them, and
  // its journaled runs book into `owner`'s ledger (the sleeve's name: its file's stem), so that
  // a run a killed process left open is reconciled into that sleeve's file through its
  // run_books(). The sleeve journals each run (Executor::journal) and closes it once booked
  // (Executor::booked). Throws std::invalid_argument for an empty owner. Any thread.
  virtual std::unique_ptr<Executor> make_executor(const std::string& owner, std::shared_ptr<Broker> broker) = 0;
  // Books every order run of the stock account whose booking has not reached its ledger's file
  // (a stop, or a save the disk refused), from what the account moved since it began, and writes
  // the order rows still owed. A stock-account sleeve calls it before it reads its ledger to
  // decide an order or trims its ledger to the account: a share sold by a run not yet booked
  // looks like a share the account lacks. Throws InvestorRefusal (a Korean sentence) while any
  // such run or row is still owed: nothing of the account may be ordered or trimmed then. make_executor
  // refuses as well when it finds such a run, since the caller decided on a ledger without it.
  // Any thread; under run_exclusive for a sleeve that runs there.
  virtual void book_open_runs() = 0;
};

class Sleeve {
 public:
  virtual ~Sleeve() = default;
  // The members the screen calls are offered by the program's sleeves; a sleeve built without
  // one (a test's stand-in) refuses it as a programming error rather than doing nothing.
  [[noreturn]] static void not_offered(const char* member) {
    throw std::logic_error(std::string("sleeve member not offered: ") + member);
  }
  // The state's `enabled` flag.
  virtual bool enabled() const = 0;
  // One pass of the sleeve; `allow_new` false means it may close positions but open none.
  virtual void tick(const DateTime& now, Date today, bool trading, bool allow_new) = 0;
  // The sleeve's state file. The engine and the screen read and write its ledger part through
  // the members of SleeveLedger (profile/sleeve_files.h), and the recorded changes that span
  // it and the engine's files write into this object.
  virtual JsonFile& state_file() = 0;
  // How recovery books this sleeve's order runs that a killed process left open (the runs of
  // its make_executor executors); null when it journals none, and a run it owns then stays
  // open and halts trading as one whose owner is missing. Engine thread, under the engine's lock.
  virtual const RunBooks* run_books() const { return nullptr; }
};

class SurpriseSleeve : public Sleeve {
 public:
  virtual void setup(int64_t amount) = 0;
  // Why the sleeve cannot be switched on now (a Korean sentence), empty when it can: it is on,
  // it is still selling out, or no signal threshold is stored (it would never buy).
  virtual std::string setup_refusal() const { return ""; }
  // The parameters in force: {thresh (null when none is stored), k, hold, hedge, closing}.
  virtual Json params() const { return Json::object(); }
  // The switch-off: the queue emptied, the slot cap k set to the positions held and closing
  // marked, in the sleeve's parameters and its file, under its lock; saves. It then buys
  // nothing new and sells each holding on its exit day. Screen threads.
  virtual void wind_down() { not_offered("wind_down"); }
  // Sells due positions, or every position when `final`.
  virtual void close(Date today, bool final) = 0;
};

// The dividend-momentum sleeve's choices when it is switched on.
struct HarvestOptions {
  double m = 1.0;            // share of its amount in the chosen ETF: 0.5, 0.75 or 1.0
  bool guard = false;        // the downside guard
  std::string mode = "mom";  // "mom" (monthly choice by momentum) or "hold"
  bool pair = false;         // its amount follows the all-weather amount, half each
};

class HarvestSleeve : public Sleeve {
 public:
  // Switches the sleeve on with `amount` won and a fresh ledger; its next tick in the window
  // buys. Throws InvestorRefusal (a Korean sentence) for a choice not offered or a sleeve that
  // is already on. Screen threads.
  virtual void setup(int64_t amount, const HarvestOptions& o) = 0;
  virtual bool pairing() const = 0;
  // The won that would give the sleeve half of capital + its equity: positive into the sleeve,
  // negative out of it, 0 when the difference is too small to move. Books nothing: the engine
  // books the sleeve's side (cash, principal, pending "pair") and the core's in one recorded
  // change, so that a kill never leaves the money in both ledgers or in neither, and then
  // calls after_pair_transfer. Broker failures pass on before anything is booked.
  virtual int64_t pair_transfer(double capital, Date today) = 0;
  // After the engine booked a transfer of t won: the sleeve's notice, and its sale at once
  // when money left it. Under the engine's lock.
  virtual void after_pair_transfer(int64_t t, Date today) = 0;
  virtual void run(const std::string& reason) = 0;
  virtual void close_all() = 0;
  // The screen's summary of the sleeve (options, state, the year-end window, the next monthly
  // date, its holdings while on). Screen threads.
  virtual Json info() { return Json::object(); }
  // Stores new options (mode none or empty, pair none: kept) and arms a run; InvestorRefusal for
  // a choice not offered. Screen threads.
  virtual void set_options(double /*m*/, bool /*guard*/, std::optional<std::string> /*mode*/,
                           std::optional<bool> /*pair*/) {
    not_offered("set_options");
  }
  // Adds delta won to its cash and principal and arms a run; the caller checked the bound.
  virtual void change_amount(int64_t /*delta*/) { not_offered("change_amount"); }
  // Its cash plus what it holds at the broker's prices. Broker errors pass on.
  virtual double equity() { return 0; }
};

class FuturesSleeve : public Sleeve {
 public:
  virtual void close_all() = 0;
  // The screen's summary of both legs. Screen threads.
  virtual Json info() const { return Json::object(); }
  // A read-only test of one futures account: {deposit, positions[, orderable]}; every failure
  // passes on. Screen threads.
  virtual Json check(Env /*env*/, const std::string& /*account*/) { return Json::object(); }
  // Binds both legs' accounts and amounts and switches the sleeve on; InvestorRefusal for a leg
  // whose contracts are still open on another account. Screen threads.
  virtual void setup(int64_t /*fx_amount*/, const std::string& /*fx_account*/, int64_t /*bond_amount*/,
                     const std::string& /*bond_account*/) {
    not_offered("setup");
  }
};

// What the overlay screen reads of two futures accounts typed on it (not yet the overlay's).
struct OverlayAccountsRead {
  int64_t dom_equity = 0;  // won
  double ovs_equity = 0;   // US dollars
};
struct OverlayPreview {
  double usdkrw = 0;  // the dollar future's price
  Json estimate;      // the plan of the level on these figures, with the margins it needs
};

class OverlaySleeve : public Sleeve {
 public:
  virtual bool ready() const = 0;
  // The set-up's checks, account reads and vault write, leaving the state file as it is: the
  // members of the state file that switch the overlay on at level L, for the engine to write
  // in the same recorded change as the strength. Throws as the sleeve's set-up does, nothing
  // written on a refusal or a failed read. Screen threads.
  virtual Json prepare_setup(double L, const std::string& dom_account, double dom_amount,
                             const std::string& ovs_account, double ovs_amount) = 0;
  virtual void set_level(double m) = 0;
  // Sizes the futures from the month's weights ({asset id: weight}) and the core's capital.
  virtual void resize(const Json& weights, double capital) = 0;
  virtual void close_all() = 0;
  // The screen's summary of the state (accounts masked). Screen threads.
  virtual Json summary() const { return Json::object(); }
  // Binds the two futures accounts (as typed), the money in each (won; dollars) and the level;
  // reads both accounts first. InvestorRefusal while the file is damaged, order work runs, or
  // other accounts are given while contracts are held or closing; BrokerError from the reads.
  virtual void setup(double /*L*/, const std::string& /*dom_account*/, double /*dom_amount*/,
                     const std::string& /*ovs_account*/, double /*ovs_amount*/) {
    not_offered("setup");
  }
  // Both accounts' equity, read through clients built for the typed (cleaned) accounts on the
  // profile's keys. BrokerError passes on. Screen threads.
  virtual OverlayAccountsRead read_accounts(const std::string& /*dom_account*/, const std::string& /*ovs_account*/) {
    return {};
  }
  // Today's quotes through such clients and the estimate of level L for the display weights,
  // the stock side S and the futures money (dom won + ovs dollars at the dollar rate). Places
  // nothing. BrokerError passes on. Screen threads.
  virtual OverlayPreview preview(const std::string& /*dom_account*/, const std::string& /*ovs_account*/,
                                 const Json& /*weights*/, double /*L*/, double /*S*/, double /*dom_amount*/,
                                 double /*ovs_amount*/) {
    return {};
  }
};

// How the program builds the sleeves it has: each gets its view of the engine and its state
// file, which the engine has loaded and checked with the defaults and the table of its kind
// (sleeve_file_kinds()). A sleeve takes that file over (JsonFile's moving constructor) rather
// than reading it again; one whose file has other defaults opens its own on the file's path.
template <class S>
using SleeveFactory = std::function<std::unique_ptr<S>(SleeveHost&, JsonFile&&)>;

struct SleeveFactories {
  SleeveFactory<SurpriseSleeve> surprise;
  SleeveFactory<FuturesSleeve> futures;
  SleeveFactory<HarvestSleeve> harvest;
  SleeveFactory<OverlaySleeve> overlay;
};

}  // namespace pavo
