// The futures overlay of the aggressive strengths 3, 4 and 5: while the stock account runs the
// all-weather mix at strength 1, it holds domestic futures (KOSPI 200 mini, 10-year KTB, US
// dollar) on a domestic futures account and CME micro futures (S&P 500, Nasdaq 100) on an
// overseas one, so that stock exposure plus futures notional reaches the chosen multiple L.
//
// overlay.json (OverlayFile) is the one truth of its state: every change is made on a copy of the
// file's data under the file's own lock, saved, and only then kept (the engine writes some keys
// into it directly, in its recorded changes), so memory never holds what the file does not. The full account numbers
// live only in the vault (ovl_dom_account, ovl_ovs_account); the file keeps them masked, and a client is built only
// while the vault's number still matches the file's mask, so that a kill between the two writes of a set-up never lets
// the overlay trade an account its file does not describe.
//
// Orders: every order is a journalled step of a run owned by "overlay" in the record store,
// recorded before it is sent, its number once the firm answered, closed with its order row
// after its fill is booked into own. A run left open (an unknown outcome, a killed process) is
// settled against the firm's order lists and the account before the venue is traded again.
//
// Order work and set-up run one at a time: a caller that finds the overlay busy does not wait
// (that would hold a thread across another's network calls); it is refused, or leaves its work
// marked for the next pass.
//
// Thread safety: every member may be called from any thread (screen threads, the engine thread,
// a rebalance worker).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/adapter_deps.h"
#include "adapters/kis_futures.h"
#include "calc/overlay_math/contracts.h"
#include "common/mutex.h"
#include "engine/sleeve.h"
#include "profile/sleeve_files.h"

namespace pavo::overlay {

// The activity kind of every record the overlay writes, the owner of its journal runs (its
// file's stem) and the run id of its order rows.
inline constexpr const char* KIND = "overlay";
inline constexpr const char* OWNER = "overlay";
// Vault key of a venue's full account number: "ovl_dom_account", "ovl_ovs_account".
std::string vault_key(std::string_view venue);

class Overlay final : public OverlaySleeve, private RunBooks {
 public:
  // `file`: overlay.json as the engine loaded it (SleeveFactory). `deps` reach the futures
  // clients (a stand-in's address and a simulated clock in tests).
  Overlay(SleeveHost& host, JsonFile&& file, AdapterDeps deps = {});
  static SleeveFactory<OverlaySleeve> factory(AdapterDeps deps = {}, Overlay** built = nullptr);

  bool enabled() const override;
  // Enabled, not closing, and both accounts set. Makes no broker call.
  bool ready() const override;
  // A copy of overlay.json's data, typed.
  OverlayFile info() const;
  // The screen's summary: the state (the accounts masked, without their base equities), whether
  // it is ready, the sizing constants and the five futures' contract terms. No request.
  Json summary() const override;
  JsonFile& state_file() override { return file_; }
  const RunBooks* run_books() const override { return this; }

