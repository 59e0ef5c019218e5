// The futures booster in the crash drill (--futures PROGRAM). The booster trades on two futures
// accounts of Korea Investment & Securities; their stand-in (PROGRAM: tests/tools/
// futures_stand_in) runs as a process of its own, started by the drill and kept for the whole
// campaign, so that what a killed child ordered stays ordered, as at a real firm. The children
// reach it over 127.0.0.1 with the program's own futures client; only the client's clock, sleep
// and transport are the drill's.
//
// The firm places and lists orders under one day, which must be the drill's simulated date: the
// transport tells the stand-in the date before the first request of every new day, and waits
// for its answer.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/kst_time.h"
#include "engine/sleeve.h"
#include "store/store.h"

namespace pavo::testing {

// The stand-in's process, from the drill's side. Thread safety: none; the drill's one thread.
class FuturesFirm {
 public:
  // Starts `program SEED` and reads the address it prints ({"base", "control"}). Throws
  // std::runtime_error when it does not start.
  FuturesFirm(const std::filesystem::path& program, uint64_t seed);
  // Closes its standard input, which ends it, and waits for it.
  ~FuturesFirm();
  FuturesFirm(const FuturesFirm&) = delete;
  FuturesFirm& operator=(const FuturesFirm&) = delete;

  const Json& address() const { return address_; }
  // Every order the firm took so far and the positions of their codes, by venue: {"dom"|"ovs":
  // {"positions": {code: net}, "orders": [{odno, code, side, qty, filled, day}]}}. Throws
  // HttpError or std::runtime_error when the stand-in does not answer.
  Json books() const;

 private:
  pid_t pid_ = -1;
  int to_firm_ = -1;
  Json address_;
};

// The simulated time a futures client runs on: the engine's clock and sleep, and monotonic
// seconds read from the same clock.
struct FuturesTime {
  Clock clock;
  Sleep sleep;
  std::function<double()> ticks;
};

// The booster's books against the firm's (FuturesFirm::books()): each leg's own count in
// futures.json against the account's position, code by code, and the filled orders against the
// order rows that say so. Only while no run of the sleeve is open: an open run's order is still
// being settled against the firm's lists, and until then its code is not booked either way.
struct FuturesBooks {
  bool off = false;  // a leg's own count is not the account's, or a filled order has no row
  int64_t filled_orders = 0;
  int64_t filled_rows = 0;
  std::vector<std::string> notes;
};
FuturesBooks compare_futures(const Json& books, const Json& file, const std::vector<OrderRow>& rows);

// The futures sleeve's factory for an engine of the drill: its clients reach the firm at
// `address` (FuturesFirm::address()) on the drill's time. on_order, when set, is called right
// after each order request the firm answered, on the thread that sent it.
SleeveFactory<FuturesSleeve> futures_sleeve(const Json& address, FuturesTime time,
                                            std::function<void()> on_order = nullptr);

}  // namespace pavo::testing
