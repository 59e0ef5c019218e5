// The dividend-momentum sleeve: holds one of three ETFs with its own amount (harvest.json),
// chosen once a month, moved into the KOSPI 200 ETF for the year-end dividend season and into
// the CD-rate ETF when the downside guard fails, and trades only what it bought itself
// through the executor the engine hands it.
//
// Thread safety: every member may be called from any thread. The file is the truth; each
// writer changes only its own keys under the file's lock and saves outside the sleeve's lock.
// The file's own lock guards the state (the engine writes some of its keys too, so no copy of
// it is kept); the sleeve's mutex guards the day of the last decision error and the notice
// of a transfer. Changes of cash or own hold the engine's lock, as order runs do, so that
// a run's journaled starting ledger stays what its file holds until the run is booked; option
// changes and the close request do not wait for a run, and a run clears `pending` only when it
// still holds the run's own reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calc/harvest_math/signals.h"
#include "common/mutex.h"
#include "engine/sleeve.h"
#include "profile/sleeve_files.h"

namespace pavo::harvest {

// The sleeve's price and valuation universe, in this order: the high-dividend, the KOSPI 200
// total-return, the CD-rate ETF and the KOSPI 200 signal ETF.
inline const std::vector<std::string> CODES = {"161510", "278530", "357870", "069500"};

// The wanted asset ("hd", "idx", "cash") and why ("monthly", "rotate", "guard").
struct Want {
  std::string asset;
  std::string reason;
};

class Harvest final : public HarvestSleeve, private RunBooks {
 public:
  static constexpr const char* OWNER = "harvest";

  // `file`: harvest.json as the engine loaded it (SleeveFactory).
  Harvest(SleeveHost& host, JsonFile&& file);
  static SleeveFactory<HarvestSleeve> factory();

  // --- switching on, options, amount, off (screen threads; no trade) ---
  // Switches the sleeve on with a fresh state and pending "start". Throws InvestorRefusal for a
  // mode or strength not offered, while the sleeve is on or closing (its shares would belong to
  // no ledger), and while its file is damaged. Saves; throws std::system_error when it cannot.
  void setup(int64_t amount, const HarvestOptions& o) override EXCLUDES(mu_);
  // Stores mode (none or empty: the stored one), m, guard and pair (none: kept), forgets the
  // month's decision and arms a "strategy" run. Same refusals as setup for mode and strength.
  void set_options(double m, bool guard, std::optional<std::string> mode, std::optional<bool> pair) override
      EXCLUDES(mu_);
  // Adds delta won to cash and principal and arms an "amount" run; the caller checked the bound.
  void change_amount(int64_t delta) override EXCLUDES(mu_);
  // Asks the next passes to sell everything the sleeve bought; it then switches itself off.
  void close_all() override EXCLUDES(mu_);

  // --- engine ---
  bool enabled() const override EXCLUDES(mu_);
  void tick(const DateTime& now, Date today, bool trading, bool allow_new) override EXCLUDES(mu_);
  // One order run toward `want` (none: the wanted asset of today for a reason other than
  // "close"), under the engine's lock. Broker errors before any order pass on with nothing
  // changed. Returns the report's summary.
  ExecutionSummary run_for(const std::string& reason, std::optional<std::string> want) EXCLUDES(mu_);
  void run(const std::string& reason) override EXCLUDES(mu_) { run_for(reason, std::nullopt); }
  bool pairing() const override EXCLUDES(mu_);
  int64_t pair_transfer(double capital, Date today) override EXCLUDES(mu_);
  void after_pair_transfer(int64_t t, Date today) override EXCLUDES(mu_);
  JsonFile& state_file() override { return file_; }
  const RunBooks* run_books() const override { return this; }

  // --- valuation and decision (any thread; broker errors pass on) ---
  // code -> the shares of the sleeve's ledger that the account holds beyond the core's ledger,
  // with the price (given, else the position's, else 0); only positive quantities.
  Holdings own_positions(const Prices& prices) EXCLUDES(mu_);
  // cash plus own_positions at prices (empty: the broker's prices of CODES).
  double equity(const Prices& prices) EXCLUDES(mu_);
  double equity() override EXCLUDES(mu_) { return equity(Prices{}); }
  // The month's decision map {asset, r_hd, r_idx, asof}, made once per signal date and mode.
  // Throws InvestorRefusal when the closes are too short.
  Json decision(Date today) EXCLUDES(mu_);
  bool guard_check(const std::string& asset, Date today) EXCLUDES(mu_);
  Want want(Date today) EXCLUDES(mu_);

  // The screen's summary: options and state, the year-end window and the next monthly date as
  // ISO dates, and while on the holdings valued at the broker's prices (none when no broker
  // answers). Changes nothing. Throws only for a calendar that finds no open day.
  Json info() override EXCLUDES(mu_);

  // The typed state as the file holds it now.
  HarvestFile state() const EXCLUDES(mu_);

 private:
  std::optional<RunLedger> run_start(const Json& context) const override;
  const FieldTable& context_rules() const override;
  RunLedger saved() const override;
  Json booking(const RunLedger& after) const override;

  // Runs f on a copy of the typed file, saves what f changed and only then keeps it. Throws
  // InvestorRefusal while the file is damaged, what f throws, and std::system_error when the
  // save fails: in every case neither the file nor memory changes.
  void edit(const std::function<void(HarvestFile&)>& f) EXCLUDES(mu_);
  void refuse_if_damaged() const;
  Json decision_for(Date sig, const std::string& mode);
  std::vector<harvest_math::PriceRow> rows_of(const std::string& code, Date upto);
  Want want_base(Date today);
  // Writes the day's decision error once; later ones that day go only to the program log.
  void decision_failed(const std::exception& e, Date today) EXCLUDES(mu_);
  void report_run(const std::string& reason, const std::optional<std::string>& want, const ExecutionReport& rep,
                  bool notify_trades);

  SleeveHost& host_;
  JsonFile file_;
  mutable Mutex mu_;
  std::optional<Date> decision_error_day_ GUARDED_BY(mu_);
  int64_t pair_total_ GUARDED_BY(mu_) = 0;  // the combined amount of the last transfer, for its notice
};

}  // namespace pavo::harvest
