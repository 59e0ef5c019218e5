// The USD leg stopped dead at every record write in turn: a forked child runs the morning pass
// that sells a signal's contracts (or the afternoon pass that buys them back) and _exit()s at its
// k-th crash point. The firm's stand-in lives in the parent, so what the child ordered stays
// ordered, as at a real firm. A second child then opens the profile from the files the first one
// left and runs the passes after it, as the next start would. At every point: the firm sold the
// signal's contracts once (and bought them back once), the leg's own count equals the account,
// every order the firm took has its row, and no run is left open.
//
// Every engine lives in a child: a process that has opened the session bus (the vault's
// keyring) cannot use it again in a child it forks, so the parent never opens it.
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "common/atomic_file.h"

#include "tests/sleeves/futures/crash_books.h"
#include "tests/sleeves/futures/fx_day.h"

namespace pavo {
namespace {

using testing::at;
using testing::Books;
using testing::FuturesRig;

const char* CODE = testing::FX_CODE;

Json flow_row(Date d, double v) { return Json{{"stck_bsop_date", d.ymd()}, {"frgn_ntby_tr_pbmn", std::to_string(v)}}; }

// The stand-in for a profile switched on the evening of Tuesday 2025-03-04: the foreign flow of
// that day is strongly positive, so the 18:30 pass makes a short slot of 4 contracts entered on
// Wednesday morning and left on Thursday afternoon.
void set_firm(FuturesRig& r) {
  Json rows = Json::array();
  Date d(2025, 1, 1);
  for (int i = 0; i < 59; ++i, d = d + 1) rows.push_back(flow_row(d, i % 2 ? 100.0 : -100.0));
  rows.push_back(flow_row(Date(2025, 3, 4), 300.0));
  r.firm.set_foreign_flow("KSP", rows);
  r.firm.set_contract("dom", CODE, testing::usd_future());
  r.firm.set_futures_cash("dom", 100'000'000);
}

void pass(FuturesRig& r, const DateTime& t) {
  r.fx.clock.set(t);
  r.sleeve->tick(t, t.date(), r.e->cal().is_open(t.date()), true);
}

struct Scenario {
  const char* label;
  bool held_before;  // the pass under test buys back on the exit day
};

const DateTime SIGNAL = at("2025-03-04T18:30:00");

// The profile, in a child, switched on with the evening's signal and (for the purchase back) the
// morning's sale made: the moment before the pass under test.
bool bring_to(FuturesRig& r, const Scenario& sc) {
  const DateTime entry = at("2025-03-05T08:46:00");
  set_firm(r);
  // The children cannot change the stand-in's settings (their copy is not the one that
  // answers): the order day of each pass is set here.
  r.firm.set_order_day(entry.date().ymd());
  return testing::in_child([&] {
    r.configure();
    r.sleeve->setup(50'000'000, testing::FX_ACCOUNT, 0, "");
    pass(r, SIGNAL);
    if (sc.held_before) pass(r, entry);
  });
}

TEST(FxCrashTest, PassStoppedAtEveryRecordWrite) {
  const DateTime entry = at("2025-03-05T08:46:00"), exit = at("2025-03-06T15:00:00");
  for (const Scenario sc : {Scenario{"the morning sale", false}, Scenario{"the afternoon purchase back", true}}) {
    SCOPED_TRACE(sc.label);
    const DateTime when = sc.held_before ? exit : entry;
    int killed = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE("stopped at point " + std::to_string(k));
      FuturesRig r("2025-03-04T18:20:00", FuturesRig::Deferred{});
      ASSERT_TRUE(bring_to(r, sc));
      ASSERT_EQ(r.file()["fx"]["slots"].size(), 1u);
      if (sc.held_before) {
        ASSERT_EQ(r.firm.position("dom", CODE), -4);
      }
      r.firm.set_order_day(when.date().ymd());
      const bool stopped = testing::killed_in_pass(k, r, when);
      EXPECT_TRUE(testing::passes_after_restart(r, when)) << "the passes after the restart";
      const Books b = testing::read_books(r, "fx", "dom", CODE);
      testing::expect_sound(b, sc.held_before ? 0 : -4, 4, sc.held_before ? 4 : 0);
      if (!stopped) break;
      ++killed;
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(killed, 6);
  }
}

// The disk fills right after the order goes out and futures.json takes no write from the j-th on
// (the first is the booking of the fill), for every j the work reaches; the passes go on with the
// disk full, and the process is then killed. The restart, with the disk free again, must find the contracts the firm
// holds in own and order nothing twice: a booking that never reached the file must not count as booked.
TEST(FxCrashTest, FullDiskAfterAnOrderThenKilled) {
  const DateTime entry = at("2025-03-05T08:46:00"), exit = at("2025-03-06T15:00:00");
  for (const Scenario sc : {Scenario{"the morning sale", false}, Scenario{"the afternoon purchase back", true}}) {
    for (int j = 1;; ++j) {
      SCOPED_TRACE(std::string(sc.label) + ", futures.json refused from write " + std::to_string(j));
      const DateTime when = sc.held_before ? exit : entry;
      FuturesRig r("2025-03-04T18:20:00", FuturesRig::Deferred{});
      ASSERT_TRUE(bring_to(r, sc));
      r.firm.set_order_day(when.date().ymd());
      const bool filled = testing::in_child([&] {
        r.open();
        bool ordered = false;
        int writes = 0;
        r.on_sleep = [&] { ordered = true; };
        set_file_write_fault([&](const std::filesystem::path& f) {
          if (!ordered || f.filename() != "futures.json") return 0;
          return ++writes >= j ? ENOSPC : 0;
        });
        for (int s = 0; s <= 300; s += 30) {
          try {
            pass(r, when.plus_seconds(s));
          } catch (const std::system_error&) {
            // futures.json is full: the pass ends, as the engine's loop would see it
          }
        }
        ::_exit(writes >= j ? 0 : 1);  // killed while the disk is still full
      });
      if (!filled) {  // the work wrote futures.json fewer than j times after its order
        EXPECT_GT(j, 1) << "the disk never filled";
        break;
      }
      EXPECT_TRUE(testing::passes_after_restart(r, when.plus_seconds(300))) << "the passes after the restart";
      const Books b = testing::read_books(r, "fx", "dom", CODE);
      testing::expect_sound(b, sc.held_before ? 0 : -4, 4, sc.held_before ? 4 : 0);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace pavo
