// The earnings-surprise sleeve: every evening it reads the day's periodic reports from OpenDART
// with the investor's own key, queues the companies whose quarterly operating profit rose
// strongly against their market value, and keeps its own cash, queue, positions and hedge in
// surprise.json, never touching the all-weather ledger.
//
// Thread safety: every member may be called from any thread. The typed state and the effective
// parameters are guarded by the sleeve's own mutex and re-read from the file (which the engine
// also writes) at the start of each change; the file is saved outside that lock, and no lock is
// held across a request to OpenDART or the broker.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/dart.h"
#include "common/mutex.h"
#include "engine/sleeve.h"
#include "profile/sleeve_files.h"
#include "sleeves/surprise/surprise_records.h"

namespace pavo::surprise {

// When the evening scan may run: from 18:30 on, every day.
inline constexpr HourMinute SCAN_AT{18, 30};
// The scan's warning and the activity kind of everything the sleeve writes.
inline const std::string KIND = "surprise";
inline const std::string SCAN_FAILED = "DART 공시를 읽지 못했습니다";
// After an OpenDART failure the scan waits this long before it asks again (its daily limit:
// until the next day).
inline constexpr double SCAN_BACKOFF_S = 30 * 60;
// Morning entry window and the closing-auction sell window, start included, end excluded.
inline constexpr HourMinute ENTRY_FROM{8, 52}, ENTRY_TO{9, 20};
inline constexpr HourMinute CLOSE_FROM{15, 20}, CLOSE_TO{15, 27};
// Overdue positions are offered again between these times.
inline constexpr HourMinute OVERDUE_FROM{9, 10}, OVERDUE_TO{15, 10};
// Fee factors of the sleeve's own cash: a stock sale, a buy, and a sale of the hedge ETF.
inline constexpr double STOCK_SALE = 0.99785;
inline constexpr double BUY_FEE = 1.00015;
inline constexpr double HEDGE_SALE = 0.99985;
// A share is budgeted at this many times its last price.
inline constexpr double PRICE_ROOM = 1.03;
// A hedge change below the larger of these is not traded.
inline constexpr double HEDGE_FLOOR = 100'000;
inline constexpr double HEDGE_BAND = 0.02;

class Surprise final : public SurpriseSleeve, private RunBooks {
 public:
  // Its file's stem: the owner its order runs book into.
  static constexpr const char* OWNER = "surprise";
  // Every order row of the sleeve carries this run id.
  static constexpr const char* ROW_ID = "surprise";
  // Builds an OpenDART client on the vault's key (trimmed by the client) whose waits between
  // attempts go through `sleep` (the engine's); raises DartError.
  using DartMaker = std::function<std::unique_ptr<Dart>(const std::string& key, const Sleep& sleep)>;
  // The program's client: the shared transport, the service's address, the engine's sleep.
  static DartMaker real_dart();

  // `file`: surprise.json as the engine loaded it (SleeveFactory).
  Surprise(SleeveHost& host, JsonFile&& file, DartMaker dart);
  // The program's way to build it; `built` receives the sleeve (tests).
  static SleeveFactory<SurpriseSleeve> factory(DartMaker dart, Surprise** built = nullptr);

  // A copy of what the sleeve holds. Throws RecordError when the file's records cannot be read.
  struct Info {
    SurpriseFile file;
    Effective p;
    std::vector<QueueRecord> queue;
    std::vector<PositionRecord> positions;
  };
  Info info() const EXCLUDES(mu_);

  bool enabled() const override EXCLUDES(mu_);
  // Switches the sleeve on with `amount` won (see the overload).
  void setup(int64_t amount) override { setup(amount, std::nullopt); }
  // Switches it on: principal = amount, the scan starts with today. Without positions or
  // hedge the cash becomes the amount; while it holds some the amount is added to its cash
  // and principal, so money already in shares is not counted twice. Given non-empty params,
  // they replace the stored overrides; without, a wind-down's "closing" and slot cap are
  // dropped so that the sleeve buys again. Saves; throws what the save throws, and
  // InvestorRefusal while surprise.json is damaged.
  void setup(int64_t amount, const std::optional<Json>& params) EXCLUDES(mu_);
  // While it is on, or still sells out a switch-off: the screen's switch-on would replace its
  // cash and principal under what it holds.
  std::string setup_refusal() const override EXCLUDES(mu_);
  Json params() const override EXCLUDES(mu_);
  void wind_down() override EXCLUDES(mu_);
  // Slots left: k minus the positions held (0 or below when none is free).
  int free_slots() const EXCLUDES(mu_);

