// The futures booster: two legs on two futures accounts of Korea Investment & Securities opened
// with the profile's stock app key. The USD leg ("fx") trades KRX US-dollar futures on the
// domestic futures account, entered in the morning and left in the afternoon on a signal from
// foreign investors' net buying; the treasury leg ("bond") holds CME micro 5-year yield futures
// short on the overseas futures account inside month-end and FOMC windows (US Eastern time).
//
// State: futures.json (FuturesFile). Every change of it is made on a copy under the file's own
// lock, saved, and only then kept (JsonFile::commit): the engine thread and the screen's threads
// never lose each other's changes, and memory never holds what the file does not (a decision
// whether an order was booked reads the file). No lock of the sleeve's is held across a save.
//
// Orders: every order is a journalled step of a run owned by "futures" in the record store,
// recorded before it is sent. An order's fill is taken from the firm's order list by its order
// number, never from a position read alone; an order whose outcome is not known (no number in
// the reply, a transport failure, a cancel whose answer is unknown, an order not yet listed)
// leaves its run open and its code "unsure": no further order on that code until a later pass
// (or the next start) settles it against the firm's lists. A fall of the leg's own count that
// its fills do not explain is doubted once and accepted only on a later read that agrees.
//
// Thread safety: tick and the legs run on the engine thread; setup, check, close_all and info
// may come from the screen's threads at any time. The client cache and the doubts are guarded
// by the sleeve's mutex; clients are shared pointers, so a setup never pulls a client from
// under a running pass. No lock is held across a broker call, a file save or a sleep.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "adapters/kis_futures.h"
#include "common/mutex.h"
#include "engine/sleeve.h"
#include "profile/sleeve_files.h"
#include "sleeves/futures/futures.h"

namespace pavo::futures {

inline constexpr HourMinute SIGNAL_AT{18, 10};
inline constexpr HourMinute FX_ENTRY_FROM{8, 46};
inline constexpr HourMinute FX_ENTRY_TO{10, 0};
inline constexpr HourMinute FX_EXIT_FROM{15, 0};
inline constexpr HourMinute FX_EXIT_TO{15, 35};
inline constexpr int BOND_CHASE_TICKS = 3;
inline constexpr double BOND_WAIT_S = 15;
// After the firm refused an order of a code, the code is ordered again only this much later.
inline constexpr double REFUSAL_PAUSE_S = 600;
// The owner of the sleeve's journal runs (its file's stem) and the run id of its order rows.
inline constexpr const char* OWNER = "futures";
// The sentence the screen shows when it is asked to switch the booster on for a trial profile.
inline const std::string TRIAL_REFUSAL = "체험 계정에는 선물 계좌가 없어 선물 부스터를 쓸 수 없습니다.";

// The refusal of every change while futures.json is damaged (it then reads as its defaults).
inline const std::string DAMAGED_REFUSAL =
    "futures.json 파일이 손상되어 선물 부스터를 바꿀 수 없습니다. 증권사 앱에서 선물 포지션을 확인해 주세요.";

// Builds a leg's futures client; the program's default builds the firm's own.
using ClientMaker = std::function<std::shared_ptr<KisFutures>(
    Env env, const std::string& appkey, const std::string& appsecret, const std::string& account, TokenStore tokens)>;

class Futures final : public FuturesSleeve, private RunBooks {
 public:
  // `file`: futures.json as the engine loaded it (SleeveFactory; a damaged file is reported by
  // the engine, which then halts everything). make: how clients are built (none: the firm's
  // own, default spacing 0.1 s).
  Futures(SleeveHost& host, JsonFile&& file, ClientMaker make = nullptr);
  static SleeveFactory<FuturesSleeve> factory(ClientMaker make = nullptr, Futures** built = nullptr);

  bool enabled() const override;
  // True when enabled, the leg's amount is above 0 and its account is set.
  bool on(const std::string& leg) const;
  // One pass: the USD leg, then the treasury leg; a BrokerError of one leg is kept in
  // "last_error" and the other still runs. Completes a close-out once no leg holds anything.
  // Other errors pass to the engine. Engine thread.
  void tick(const DateTime& now, Date today, bool trading, bool allow_new) override;
  JsonFile& state_file() override { return file_; }
  const RunBooks* run_books() const override { return this; }

  // The leg's cached client, rebuilt when the vault's account of the leg changed. Throws
  // BrokerError (a refused account) and std::invalid_argument (the trial profile). Any thread.
  std::shared_ptr<KisFutures> client(const std::string& leg);
  // A one-off connection test of a futures account: {"deposit", "positions"[, "orderable"]}.
  // Every failure passes on; InvestorRefusal(TRIAL_REFUSAL) on the trial profile. Any thread.
  Json check(Env env, const std::string& account) override;
  // Binds the accounts and amounts and switches the sleeve on. Refuses (InvestorRefusal, nothing
  // written) a trial profile, and a new account or amount 0 for a leg whose contracts are still
  // open, and any change while futures.json is damaged. Throws VaultError / std::system_error on a failed vault write
  // or save. Any thread.
  void setup(int64_t fx_amount, const std::string& fx_account, int64_t bond_amount,
             const std::string& bond_account) override;
  // Starts the close-out: no new positions, both legs toward zero. InvestorRefusal while
  // futures.json is damaged. Any thread.
  void close_all() override;
  // Everything the screen shows. Any thread.
  Json info() const override;

