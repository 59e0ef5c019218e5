// The overlay stopped dead at every record write of its order work (a synchronisation buying, or
// closing what it bought; the daily check of a roll week, of a loss beyond L x 1.2 and of a
// margin shortfall): the work ends at its k-th crash point (before and after each write of the
// record store, before each save of overlay.json) by an exception nothing catches, after which
// the engine is dropped and built again from what is on disk, as a new process would find it.
// (A forked child cannot stand in for the process here: the vault's Secret Service connection
// does not survive a fork.) The stand-in firm lives on. At every point: never a double
// position, own equal to what the account holds, a row for every order.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
#include "sleeves/overlay/overlay_sleeve.h"
#include "tests/support/overlay_rig.h"

namespace pavo {
namespace {

// The end of the process at a crash point.
struct Killed {};
using Want = overlay::Overlay::Want;
using Rig = testing::OverlayRig;

const Date TODAY(2025, 3, 5);
const DateTime NOW = DateTime::parse_iso("2025-03-05T10:00:00");
const Json WEIGHTS{{"k200", 0.3}, {"ktb10", 0.3}, {"gold", 0.1}, {"usd", 0.1}, {"spx", 0.1}, {"ndx", 0.1}};

struct Wanted {
  Want dom, ovs;
};

Wanted wanted(overlay::Overlay& o) {
  return Wanted{{{o.contract_code("k200", TODAY).code, 2}, {o.contract_code("ktb10", TODAY).code, -1}},
                {{o.contract_code("spx", TODAY).code, 1}}};
}

// Every wanted count of w set to 0: the close-out of what w bought.
Wanted zero(Wanted w) {
  for (Want* m : {&w.dom, &w.ovs})
    for (auto& [code, q] : *m) q = 0;
  return w;
}

void sync_both(Rig& r, const Wanted& w, const DateTime& n) {
  r.ovl->sync("dom", w.dom, n);
  r.ovl->sync("ovs", w.ovs, n);
}

// The engine loop's pass at n.
void tick(Rig& r, const DateTime& n) { r.ovl->tick(n, n.date(), r.e->cal().is_open(n.date()), true); }

// Every code the firm saw an order for or own names, with what the account holds of it.
Wanted held(Rig& r) {
  Wanted h;
  for (const auto& o : r.firm.futures_orders()) (o.venue == "dom" ? h.dom : h.ovs)[o.code] = 0;
  const Json own = r.stored()["own"];
  for (const auto& [code, q] : own["dom"].items()) h.dom[code] = 0;
  for (const auto& [code, q] : own["ovs"].items()) h.ovs[code] = 0;
  for (const auto& [venue, m] : {std::pair{"dom", &h.dom}, std::pair{"ovs", &h.ovs}})
    for (auto& [code, q] : *m) q = r.firm.position(venue, code);
  return h;
}

// Own, the account and the rows agree code by code; the account holds what is wanted.
void expect_whole(Rig& r, const Wanted& w, const std::string& where) {
  SCOPED_TRACE(where);
  const Json own = r.stored()["own"];
  std::map<std::string, int64_t> firm_filled, rows_filled;
  for (const auto& o : r.firm.futures_orders()) {
    firm_filled[o.code] += o.side == "buy" ? o.filled : -o.filled;
    EXPECT_EQ(o.open(), 0) << o.odno << " left working";
  }
  for (const auto& row : r.rows()) rows_filled[row.code] += row.side == "buy" ? row.filled : -row.filled;
  EXPECT_EQ(rows_filled, firm_filled) << "a fill without its row";
  Wanted all = held(r);  // a code the firm or own knows and w does not name is wanted at 0
  for (const auto& [m, want] : {std::pair{&all.dom, &w.dom}, std::pair{&all.ovs, &w.ovs}})
    for (auto& [code, q] : *m) q = want->contains(code) ? want->at(code) : 0;
  for (const auto& [code, q] : w.dom) all.dom[code] = q;
  for (const auto& [code, q] : w.ovs) all.ovs[code] = q;
  for (const auto& [venue, want] : {std::pair{"dom", all.dom}, std::pair{"ovs", all.ovs}})
    for (const auto& [code, q] : want) {
      EXPECT_EQ(r.firm.position(venue, code), q) << venue << " " << code << ": a double or a missing position";
      EXPECT_EQ(own[venue].value(code, int64_t{0}), q) << venue << " " << code;
    }
  EXPECT_TRUE(r.open_runs().empty());
}

// One kind of order work to stop. before: what the overlay holds and what changed on the accounts
// before the work (after set-up, with the futures of TODAY stocked). work: the work at n, run
// again by every later pass.
struct Case {
  std::string name;
  std::function<void(Rig&)> before;
  std::function<void(Rig&, const DateTime&)> work;
  Date day = TODAY;                     // the day the work runs on (its futures are stocked then)
  bool exec = false;                    // at the profile's execution time on day, else at NOW
  int64_t offered = 100;                // contracts at the best quotes while the stopped work runs (0: nothing
                                        // fills, the overseas order rests until it is cancelled)
  std::vector<double> later{600, 700};  // seconds after `at` of the passes after the restart
  // The work is the daily check, which a restart runs again on the accounts as they are then (a
  // cut stopped halfway may come out a contract off the never-stopped one): the account holds
  // every code the stored check wants and no count above it or above the never-stopped end.
  bool rechecks = false;
  // A warning the work gives, which no stop may lose.
  std::string warning = "";
};

Wanted checked_want(Rig& r) {
  Wanted w;
  const Json want = r.stored()["check"]["want"];
  for (const auto& [code, q] : want["dom"].items()) w.dom[code] = q.get<int64_t>();
  for (const auto& [code, q] : want["ovs"].items()) w.ovs[code] = q.get<int64_t>();
  return w;
}

// No count of what the account holds above the count of `bound` (a code it does not name: 0).
void expect_within(Rig& r, const Wanted& bound, const std::string& where) {
  SCOPED_TRACE(where);
  const Wanted h = held(r);
  for (const auto& [m, b] : {std::pair{&h.dom, &bound.dom}, std::pair{&h.ovs, &bound.ovs}})
    for (const auto& [code, q] : *m)
      EXPECT_LE(std::llabs(q), std::llabs(b->contains(code) ? b->at(code) : 0)) << code << ": above " << where;
}

// The case's work from before to the end of its later passes; stop_after: the crash point that
// ends the process (0: none). Returns whether the work was stopped.
bool play(Rig& r, const Case& c, int stop_after, const std::function<void(Rig&, const std::string&)>& after_pass) {
  const Date day = c.day;
  r.setup();
  const DateTime at = c.exec ? r.e->exec_time(day) : NOW;
  r.stock_futures(TODAY);
  c.before(r);
  r.stock_futures(day, c.offered);
  r.firm.set_order_day(day.ymd());
  int left = stop_after;
  const auto crash_point = [&left] {
    if (--left == 0) throw Killed{};
  };
  if (stop_after > 0) {
    Store::set_write_probe(crash_point);
    set_file_write_fault([&](const std::filesystem::path& p) {
      if (p.filename() == "overlay.json") crash_point();
      return 0;
    });
  }
  bool stopped = false;
  try {
    c.work(r, at);
  } catch (const Killed&) {
    stopped = true;
  }
  Store::set_write_probe(nullptr);
  set_file_write_fault(nullptr);
  // The restart: each venue settles what the stopped work left before it trades, then a later
  // pass (a minute on, as a fall of own is believed only then) finishes the work.
  r.fx.clock.set(at.plus_seconds(c.later.front()));
  r.stock_futures(day);
  r.open();
  for (const double later : c.later) {
    c.work(r, at.plus_seconds(later));
    after_pass(r, "pass at +" + std::to_string(int(later)) + " s");
  }
  return stopped;
}

// The case stopped at its k-th crash point (before and after each write of the record store,
// before each save of overlay.json), for every k until the work runs through, each ending where
// the same work never stopped ends.
void stop_at_every_point(const Case& c) {
  Wanted end;
  {
    Rig r;
    play(r, c, 0, [](Rig&, const std::string&) {});
    end = held(r);
    expect_whole(r, end, c.name + ", never stopped");
    ASSERT_FALSE(r.firm.futures_orders().empty()) << c.name << " traded nothing";
  }
  int killed = 0;
  for (int k = 1;; ++k) {
    const std::string where = c.name + ", stopped at point " + std::to_string(k);
    Rig r;
    const bool stopped = play(r, c, k, [&](Rig& r, const std::string& pass) {
      if (c.rechecks) {
        const Wanted want = checked_want(r);
        expect_within(r, end, where + ", " + pass);
        expect_within(r, want, where + ", " + pass + ", the check");
        for (const auto& [venue, m] : {std::pair{"dom", want.dom}, std::pair{"ovs", want.ovs}})
          for (const auto& [code, q] : m) EXPECT_NE(r.firm.position(venue, code), 0) << where << " " << code;
      }
      expect_whole(r, c.rechecks ? held(r) : end, where + ", " + pass);
      if (!c.warning.empty()) EXPECT_GE(r.warnings(c.warning), 1u) << where << ": the warning lost";
    });
    if (!stopped) break;
    ++killed;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(killed, 10) << c.name;
}

TEST(OverlayCrashTest, OrderWorkStoppedAtEveryWriteLeavesNoDoubleAndNoUnbookedFill) {
  const auto buy = [](Rig& r, const DateTime& n) { sync_both(r, wanted(*r.ovl), n); };
  const auto close = [](Rig& r, const DateTime& n) { sync_both(r, zero(wanted(*r.ovl)), n); };
  const auto nothing = [](Rig&) {};
  const auto bought = [](Rig& r) { sync_both(r, wanted(*r.ovl), NOW); };
  // Sized at 4 times on TODAY; the stopped work is the next open day's check in the loop's pass.
  const auto sized = [](Rig& r) { r.ovl->size(WEIGHTS, r.ovl->stock().S, NOW, true); };
  const auto pass = [](Rig& r, const DateTime& n) { tick(r, n); };
  const Case cases[] = {
      {"buying", nothing, buy},
      {"buying, nothing offered", nothing, buy, TODAY, false, 0},
      {"closing", bought, close},
      // The KOSPI 200 mini's roll week (13 March its last day), then the CME micro S&P 500's.
      {"domestic roll", sized, pass, Date(2025, 3, 10), true, 100, {600, 1200}, true},
      {"overseas roll", sized, pass, Date(2025, 3, 14), true, 100, {600, 1200}, true},
      // The domestic account lost most of its money: the multiple runs far above 4 x 1.2.
      {"loss beyond the band",
       [&](Rig& r) {
         sized(r);
         r.firm.set_futures_cash("dom", 10'000'000);
       },
       pass,
       Date(2025, 3, 6),
       true,
       100,
       {600, 1200},
       true,
       "공격형 배수가 커져 선물을 줄였습니다"},
      // The overseas account holds too little for the margin of what it holds.
      {"overseas margin shortfall",
       [&](Rig& r) {
         sized(r);
         r.firm.set_futures_cash("ovs", 2'000);
         change_fields<OverlayFile>(r.ovl->state_file(),
                                    [](OverlayFile& s) { s.ovs.base = 2'000 - s.ovs.amount + 30'000.25; });
         r.ovl->state_file().save();
       },
       pass,
       Date(2025, 3, 6),
       true,
       100,
       {600, 1200},
       true,
       "선물 증거금이 모자랍니다"},
  };
  for (const Case& c : cases) stop_at_every_point(c);
}

// The disk fills right after the first order goes out and overlay.json takes no write from the
// j-th on (the first books that order's fill), for every j the work reaches; the work goes on with the disk full for
// two more passes, then the process ends (the engine is dropped while the disk is still full). The restart, the disk
// free again, must find what the firm holds in own and order nothing twice.
TEST(OverlayCrashTest, FullDiskAfterAnOrderThenKilled) {
  const auto buy = [](Rig& r, const DateTime& n) { sync_both(r, wanted(*r.ovl), n); };
  const auto close = [](Rig& r, const DateTime& n) { sync_both(r, zero(wanted(*r.ovl)), n); };
  const auto bought = [](Rig& r) { sync_both(r, wanted(*r.ovl), NOW); };
  const struct {
    const char* name;
    std::function<void(Rig&)> before;
    std::function<void(Rig&, const DateTime&)> work;
    bool closes;
  } cases[] = {{"buying", [](Rig&) {}, buy, false}, {"closing", bought, close, true}};
  for (const auto& c : cases) {
    for (int j = 1;; ++j) {
      const std::string where = std::string(c.name) + ", overlay.json refused from write " + std::to_string(j);
      Rig r;
      r.setup();
      r.stock_futures(TODAY);
      c.before(r);
      r.stock_futures(TODAY);
      const Wanted end = c.closes ? zero(wanted(*r.ovl)) : wanted(*r.ovl);
      bool ordered = false;
      int writes = 0;
      r.on_sleep = [&](double) { ordered = true; };
      set_file_write_fault([&](const std::filesystem::path& p) {
        if (!ordered || p.filename() != "overlay.json") return 0;
        return ++writes >= j ? ENOSPC : 0;
      });
      for (const double later : {0.0, 60.0, 120.0}) {
        try {
          c.work(r, NOW.plus_seconds(later));
        } catch (const std::system_error&) {
          // overlay.json is full: the work ends, as the engine's loop would see it
        }
      }
      r.on_sleep = nullptr;
      r.e.reset();  // the end of the process, the disk still full
      r.fx.engine.reset();
      set_file_write_fault(nullptr);
      if (writes < j) {  // the work wrote overlay.json fewer than j times after its first order
        EXPECT_GT(j, 1) << where << ": the disk never filled";
        break;
      }
      r.fx.clock.set(NOW.plus_seconds(600));
      r.open();
      r.stock_futures(TODAY);
      for (const double later : {600.0, 700.0}) c.work(r, NOW.plus_seconds(later));
      expect_whole(r, end, where);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace pavo
