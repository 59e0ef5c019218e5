// What the futures crash tests share: a child process that runs a piece of work, and the books a
// stopped run left behind (the firm's orders and position, the leg's own count, the order rows and
// the runs), read in the parent from the stand-in and the files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "store/store.h"
#include "tests/sleeves/futures/futures_rig.h"
#include "tests/support/kill_point.h"

namespace pavo::testing {

// Runs work in a forked child; true when it ended without an exception.
inline bool in_child(const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    try {
      work();
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One pass of the sleeve at `when` in a child that opens the profile from its files and dies at
// its k-th crash point (before and after each write of the record store). True when it died
// there, false when the pass finished first. The stand-in's order day is the caller's to set.
inline bool killed_in_pass(int k, FuturesRig& r, const DateTime& when) {
  return killed_at(
      k, [] {},
      [&] {
        r.fx.clock.set(when);
        r.open();
        Store::set_write_probe(crash_point);
        r.sleeve->tick(when, when.date(), r.e->cal().is_open(when.date()), true);
      });
}

// The next start after a stopped pass, in a child: the profile opened from the files left behind
// and its passes over the minutes after `when`. True when they ran without an exception.
inline bool passes_after_restart(FuturesRig& r, const DateTime& when) {
  return in_child([&] {
    r.open();
    for (int s = 20; s <= 400; s += 30) {
      const DateTime t = when.plus_seconds(s);
      r.fx.clock.set(t);
      r.sleeve->tick(t, t.date(), r.e->cal().is_open(t.date()), true);
    }
  });
}

struct Books {
  int64_t held = 0;
  int64_t own = 0;
  int64_t rows_net = 0;  // signed contracts the order rows say filled
  size_t rows = 0;
  size_t filled_rows = 0;
  size_t firm_orders = 0;  // orders the firm took on the leg's venue
  size_t filled_orders = 0;
  int64_t sold = 0;    // contracts the firm sold for the leg
  int64_t bought = 0;  // and bought
  size_t open_runs = 0;
  // Times the leg's own count was read above the account: after a stop, only a fill booked
  // twice makes that (what the leg did not book yet shows as more in the account, not less).
  size_t doubted = 0;
};

// leg: "fx" or "bond" in futures.json; venue: the stand-in's "dom" or "ovs".
inline Books read_books(const FuturesRig& r, const std::string& leg, const std::string& venue,
                        const std::string& code) {
  Books b;
  b.held = r.firm.position(venue, code);
  b.own = r.file()[leg]["own"].value(code, int64_t{0});
  const Store store(r.fx.box.dir() / "demo" / "pavo.db");
  for (const auto& row : store.orders("", -1)) {
    b.rows_net += row.side == "buy" ? row.filled : -row.filled;
    b.filled_rows += row.filled > 0;
    ++b.rows;
  }
  for (const auto& o : r.orders(venue)) {
    ++b.firm_orders;
    b.filled_orders += o.filled > 0;
    (o.side == "sell" ? b.sold : b.bought) += o.filled;
  }
  b.open_runs = store.open_runs().size();
  for (const auto& a : store.activity(1000, "futures")) b.doubted += a.title == "선물 잔고가 장부보다 적게 읽혔습니다";
  return b;
}

// What every stop must leave: the leg at `held` contracts, sold and bought exactly once, its own
// count, the order rows and the firm's orders agreeing, and no run open.
inline void expect_sound(const Books& b, int64_t held, int64_t sold, int64_t bought) {
  EXPECT_EQ(b.held, held);
  EXPECT_EQ(b.sold, sold) << "the contracts sold more than once";
  EXPECT_EQ(b.bought, bought);
  EXPECT_EQ(b.own, b.held) << "own against the account";
  EXPECT_EQ(b.rows_net, b.held) << "the order rows against the account";
  EXPECT_EQ(b.filled_rows, b.filled_orders) << "a filled order without its row";
  EXPECT_GE(b.rows, b.firm_orders) << "an order without its row";
  EXPECT_EQ(b.open_runs, 0u);
  EXPECT_EQ(b.doubted, 0u) << "a fill booked twice and taken back by the account's reads";
}

}  // namespace pavo::testing
