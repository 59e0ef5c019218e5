// A small sleeve for drills and tests of the seam: it trades toward target values through the executor the
// engine hands it (SleeveHost::make_executor) and keeps its own ledger, shares and cash, in its
// own state file, typed, under its own lock. The engine builds it in the dividend-momentum slot,
// so its owner name is that file's stem.
//
// Thread safety: every member may be called from any thread. The typed state is guarded by the
// sleeve's own mutex; changes of the ledger also hold the engine's lock, as order runs do, so
// that a run's starting ledger stays what its journal keeps until the run is booked.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/mutex.h"
#include "engine/sleeve.h"

namespace pavo::testing {

class LedgerSleeve final : public HarvestSleeve, private RunBooks {
 public:
  static constexpr const char* OWNER = "harvest";
  // Every order row of its runs carries this one id; the journal keys each run apart.
  static constexpr const char* ROW_ID = "ledger";

  // The state file, typed.
  struct State {
    bool enabled = false;
    bool pending = false;  // a run toward the targets is due
    int64_t cash = 0;
    int64_t principal = 0;
    std::map<std::string, int64_t> own;
    std::map<std::string, int64_t> targets;  // code -> won to hold
    std::optional<std::string> booked_run;   // the journal run last booked into own and cash
    static State from_json(const Json& j);
    Json to_json() const;
  };

  LedgerSleeve(SleeveHost& host, const std::filesystem::path& path);
  static SleeveFactory<HarvestSleeve> factory(LedgerSleeve** built = nullptr);

  // Switches it on with `amount` won and the values to hold; the next tick in the window trades.
  void setup(int64_t amount, const std::map<std::string, int64_t>& targets) EXCLUDES(mu_);
  // The program's own switch-on: the amount only, holding nothing.
  void setup(int64_t amount, const HarvestOptions&) override EXCLUDES(mu_) {
    setup(amount, std::map<std::string, int64_t>{});
  }
  // Adds delta won to its cash and principal, as the screen would.
  void change_amount(int64_t delta) override EXCLUDES(mu_);
  // A copy of the state as the sleeve holds it.
  State held() const EXCLUDES(mu_);
  SleeveHost& host() { return host_; }

  bool enabled() const override EXCLUDES(mu_);
  // Inside the engine's window on a trading day, with allow_new, runs when pending.
  void tick(const DateTime& now, Date today, bool trading, bool allow_new) override EXCLUDES(mu_);
  JsonFile& state_file() override { return file_; }
  const RunBooks* run_books() const override { return this; }

  bool pairing() const override { return false; }
  int64_t pair_transfer(double, Date) override { return 0; }
  void after_pair_transfer(int64_t, Date) override {}
  void run(const std::string& reason) override EXCLUDES(mu_);
  void close_all() override EXCLUDES(mu_);

 private:
  std::optional<RunLedger> run_start(const Json& context) const override;
  const FieldTable& context_rules() const override;
  RunLedger saved() const override;
  Json booking(const RunLedger& after) const override;

  // Reads the file (which the engine may have changed) into the typed state, changes it and
  // writes it back. Called holding the engine's lock.
  template <class F>
  void change(F&& f) EXCLUDES(mu_);

  SleeveHost& host_;
  JsonFile file_;
  mutable Mutex mu_;
  State state_ GUARDED_BY(mu_);
};

}  // namespace pavo::testing
