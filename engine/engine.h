// The trading engine of one profile: its settings and state files, record store, vault,
// calendar, broker and sleeves; the tick loop; the all-weather rebalances; halts; and the
// everyday changes the screen asks for.
//
// Ownership and threads: an engine is always held by a shared_ptr (Engine::create). Its loop
// thread and every short-lived rebalance thread hold it alive; stop() only signals, and
// wait_stopped() lets whoever replaces the engine wait (with a limit) until no thread of it
// runs, so two engines never write one folder. The re-entrant lock() serialises setup,
// rebalances and configuration changes; the tick itself, connect(), view() and the halt
// operations take no lock. Every shared member has a lock of its own (JsonFile, Store,
// KrxCalendar, Vault, the broker pointer, the view cache); none is held across a broker
// call or a sleep.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "broker/broker.h"
#include "calendar/krx_calendar.h"
#include "common/json.h"
#include "common/kst_time.h"
#include "common/mutex.h"
#include "engine/company_mode.h"
#include "engine/executor.h"
#include "engine/rebalance_reason.h"
#include "engine/sleeve.h"
#include "profile/json_file.h"
#include "profile/settings.h"
#include "profile/vault.h"
#include "store/store.h"

namespace pavo {

struct SleeveRow;

// The refusal of a request that reaches an engine already told to stop (a profile change).
inline constexpr const char* ENGINE_STOPPED =
    "프로필을 바꾸는 중이라 요청을 받지 못했습니다. 잠시 후 다시 시도해 주세요.";

// Shows a desktop notification (title, body).
using Notifier = std::function<void(const std::string&, const std::string&)>;

struct EngineOptions {
  Clock clock;                        // Korean wall-clock time; now_kst when empty
  Sleep sleep;                        // waits inside order work; empty: real waits of their full length
  Sleep idle_wait;                    // the loop's wait between ticks; empty: real, cut short by tick_soon()
  std::function<double()> monotonic;  // seconds, for the connect spacing and the view cache
  Notifier notifier;
  std::shared_ptr<Broker> broker;  // a ready broker (tests); else built by connect()
  double exec_wait = 15;
  TrialBrokerFactory trial_broker;  // builds the trial account ("demo"); empty: none
  SleeveFactories sleeves;
  BrokerRegistry registry;           // the firms' adapters; empty: no firm can be connected
  std::function<void()> keep_awake;  // the operating system's keep-awake; empty: none
  bool company = false;              // company mode (the main profile of a company launch)
  CompanyPost company_post;          // how company reports are posted; empty: they stay queued
  std::string company_server;        // the maker's service; the build's setting when empty
};

struct SetupRequest {
  Env env = Env::Demo;
  Credentials creds;
  Json strategy;  // {m, booster, safe}
  double amount = 0;
  std::string start_mode;  // "now" or anything else (the next rebalance day)
  std::string broker = "kis";
  std::optional<Json> surprise;  // {amount, dart_key}
  std::string company_key;
  // Money a sleeve paired with the core takes from the same account right after (a preset's
  // dividend-momentum half): part of the whole amount that must fit the orderable cash.
  int64_t paired_amount = 0;
};

struct ConnectionTest {
  int64_t cash = 0;
  int64_t total = 0;
  int64_t holdings = 0;
  std::string account;
};

// What the screen reads of an engine at one moment: typed copies of its settings and state
// and the halt that stops all trading.
struct EngineReading {
  Settings settings;
  State state;
  std::string halt;  // Engine::halt_text()
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  static constexpr double CONNECT_SPACING = 120;
  static constexpr double VIEW_MAX_AGE = 30;
  static constexpr int RETRIES = 2;