  // The open day whose foreign net buying is final and due at n.
  Date signal_day(const DateTime& n, Date today) const;
  // The last trading day of the KRX USD futures contract of year y, month mth.
  Date usd_last_trade(int y, int mth) const;
  // A typed copy of futures.json as it stands in memory.
  FuturesFile state() const { return read_fields<FuturesFile>(file_.data()); }

 private:
  // --- journal and settling of orders (futures_orders.cc) ---
  struct Placed {
    int64_t filled = 0;  // contracts the firm lists as filled (unsigned)
    double avg = 0;      // average fill price as listed; 0 when none
    bool sure = false;   // the order's outcome is known and nothing of it still works
    std::string err;     // the firm's refusal or the failure met
  };
  // Sends one order as a journalled step and learns its outcome from the firm's order list.
  // A sure outcome is booked into the leg's "own" and saved before its run is closed; an
  // unsure one leaves the run open for settle(). Engine thread.
  Placed place(const std::string& leg, KisFutures& c, Side side, const std::string& code, int64_t qty, double price,
               double tick, const std::string& name, Date today, int64_t pos_before);
  // Settles the leg's open runs against the firm's lists (futures_common::settle_runs): returns
  // the codes still unsure. Once per pass (a position read that settles an order needs the
  // agreement of a later pass). Throws what a booking's save throws, the run left open.
  std::set<std::string> settle(const std::string& leg, KisFutures& c, Date today);
  // Whether a journal run of the leg is open; one whose context cannot be read counts for each
  // leg that has an account.
  bool has_open_runs(const std::string& leg) const;
  // The codes of the leg that get no order and no trim now: those the pass's settling left
  // unsure, and those of every run of the leg still open (one this pass left unsure, too);
  // futures_common::ANY_CODE for a run that names no code or no leg.
  std::set<std::string> unsure(const std::string& leg) const;
  // Adds a signed fill to the leg's own count of code and saves; the fill of journal run `run`
  // also adds the run's id to the leg's list of booked runs in the same save. A save that throws
  // changes nothing.
  void book(const std::string& leg, const std::string& code, int64_t signed_qty, const std::string& run = "");
  // A booking or a row of the leg's fills that the disk or pavo.db did not take (e, what the save
  // threw): said in Korean in last_error and in one activity entry, each as far as its own file
  // takes it. e null: the leg's pass went through, and the sentence leaves last_error again.
  void tell_unsaved(const std::string& leg, const std::exception* e);
  // mine = the own count the account can carry, after the doubt rule for a fall of own.
  // Returns none when the code is in doubt this pass.
  std::optional<int64_t> carried(const std::string& leg, const std::string& code, int64_t own, int64_t actual,
                                 const DateTime& n);

  // --- USD leg (fx_leg.cc) ---
  void fx_tick(const DateTime& n, Date today, bool trading, bool allow_new);
  void fx_signal(const DateTime& n, Date today, bool allow_new);
  KeyedList<int64_t> fx_target(Date today, bool am) const;
  // False when some code's order is still unsure (the step runs again on a later pass).
  bool fx_sync(const KeyedList<int64_t>& target, const DateTime& n, Date today);

  // --- treasury leg (bond_leg.cc) ---
  void bond_tick(const DateTime& n, Date today, bool allow_new);
  void bond_sync(const KeyedList<int64_t>& target, const DateTime& n, Date today);

  // True (and remembered) when text differs from what was last said under key.
  bool changed(const std::string& key, const std::string& text);
  // Whether an order of leg:code may go now: not while a refusal of it is recent.
  bool refusal_paused(const std::string& key, const DateTime& n);
  void note_refusal(const std::string& key, const DateTime& n);
  double m() const;
  void log(const std::string& title, const std::string& body = "", const std::string& level = "info");
  // Changes the typed state on a copy, saves it and only then keeps it: a save that throws
  // (std::system_error) leaves memory as the file is, so no decision reads a change the file
  // does not hold.
  template <class F>
  auto edit(F&& f) {
    return commit_fields<FuturesFile>(file_, std::forward<F>(f));
  }
  bool trial() const;
  void refuse_when_damaged() const;

  // RunBooks: recovery leaves the sleeve's runs to settle().
  std::optional<RunLedger> run_start(const Json&) const override { return std::nullopt; }
  const FieldTable& context_rules() const override;
  RunLedger saved() const override { return RunLedger{}; }
  Json booking(const RunLedger&) const override { return Json::object(); }
  bool reconciles_itself() const override { return true; }

  SleeveHost& host_;
  JsonFile file_;
  ClientMaker make_;
  mutable Mutex mu_;
  std::map<std::string, std::shared_ptr<KisFutures>> clients_ GUARDED_BY(mu_);
  // leg:code -> the account's count first seen below the leg's own count.
  std::map<std::string, int64_t> doubts_ GUARDED_BY(mu_);
  // leg -> the codes this pass's settling left unsure (engine thread writes, once per pass).
  std::map<std::string, std::set<std::string>> unsure_ GUARDED_BY(mu_);
  // journal run id -> the movement the last settling read showed.
  std::map<std::string, int64_t> moves_ GUARDED_BY(mu_);
  // leg:code -> when the firm last refused an order of it; retried only after REFUSAL_PAUSE_S.
  std::map<std::string, DateTime> refused_at_ GUARDED_BY(mu_);
  // What was last said (activity warning, notification) under a key: said again only on a change.
  std::map<std::string, std::string> said_ GUARDED_BY(mu_);
  // leg -> the sentence tell_unsaved put into last_error.
  std::map<std::string, std::string> unsaved_said_ GUARDED_BY(mu_);
  bool trial_warned_ GUARDED_BY(mu_) = false;
};

}  // namespace pavo::futures