  // Binds the two futures accounts (numbers as typed), the money put into each (whole won; US
  // dollars) and the multiple L, and asks for a sizing at the next check. Both accounts are read
  // first (their equity becomes each venue's base); only then are the vault and overlay.json
  // written. Throws BrokerError from the reads (nothing written); InvestorRefusal when the file
  // is damaged, when order work runs, or when other accounts are given while the overlay still
  // holds contracts or is closing them; VaultError / std::system_error from the writes.
  // The engine's set-up with the strength (Engine::setup_overlay) uses prepare_setup instead, so
  // that overlay.json and the strength change as one recorded change.
  void setup(double L, const std::string& dom_account, double dom_amount, const std::string& ovs_account,
             double ovs_amount) override;
  // setup's checks, reads and vault write; overlay.json is left as it is. Returns its members
  // that switch the overlay on (the accounts masked, with their base equities). Throws as setup.
  Json prepare_setup(double L, const std::string& dom_account, double dom_amount, const std::string& ovs_account,
                     double ovs_amount) override;
  // The screen's reads of two typed accounts before a set-up (see OverlaySleeve): clients built
  // for the cleaned numbers on the profile's keys, never cached, nothing written.
  OverlayAccountsRead read_accounts(const std::string& dom_account, const std::string& ovs_account) override;
  OverlayPreview preview(const std::string& dom_account, const std::string& ovs_account, const Json& weights, double L,
                         double S, double dom_amount, double ovs_amount) override;
  // Stores L, asks for a sizing and clears the day's check. Called by the engine's strategy
  // change under its lock, after it wrote the same values in its recorded change.
  void set_level(double L) override;
  // Starts the close-out when enabled: closing, no target, no resize. Places no order.
  void close_all() override;
  // Sizes the futures after a rebalance, from the month's weights ({asset id: weight}) and the
  // core's capital, then runs the daily check with the same figures. An overlay busy with other
  // order work leaves need_resize set for the next check. Throws as size().
  void resize(const Json& weights, double capital) override;
  // Sizing at n: the target contracts per asset that bring stock plus futures to L x (S + F),
  // the plan record, the summary activity, then the daily check. Returns the stored plan, or
  // none when the overlay is off or closing. Throws BrokerError (quotes, accounts) before
  // anything is stored, and from the check after the target is stored.
  std::optional<Json> size(const Json& weights, double S, const DateTime& n, bool allow_new);
  // One pass of the engine's loop: while closing, the close-out; once per open day between the
  // execution time and 15:12, the sizing when one is due (else the daily check, else only the
  // day's mark); otherwise the retry of unfilled overseas orders, at most every 10 minutes
  // while CME trades. A broker error ends the pass into last_error; a pass that finds other
  // order work running does nothing. Engine thread.
  void tick(const DateTime& now, Date today, bool trading, bool allow_new) override;

  // The cached futures client of the venue, rebuilt when the vault's number changes. Throws
  // BrokerError when the vault's number no longer matches the file's masked account (a set-up
  // cut short) or the client cannot be built (no such account, an env without the venue).
  std::shared_ptr<KisFutures> client(std::string_view venue);
  // The venue's open-day test: the exchange calendar for "dom", US market days otherwise.
  overlay_math::IsOpen is_open(std::string_view venue) const;
  // (year, month, code) of the contract of asset `a` to trade on `today`. Throws
  // InvestorRefusal("월물을 찾지 못했습니다") when none is listed.
  struct ContractCode {
    int year;
    int month;
    std::string code;
  };
  ContractCode contract_code(std::string_view a, Date today) const;

  // The contract of each asset to trade today and its price, in ORDER; a domestic contract
  // whose firm-given last trading day is `roll` open days away or nearer is replaced by the
  // next month's. Overseas prices are put into the asset's normal range. `usdkrw` is the
  // dollar future's price. Clients default to the overlay's own (the screen passes its own).
  // Throws BrokerError for a price that is missing or whose unit cannot be told, and as the
  // clients do; InvestorRefusal("월물을 찾지 못했습니다"). No asset is ever left out.
  struct Quote {
    std::string code;
    double price = 0;
  };
  struct Quotes {
    std::vector<std::pair<std::string, Quote>> q;  // asset -> quote, in ORDER
    double usdkrw = 0;
    const Quote& at(std::string_view asset) const;  // std::out_of_range when absent
  };
  Quotes quotes(Date today, std::shared_ptr<KisFutures> cd = nullptr, std::shared_ptr<KisFutures> co = nullptr);
  // Both futures accounts' figures, domestic first. Throws BrokerError (a missing equity or
  // margin is the client's "schema" error, never a 0).
  struct Accounts {
    DomAccount dom;
    OvsAccount ovs;
  };
  Accounts accounts();
  // The futures money each venue counts: its amount plus the equity's change since set-up,
  // never below 0; F in won.
  struct FutMoney {
    double F = 0;
    double dom = 0;  // won
    double ovs = 0;  // dollars
  };
  FutMoney fut_money(const Accounts& acc, double usdkrw) const;
  // The all-weather side's value S (positions at fresh prices plus ledger cash) and its stock
  // exposure (one-times ETFs once, two-times ETFs twice). Throws BrokerError when the engine
  // has no figures: a stock side read as 0 would size and check the futures on nothing.
  struct StockSide {
    double S = 0;
    double exposure = 0;
  };
  StockSide stock();
  // A preview of a level before the overlay is switched on, without any order or request: the
  // plan's total, multiple and rows, and the margin each account would need (won; dollars).
  // `q`: quotes as quotes() gives them. Throws std::out_of_range when q lacks an asset.
  static Json estimate(const Json& weights, double L, double S, double F, const Quotes& q);