  // Builds the engine of the profile folder `home` (made when missing; a folder that cannot be
  // made leaves the engine halted with damage_text()). Loads the files, moves damaged ones
  // aside and finishes changes a killed process left half written. Throws only when a file
  // cannot be opened at all (the record store). Any thread; starts no thread.
  static std::shared_ptr<Engine> create(std::filesystem::path home, EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- members the sleeves and the screen use -------------------------------------------
  // Unless a member says otherwise it never throws, takes no engine lock and may be called
  // from any thread.
  // The profile folder.
  const std::filesystem::path& home() const { return home_; }
  // The engine's clock (Korean wall-clock time), and the wait used inside order work.
  DateTime now() const { return clock_(); }
  const Clock& clock() const { return clock_; }
  const Sleep& sleep() const { return sleep_; }
  // settings.json and state.json. The engine's own code, its sleeves (read only, through
  // SleeveHost) and tests use these; the screen reads reading() instead. Whoever writes one
  // holds lock() for a read-modify-write and saves it.
  JsonFile& settings() { return settings_; }
  JsonFile& state() { return state_; }
  // What the screen shows of the profile, read at one moment: typed copies of settings.json
  // and state.json (the in-memory data, which may hold a change whose save failed) and
  // halt_text().
  EngineReading reading() const EXCLUDES(journal_mu_);
  // state.json's whole data as held in memory, unknown keys included (the log export).
  Json state_data() const { return state_.data(); }
  // The record store (pavo.db), the open-day calendar and the vault of the firm's keys; each
  // guards itself. The screen reads the records through records() and adds an activity entry
  // through log_activity().
  Store& store() { return store_; }
  const Store& records() const { return store_; }
  // Adds an entry to the activity list. StoreError passes on.
  void log_activity(const std::string& kind, const std::string& title, const std::string& body = "",
                    const std::string& level = "info") {
    store_.log(kind, title, body, level);
  }
  KrxCalendar& cal() { return cal_; }
  Vault& vault() { return vault_; }
  // Shows a desktop notification; a failure to show it is swallowed.
  void notify(const std::string& title, const std::string& body) const;
  // The re-entrant lock that serialises setup, rebalances and configuration changes. Held
  // across broker calls by a rebalance: never take it on a thread that must not wait.
  std::recursive_mutex& lock() { return lock_; }
  // Seconds an order is left to fill before it is changed.
  double exec_wait() const { return exec_wait_; }
  // The Korean name of the run under way, empty when none.
  std::string busy() const EXCLUDES(busy_mu_);
  // The broker connect() last built, or null.
  std::shared_ptr<Broker> broker() const EXCLUDES(broker_mu_);
  // The sleeves this engine was built with; null for one it has not. Each guards itself.
  SurpriseSleeve* surprise() { return surprise_.get(); }
  FuturesSleeve* futures() { return futures_.get(); }
  HarvestSleeve* harvest() { return harvest_.get(); }
  OverlaySleeve* overlay() { return overlay_.get(); }
  Company* company() { return company_.get(); }  // null unless built with company mode
  // Asks the operating system not to sleep for a while; failures are swallowed.
  void keep_awake() const;

  // --- construction, connection and setup ----------------------------------------------
  // Where a firm's adapter keeps its access token: the vault's "token" record.
  TokenStore token_store();
  // The trial broker for Demo, else the registry's adapter. Failures pass on.
  std::shared_ptr<Broker> make_broker(Env env, const std::optional<Credentials>& creds = std::nullopt,
                                      const std::optional<std::string>& broker_id = std::nullopt);
  // The broker, building it when needed (at most every 120 s unless forced); never raises,
  // whatever the settings hold.
  std::shared_ptr<Broker> connect(bool force = false) EXCLUDES(broker_mu_);
  // Reads the account summary through a broker built for the keys given (the trial account for
  // Demo), without keeping it. BrokerError and the firms' failures pass on. Any thread.
  ConnectionTest test_connection(Env env, const std::string& appkey = "", const std::string& appsecret = "",
                                 const std::string& account = "",
                                 const std::optional<std::string>& broker_id = std::nullopt);
  // The first configuration of a profile: keys into the vault, state.json then settings.json
  // written, the start logged. Throws InvestorRefusal for a profile already configured, a
  // strength not offered, an amount outside the firm's cash, or while damage_text() stands;
  // broker failures pass on with nothing written. Takes lock(); any thread but the loop's.
  bool setup(const SetupRequest& req);
  // The label of strategy s, or of the settings' strategy when none is given.
  std::string strategy_label(const std::optional<StrategySettings>& s = std::nullopt) const;
  // Whether the all-weather core trades on `today` (on or after the start date).
  bool started(Date today) const;
  // The coming work as the screen lists it: [{kind, date, time, pending?, event?}].
  Json next_actions() const;

  // --- time rules ------------------------------------------------------------------------
  // Whether t (now when none) lies in the trading window of an open day.
  bool in_window(std::optional<DateTime> t = std::nullopt) const;
  // The day's execution time: 14:40 plus this account's 0 to 15 minutes.
  DateTime exec_time(Date d) const;
  // Whether the cut-off (15:14) has passed today: from then on orders are market orders.
  bool deadline() const;
  // The last open day before the first open day of d's month: the day whose closes make the
  // month's weights.
  Date signal_date(Date d) const;
  // Whether the all-weather core's orders may go out around n, for the caution before a new
  // version is installed by hand (installing stops the program). `running`: a rebalance is
  // under way. `until`: a run is due today (a pending reason such as a first purchase, a retry
  // or a manual run, a missed rebalance, the rebalance day, a booster change), counted from
  // ORDERS_EARLY before it may start; nothing of today's runs goes out after this time. Paused
  // profiles run only a liquidation. Any thread.
  struct OrderTime {
    bool running = false;
    std::optional<DateTime> until;
  };
  static constexpr double ORDERS_EARLY = 600;
  OrderTime order_time(const DateTime& n) const;

  // --- halts -----------------------------------------------------------------------------
  // The Korean text of the halt for a damaged settings.json (or state.json or sleeve file of a
  // configured profile), a missing state.json of a set-up profile, a damaged pavo.db or trial account
  // file, a profile folder that cannot be written or a pavo.db that another program holds;
  // empty when none. Set at construction; while set nothing trades and every request,
  // rebalance, setup and change is refused with this text.
  const std::string& damage_text() const { return damage_text_; }
  // Why nothing may trade at all: damage_text(), else journal_halt(); empty when neither
  // stands. The one answer the screen gives to "why is trading halted" before anything else.
  std::string halt_text() const EXCLUDES(journal_mu_);
  // Halts new orders for a reply that could not be read: the halt record and the broker error
  // written with their activity entry (notified the first time). Any thread; writes state.json
  // (a failed save is logged, the record stays in memory).
  void schema_halt(const BrokerError& e);
  // The executor's halt: schema_halt for a "schema" error, else the "unsure" halt (an order's
  // outcome is unknown) until the next open day. Any thread.
  void exec_halt(const BrokerError& e);
  // Reads the account again to see whether a halt may be lifted (an "unsure" halt not before
  // its day); lifts it and returns true when the reads succeed or no halt stands, else records
  // the check and returns false. Broker failures other than BrokerError pass on.
  bool schema_recheck(std::optional<Date> today = std::nullopt);
  // Keeps the text of a failed read of the account as the state's broker error, in memory (the
  // next save writes it). Any thread.
  void note_broker_error(const std::string& text);

  // --- runs a killed process left unfinished ----------------------------------------------
  // Books what the account shows was filled for every order run still open in the journal
  // whose booking never reached its ledger's file (state.json for the core's runs, the owning
  // sleeve's file for a sleeve's), writes the missing order rows and halts as "unsure" so that
  // the investor looks for orders still open at the firm. A run whose owning sleeve this
  // program lacks stays open and halts trading (journal_halt). Runs before any new order (the
  // tick and every rebalance call it). True when an open run was found. Broker failures pass
  // on and leave the run open for the next try.
  bool recover_runs();
  // The Korean text of the halt that the run journal holds, empty when none: a booking that
  // could not be saved (lifted once the journal's recovery has saved it), a journal row that
  // failed its check or an open run whose owner is not built (kept while the run is there, so a
  // restart keeps it too), or a run of the stock account that still owes its rows or its booking
  // (lifted at the pass that writes them). While it stands
  // nothing trades: the tick places no order and every rebalance is deferred.
  std::string journal_halt() const EXCLUDES(journal_mu_);
  // SleeveHost::book_open_runs: recover_runs, then an InvestorRefusal while a stock-account run
  // that no executor of this process holds is still open (not booked, or owing rows) or rows
  // are owed. Any thread.
  void book_open_runs() EXCLUDES(journal_mu_, rows_write_mu_);
  // What SleeveHost::make_executor hands a sleeve: an executor wired like the rebalance's, its
  // runs booking into `owner` (not empty: std::invalid_argument), its halts going to exec_halt
  // and its unwritten rows kept here. Any thread; a sleeve builds it under the engine's lock.
  // While the journal holds a halt, a stock-account owner gets an InvestorRefusal with the halt's
  // text instead: the open run's recovery books what the account moved since it began; and one
  // as well while an earlier run of the account is open or owes rows (refuse_while_runs_open). Saves
  // the owner's file first (std::system_error when it cannot: nothing may be ordered).
  std::unique_ptr<Executor> sleeve_executor(const std::string& owner, std::shared_ptr<Broker> broker);

  // --- consents --------------------------------------------------------------------------
  // Stores the investor's consent (the drawdown shown, its text and version) and logs it.
  // StoreError passes on. Any thread.
  void record_consent(const std::string& kind, const Json& consent);
  // Changes the notification switches named in `asked` ({trades|reminders|daily: bool}, checked
  // by the caller) and saves settings.json; std::system_error passes on. Any thread.
  void set_notify(const Json& asked);

  // --- tick loop -------------------------------------------------------------------------
  // Starts the loop on a thread of its own (run_forever).
  void start(double every = 20);
  // Ticks every `every` seconds (the idle wait) until stop(); never throws. Blocks its thread.
  void run_forever(double every = 20);
  // Cuts the loop's idle wait short. Any thread.
  void tick_soon() EXCLUDES(wake_mu_);
  // Signals the loop to end and cuts its idle wait short; does not wait. A run in progress
  // finishes the order in hand at its normal pace and places no further order.
  void stop();
  bool stopped() const { return stop_flag_.load(); }
  // Takes back a stop that led to no change of profile: requests are taken again and a run
  // cut short stays pending for the loop. Whoever runs the loop starts it again if it ended.
  void resume() EXCLUDES(threads_mu_);
  // Waits until no thread of this engine runs and no caller holds a Use; false when
  // `seconds` passed first.
  bool wait_stopped(double seconds) EXCLUDES(threads_mu_);
  // A caller outside the engine's own threads (the screen) that reads or changes the profile
  // holds a Use for the length of its call: a profile change then waits for it, and once
  // stop() was called enter() raises InvestorRefusal (ENGINE_STOPPED) before anything is touched,
  // so two engines never work one folder.
  class Use {
   public:
    explicit Use(Engine& e);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    Engine& e_;
  };
  Use enter() { return Use(*this); }
  // One pass; never raises.
  void tick();
  // "now" (a worker thread runs it) or "later" (the next trading window, or the resume while
  // paused). While a liquidation is pending, `why` is kept in `pending_after` and becomes
  // pending once the liquidation has run. Once stop() was called it raises InvestorRefusal
  // (ENGINE_STOPPED) and writes nothing: another engine may be about to take the folder. A
  // request under way counts as a thread of this engine for wait_stopped().
  std::string request(RebalanceReason why) EXCLUDES(threads_mu_);
  // Records the day's value, principal, ledger cash and holdings in pavo.db and marks the day
  // done in state.json; {day, value}. Broker failures pass on.
  Json snapshot(std::optional<Date> today = std::nullopt);
  // The managed value as read, at most max_age old. While a run's orders are out, the figures
  // taken when it began: the fills of a run are booked only at its end, so a fresh reading
  // would count a sale's shares gone but not its money.
  std::optional<ViewData> view(double max_age = VIEW_MAX_AGE) EXCLUDES(view_mu_);
  // The last view read, whatever its age; none before the first.
  std::optional<ViewData> cached_view() const EXCLUDES(view_mu_);
  // Forgets the cached view: the next view() reads the account again.
  void invalidate() EXCLUDES(view_mu_);

  // --- changes the screen follows ---------------------------------------------------------
  // A count that moves whenever something the screen shows changed: a pause or resume, a run
  // that begins or ends, work waiting for the window, a halt, and the engine's stop. Any thread.
  uint64_t changes() const EXCLUDES(change_mu_);
  // Waits until the count differs from `since`, the engine was stopped, or `seconds` passed
  // (wall time: it only bounds how long a caller is held); returns the count. Any thread.
  uint64_t wait_change(uint64_t since, double seconds) EXCLUDES(change_mu_);

  // --- rebalance -------------------------------------------------------------------------
  // The executor's summary, or none when a halt deferred the run or, for any reason but
  // Liquidate, when the profile is paused or a liquidation is pending (checked under the
  // lock, so a run queued behind a liquidation never buys the portfolio back).
  std::optional<ExecutionSummary> rebalance(RebalanceReason reason = RebalanceReason::Monthly, bool event_only = false);
  // The daily closes of code up to `upto`, oldest first, fetched from the firm where pavo.db
  // lacks them. Broker and store failures pass on.
  std::vector<double> closes(const std::string& code, Date upto);
  // The month's weights {asset: weight}, computed from the signal day's closes once per month
  // and safety-net switch and kept in state.json. Broker failures pass on.
  Json ensure_weights(Date today);
  // The weights a run on `day` trades with, reckoned on that day's signal day with the current
  // safety-net switch: state.json's when they were kept for that day and switch, else the same
  // calculation ensure_weights keeps, from the closes up to the signal day (fetched where
  // pavo.db lacks them). Writes nothing to state.json, so the screen can show what a run will
  // buy before it runs. Broker failures and too short a history pass on. Any thread.
  struct DayWeights {
    Json weights;  // {asset: weight}
    Json info;     // {asset: {vol, mom, paused}} and the switch under "_safe"
    Date asof;     // the signal day whose closes they come from
  };
  DayWeights weights_for(Date day) EXCLUDES(weights_mu_);
  // The day the next run on the month's weights trades: the waiting run's (today while today's
  // window has not closed, else the next open day), the start day of a profile that starts
  // later, else today.
  Date weights_day() const;
  // The core's own holdings at the firm's prices (those given, else read). Broker failures pass on.
  Holdings own_positions(const std::optional<Prices>& prices = std::nullopt);
  // The sum of quantity times price.
  static double managed_value(const Holdings& pos);

  // --- everyday changes ------------------------------------------------------------------
  // The firm's cash not held by a ledger (the core's and the stock sleeves'). BrokerError when
  // not connected; broker failures pass on.
  int64_t free_cash();
  // Adds delta won to (or takes it from) the core's ledger cash and principal in one recorded
  // change; "now" or "later" when apply_now asks a rebalance, else "next". Throws
  // InvestorRefusal for more than the free cash or the managed value, while a halt stands, or
  // once stop() was called. Takes lock(); broker failures pass on with nothing written.
  std::string change_amount(double delta, bool apply_now = true);
  // Changes the strategy (and the overlay's level or its closing) in one recorded change;
  // returns as change_amount. InvestorRefusal for a strength not offered or an aggressive one
  // without the futures account. Takes lock().
  // A change made by choosing a one-click preset is recorded as that: `note`'s title in place of
  // "전략을 바꿨습니다", its text after the old and new labels.
  struct StrategyNote {
    std::string title;
    std::string more;
  };
  std::string change_strategy(double m, bool booster, bool safe, bool apply_now = false, const StrategyNote& note = {});
  // Switches the futures overlay on (its accounts, amounts and level L) and changes the
  // strength to L in one recorded change, so that the overlay never sizes to L on a strategy
  // that is not aggressive, whatever fails or stops in between; the rebalance is asked at once
  // (returns as change_amount). The accounts are read before anything is written.
  // InvestorRefusal for a level that is not aggressive, a profile without the overlay or while
  // a halt stands; the sleeve's refusals, BrokerError and VaultError pass on. Takes lock() after
  // the accounts are read.
  std::string setup_overlay(double L, const std::string& dom_account, double dom_amount, const std::string& ovs_account,
                            double ovs_amount);
  // Pauses or resumes the core and saves state.json; a resume wakes the loop. Takes lock().
  void set_paused(bool paused);
  // Pauses and asks the liquidation of the core: "now" (a worker runs it) or "later".
  // InvestorRefusal while damage_text() stands. Takes lock().
  std::string liquidate();
  // Moves the harvest sleeve's cash into the core's ledger in one recorded change and asks a
  // rebalance when there was any. Takes lock(); store and file failures pass on.
  void move_harvest_cash_to_core();

 private:
  Engine(std::filesystem::path home, EngineOptions options);
  void build_sleeves(const SleeveFactories& f);
  void check_files();                // at construction: leftover temporary files, damaged files
  void refuse_when_damaged() const;  // throws InvestorRefusal with damage_text()

  // `doing` names the rebalance under way, for the failure report of the tick's guard.
  void trading_tick(const DateTime& n, Date today, const std::shared_ptr<Broker>& b, std::string& doing);
  // The steps of tick(), each one job.
  void merge_calendar(const std::shared_ptr<Broker>& b, Date today);  // the firm's open days, once a day
  void recheck_stale_halt(Date today);  // a halt of another version or day is checked again
  void tick_sleeves(const DateTime& n, Date today, bool trading, bool paused);
  // A halt record or a halt of the run journal stands: no new order may go out.
  bool orders_halted() const EXCLUDES(journal_mu_);
  // The booster event check of a started profile after the execution time.
  void check_event(const std::shared_ptr<Broker>& b, Date today, std::string& doing);
  void reminders(const DateTime& n, Date today);
  void tick_failed(const std::exception& e, const std::string& doing);
  // Runs the pending reason as read under the lock, if it may run now.
  void run_pending(const std::shared_ptr<Broker>& b = nullptr);
  void set_pending(RebalanceReason why);  // caller saves
  // `work` names what failed (a rebalance reason) so that a failure that repeats tick after
  // tick is recorded and notified once a day.
  void report_failure(const std::exception& e, const std::string& work = "");
  bool first_telling(const std::string& work, const std::string& text) EXCLUDES(told_mu_);
  template <class F>
  void guarded(F&& f, const std::string& work = "") {
    try {
      f();
    } catch (const std::exception& e) {
      report_failure(e, work);
    }
  }
  void recover_run(const OpenRun& run, const RunBooks& books, const RunLedger& start, JsonFile& file);
  // The sleeve whose file's stem is `owner`, when this program built it.
  Sleeve* sleeve_owning(const std::string& owner) const;
  // Whether `owner`'s runs are a futures account's, which its sleeve settles itself
  // (RunBooks::reconciles_itself); false for the core's and every stock-account owner's.
  bool on_own_account(const std::string& owner) const;
  // The run journal's own halts and the rows it still owes (engine_journal.cc).
  void halt_for_unsaved_booking(const std::exception& e, const std::string& file = "state.json") EXCLUDES(journal_mu_);
  void halt_for_damaged_journal(const std::vector<const OpenRun*>& damaged) EXCLUDES(journal_mu_);
  // Open runs of a sleeve this program did not build (or that books none): kept open, trading
  // halted until a program with that sleeve reconciles them.
  void halt_for_ownerless_runs(const std::vector<const OpenRun*>& runs) EXCLUDES(journal_mu_);
  // Before a stock-account sleeve's run: the account's cash beyond the other ledgers, which its
  // executor never spends past. When the sleeve's ledger cash is more than that (a file edited
  // by hand, money taken out of the account), trading halts for this process and the run gets
  // an InvestorRefusal with the halt's text. A cash read that fails leaves the check to the
  // executor's own read (none). Broker errors of the "schema" kind pass on.
  std::optional<int64_t> stock_cash_room(const SleeveRow& row, Sleeve& sleeve) EXCLUDES(journal_mu_);
  void lift_unsaved_booking_halt() EXCLUDES(journal_mu_);
  // Writes the rows kept from runs whose row write failed; those that fail again stay kept.
  // Booked runs among them are closed once they owe no row.
  void write_unwritten_rows() EXCLUDES(journal_mu_, rows_write_mu_);
  void keep_unwritten_rows(const std::vector<UnwrittenRow>& rows) EXCLUDES(journal_mu_);
  // Whether rows of the journal run `journal_id` (of any run) still wait for pavo.db.
  bool owes_rows(const std::string& journal_id) const EXCLUDES(journal_mu_);
  bool owes_rows_locked(const std::string& journal_id) const REQUIRES(journal_mu_);
  bool owes_any_rows() const EXCLUDES(journal_mu_);
  // True while an executor of `owner`'s runs is under way in this process: a sleeve holds one,
  // or (owner empty) a rebalance works and books its run.
  bool runs_live(const std::string& owner) const EXCLUDES(journal_mu_);
  // Closes a run whose fills its owner has saved into its ledger, once every row of it is
  // written; one that still owes rows stays open and the journal's recovery closes it at the
  // pass that writes them. Never throws.
  void close_booked_run(const std::string& journal_id) EXCLUDES(journal_mu_, rows_write_mu_);
  // Before a stock-account run sends its first order: an earlier run of the account that no
  // executor of this process holds, not booked or owing rows, is booked first (book_open_runs),
  // and the new run is refused (InvestorRefusal) all the same: it was decided on a ledger
  // without that run's fills. Rows owed of booked runs are written, or refuse likewise.
  void refuse_while_runs_open() EXCLUDES(journal_mu_, rows_write_mu_);
  // Whether the journal holds an open run of the stock account (the core's, a stock sleeve's,
  // or one whose owner this program lacks or cannot read) that no executor of this process
  // holds and whose booking was not saved by this process. Reads pavo.db.
  bool stock_runs_open() const EXCLUDES(journal_mu_);
  // A token that marks `owner`'s runs under way while it lives (runs_live).
  std::shared_ptr<const void> live_token(const std::string& owner) EXCLUDES(journal_mu_);
  // The halt while the account owes a booking or rows (set and lifted by recover_runs).
  void note_owed_runs(bool owed) EXCLUDES(journal_mu_);
  // Whether `run`'s booking is in its ledger's file as `disk` holds it.
  static bool booked_on_disk(const OpenRun& run, const RunLedger& start, const RunLedger& disk);
  // The own ledger and ledger cash that state.json holds on disk (not the in-memory copy,
  // which may hold a booking whose save failed). Throws when the file cannot be read.
  State state_on_disk() const;
  // Rows for the steps of a run whose booking reached state.json without them, from the
  // booking itself and the firm's figures.
  void write_rows_from_booking(const OpenRun& run, const RunLedger& start, const RunLedger& disk);
  // Refuses (InvestorRefusal) a change of the ledger while the journal holds a halt; first books
  // a run a killed process left open.
  void settle_journal();
  // New values of top-level keys of one file.
  struct FileChange {
    JsonFile* file;
    Json after;
  };
  // Writes a change that spans several files (or a file and the activity entry that reports
  // it) so that a kill at any moment leaves all of it or none once the next start finished it:
  // recorded in pavo.db first (with the activity entry when title is not empty), then written
  // file by file (each file's memory only once its write is on disk), then marked done. When a
  // file will not take it, the files already written are put back, the record is dropped with
  // its entries and the error passes on: a change refused is no change. Refused (InvestorRefusal)
  // while an earlier refused change could not yet be put back. Callers that compute the new
  // values from the current ones hold lock_.
  void apply_change(const std::vector<FileChange>& parts, const std::string& kind = "", const std::string& title = "",
                    const std::string& body = "", const std::string& level = "info");
  // The same with any number of activity entries, recorded in the order given.
  void apply_change(const std::vector<FileChange>& parts, const std::vector<ActivityNote>& notes);
  // Writes the halt record and broker_error (and any further keys in `after`) together with the
  // activity entry that reports them (none when title is empty).
  void write_halt(const Json& after, const std::string& kind, const std::string& title, const std::string& body,
                  const std::string& level, const std::vector<FileChange>& more = {});
  // Finishes what an earlier process left of its changes, at the first call; afterwards puts
  // back refused changes and writes the marks pavo.db did not take.
  void recover_changes() EXCLUDES(changes_mu_);
  // Puts the files of a refused change back to its "before" where they hold its "after"; throws
  // when a file will not take it.
  void put_back(const Json& change);
  // A change's final mark in pavo.db: done, or dropped with its activity entries.
  struct ChangeMark {
    int64_t id;
    bool dropped;
    std::vector<int64_t> entries;
  };
  // Writes the mark, or keeps it in unmarked_changes_ for the next pass.
  void mark_change(ChangeMark mark) REQUIRES(changes_mu_);
  // The file of that name among settings, state and the four sleeves' files; null for another.
  JsonFile* file_named(const std::string& name);
  // A sleeve's file by its name ("harvest.json"): the built sleeve's state_file(), else the
  // one the engine checked at construction; null for another name.
  JsonFile* sleeve_file(const std::string& name);
  // The "unsure" halt of exec_halt; `also` holds further state keys written in the same
  // change (a reconciled run's booking).
  // `more`: other files written in the same change (a sleeve's booking).
  void unsure_halt(const BrokerError& e, Json also, const std::vector<FileChange>& more = {});
  // The broker-taking forms serve the tick, which keeps to the broker its connect() gave
  // (broker() may turn null under it when another thread's reconnect fails); null means
  // broker() at the start of the work.
  std::optional<ExecutionSummary> rebalance(std::shared_ptr<Broker> b, const StoredReason& reason, bool event_only);
  std::optional<ExecutionSummary> run_rebalance(const std::shared_ptr<Broker>& b, const StoredReason& reason,
                                                bool event_only);
  // The steps of run_rebalance, in the order it takes them; each reads what the ones before
  // put into the plan. Called under lock_.
  struct RebalancePlan;
  bool deferred_by_halt(const StoredReason& reason);                        // true: a halt stands, nothing ordered
  void read_market(const std::shared_ptr<Broker>& b, RebalancePlan& plan);  // weights, event, prices, capital
  void pair_harvest(const StoredReason& reason, RebalancePlan& plan);
  void plan_targets(RebalancePlan& plan);
  ExecutionReport execute_plan(const std::shared_ptr<Broker>& b, const StoredReason& reason, RebalancePlan& plan);
  void note_leverage_refusals(const ExecutionReport& rep, const RebalancePlan& plan);
  // Books the fills into state.json, settles pending and retries, closes the journal's run;
  // returns the event in force before the run.
  Json book_run(const ExecutionReport& rep, const RebalancePlan& plan);
  ExecutionSummary report_run(const ExecutionReport& rep, const StoredReason& reason, const RebalancePlan& plan,
                              const Json& before_ev);
  void resize_overlay(const RebalancePlan& plan);
  Holdings own_positions(const std::shared_ptr<Broker>& b, const std::optional<Prices>& prices);
  std::vector<double> closes(const std::shared_ptr<Broker>& b, const std::string& code, Date upto);
  Json ensure_weights(const std::shared_ptr<Broker>& b, Date today);
  // The weights the closes up to `asof` give with the safety-net switch `safe` (fetched where
  // pavo.db lacks them). Broker failures and too short a history pass on.
  DayWeights reckon_weights(const std::shared_ptr<Broker>& b, Date asof, bool safe);
  // state.json's weights when they were reckoned on `asof` with the switch `safe`.
  std::optional<DayWeights> kept_weights(Date asof, bool safe) const;
  // The day waiting work runs: today while today's window has not closed, else the next open day.
  Date pending_day(const DateTime& now) const;
  Json snapshot(const std::shared_ptr<Broker>& b, Date today);
  std::shared_ptr<Broker> connected() const;  // broker(), or a BrokerError when there is none
  std::shared_ptr<Broker> connect_or_throw(bool force) EXCLUDES(broker_mu_);
  bool may_trade(RebalanceReason reason) const;
  // Closes every enabled sleeve after a liquidation, then clears state.json's close_sleeves.
  void close_sleeves_after_liquidation(Date today);
  // The close-out a liquidation's booking marked and a kill left undone, under the lock.
  void finish_sleeve_close_out(Date today);
  bool booster_in_force(const StrategySettings& st) const;
  void spawn(std::function<void(std::shared_ptr<Engine>)> work) EXCLUDES(threads_mu_);
  void changed() EXCLUDES(change_mu_);
  // From a run's start until it is booked the view is not read again: the last figures stand,
  // then the ones the run plans from (set_run_view).
  void open_run_view() EXCLUDES(view_mu_);
  void set_run_view(const ViewData& v) EXCLUDES(view_mu_);
  void close_run_view() EXCLUDES(view_mu_);
  void real_wait(double seconds, bool cut_by_wake) EXCLUDES(wake_mu_);

  std::filesystem::path home_;
  Clock clock_;
  Sleep sleep_;
  Sleep idle_wait_;
  std::function<double()> monotonic_;
  JsonFile settings_;
  JsonFile state_;
  Vault vault_;
  Store store_;
  KrxCalendar cal_;
  std::unique_ptr<SleeveHost> sleeve_host_;  // declared before the sleeves, which keep it
  std::unique_ptr<SurpriseSleeve> surprise_;
  std::unique_ptr<FuturesSleeve> futures_;
  std::unique_ptr<HarvestSleeve> harvest_;
  std::unique_ptr<OverlaySleeve> overlay_;
  std::unique_ptr<JsonFile> company_file_;  // declared before the company mode that keeps it
  std::unique_ptr<Company> company_;
  Notifier notify_;
  double exec_wait_;
  TrialBrokerFactory trial_broker_;
  BrokerRegistry registry_;
  std::function<void()> keep_awake_;
  std::string damage_text_;  // set in the constructor only
  // The sleeves' files whose sleeve was not built, in build order (null where it was built),
  // and the sleeves' files found damaged; both set in the constructor only.
  std::array<std::unique_ptr<JsonFile>, 4> unbuilt_files_;
  std::vector<FileDamage> sleeve_damage_;

  mutable Mutex broker_mu_;
  std::shared_ptr<Broker> broker_ GUARDED_BY(broker_mu_);
  double last_broker_try_ GUARDED_BY(broker_mu_) = -1e18;

  // Serialises setup, rebalances, the journal's recovery and the read-modify-write of the
  // configuration changes; the data it orders all sits behind locks of its own. Left a plain
  // std::recursive_mutex: a rebalance re-enters it (run_pending -> rebalance) and the
  // compiler's lock analysis has no notion of re-entry.
  std::recursive_mutex lock_;
  // True until the journal was read once, and while a run of this process may be left open
  // (from before its executor starts until it is closed).
  std::atomic<bool> journal_dirty_{true};
  mutable Mutex journal_mu_;
  std::string journal_damage_ GUARDED_BY(journal_mu_);    // a journal row failed its check
  std::string unsaved_booking_ GUARDED_BY(journal_mu_);   // a booking is in the journal only
  std::string ownerless_runs_ GUARDED_BY(journal_mu_);    // a run's owner is not built
  std::string overdrawn_ledger_ GUARDED_BY(journal_mu_);  // a ledger holds cash the account has not
  std::string owed_runs_ GUARDED_BY(journal_mu_);         // a run's booking or rows wait for the disk
  std::vector<UnwrittenRow> unwritten_rows_ GUARDED_BY(journal_mu_);
  // Runs whose owner saved their booking while rows of theirs were owed: closed once written.
  std::set<std::string> booked_owing_ GUARDED_BY(journal_mu_);
  // Executors a sleeve holds now, by owner: that owner's open runs may be under way.
  std::map<std::string, int> live_executors_ GUARDED_BY(journal_mu_);
  Mutex rows_write_mu_;  // held while owed rows are written; taken before journal_mu_
  Mutex changes_mu_;     // held only while unfinished changes are finished
  // They are finished once, at the first start.
  bool changes_recovered_ GUARDED_BY(changes_mu_) = false;
  // Changes finished or put back whose mark in pavo.db failed: marked at the next passes. Left
  // open, a later change of their files back to the values one started from (a sleeve switched
  // on afresh) would look to the next start like that change cut short, and get it written.
  std::vector<ChangeMark> unmarked_changes_ GUARDED_BY(changes_mu_);
  // Refused changes whose files could not all be put back yet: tried again at every
  // pass; no other change is written meanwhile. A kill meanwhile leaves them to the next start,
  // which finishes them instead: either way the files agree.
  struct UnputChange {
    ChangeMark mark;  // dropped, with its activity entries
    Json change;
  };
  std::vector<UnputChange> unput_changes_ GUARDED_BY(changes_mu_);
  mutable Mutex busy_mu_;
  std::string busy_ GUARDED_BY(busy_mu_);

  mutable Mutex view_mu_;
  std::optional<ViewData> view_ GUARDED_BY(view_mu_);
  bool run_open_ GUARDED_BY(view_mu_) = false;  // a run's orders may be out, its fills not booked
  uint64_t runs_opened_ GUARDED_BY(view_mu_) = 0;

  mutable Mutex change_mu_;
  CondVar change_cv_;
  uint64_t change_count_ GUARDED_BY(change_mu_) = 0;

  // The last weights reckoned for the screen and not kept in state.json: the closes up to a
  // past signal day do not change, so they are not read and weighed again on every call.
  mutable Mutex weights_mu_;
  std::optional<DayWeights> reckoned_ GUARDED_BY(weights_mu_);

  mutable Mutex told_mu_;
  std::string told_day_ GUARDED_BY(told_mu_);  // failures already reported today
  std::set<std::string> told_ GUARDED_BY(told_mu_);

  std::atomic<bool> stop_flag_{false};
  Mutex wake_mu_;
  CondVar wake_cv_;
  bool wake_ GUARDED_BY(wake_mu_) = false;
  Mutex threads_mu_;
  CondVar threads_cv_;
  int threads_ GUARDED_BY(threads_mu_) = 0;
};

// The label of a strategy ("안정 + 이벤트 부스터 + 안전판"); the second form reads a strategy
// object as settings.json holds it (members of the wrong kind read as their defaults).
std::string strength_label(const StrategySettings& strategy);
std::string strength_label(const Json& strategy);

}  // namespace pavo
