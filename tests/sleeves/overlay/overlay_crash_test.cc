// The overlay stopped dead at every record write of a synchronisation (buying, or closing what it
// bought): the synchronisation of both venues ends at its k-th crash point (before and after each
// write of the record store, before each save of overlay.json) by an exception nothing catches,
// after which the engine is dropped and built again from what is on disk, as a new process would
// find it. (A forked child cannot stand in for the process here: the vault's Secret Service
// connection does not survive a fork.) The stand-in firm lives on. At every point: never a double
// position, own equal to what the account holds, a row for every order.
#include <gtest/gtest.h>

#include <map>

#include "common/atomic_file.h"
#include "sleeves/overlay/overlay_sleeve.h"
#include "tests/support/overlay_rig.h"

namespace pavo {
namespace {

// The end of the process at a crash point.
struct Killed {};
using Want = overlay::Overlay::Want;

const Date TODAY(2025, 3, 5);
const DateTime NOW = DateTime::parse_iso("2025-03-05T10:00:00");

struct Wanted {
  Want dom, ovs;
};

Wanted wanted(overlay::Overlay& o) {
  return Wanted{{{o.contract_code("k200", TODAY).code, 2}, {o.contract_code("ktb10", TODAY).code, -1}},
                {{o.contract_code("spx", TODAY).code, 1}}};
}

// Own, the account and the rows agree code by code; the account holds what is wanted.
void expect_whole(testing::OverlayRig& r, const Wanted& w, const std::string& where) {
  SCOPED_TRACE(where);
  const Json own = r.stored()["own"];
  std::map<std::string, int64_t> firm_filled, rows_filled;
  for (const auto& o : r.firm.futures_orders()) {
    firm_filled[o.code] += o.side == "buy" ? o.filled : -o.filled;
    EXPECT_EQ(o.open(), 0) << o.odno << " left working";
  }
  for (const auto& row : r.rows()) rows_filled[row.code] += row.side == "buy" ? row.filled : -row.filled;
  EXPECT_EQ(rows_filled, firm_filled) << "a fill without its row";
  for (const auto& [venue, want] : {std::pair{"dom", w.dom}, std::pair{"ovs", w.ovs}})
    for (const auto& [code, q] : want) {
      EXPECT_EQ(r.firm.position(venue, code), q) << venue << " " << code << ": a double or a missing position";
      EXPECT_EQ(own[venue].value(code, int64_t{0}), q) << venue << " " << code;
    }
  EXPECT_TRUE(r.open_runs().empty());
}

// Every wanted count of w set to 0: the close-out of what w bought.
Wanted zero(Wanted w) {
  for (Want* m : {&w.dom, &w.ovs})
    for (auto& [code, q] : *m) q = 0;
  return w;
}

// offered: contracts at the best quotes while the stopped synchronisation runs (0: nothing
// fills, the overseas order rests until it is cancelled); the restart finds the market deep.
// closing: the stopped synchronisation closes what an earlier one bought.
void stop_at_every_point(int64_t offered, bool closing) {
  int killed = 0;
  for (int k = 1;; ++k) {
    const std::string where = std::string(closing ? "closing" : "buying") + ", offered " + std::to_string(offered) +
                              ", stopped at point " + std::to_string(k);
    testing::OverlayRig r;
    r.setup();
    r.stock_futures(TODAY);
    Wanted w = wanted(*r.ovl);
    if (closing) {
      r.ovl->sync("dom", w.dom, NOW);
      r.ovl->sync("ovs", w.ovs, NOW);
      w = zero(w);
    }
    r.stock_futures(TODAY, offered);
    int left = k;
    const auto crash_point = [&left] {
      if (--left == 0) throw Killed{};
    };
    Store::set_write_probe(crash_point);
    set_file_write_fault([&](const std::filesystem::path& p) {
      if (p.filename() == "overlay.json") crash_point();
      return 0;
    });
    bool stopped = false;
    try {
      r.ovl->sync("dom", w.dom, NOW);
      r.ovl->sync("ovs", w.ovs, NOW);
    } catch (const Killed&) {
      stopped = true;
    }
    Store::set_write_probe(nullptr);
    set_file_write_fault(nullptr);
    // The restart: each venue settles what the stopped one left before it trades, then a later pass
    // (a minute on, as a fall of own is believed only then) finishes the work.
    r.fx.clock.set(NOW.plus_seconds(600));
    r.stock_futures(TODAY);
    r.open();
    for (const double later : {600.0, 700.0}) {
      r.ovl->sync("dom", w.dom, NOW.plus_seconds(later));
      r.ovl->sync("ovs", w.ovs, NOW.plus_seconds(later));
      expect_whole(r, w, where + ", pass at +" + std::to_string(int(later)) + " s");
    }
    if (!stopped) break;
    ++killed;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(killed, 10);
}

TEST(OverlayCrashTest, ASyncStoppedAtEveryWriteLeavesNoDoubleAndNoUnbookedFill) {
  const std::pair<int64_t, bool> cases[] = {{100, false}, {0, false}, {100, true}};
  for (const auto& [offered, closing] : cases) stop_at_every_point(offered, closing);
}

}  // namespace
}  // namespace pavo
