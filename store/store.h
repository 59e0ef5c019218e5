// The record of one profile in its pavo.db: the activity list the investor reads, one row
// per order worked, daily value snapshots, a cache of daily closes and the confirmed
// drawdown consents.
//
// The file must stay readable by every later build: tables and indexes are created only
// when absent and never altered; rows are only appended, except that a snapshot or price
// row is replaced by a newer one with the same key.
//
// The file is its owner's alone (0600; SQLite gives its journal the same rights), and the texts
// written to it are valid UTF-8: bytes of another encoding (an exception's text, a firm's
// message) are stored as U+FFFD. The columns that take such outside text (an activity entry's
// title, body and payload strings, an order row's name and message) carry no account or key the
// process remembers (common/masking.h); every other column keeps the program's own values
// exactly as given.
//
// Every call opens its own connection (busy time-out 10 s) and closes it again, so several
// Store objects on one file (an old engine still finishing beside a new one) work side by
// side through SQLite's file locking.
//
// Thread safety: every member may be called from any thread. Writes are serialised by the
// object's mutex from before the connection opens until the commit; reads take no lock and
// see every committed write.
//
// Failures: every database failure raises StoreError (declared in engine/sqlite_db.h); a
// failed write leaves no partial row. Figures that are NaN or infinite raise InvestorRefusal
// before anything is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "broker/broker.h"
#include "common/json.h"
#include "common/kst_time.h"
#include "common/mutex.h"
#include "store/sqlite_db.h"

namespace pavo {

// Time stamps are "YYYY-MM-DDTHH:MM:SS" on the store's clock; text order is time order.
// A JSON payload column that is NULL, empty or unreadable reads as no value, so one bad row
// never breaks a listing; NaN and Infinity written by older builds read as null.

struct ActivityRow {
  int64_t id = 0;
  std::string ts;
  std::string kind;   // "setup", "trade", "setting", "error", "company", "surprise", ...
  std::string level;  // "info", "warn" or "error"
  std::string title;
  std::string body;
  std::optional<Json> data;
};

// An activity entry still to be written: what log_change records together with a change.
struct ActivityNote {
  std::string kind;
  std::string title;
  std::string body;
  std::string level = "info";
};

struct OrderRow {
  int64_t id = 0;
  std::string ts;
  std::string run_id;
  std::string code;
  std::string name;
  std::string side;  // "buy" or "sell"
  int64_t qty = 0;
  int64_t filled = 0;
  double avg = 0.0;  // 0 when nothing filled
  int64_t amount = 0;
  std::string status;  // "done", "partial", "failed" or "unsure"
  std::string msg;
};

struct ConsentRow {
  int64_t id = 0;
  std::string ts;
  std::string kind;
  std::string version;
  std::string text;
  std::optional<Json> data;
};

struct SnapshotRow {
  std::string day;  // YYYY-MM-DD
  int64_t value = 0;
  int64_t principal = 0;
  int64_t cash = 0;
};

struct PriceRow {
  std::string day;  // YYYY-MM-DD
  int64_t close = 0;
};

// An order run that a process may not have finished: opened before its first order request
// with the account's holdings of that moment, closed once the run's fills are booked.
struct RunStep {
  int64_t id = 0;
  std::string code;
  std::string name;
  Side side = Side::Buy;
  int64_t qty = 0;
  double price = 0;                   // the limit price, else the run's price of the code (0 when none); futures
                                      // prices have fractions
  std::optional<OrderHandle> handle;  // none until the firm answered the request
  bool done = false;                  // its order row is written
};

struct OpenRun {
  std::string run_id;  // the journal's key: one run's alone
  // The ledger the run books into: a sleeve's name ("harvest", "futures", ...); empty for the
  // all-weather core, as for every run stored before runs named their owner.
  std::string owner;
  // The run id its order rows carry: the key itself, or a fixed id a sleeve writes all its rows
  // under ("futures"). Its rows are those with this id and an id above rows_after.
  std::string row_id;
  int64_t rows_after = 0;
  std::string ts;
  std::map<std::string, int64_t> base;  // the account's holdings when the run began
  Json context;                         // what the run's owner kept to reconcile it (an object)
  std::vector<RunStep> steps;           // in the order they were sent
  // Set when a row of the run failed its check: "runs.context", "run_steps.qty" and so on. Such
  // a run may have been booked or not; nothing of it may be trusted, and it is never closed
  // here.
  std::string damage;
};

// Bounds of the journal's figures: a share price or a quantity beyond them is damage, and
// their product stays far inside 64 bits.
inline constexpr double MAX_STEP_PRICE = 1'000'000'000;
inline constexpr int64_t MAX_STEP_QTY = 100'000'000;

// Called by an order executor that halts its run; set by the engine to its halt handling.
using HaltHook = std::function<void(const BrokerError&)>;

class Store {
 public:
  static constexpr int BUSY_TIMEOUT_MS = 10000;

