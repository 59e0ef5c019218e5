// Kills PAVO's engine with SIGKILL at random moments and checks that nothing was bought twice,
// no fill was lost, every order the trial account filled has its row at the price it filled.
//
//   crash_drill N [--seed S] [--work DIR] [--resources DIR] [--max-ms M] [--sleeve | --harvest] [--spells]
//               [--owed] [--liquidate] [--futures PROGRAM]
//
// With --sleeve the engine also runs the tests' ledger sleeve, which trades codes of its own
// through the engine's seam and keeps its own ledger file; its amount changes every morning too,
// so that kills land in its runs as well. The check then holds each ledger to its own codes
// and rows: the sleeve's file to what the account holds of its codes, the core's never to them.
// With --harvest the program's own dividend-momentum sleeve runs instead; it trades codes the
// core trades too, so the check holds the two ledgers together to the account, code by code,
// and each to its own rows.
//
// With --liquidate the investor also asks to sell everything on every third morning (before
// the window, so the liquidation runs at its opening) and resumes the next morning, when the
// dividend-momentum sleeve is switched on again. After each kill a profile left paused by a
// settled liquidation must have every sleeve closed or closing, or the close-out still marked
// as due in state.json: a sleeve left on there is never sold.
//
// Besides the kill, a round may meet what a desktop meets: from the child's first order on,
// state.json cannot be written (a full disk) or pavo.db refuses the next writes (another
// program holds it); with --spells, also a disk that is full only for the few JSON writes right
// after each order. And a kill that left an order run open may have its journal row damaged
// before a restart, which must then halt and trade nothing (on a copy of the profile; the
// campaign goes on with the sound files).
//
// With --owed, three rounds in eight meet a disk that fills while an order waits and is free
// again from the next pass's retry of that order's row: the row (pavo.db) and the booking (the
// ledger's file) are both refused, and the next pass writes the row and goes on. The run that
// owes its booking must be booked before any other run of the account orders. With a sleeve,
// two of the three take only the sleeve's orders for the spell's start.
//
// With --futures PROGRAM the futures booster runs too, both legs, switched on again the morning
// after each close-out. Its two futures accounts are a firm's stand-in (PROGRAM, built as
// tests/tools/futures_stand_in) that the drill starts and keeps for the whole campaign; the
// booster runs only on a firm's profile, so the profile says "real" (its stock account is the
// trial account all the same) and its keys are in the vault: the drill needs the desktop's
// Secret Service (scripts/run-tests.sh gives one). After each kill, once no run of the booster is
// left to settle, each leg's own count must be the firm's position and every filled futures
// order must have its row. The --owed spell starts at a futures order too.
//
// A trial profile is made from the shipped seed and price book in a work folder. Each of the
// N rounds starts the engine's tick loop in a child process (this program with --run) on a
// simulated clock that runs fast and is kept in a file, so time goes on across restarts;
// every simulated morning the child adds or withdraws money so that orders run daily. After
// a random 0 to M milliseconds (800 by default) the child is killed. The drill then restarts
// the engine on the same files itself (one tick, as the program's next start would) and
// compares the own ledger, the ledger cash and the order rows with the trial account, reads
// every JSON file and runs SQLite's integrity check. It also traces every order of the trial
// account to the journal step written before it and so to its run: no run may order from a
// ledger that lacks the fills of its owner's previous run (that run's decision, traded again),
// and no run may fill more of a code than it asked for (DecisionJudge).
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "adapters/demo_broker.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "common/kst_time.h"
#include "common/log.h"
#include "engine/engine.h"
#include "profile/settings.h"
#include "profile/vault.h"
#include "sleeves/futures/futures_sleeve.h"
#include "sleeves/harvest/harvest_sleeve.h"
#include "store/sqlite_db.h"
#include "tools/crash_drill/decision_judge.h"
#include "tools/crash_drill/futures_firm.h"
#include "tools/crash_drill/ledger_sleeve.h"

namespace fs = std::filesystem;
using namespace pavo;

namespace {

constexpr const char* START = "2025-03-04T08:59:40";
constexpr int64_t MONEY_STEP = 3'000'000;  // added on odd days, withdrawn on even ones
// The ledger sleeve's start and its codes (none held by the core), and its daily change.
constexpr int64_t SLEEVE_AMOUNT = 10'000'000;
constexpr int64_t SLEEVE_STEP = 1'000'000;
const std::map<std::string, int64_t> SLEEVE_TARGETS = {{"161510", 6'000'000}, {"251340", 3'000'000}};
// The futures booster's two legs, each on its futures account, with this much each.
constexpr int64_t FUTURES_AMOUNT = 50'000'000;
const char* const FX_ACCOUNT = "87654321-03";
const char* const BOND_ACCOUNT = "87654321-08";
using testing::compare_futures;
using testing::DecisionJudge;
using testing::futures_sleeve;
using testing::FuturesFirm;
using testing::FuturesTime;
using testing::LedgerSleeve;

enum class SleeveKind { None, Ledger, Harvest };
SleeveKind with_sleeve(const fs::path& work) {
  if (!fs::exists(work / "sleeve")) return SleeveKind::None;
  return read_file(work / "sleeve") == "harvest" ? SleeveKind::Harvest : SleeveKind::Ledger;
}
bool liquidates(const fs::path& work) { return fs::exists(work / "liquidate"); }
bool liquidation_day(Date d) { return d.day() % 3 == 0; }
// Whether the booster's dollar leg leaves a position this afternoon (15:00), which the drill
// then does not pass over.
bool futures_exit_today(FuturesSleeve* fut, Date today) {
  if (!fut || !fut->enabled()) return false;
  const Json fx = fut->state_file().get("fx");
  if (!fx.is_object() || !fx.contains("slots") || !fx["slots"].is_array()) return false;
  for (const Json& slot : fx["slots"])
    if (slot.is_object() && slot.value("entered", false) && slot.value("exit", "") == today.iso()) return true;
  return false;
}

// When the dividend-momentum sleeve was last switched on: each switch-on starts its ledger
// afresh, so its cash answers only for the runs begun since. Marked "pending" before the
// switch-on and settled after it; a kill in between is settled by the check from whether the
// sleeve came on (nothing else switches it on).
struct HarvestEpoch {
  std::string at;    // the simulated time of the switch-on in force; empty: the first one
  std::string prev;  // the one before, in force while "pending" and the sleeve is off
  bool pending = false;