  // Wanted signed contracts per futures code; a missing code counts as 0.
  using Want = std::map<std::string, int64_t>;
  // "미니코스피200선물 A05503": the name of the asset whose root starts the code, and the code;
  // the code alone when no root matches.
  static std::string name_of(const std::string& code);
  // Moves the venue's own contracts to `want` (the close-out passes an empty map): first books
  // the outcome of orders an earlier pass or a killed process left unknown, then visits, in
  // code order, every wanted code and every code it owns, its own count clipped to what the
  // account holds. Domestic: best-limit immediate-or-cancel orders, five at most per code;
  // overseas: 15-second limit orders at the opposite best quote, cancelled, three at most per
  // code, ovs_try stamped with n and ovs_pending set while a code stays off. Each order is
  // recorded in overlay.json before it is sent and booked by its number from the firm's
  // order-fill list, never from a position read alone; a code whose order's outcome cannot be
  // told (no number, a lost reply, a failed cancel) is not traded again until it can. Every
  // order gets its row. Returns false, doing nothing, when other order work of the overlay
  // runs (the overseas side is then left pending). Throws BrokerError from the position,
  // quote and order-fill reads (what was booked so far is saved), StoreError from the rows.
  bool sync(std::string_view venue, const Want& want, const DateTime& n);

  // The daily leverage and margin check at n: cuts the stored target when the multiple has run
  // above L x 1.2 or an account lacks 1.5 times the margin the target needs (warning, and for
  // the margin also notifying, about every cut), stores the check record and the day, and hands
  // the wanted contracts to the domestic synchronisation inside 09:00-15:12 on an open day and
  // to the overseas one while CME trades (else leaves it pending for the retry). With
  // allow_new false no contract goes above what is held of its code. `figures`: the quotes and
  // accounts sizing just read; none reads them. Returns false, doing nothing, when other order
  // work of the overlay runs. Throws BrokerError before anything is stored when a figure is
  // missing (a quote, an account, the stock side), and from the synchronisations after.
  struct Figures {
    Quotes quotes;
    Accounts accounts;
  };
  bool daily(const DateTime& n, bool allow_new = true, const std::optional<Figures>& figures = std::nullopt);

 private:
  // The claim on the overlay's order work; released when destroyed.
  class Work {
   public:
    explicit Work(Overlay& o) : o_(o) {}
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    ~Work();

   private:
    Overlay& o_;
  };
  // Claims the order work; none when another thread holds it.
  std::optional<Work> try_work() EXCLUDES(mu_);

  struct Cached {
    std::string account;  // the vault's number the client was built for
    std::shared_ptr<KisFutures> client;
  };
  // A new client on the profile's keys and token store for `account`; sends nothing.
  std::shared_ptr<KisFutures> build_client(const std::string& account, const Json& vault) const;
  // Runs f on a copy of the typed state, saves it and only then keeps it (JsonFile::commit): a
  // save that throws leaves memory as the file is.
  template <class F>
  void change(F&& f) {
    commit_fields<OverlayFile>(file_, std::forward<F>(f));
  }
  void log(const std::string& title, const std::string& body = "", const std::string& level = "info");
  // Refuses (InvestorRefusal) any change while overlay.json is damaged: its defaults in memory
  // would read as holding nothing while contracts may be open.
  void refuse_when_damaged() const;