  // Suffix of the kept copy of a file that was no sound database.
  static constexpr const char* KEPT_SUFFIX = ".unreadable";

  // Creates the file and its tables and indexes when absent. clock stamps every
  // write; the computer's local clock when none is given. Throws StoreError.
  explicit Store(std::filesystem::path path, Clock clock = {});
  // Touches no file: the owner calls open_checked() and decides what a failure means.
  struct Deferred {};
  Store(std::filesystem::path path, Clock clock, Deferred);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // What open_checked() found.
  struct Opening {
    bool damaged = false;  // the file was not a sound database (not one at all, or failing SQLite's quick check)
    std::optional<std::filesystem::path> kept;  // where its bytes went; none when they could not be moved
  };
  // Checks the file and creates its tables when absent. A damaged file is moved aside to
  // "pavo.db.unreadable" (or "-2", ...: an earlier kept copy is never overwritten), its journal
  // files with it, and a fresh file takes its place; when it cannot be moved it stays as it is
  // and the store is left unusable. Throws StoreError when the file cannot be opened, locked
  // (another program holding it past the busy time-out) or written. Any thread.
  Opening open_checked() EXCLUDES(lock_);

  // --- Writes: one transaction each, under the object's mutex. ---

  // An empty payload (null, {}, [] or "") is stored as NULL; non-ASCII text is kept.
  void log(const std::string& kind, const std::string& title, const std::string& body = "",
           const std::string& level = "info", const Json& data = nullptr);
  // close_steps: run steps (below) that this row accounts for, marked done in the same
  // transaction, so that a row and its steps never disagree.
  void add_order(const std::string& run_id, const std::string& code, const std::string& name, Side side, int64_t qty,
                 int64_t filled, double avg, int64_t amount, const std::string& status, const std::string& msg = "",
                 const std::vector<int64_t>& close_steps = {});
  void add_consent(const std::string& kind, const std::string& version, const std::string& text,
                   const Json& data = nullptr);
  // value, principal and cash are cut toward zero; the day's row is inserted or replaced.
  void snapshot(Date day, double value, double principal, double cash, const std::map<std::string, int64_t>& positions);
  // Each (date, close) replaces the stored row of the same code and day, closes cut toward
  // zero; all rows or none.
  void put_prices(const std::string& code, const DailyCloses& rows);

  // --- Run journal: written before each order request, so that a killed run can be
  // reconciled with the account on the next start. ---

  // Opens the run (a second call for the same run id changes nothing). owner: the ledger it
  // books into (empty: the core); row_id: the run id its order rows carry when not run_id.
  void open_run(const std::string& run_id, const std::map<std::string, int64_t>& base, const Json& context,
                const std::string& owner = "", const std::string& row_id = "");
  // Records an order request about to be sent; returns the step's id. A price that is not finite
  // or outside 0 to MAX_STEP_PRICE raises InvestorRefusal before anything is written.
  int64_t add_run_step(const std::string& run_id, const std::string& code, const std::string& name, Side side,
                       int64_t qty, double price);
  // Records the firm's handle of a step's order.
  void run_step_sent(int64_t step, const OrderHandle& handle);
  // Closes the run with its outcome ("booked", "recovered" or "void"); it is no longer open.
  void close_run(const std::string& run_id, const std::string& outcome);

  // --- Changes that span several files: recorded before the first file is written, so that a
  // kill between two files is finished on the next start. ---