  static HarvestEpoch load(const fs::path& work) {
    HarvestEpoch e;
    if (!fs::exists(work / "harvest_epoch.json")) return e;
    const Json j = parse_json(read_file(work / "harvest_epoch.json"));
    e.at = j.value("at", "");
    e.prev = j.value("prev", "");
    e.pending = j.value("pending", false);
    return e;
  }
  void save(const fs::path& work) const {
    const fs::path file = work / "harvest_epoch.json";
    const fs::path tmp = default_tmp_path(file);
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << dump_compact(Json{{"at", at}, {"prev", prev}, {"pending", pending}});
    }
    fs::rename(tmp, file);
  }
  // The switch-on in force, given whether the sleeve is on now.
  HarvestEpoch settled(bool on) const {
    if (!pending) return *this;
    return HarvestEpoch{on ? at : prev, "", false};
  }
};

struct SimClock {
  fs::path file;
  DateTime t;
  std::string acted;  // the ISO day whose morning change was made

  void load() {
    const Json j = parse_json(read_file(file));
    t = DateTime::parse_iso(j.at("t").get<std::string>());
    acted = j.value("acted", "");
  }
  // A rename without a flush to disk: a killed process loses nothing the kernel holds, and
  // the clock is written at every tick.
  void save() const {
    const fs::path tmp = default_tmp_path(file);
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << dump_compact(Json{{"t", t.iso()}, {"acted", acted}});
    }
    fs::rename(tmp, file);
  }
};

// Where the futures firm's stand-in answers, when the booster runs (--futures).
std::optional<Json> futures_firm(const fs::path& work) {
  if (!fs::exists(work / "futures_firm.json")) return std::nullopt;
  return parse_json(read_file(work / "futures_firm.json"));
}

// The engine's options for the profile in home.
EngineOptions options_for(const fs::path& home, SimClock& clock, std::shared_ptr<const PriceBook> book,
                          SleeveKind sleeve = SleeveKind::None, const std::optional<Json>& futures = std::nullopt,
                          std::function<void()> on_futures_order = nullptr) {
  EngineOptions o;
  if (sleeve == SleeveKind::Ledger) o.sleeves.harvest = LedgerSleeve::factory();
  if (sleeve == SleeveKind::Harvest) o.sleeves.harvest = harvest::Harvest::factory();
  o.clock = [&clock] { return clock.t; };
  o.sleep = [&clock](double s) { clock.t = clock.t.plus_seconds(s); };
  o.monotonic = [&clock] { return double(clock.t.micros()) / 1e6; };
  o.notifier = [](const std::string&, const std::string&) {};
  o.trial_broker = trial_broker_factory(std::move(book));
  o.keep_awake = [] {};
  if (futures) {
    // The booster runs only on a firm's profile: the profile says "real", and its stock account
    // is the trial account all the same.
    o.registry = [trial = o.trial_broker, clock = o.clock, file = home / "demo_account.json"](
                     const std::string&, Env, const Credentials&, const TokenStore&) { return trial(file, clock); };
    o.sleeves.futures =
        futures_sleeve(*futures, FuturesTime{o.clock, o.sleep, o.monotonic}, std::move(on_futures_order));
  }
  return o;
}

// What goes wrong in a round besides the kill.
enum class Fault { None, DiskFull, DatabaseLocked, DiskSpells, Owed, OwedBySleeve };
const char* const FAULT_NAMES[] = {"none", "disk", "db", "spells", "owed", "owed-sleeve"};
constexpr int FAULTS = int(std::size(FAULT_NAMES));
// With --spells: after each order of the trial account, the next this many writes of the
// profile's other JSON files (state.json, the sleeve's file) find the disk full.
constexpr int SPELL_WRITES = 3;

// The child's passes of the engine's loop so far: the owed rows' spell ends in a later pass
// than it began.
std::atomic<int64_t> passes{0};

