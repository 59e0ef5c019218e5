// The treasury leg stopped dead at every record write in turn: a forked child runs the pass that
// sells into a window (or buys back at its end) and _exit()s at its k-th crash point (before and
// after each write of the record store). The firm's stand-in lives in the parent, so what the
// child ordered stays ordered, as at a real firm. A second child then opens the profile from the
// files the first one left and runs the passes after it, as the next start would. At every
// point: the firm filled the window's contracts once, the leg's own count equals the account,
// every order the firm took has its row, and no run is left open.
//
// A test binary of its own, and every engine lives in a child: a process that has opened the
// session bus (the vault's keyring) cannot use it again in a child it forks, so the parent never
// opens it.
#include <gtest/gtest.h>

#include "calc/futures_math/futures_math.h"
#include "tests/sleeves/futures/crash_books.h"

namespace pavo {
namespace {

using futures_math::BondWindow;
using testing::Books;
using testing::FakeContract;
using testing::FuturesRig;
using testing::in_child;

FakeContract y5() {
  FakeContract k;
  k.last = 4.0;
  k.bid = 3.999;
  k.ask = 4.001;
  k.tick = 0.001;
  k.mult = 1000;
  k.margin_rate = 0.05;
  return k;
}

// A window whose end is not the start of the next one, so that its exit leaves the leg flat.
BondWindow lone_window() {
  const auto wins = futures_math::bond_windows(Date(2026, 3, 20), Date(2026, 6, 30));
  for (size_t i = 0; i + 1 < wins.size(); ++i)
    if (wins[i + 1].entry > wins[i].exit) return wins[i];
  throw std::runtime_error("no lone window");
}

struct Scenario {
  const char* label;
  bool held_before;  // the pass under test buys back at the window's end
};

TEST(BondCrashTest, PassStoppedAtEveryRecordWrite) {
  const BondWindow w = lone_window();
  const std::string code = futures_math::y5_code(w.exit);
  const DateTime entry = futures_math::et_to_kst(w.entry), exit = futures_math::et_to_kst(w.exit);
  for (const Scenario sc :
       {Scenario{"the sale at the window's start", false}, Scenario{"the purchase back at its end", true}}) {
    SCOPED_TRACE(sc.label);
    const DateTime when = sc.held_before ? exit : entry;
    int killed = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE("stopped at point " + std::to_string(k));
      FuturesRig r(entry.plus_seconds(-3600).iso().c_str(), FuturesRig::Deferred{});
      FakeContract usd;
      usd.last = usd.bid = usd.ask = 1385.5;
      usd.tick = 0.1;
      for (int mth = 1; mth <= 12; ++mth) r.firm.set_contract("dom", futures_math::usd_code(2026, mth), usd);
      r.firm.set_futures_cash("ovs", 100'000);
      r.firm.set_contract("ovs", code, y5());
      // The children cannot change the stand-in's settings (their copy is not the one that
      // answers): the order day of each pass is set here.
      r.firm.set_order_day(entry.date().ymd());
      ASSERT_TRUE(in_child([&] {
        r.configure();
        r.sleeve->setup(0, "", 50'000'000, testing::BOND_ACCOUNT);
        if (sc.held_before) r.sleeve->tick(entry, entry.date(), r.e->cal().is_open(entry.date()), true);
      }));
      if (sc.held_before) {
        ASSERT_EQ(r.firm.position("ovs", code), -3);
      }
      r.firm.set_order_day(when.date().ymd());
      const bool stopped = testing::killed_in_pass(k, r, when);
      EXPECT_TRUE(testing::passes_after_restart(r, when)) << "the passes after the restart";
      const Books b = testing::read_books(r, "bond", "ovs", code);
      testing::expect_sound(b, sc.held_before ? 0 : -3, 3, sc.held_before ? 3 : 0);
      if (!stopped) break;
      ++killed;
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(killed, 6);
  }
}

}  // namespace
}  // namespace pavo