  // One order of `sync`: the single step of a journal run of its own.
  struct Order {
    std::string run;  // the journal's run id
    int64_t step = 0;
    std::string venue, code;
    Side side = Side::Buy;
    int64_t qty = 0;
    int64_t before = 0;      // the account's count of the code when it was sent
    int64_t own_before = 0;  // own's count of the code then
    Date day;
    std::string ord_dt, odno;
    double price = 0;  // the overseas limit price; 0 for a domestic order
  };
  std::optional<Json> size_now(const Json& weights, double S, const DateTime& n, bool allow_new);
  // tick's work after the settling, with the order work claimed.
  void tick_work(const DateTime& n, Date today, bool trading, bool allow_new);
  // Closes every own position in its market's hours, each venue at most every 10 minutes, and
  // switches the overlay off once nothing is held and no order's outcome is open.
  void close_out(const DateTime& n, bool trading);
  void check_now(const DateTime& n, bool allow_new, const std::optional<Figures>& figures);
  // closing: the shortfall warning of a code is given once per close-out, not at every try.
  void sync_dom(const Want& want, const DateTime& n, bool closing = false);
  void sync_ovs(const Want& want, const DateTime& n);
  // Books the venue's recorded orders whose outcome the firm now tells (futures_common::
  // settle_runs); returns the codes whose outcome stays unknown. `held` is the account's latest
  // positions (none: read when needed). Throws what a booking's save throws, the run left open.
  std::set<std::string> settle_orders(std::string_view venue, KisFutures& c,
                                      std::optional<FuturesPositions> held = std::nullopt);
  // The pass's first work: every venue with an open run settles it (settle_orders), whatever
  // else the pass does, so that a booking or a row the disk refused is tried again at every pass
  // and a close-out of a venue that owns nothing still books the order that may have bought.
  void settle_open();
  // A booking or a row that the disk or pavo.db did not take (e): said in Korean in last_error
  // and in one activity entry, each as far as its own file takes it. e null: the pass went
  // through, and the sentence leaves last_error again.
  void tell_unsaved(const std::exception* e);
  // Journals the order (its run and its step) before it is sent; the order with both ids.
  // Throws StoreError (nothing is sent then).
  Order record_order(Order o);
  // Journals the firm's number of a recorded order.
  void number_order(const Order& o);
  // Books `filled` contracts of the order into own (signed by its side) and saves, then writes
  // its row closing the step and closes its run. A save that throws leaves own and the run as
  // they were.
  void book_order(const Order& o, int64_t filled, double avg, const std::string& msg);
  // Writes the row of an order the firm refused outright and closes its run.
  void drop_order(const Order& o, double avg, const std::string& msg);
  // Whether a journal run of the overlay is still open (an order whose outcome is not booked): of
  // the venue, or of any venue when empty (a run whose venue cannot be told counts for each).
  bool has_open_runs(std::string_view venue = {});
  // The warning that an order's outcome is not known and its code waits.
  void warn_unsure(const Order& o);
  // Whether an own count may fall to what the account shows: a fall the overlay's own fills do
  // not explain (an empty balance page, the investor's own trade) is believed only when a later
  // read, at least a minute on, still shows it; until then the code gets no order and one
  // warning. Clears the mark of a code whose counts agree again.
  bool accept_fall(std::string_view venue, const std::string& code, int64_t own, int64_t actual, const DateTime& n);
  // Waits `seconds` on the engine's sleep in slices; returns early once the engine stops.
  void wait(double seconds);

  // RunBooks: recovery leaves the overlay's runs to settle_orders().
  std::optional<RunLedger> run_start(const Json&) const override { return std::nullopt; }
  const FieldTable& context_rules() const override;
  RunLedger saved() const override { return RunLedger{}; }
  Json booking(const RunLedger&) const override { return Json::object(); }
  bool reconciles_itself() const override { return true; }

  SleeveHost& host_;
  AdapterDeps deps_;
  JsonFile file_;
  mutable Mutex mu_;
  bool busy_ GUARDED_BY(mu_) = false;
  std::map<std::string, Cached, std::less<>> cli_ GUARDED_BY(mu_);
  // The close-out's last domestic try, and the codes whose shortfall it has warned about.
  std::optional<DateTime> dom_close_try_ GUARDED_BY(mu_);
  std::set<std::string> close_warned_ GUARDED_BY(mu_);
  // "<venue> <code>" → when the account first showed less than own.
  std::map<std::string, DateTime> falls_ GUARDED_BY(mu_);
  // What tell_unsaved last put into last_error, and whether its activity entry was written.
  std::string unsaved_said_ GUARDED_BY(mu_);
  bool unsaved_logged_ GUARDED_BY(mu_) = false;
};

}  // namespace pavo::overlay
