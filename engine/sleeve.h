// What the engine calls on its four optional sleeves. The sleeves are separate modules that
// depend on the engine; the engine knows them only through these interfaces and runs with
// whichever the program hands it (a missing sleeve skips its every step).
//
// Sleeves run on the engine thread (their ticks) and under the engine's lock (closings during
// a liquidation, the overlay resize after a rebalance, the harvest pairing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <mutex>
#include <optional>

#include "broker/broker.h"
#include "calendar/krx_calendar.h"
#include "common/json.h"
#include "common/kst_time.h"
#include "engine/executor.h"
#include "engine/run_ledger.h"
#include "profile/json_file.h"
#include "profile/vault.h"
#include "store/store.h"
#include "strategy/names.h"

namespace pavo {

// The engine as a sleeve sees it: exactly the calls a sleeve makes of its owner, so that a
// sleeve cannot reach the engine's rebalances, halts or configuration changes. The engine
// outlives every sleeve it builds, so a sleeve may keep the reference. The calls are as
// thread-safe as the engine members behind them (each of those has its own lock).
class SleeveHost {
 public:
  virtual ~SleeveHost() = default;

  // Korean wall-clock time, and the wait that order work uses (simulated in tests).
  virtual DateTime now() const = 0;
  virtual const Clock& clock() const = 0;
  virtual const Sleep& sleep() const = 0;

  // The engine's own files, for reading; a sleeve writes only its own state file.
  virtual const JsonFile& settings() const = 0;
  virtual const JsonFile& state() const = 0;
  virtual Store& store() = 0;
  virtual KrxCalendar& cal() = 0;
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
  // The engine's re-entrant lock, which order runs hold; the engine already holds it when it
  // calls close(), pair_transfer(), resize() or close_all().
  virtual std::recursive_mutex& lock() = 0;

  // The engine's time rules and order settings, so that a sleeve trades in the same window
  // and its order executor waits and gives up as the engine's does.
  virtual bool in_window(std::optional<DateTime> t = std::nullopt) const = 0;
  virtual DateTime exec_time(Date d) const = 0;
  virtual double exec_wait() const = 0;
  virtual bool deadline() const = 0;

  // An order executor wired as the engine's own (its store, sleep, exec_wait and deadline) on
  // `broker`: it places no new order once the engine is stopped, its halt goes to the engine's
  // halt handling, rows the store would not take wait with the engine until it takes them, and
  // its journaled runs book into `owner`'s ledger (the sleeve's name: its file's stem), so that
  // a run a killed process left open is reconciled into that sleeve's file through its
  // run_books(). The sleeve journals each run (Executor::journal) and closes it once booked
  // (Executor::booked). Throws std::invalid_argument for an empty owner. Any thread.
  virtual std::unique_ptr<Executor> make_executor(const std::string& owner, std::shared_ptr<Broker> broker) = 0;
};

class Sleeve {
 public:
  virtual ~Sleeve() = default;
  // The state's `enabled` flag.
  virtual bool enabled() const = 0;
  // One pass of the sleeve; `allow_new` false means it may close positions but open none.
  virtual void tick(const DateTime& now, Date today, bool trading, bool allow_new) = 0;
  // The sleeve's state file; the engine reads and writes cash, principal, closing,
  // need_resize and last_error in it.
  virtual JsonFile& state_file() = 0;
  // How recovery books this sleeve's order runs that a killed process left open (the runs of
  // its make_executor executors); null when it journals none, and a run it owns then stays
  // open and halts trading as one whose owner is missing. Engine thread, under the engine's lock.
  virtual const RunBooks* run_books() const { return nullptr; }
};

class SurpriseSleeve : public Sleeve {
 public:
  virtual void setup(int64_t amount) = 0;
  // Sells due positions, or every position when `final`.
  virtual void close(Date today, bool final) = 0;
};

class HarvestSleeve : public Sleeve {
 public:
  virtual bool pairing() const = 0;
  // Moves money so that the sleeve holds half of capital + its equity; returns the won moved
  // into the sleeve (negative: out of it), 0 when nothing moved.
  virtual int64_t pair_transfer(double capital, Date today) = 0;
  virtual void run(const std::string& reason) = 0;
  virtual void close_all() = 0;
};

class FuturesSleeve : public Sleeve {
 public:
  virtual void close_all() = 0;
};

class OverlaySleeve : public Sleeve {
 public:
  virtual bool ready() const = 0;
  virtual void set_level(double m) = 0;
  // Sizes the futures from the month's weights ({asset id: weight}) and the core's capital.
  virtual void resize(const Json& weights, double capital) = 0;
  virtual void close_all() = 0;
};

// How the program builds the sleeves it has: each gets its view of the engine and its state
// file path.
template <class S>
using SleeveFactory = std::function<std::unique_ptr<S>(SleeveHost&, const std::filesystem::path&)>;

struct SleeveFactories {
  SleeveFactory<SurpriseSleeve> surprise;
  SleeveFactory<FuturesSleeve> futures;
  SleeveFactory<HarvestSleeve> harvest;
  SleeveFactory<OverlaySleeve> overlay;
};

}  // namespace pavo