  // Records the change (any JSON) and, when title is not empty, the activity entry that
  // reports it, in one transaction; returns the change's id.
  int64_t log_change(const Json& change, const std::string& kind = "", const std::string& title = "",
                     const std::string& body = "", const std::string& level = "info");
  // The same with any number of activity entries, written in the order given; their ids go to
  // `entries` when given.
  int64_t log_change(const Json& change, const std::vector<ActivityNote>& notes,
                     std::vector<int64_t>* entries = nullptr);
  // Marks the change done: every file holds it.
  void change_done(int64_t id);
  // Marks the change as never made (its files were put back as they were) and deletes the
  // activity entries recorded with it, in one transaction: it is no longer open.
  void drop_change(int64_t id, const std::vector<int64_t>& entries);
  // Changes recorded and not marked done, oldest first: (id, change).
  std::vector<std::pair<int64_t, Json>> open_changes() const;

  // --- Reads: no lock. ---

  // Runs opened and not closed, oldest first, with their steps. Every row is checked as it is
  // read: a run whose own row or any of whose steps fails (an outcome other than the three, a
  // base or context that is not an object of the right figures, a step whose side, quantity,
  // price or handle is not what is ever written, a step marked done without a row of its code)
  // is listed with `damage` set, whatever its `closed` says.
  std::vector<OpenRun> open_runs() const;

  // The order rows of an open run (those its row id and rows_after name), oldest first.
  std::vector<OrderRow> run_orders(const OpenRun& run) const;
  // The owner named when the run whose rows carry row_id was opened; empty for the core's runs,
  // runs stored before runs named their owner and ids no run was opened with.
  std::string row_owner(const std::string& row_id) const;

  // Newest first by id, at most limit rows (a negative limit means all); an empty kind and a
  // before_id of 0 filter nothing, otherwise only that kind / only ids below before_id.
  std::vector<ActivityRow> activity(int64_t limit = 100, const std::string& kind = "", int64_t before_id = 0) const;
  // With a run id: every row of that run, oldest first, no limit. Without (or empty): the
  // newest limit rows, newest first.
  std::vector<OrderRow> orders(const std::string& run_id = "", int64_t limit = 200) const;
  // start_ts <= ts (< end_ts when end_ts is not empty), compared as text so a bare date
  // works as a bound; oldest first.
  std::vector<OrderRow> orders_between(const std::string& start_ts, const std::string& end_ts = "") const;
  // Oldest first; an empty kind gives every kind.
  std::vector<ConsentRow> consents(const std::string& kind = "") const;
  // Every day, ascending.
  std::vector<SnapshotRow> snapshots() const;
  // The code's cached closes ascending by day, up to and including upto when given.
  std::vector<PriceRow> get_prices(const std::string& code, std::optional<Date> upto = std::nullopt) const;
  // The latest cached day of the code, or none.
  std::optional<std::string> last_price_day(const std::string& code) const;

  // --- Crash drills. ---

  // A process-wide function called before and after every write of every store, so that a
  // drill can stop the process dead between two writes; empty (the default) calls nothing.
  // Set it before any store is used.
  static void set_write_probe(std::function<void()> probe);
  // A process-wide function called before every write of every store, before its connection
  // opens; what it throws fails that write with nothing written, as a database that another
  // process holds or a full disk would. Empty (the default) fails nothing. Set it from the thread
  // that uses the stores, or before they are used.
  static void set_write_fault(std::function<void()> fault);

  // --- Halt hook. ---

  // Replaces the hook (an empty function removes it).
  void set_on_halt(HaltHook hook) EXCLUDES(hook_mu_);
  // Calls the hook with e outside the store's locks; false when no hook is set. Exceptions of
  // the hook pass to the caller.
  bool on_halt(const BrokerError& e) const EXCLUDES(hook_mu_);

 private:
  std::string now_ts() const;
  // Runs f(connection) in one write transaction under lock_.
  template <class F>
  void write(F&& f) EXCLUDES(lock_);

  std::filesystem::path path_;
  Clock clock_;
  Mutex lock_;  // serialises this object's writes
  mutable Mutex hook_mu_;
  HaltHook on_halt_ GUARDED_BY(hook_mu_);
};

}  // namespace pavo
