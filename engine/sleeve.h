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

#include "common/json.h"
#include "common/kst_time.h"
#include "profile/json_file.h"

namespace pavo {

class Engine;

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

// How the program builds the sleeves it has: each gets the engine and its state file path.
struct SleeveFactories {
  std::function<std::unique_ptr<SurpriseSleeve>(Engine&, const std::filesystem::path&)> surprise;
  std::function<std::unique_ptr<FuturesSleeve>(Engine&, const std::filesystem::path&)> futures;
  std::function<std::unique_ptr<HarvestSleeve>(Engine&, const std::filesystem::path&)> harvest;
  std::function<std::unique_ptr<OverlaySleeve>(Engine&, const std::filesystem::path&)> overlay;
};

}  // namespace pavo