// Whether the newest run of the journal beside the trial account's file is a sleeve's: the
// order just sent is of that run, whose step was written right before it.
bool sleeve_ordering(const fs::path& account_file) {
  try {
    sqlite::Connection db(account_file.parent_path() / "pavo.db", false, 10000);
    sqlite::Statement st = db.prepare(
        "SELECT EXISTS (SELECT 1 FROM run_owners WHERE run_owners.run_id = runs.run_id AND owner != '') FROM runs "
        "ORDER BY rowid DESC LIMIT 1");
    return st.step() && st.col_int(0) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

// With --owed: a disk that fills while an order waits and frees again at the next pass's first
// try of pavo.db, the retry of the order's owed row. From the order on, pavo.db and every JSON
// file of the profile but the trial account's refuse their writes, so the order's row and its
// booking are both left owed; the spell lasts into the next pass of the loop and ends with
// that pass's first refused write of pavo.db, so that the rest of that pass writes. The spell
// comes again with an order of a later pass.
std::atomic<bool> owed_armed{false};
std::atomic<int64_t> owed_began{-1};  // the pass the spell began in; -1: none under way
std::atomic<int64_t> owed_ended{-1};  // the pass the last one ended in

// An order went out (the trial account's, or the futures firm's: the booster is a sleeve).
void owed_order_sent() {
  if (owed_armed.load() && owed_began.load() < 0 && passes.load() > owed_ended.load()) owed_began = passes.load();
}

// by_sleeve: only a sleeve's order of the trial account starts the spell (the core orders first
// in a pass, and its runs would take every spell).
void arm_owed_spell(bool by_sleeve) {
  owed_armed = true;
  set_file_write_fault([by_sleeve](const fs::path& p) {
    if (p.filename() == "demo_account.json") {
      // The account file is written when made, and then at every order.
      if (fs::exists(p) && (!by_sleeve || sleeve_ordering(p))) owed_order_sent();
      return 0;
    }
    return owed_began.load() >= 0 && p.extension() == ".json" ? ENOSPC : 0;
  });
  Store::set_write_fault([] {
    const int64_t b = owed_began.load();
    if (b < 0) return;
    if (passes.load() > b) {
      owed_ended = passes.load();
      owed_began = -1;
    }
    throw StoreError("database or disk is full", SQLITE_FULL);
  });
}

// Arms the round's fault in the child: it strikes once the trial account has written its
// first order of this process.
void arm_fault(Fault fault) {
  if (fault == Fault::None) return;
  if (fault == Fault::Owed || fault == Fault::OwedBySleeve) return arm_owed_spell(fault == Fault::OwedBySleeve);
  static std::atomic<bool> ordered{false};
  static std::atomic<int> refused{0};
  static std::atomic<int> spell{0};
  set_file_write_fault([fault](const fs::path& p) {
    if (fault == Fault::DiskSpells) {
      if (p.filename() == "demo_account.json") {
        spell = SPELL_WRITES;
        return 0;
      }
      return p.extension() == ".json" && spell.fetch_sub(1) > 0 ? ENOSPC : 0;
    }
    if (p.filename() == "demo_account.json" && !ordered.exchange(true) && fault == Fault::DatabaseLocked) refused = 6;
    return fault == Fault::DiskFull && ordered && p.filename() == "state.json" ? ENOSPC : 0;
  });
  if (fault == Fault::DatabaseLocked)
    Store::set_write_fault([] {
      if (refused.load() > 0 && refused-- > 0) throw StoreError("database is locked", SQLITE_BUSY);
    });
}

// The child: the engine's own tick loop until it is killed.
int run_child(const fs::path& work) {
  try {
    const std::string mode = read_file(work / "fault.txt");
    for (int i = 0; i < FAULTS; ++i)
      if (mode == FAULT_NAMES[i]) arm_fault(Fault(i));
  } catch (const std::exception&) {
  }
  SimClock clock{work / "clock.json", {}, ""};
  clock.load();
  auto book = std::make_shared<const PriceBook>(PriceBook::load(work / "demo_book.json"));
  const SleeveKind sleeve = with_sleeve(work);
  EngineOptions o = options_for(work / "profile", clock, book, sleeve, futures_firm(work), owed_order_sent);
  std::shared_ptr<Engine> engine;
  o.idle_wait = [&](double s) {
    ++passes;
    clock.t = clock.t.plus_seconds(s);
    // Nights and evenings pass at once: the drill wants its kills to land in order runs. A
    // sleeve's run still due is tried again at the next pass, as on a desktop.
    const int minute = clock.t.hour() * 60 + clock.t.minute();
    const Json pending = engine->state().get("pending");
    const bool paused = engine->state().get("paused") == true;
    const bool waits = pending.is_null() || (paused && pending != "liquidate");
    HarvestSleeve* const other = engine->harvest();
    const bool sleeve_due = other && other->enabled() && other->state_file().get("pending").is_string() && !paused &&
                            engine->state().get("schema").is_null() && engine->journal_halt().empty();
    const bool idle =
        waits && !sleeve_due && !engine->state().get("close_sleeves").is_boolean() && minute > 9 * 60 + 10;
    if (minute >= 15 * 60 + 30 || idle)
      clock.t = minute < 15 * 60 && futures_exit_today(engine->futures(), clock.t.date())
                    ? DateTime(clock.t.date(), 15, 0, 0)
                    : DateTime(clock.t.date() + 1, 8, 59, 40);
    const std::string day = clock.t.date().iso();
    if (clock.t.hour() == 9 && clock.acted != day && engine->cal().is_open(clock.t.date())) {
      clock.acted = day;
      clock.save();
      const int64_t delta = clock.t.date().day() % 2 ? MONEY_STEP : -MONEY_STEP;
      // The morning after a liquidation the investor resumes.
      if (liquidates(work) && engine->state().get("paused") == true) {
        try {
          engine->set_paused(false);
        } catch (const std::exception& e) {
          log::warning(std::string("다시 켜기 안 됨 ") + e.what());
        }
      }
      try {
        engine->change_amount(double(delta), true);
      } catch (const std::exception& e) {
        log::warning(std::string("금액 변경 안 됨 ") + e.what());
      }
      if (sleeve == SleeveKind::Harvest) {
        auto* h = static_cast<harvest::Harvest*>(engine->harvest());
        // Only what the screen lets through: money the account has beyond the other ledgers,
        // no change while the sleeve closes. More would halt the drill on an overdrawn ledger.
        try {
          const int64_t step = clock.t.date().day() % 2 ? SLEEVE_STEP : -SLEEVE_STEP;
          if (!h->enabled()) {
            if (engine->free_cash() >= SLEEVE_AMOUNT) {
              HarvestEpoch epoch = HarvestEpoch::load(work).settled(false);
              epoch = HarvestEpoch{clock.t.iso(), epoch.at, true};
              epoch.save(work);
              h->setup(SLEEVE_AMOUNT, HarvestOptions{1.0, false, "hold", false});
              epoch.settled(true).save(work);
            }
          } else if (h->state_file().get("closing") != true &&
                     (step > 0 ? engine->free_cash() >= step : h->equity() >= double(-step))) {
            h->change_amount(step);
          }
        } catch (const std::exception& e) {
          log::warning(std::string("배당 모멘텀 변경 안 됨 ") + e.what());
        }
      }
      if (liquidates(work) && liquidation_day(clock.t.date())) {
        try {
          engine->liquidate();
        } catch (const std::exception& e) {
          log::warning(std::string("전량 매도 안 됨 ") + e.what());
        }
      }
      // The booster comes on again once a liquidation's close-out has left it off.
      if (FuturesSleeve* fut = engine->futures(); fut && !fut->enabled()) {
        try {
          fut->setup(FUTURES_AMOUNT, FX_ACCOUNT, FUTURES_AMOUNT, BOND_ACCOUNT);
        } catch (const std::exception& e) {
          log::warning(std::string("선물 부스터 켜기 안 됨 ") + e.what());
        }
      }
      if (sleeve == SleeveKind::Ledger) {
        auto* ledger = static_cast<LedgerSleeve*>(engine->harvest());
        const LedgerSleeve::State st = ledger->held();
        if (!st.enabled)
          ledger->setup(SLEEVE_AMOUNT, SLEEVE_TARGETS);
        else
          ledger->change_amount(clock.t.date().day() % 2 ? SLEEVE_STEP : -SLEEVE_STEP);
      }
    }
    clock.save();
  };
  engine = Engine::create(work / "profile", o);
  engine->run_forever(20);
  return 0;
}

struct Figures {
  int kills = 0;
  int by_fault[FAULTS] = {};
  int in_run = 0;  // kills that left an order run open
  int double_orders = 0;
  int lost_fills = 0;
  int missing_rows = 0;
  int bad_files = 0;
  int price_off = 0;    // kills after which new rows' money is not what the account paid or received
  int order_price = 0;  // kills after which a new row says its price is only the order's
  // The trial account's cash less what the rows make of it, at the last check: it may move
  // by a won of fee rounding per new row, and by more only where a row says its price is
  // only the order's.
  int64_t last_offset = 0;
  int64_t last_rows = 0;
  int64_t last_noted = 0;
  int damaged = 0;             // journal rows damaged before a restart
  int damage_traded = 0;       // ... after which the restart traded or did not halt
  int sleeve_off = 0;          // kills after which the sleeve's file is not what its rows and the account say
  int in_sleeve_run = 0;       // kills that left a run of the sleeve open
  int64_t sleeve_rows = 0;     // the sleeve's rows with a fill, at the last check
  int liquidations = 0;        // kills after which a liquidation was settled and the profile paused
  int sleeves_left_on = 0;     // ... with a sleeve neither closed, closing nor due to be closed
  int sound = 0;               // kills after which every check held
  int first_unsound = 0;       // the first kill after which a check failed; 0: none
  DecisionJudge decisions;     // the account's orders traced to their runs, across rounds
  int traded_twice = 0;        // kills after which a decision was newly found traded twice
  int twice_found = 0;         // ... the decisions (and runs' codes overfilled) so found
  int unstepped = 0;           // the account's orders found without a journal step before them
  int futures_checked = 0;     // kills after which the booster's books were held to the futures firm's
  int futures_off = 0;         // ... and did not agree
  int64_t futures_filled = 0;  // the futures firm's filled orders, at the last such check
};

// The damages a journal row may suffer, each on the open run (or its steps).
const char* const DAMAGES[] = {
    "UPDATE runs SET context = NULL WHERE run_id = ?1",
    "UPDATE runs SET context = '5' WHERE run_id = ?1",
    "UPDATE runs SET closed = '' WHERE run_id = ?1",
    "UPDATE runs SET base = '[]' WHERE run_id = ?1",
    "UPDATE run_steps SET qty = -qty WHERE run_id = ?1",
    "UPDATE run_steps SET price = 9223372036854775807, handle = NULL WHERE run_id = ?1",
    "UPDATE run_steps SET handle = '{\"odno\":5}' WHERE run_id = ?1",
};

// A restart on a damaged journal must halt and order nothing. It runs on a copy of the profile,
// so the campaign goes on with the sound files.
void check_damaged(const fs::path& work, Figures& f, std::mt19937_64& rng) {
  const fs::path home = work / "damaged";
  fs::remove_all(home);
  fs::copy(work / "profile", home, fs::copy_options::recursive);
  // A firm's profile keeps its keys in the keyring under the vault file's path: the copy gets
  // its own.
  const bool keys = fs::exists(work / "profile" / "vault.bin");
  if (keys) Vault(home / "vault.bin").save(Vault(work / "profile" / "vault.bin").load_strict());
  const fs::path db_file = home / "pavo.db";
  std::string run_id;
  int changed = 0;
  {
    sqlite::Connection db(db_file, false, 10000);
    sqlite::Statement st = db.prepare("SELECT run_id FROM runs WHERE closed IS NULL ORDER BY rowid LIMIT 1");
    if (st.step()) run_id = st.col_text(0);
    if (!run_id.empty()) {
      const char* sql = DAMAGES[std::uniform_int_distribution<size_t>(0, std::size(DAMAGES) - 1)(rng)];
      db.prepare(sql).bind(1, run_id).run();
      changed = sqlite3_changes(db.handle());
    }
  }
  if (changed > 0) {  // a run without steps has no step to damage
    ++f.damaged;
    SimClock clock{work / "clock.json", {}, ""};
    clock.load();
    auto book = std::make_shared<const PriceBook>(PriceBook::load(work / "demo_book.json"));
    EngineOptions o = options_for(home, clock, book, SleeveKind::None, futures_firm(work));
    // The copy's orders must not reach the futures firm, which the campaign goes on with.
    o.sleeves.futures = nullptr;
    o.idle_wait = [&clock](double s) { clock.t = clock.t.plus_seconds(s); };
    const int64_t before = parse_json(read_file(home / "demo_account.json"))["seq"].get<int64_t>();
    auto e = Engine::create(home, o);
    e->tick();
    bool deferred = false;
    try {
      deferred = !e->rebalance(RebalanceReason::Manual).has_value();
    } catch (const std::exception&) {
    }
    const int64_t after = parse_json(read_file(home / "demo_account.json"))["seq"].get<int64_t>();
    if (e->journal_halt().empty() || after != before || !deferred) {
      ++f.damage_traded;
      std::fprintf(stderr, "  kill %d: damaged journal row of %s: halt='%s' orders %lld -> %lld\n", f.kills,
                   run_id.c_str(), e->journal_halt().c_str(), (long long)before, (long long)after);
    }
  }
  if (keys) Vault(home / "vault.bin").clear();
  fs::remove_all(home);
}

bool check(const fs::path& work, Figures& f, const FuturesFirm* firm) {
  const fs::path home = work / "profile";
  bool files_ok = true;
  for (const char* name : {"settings.json", "state.json", "demo_account.json"}) {
    try {
      if (fs::exists(home / name)) parse_json(read_file(home / name));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "  %s: %s\n", name, e.what());
      files_ok = false;
    }
  }
  try {
    // A kill before the first engine made it leaves no file yet.
    if (fs::exists(home / "pavo.db")) {
      sqlite::Connection db(home / "pavo.db", false, 10000);
      sqlite::Statement st = db.prepare("PRAGMA integrity_check");
      if (!st.step() || st.col_text(0) != "ok") files_ok = false;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "  pavo.db: %s\n", e.what());
    files_ok = false;
  }
  f.bad_files += !files_ok;

  SimClock clock{work / "clock.json", {}, ""};
  clock.load();
  auto book = std::make_shared<const PriceBook>(PriceBook::load(work / "demo_book.json"));
  const SleeveKind sleeve = with_sleeve(work);
  // A switch-on the kill may have cut short is settled from the file the sleeve left.
  HarvestEpoch epoch = HarvestEpoch::load(work);
  if (epoch.pending) {
    bool on = false;
    if (fs::exists(home / "harvest.json"))
      on = read_fields<HarvestFile>(parse_json(read_file(home / "harvest.json"))).enabled;
    epoch = epoch.settled(on);
    epoch.save(work);
  }
  EngineOptions o = options_for(home, clock, book, sleeve, futures_firm(work));
  o.idle_wait = [&clock](double s) { clock.t = clock.t.plus_seconds(s); };
  auto e = Engine::create(home, o);
  const std::vector<OpenRun> open = e->store().open_runs();
  if (!open.empty()) ++f.in_run;
  if (std::any_of(open.begin(), open.end(), [](const OpenRun& r) { return r.owner == LedgerSleeve::OWNER; }))
    ++f.in_sleeve_run;
  e->tick();
  clock.save();
  auto b = e->broker();
  if (!b) {
    std::fprintf(stderr, "  no broker: %s\n", e->state().get("broker_error").dump().c_str());
    return false;
  }

  std::map<std::string, int64_t> held;
  for (const auto& [code, p] : b->positions()) held[code] = p.qty;
  const Json own = e->state().get("own");
  std::map<std::string, int64_t> rows_net;
  int64_t rows_filled = 0;
  double flows = 0;  // what the rows and the amount changes make of the seed's cash
  // What the rows make of the trial account's start cash with its fee, and whether a row says
  // its price is only the order's.
  int64_t account_flows = DemoBroker::START_CASH;
  int64_t rows_with_fill = 0;
  int64_t noted = 0;
  int runs = 0;
  std::set<std::string> run_ids;
  // The sleeve's rows, all under its one row id, against its own file.
  std::map<std::string, int64_t> sleeve_net;
  double sleeve_flows = 0;
  f.sleeve_rows = 0;
  // When each run began: the dividend-momentum sleeve's cash answers for its runs since its
  // last switch-on only.
  std::map<std::string, std::string> run_began;
  {
    sqlite::Connection db(home / "pavo.db", false, 10000);
    sqlite::Statement st = db.prepare("SELECT run_id, ts FROM runs");
    while (st.step()) run_began[st.col_text(0)] = st.col_text(1);
  }
  std::vector<OrderRow> futures_rows;  // the booster's, of its own accounts
  for (const auto& r : e->store().orders("", -1)) {
    if (r.run_id == futures::OWNER) {
      futures_rows.push_back(r);
      continue;
    }
    rows_filled += r.filled > 0;
    const bool of_sleeve = sleeve == SleeveKind::Ledger    ? r.run_id == LedgerSleeve::ROW_ID
                           : sleeve == SleeveKind::Harvest ? e->store().row_owner(r.run_id) == harvest::Harvest::OWNER
                                                           : false;
    if (of_sleeve) {
      f.sleeve_rows += r.filled > 0;
      sleeve_net[r.code] += r.side == "buy" ? r.filled : -r.filled;
      const bool this_epoch = sleeve != SleeveKind::Harvest || epoch.at.empty() || run_began[r.run_id] > epoch.at;
      if (this_epoch) sleeve_flows += (r.side == "buy" ? -1.0 : 1.0) * double(r.amount) - double(r.amount) * FEE;
    } else {
      rows_net[r.code] += r.side == "buy" ? r.filled : -r.filled;
      flows += (r.side == "buy" ? -1.0 : 1.0) * double(r.amount) - double(r.amount) * FEE;
      run_ids.insert(r.run_id);
    }
    const int64_t fee = int64_t(double(r.amount) * 0.00015);
    account_flows += r.side == "buy" ? -r.amount - fee : r.amount - fee;
    rows_with_fill += r.filled > 0;
    noted += r.msg.find("주문 가격으로") != std::string::npos;
  }
  runs = int(run_ids.size());
  for (const auto& a : e->store().activity(-1, "setting")) {
    if (a.title != "운용 금액을 바꿨습니다") continue;
    std::string body = a.body.substr(0, a.body.size() - std::string("원").size());
    std::erase(body, ',');
    flows += double(std::stoll(body));
  }
  const Json seed = parse_json(read_file(work / "seed_state.json"));
  const double expected_cash = double(seed["ledger_cash"].get<int64_t>()) + flows;
  const double cash = double(e->state().get("ledger_cash").get<int64_t>());

  bool doubled = false, lost = false;
  // The dividend-momentum sleeve shares codes with the core: the core owns what the account
  // holds beyond the sleeve's file.
  std::map<std::string, int64_t> harvest_own;
  std::optional<HarvestFile> harvest_file;
  if (sleeve == SleeveKind::Harvest && fs::exists(home / "harvest.json")) {
    harvest_file = read_fields<HarvestFile>(parse_json(read_file(home / "harvest.json")));
    for (const auto& [code, q] : harvest_file->own.items) harvest_own[code] = q;
  }
  std::set<std::string> codes;
  for (const auto& [code, q] : held)
    if (sleeve != SleeveKind::Ledger || !SLEEVE_TARGETS.contains(code)) codes.insert(code);
  for (const auto& [code, q] : own.items()) codes.insert(code);
  for (const auto& [code, q] : harvest_own) codes.insert(code);
  for (const auto& code : codes) {
    const int64_t account = (held.contains(code) ? held[code] : 0) - harvest_own[code];
    const int64_t mine = own.contains(code) ? own[code].get<int64_t>() : 0;
    // The trial account holds only what PAVO bought, so the two must agree.
    if (account > mine) doubled = true;  // bought and not booked: the next plan buys it again
    if (mine > account) lost = true;     // sold and not booked
    if (rows_net[code] != account) lost = true;
  }
  if (std::fabs(cash - expected_cash) > runs + 1) lost = true;
  if (harvest_file) {
    std::erase_if(sleeve_net, [](const auto& kv) { return kv.second == 0; });
    std::erase_if(harvest_own, [](const auto& kv) { return kv.second == 0; });
    const bool off = sleeve_net != harvest_own ||
                     std::fabs(double(harvest_file->cash) - (double(harvest_file->principal) + sleeve_flows)) >
                         double(f.sleeve_rows) + 1;
    if (off) {
      ++f.sleeve_off;
      std::fprintf(stderr, "  kill %d: sleeve ledger off: cash %lld principal %lld flows %.0f\n", f.kills,
                   (long long)harvest_file->cash, (long long)harvest_file->principal, sleeve_flows);
    }
    lost = lost || off;
  }
  if (sleeve == SleeveKind::Ledger && fs::exists(home / "harvest.json")) {
    // Each sleeve run cuts its fee once; the number of its runs is at most the days it ran.
    const auto st = LedgerSleeve::State::from_json(parse_json(read_file(home / "harvest.json")));
    std::map<std::string, int64_t> sleeve_held;
    for (const auto& [code, q] : held)
      if (SLEEVE_TARGETS.contains(code)) sleeve_held[code] = q;
    std::erase_if(sleeve_net, [](const auto& kv) { return kv.second == 0; });
    const bool off = st.own != sleeve_held || sleeve_net != sleeve_held ||
                     std::fabs(double(st.cash) - (double(st.principal) + sleeve_flows)) >
                         double(e->store().orders(LedgerSleeve::ROW_ID).size()) + 1;
    if (off) {
      ++f.sleeve_off;
      std::fprintf(stderr, "  kill %d: sleeve ledger off: cash %lld principal %lld flows %.0f\n", f.kills,
                   (long long)st.cash, (long long)st.principal, sleeve_flows);
    }
    lost = lost || off;
  }
  // A settled liquidation leaves the profile paused with every sleeve closed, closing, or its
  // close-out marked as still due.
  bool left_on = false;
  if (e->state().get("paused") == true && e->state().get("pending") != "liquidate") {
    ++f.liquidations;
    const bool due = e->state().get("close_sleeves") == true;
    if (harvest_file && harvest_file->enabled && !harvest_file->closing && !due) left_on = true;
  }
  if (left_on) {
    ++f.sleeves_left_on;
    std::fprintf(stderr, "  kill %d: liquidated and paused, the dividend-momentum sleeve left on\n", f.kills);
  }
  const Json account = parse_json(read_file(home / "demo_account.json"));
  // The same decision traded by two runs: the account's orders per decision.
  const DecisionJudge::Findings found = f.decisions.judge(home / "pavo.db", account);
  for (const std::string& note : found.notes) std::fprintf(stderr, "  kill %d: %s\n", f.kills, note.c_str());
  f.traded_twice += found.traded_twice > 0;
  f.twice_found += found.traded_twice;
  f.unstepped += found.unstepped;
  const int64_t firm_orders = account["seq"].get<int64_t>();
  const int64_t account_cash = account["cash"].get<int64_t>();
  const int64_t offset = account_cash - account_flows;
  const bool order_price = noted > f.last_noted;
  const bool price_off = !order_price && std::llabs(offset - f.last_offset) > rows_with_fill - f.last_rows;
  f.last_offset = offset;
  f.last_rows = rows_with_fill;
  f.last_noted = noted;
  f.double_orders += doubled;
  f.lost_fills += lost;
  f.missing_rows += firm_orders > rows_filled;
  f.price_off += price_off;
  f.order_price += order_price;
  if (doubled || lost || firm_orders > rows_filled || price_off)
    std::fprintf(stderr,
                 "  kill %d: doubled=%d lost=%d firm orders=%lld rows=%lld cash=%.0f expected=%.0f account cash=%lld "
                 "rows make %lld\n",
                 f.kills, doubled, lost, (long long)firm_orders, (long long)rows_filled, cash, expected_cash,
                 (long long)account_cash, (long long)account_flows);
  // The booster's books against the futures firm's, once no run of it is left to settle.
  bool futures_off = false;
  if (firm) {
    const std::vector<OpenRun> left = e->store().open_runs();
    if (std::none_of(left.begin(), left.end(), [](const OpenRun& r) { return r.owner == futures::OWNER; })) {
      const Json file = fs::exists(home / "futures.json") ? parse_json(read_file(home / "futures.json")) : Json();
      const testing::FuturesBooks fb = compare_futures(firm->books(), file, futures_rows);
      ++f.futures_checked;
      f.futures_filled = fb.filled_orders;
      futures_off = fb.off;
      f.futures_off += futures_off;
      for (const std::string& note : fb.notes) std::fprintf(stderr, "  kill %d: futures %s\n", f.kills, note.c_str());
    }
  }
  const bool sound = files_ok && !doubled && !lost && firm_orders <= rows_filled && !price_off && !left_on &&
                     found.traded_twice == 0 && found.unstepped == 0 && !futures_off;
  if (!sound && f.first_unsound == 0) f.first_unsound = f.kills;
  // The profile as this check found it, for a look afterwards; the campaign goes on with it.
  if (!sound) {
    e.reset();
    fs::copy(home, work / ("kept-" + std::to_string(f.kills)), fs::copy_options::recursive);
  }
  return sound;
}

// The trial profile made a firm's, for the futures booster (which a trial profile never runs):
// settings.json says "real" and the vault holds the keys the futures clients are opened with.
// The stock account stays the trial account (options_for).
void make_firm_profile(const fs::path& home) {
  Json settings = parse_json(read_file(home / "settings.json"));
  settings["env"] = "real";
  settings["account_masked"] = "1234****-01";
  write_file_atomic(home / "settings.json", dump_compact(settings), default_tmp_path(home / "settings.json"));
  Vault(home / "vault.bin")
      .save(Json{{"appkey", "PSkeyAbCdEf0123456789XYZ"},
                 {"appsecret", "SeCrEt/abcdefghijklmnopqrstuvwxyz0123456789+ZZZZ"},
                 {"account", "12345678-01"}});
}

int usage() {
  std::fprintf(stderr,
               "usage: crash_drill N [--seed S] [--work DIR] [--resources DIR] [--max-ms M] [--sleeve | --harvest] "
               "[--spells] [--owed] [--liquidate] [--futures PROGRAM]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--run") return run_child(argv[2]);
  if (argc < 2) return usage();
  int n = 0;
  uint64_t seed = std::random_device{}();
  fs::path work;
  fs::path resources = PAVO_RESOURCES_DIR;
  int max_ms = 800;
  std::string sleeve;
  bool spells = false;
  bool liquidate = false;
  bool owed = false;
  fs::path futures_program;
  try {
    n = std::stoi(argv[1]);
    for (int i = 2; i < argc; i += 2) {
      if (std::string(argv[i]) == "--sleeve" || std::string(argv[i]) == "--harvest") {
        sleeve = std::string(argv[i]) == "--sleeve" ? "on" : "harvest";
        --i;
        continue;
      }
      if (std::string(argv[i]) == "--spells" || std::string(argv[i]) == "--liquidate" ||
          std::string(argv[i]) == "--owed") {
        (std::string(argv[i]) == "--spells" ? spells : std::string(argv[i]) == "--owed" ? owed : liquidate) = true;
        --i;
        continue;
      }
      if (i + 1 >= argc) return usage();
      const std::string k = argv[i], v = argv[i + 1];
      if (k == "--seed")
        seed = std::stoull(v);
      else if (k == "--work")
        work = v;
      else if (k == "--resources")
        resources = v;
      else if (k == "--max-ms")
        max_ms = std::stoi(v);
      else if (k == "--futures")
        futures_program = v;
      else
        return usage();
    }
  } catch (const std::exception&) {
    return usage();
  }
  // The ledger sleeve's cash check does not follow a switch-on after a close-out.
  if (n < 1 || (liquidate && sleeve == "on")) return usage();
  if (work.empty()) work = fs::temp_directory_path() / ("pavo-crash-drill-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "profile");
  fs::copy(resources / "demo_seed", work / "profile", fs::copy_options::recursive);
  fs::copy_file(resources / "demo_book.json", work / "demo_book.json");
  fs::copy_file(resources / "demo_seed" / "state.json", work / "seed_state.json");
  SimClock{work / "clock.json", DateTime::parse_iso(START), ""}.save();
  if (!sleeve.empty()) std::ofstream(work / "sleeve") << sleeve;
  if (liquidate) std::ofstream(work / "liquidate") << "on";
  std::unique_ptr<FuturesFirm> firm;
  if (!futures_program.empty()) {
    try {
      firm = std::make_unique<FuturesFirm>(futures_program, seed);
      make_firm_profile(work / "profile");
    } catch (const VaultError& e) {
      std::fprintf(stderr,
                   "--futures: %s (%s). The booster's accounts live in the vault: run the drill on a D-Bus "
                   "session with an unlocked keyring (scripts/run-tests.sh does).\n",
                   e.what(), e.detail().c_str());
      return 2;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "--futures: %s\n", e.what());
      return 2;
    }
    std::ofstream(work / "futures_firm.json") << dump_compact(firm->address());
  }

  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> delay(0, max_ms);
  Figures f;
  const std::string self = fs::read_symlink("/proc/self/exe");
  std::uniform_int_distribution<int> die(0, 7);
  for (int i = 0; i < n; ++i) {
    // Half the rounds meet a full disk or a locked pavo.db besides the kill; with --spells half
    // of those a disk that is full in short spells after each order instead. With --owed three
    // of the other four meet the spell that leaves an order's row and booking owed, two of them
    // from a sleeve's order on when a sleeve runs.
    const int roll = die(rng);
    Fault fault = roll < 4 ? Fault::None : roll < 6 ? Fault::DiskFull : Fault::DatabaseLocked;
    if (spells && (roll == 5 || roll == 7)) fault = Fault::DiskSpells;
    if (owed && roll >= 1 && roll <= 3) fault = roll == 1 || sleeve.empty() ? Fault::Owed : Fault::OwedBySleeve;
    {
      std::ofstream out(work / "fault.txt", std::ios::binary | std::ios::trunc);
      out << FAULT_NAMES[int(fault)];
    }
    ++f.by_fault[int(fault)];
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(self.c_str(), self.c_str(), "--run", work.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ++f.kills;
    try {
      // Every fourth kill that left a run open meets a damaged journal row first.
      bool open_run = false;
      if (fs::exists(work / "profile" / "pavo.db")) {
        sqlite::Connection db(work / "profile" / "pavo.db", false, 10000);
        // A kill between the file's creation and its tables' leaves a file without a journal.
        sqlite::Statement has = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'runs'");
        if (has.step() && has.col_int(0) > 0) {
          sqlite::Statement st = db.prepare("SELECT COUNT(*) FROM runs WHERE closed IS NULL");
          open_run = st.step() && st.col_int(0) > 0;
        }
      }
      if (open_run && die(rng) < 2) check_damaged(work, f, rng);
      f.sound += check(work, f, firm.get());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "  kill %d: check failed: %s\n", f.kills, e.what());
      ++f.bad_files;
    }
  }
  SimClock last{work / "clock.json", {}, ""};
  last.load();
  std::printf("seed %llu, simulated time %s .. %s\n", (unsigned long long)seed, START, last.t.iso().c_str());
  std::printf(
      "kills: %d (plain %d, full disk %d, locked pavo.db %d, full disk in spells %d, full disk until the owed row's "
      "retry %d, from a sleeve's order %d)\nkills inside an order run: %d\n"
      "double orders: %d\nlost fills: %d\nmissing rows: %d\nunreadable files: %d\n"
      "fill prices off: %d\nkills recovered with a row at the order's price: %d\n"
      "damaged journal rows: %d, of which traded on or not halted: %d\n"
      "sleeve: kills inside its runs %d, rows with a fill %lld, ledger off %d\n"
      "kills after a settled liquidation: %d, sleeves left on: %d\n"
      "decisions traded twice: %d, found after %d kills; orders without a journal step: %d\n"
      "sound: %d of %d (the first unsound after kill %d)\n",
      f.kills, f.by_fault[0], f.by_fault[1], f.by_fault[2], f.by_fault[3], f.by_fault[4], f.by_fault[5], f.in_run,
      f.double_orders, f.lost_fills, f.missing_rows, f.bad_files, f.price_off, f.order_price, f.damaged,
      f.damage_traded, f.in_sleeve_run, (long long)f.sleeve_rows, f.sleeve_off, f.liquidations, f.sleeves_left_on,
      f.twice_found, f.traded_twice, f.unstepped, f.sound, f.kills, f.first_unsound);
  if (firm)
    std::printf("futures booster: books held to the firm's after %d kills, off after %d; orders filled %lld\n",
                f.futures_checked, f.futures_off, (long long)f.futures_filled);
  const bool clean = f.double_orders == 0 && f.lost_fills == 0 && f.missing_rows == 0 && f.bad_files == 0 &&
                     f.price_off == 0 && f.damage_traded == 0 && f.sleeves_left_on == 0 && f.twice_found == 0 &&
                     f.unstepped == 0 && f.futures_off == 0;
  if (clean && firm) {
    try {
      Vault(work / "profile" / "vault.bin").clear();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the drill's keys stay in the keyring: %s\n", e.what());
    }
  }
  if (clean)
    fs::remove_all(work);
  else
    std::printf("files kept in %s\n", work.c_str());
  return clean ? 0 : 1;
}