  // Scans every day after last_scan up to today, saving after each; returns the records
  // queued. DartError and broker errors pass on; the days completed stay done.
  int scan(Date today) EXCLUDES(mu_);
  // One disclosure day; returns the queue records filed on it.
  int scan_day(Date day, Date today) EXCLUDES(mu_);

  // Buys the candidates due today, best ratio first, into the free slots, at the opening
  // auction when it is near. Every due candidate leaves the queue; candidates the screen
  // removed meanwhile stay removed.
  void enter(Date today) EXCLUDES(mu_, work_mu_);
  // The sleeve's value: cash, positions and hedge at px (read from the broker unless px prices
  // every held code and the hedge ETF).
  double equity(const Prices& px = {}) EXCLUDES(mu_);
  // Sells what is due (every position and the hedge when final; only what fell due before
  // today when overdue_only), then sizes the hedge. Sales never exceed what the account holds.
  // A final close waits for order work in hand. Throws InvestorRefusal while the file is damaged.
  void close(Date today, bool final) override { close(today, final, false); }
  void close(Date today, bool final, bool overdue_only) EXCLUDES(mu_, work_mu_);

  // The sleeve's four jobs: the evening scan, the morning entry, the closing-auction run and
  // the sale of overdue positions. Engine thread.
  void tick(const DateTime& now, Date today, bool trading, bool allow_new) override EXCLUDES(mu_, work_mu_);
  JsonFile& state_file() override { return file_; }
  const RunBooks* run_books() const override { return this; }

 private:
  struct Item {
    std::string code;
    std::string name;
    int64_t qty = 0;
  };
  // One journaled batch at the auction; book() puts its report into the state (under the
  // sleeve's lock) before the file is saved and the journal run closed.
  // px: the last prices, which the journal keeps as each order's price for a recovery.
  ExecutionReport trade(const std::string& kind, Side side, const std::vector<Item>& items, const Prices& px,
                        Json context, const std::function<void(SurpriseFile&, const ExecutionReport&)>& book)
      REQUIRES(work_mu_) EXCLUDES(mu_);
  // Waits for the opening or closing auction when one is near (else 5 s), in slices that
  // notice a stop.
  void wait_auction() const;
  // Sizes the hedge against the positions (0 when final); books into s.
  void hedge(bool final, const Positions& held) REQUIRES(work_mu_) EXCLUDES(mu_);
  std::shared_ptr<Broker> broker() const;

  std::optional<RunLedger> run_start(const Json& context) const override EXCLUDES(mu_);
  const FieldTable& context_rules() const override;
  RunLedger saved() const override;
  Json booking(const RunLedger& after) const override EXCLUDES(mu_);

  // Runs f on a copy of the typed state and saves what f changed; only then does memory hold it
  // (a save that throws leaves memory as the file is).
  void change(const std::function<void(SurpriseFile&)>& f) EXCLUDES(mu_);
  SurpriseFile load() const EXCLUDES(mu_);
  // surprise.json was damaged at load and its kept copy still holds the engine's halt (before
  // the first set-up the engine puts the copy out of the way and the defaults stand).
  bool damaged() const;
  // Throws InvestorRefusal while damaged(): the defaults in memory would switch the sleeve off
  // and free the cash in its shares.
  void refuse_if_damaged() const;
  // The evening scan with its failure handling (back-off, one warning per text a day).
  void evening_scan(const DateTime& now, Date today) EXCLUDES(mu_);

  SleeveHost& host_;
  DartMaker dart_;
  JsonFile file_;
  // Held for the whole of an entry or closing run: a final close waits for the run in hand.
  Mutex work_mu_;
  mutable Mutex mu_;
  mutable SurpriseFile st_ GUARDED_BY(mu_);
  Effective p_ GUARDED_BY(mu_);
  std::optional<DateTime> scan_retry_ GUARDED_BY(mu_);           // no OpenDART request before this
  std::map<std::string, Date> warned_ GUARDED_BY(mu_);           // warning text -> day it was written
  std::map<std::string, Date> overdue_offered_ GUARDED_BY(mu_);  // code -> day the overdue path offered it
  // The context of the run recovery is booking (run_start, then booking, one run at a time).
  mutable Json recovering_ GUARDED_BY(mu_);
};

}  // namespace pavo::surprise
