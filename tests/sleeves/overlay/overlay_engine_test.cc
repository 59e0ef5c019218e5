// The overlay inside the engine on the KIS stand-in: set up, strength 4, the month's rebalance
// that sizes and buys on both venues, and the way back to strength 1 that closes every own
// contract and switches the overlay off.
#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/investor_refusal.h"
#include "sleeves/overlay/overlay.h"
#include "sleeves/overlay/overlay_sleeve.h"
#include "tests/support/overlay_rig.h"

namespace pavo {
namespace {

const Date DAY(2025, 3, 4);  // March's rebalance day

void expect_own_is_the_account(testing::OverlayRig& r) {
  const Json own = r.stored()["own"];
  for (const char* venue : {"dom", "ovs"})
    for (const auto& [code, q] : own[venue].items())
      EXPECT_EQ(r.firm.position(venue, code), q.get<int64_t>()) << venue << " " << code;
}

TEST(OverlayEngineTest, AggressiveStrengthsSizeAfterTheRebalanceAndCloseOnTheWayBack) {
  for (const double L : {3.0, 4.0, 5.0}) {
    SCOPED_TRACE(L);
    testing::OverlayRig r(Env::Real, "2025-03-03T20:00:00");
    EXPECT_THROW(r.e->change_strategy(L, false, true, false), InvestorRefusal) << "without the futures accounts";
    r.stock_futures(DAY);
    r.ovl->setup(L, "1234-5678-03", 50'000'000, "87654321-08", 30'000);
    r.e->change_strategy(L, false, true, false);
    EXPECT_EQ(r.stored()["L"], L);
    EXPECT_EQ(r.stored()["need_resize"], true);

    r.fx.clock.set(r.e->exec_time(DAY));
    r.firm.set_order_day(DAY.ymd());
    r.e->tick();
    EXPECT_EQ(r.e->state().get("last_rebalance"), DAY.year_month());
    const Json s = r.stored();
    EXPECT_EQ(s["need_resize"], false) << s["last_error"];
    EXPECT_EQ(s["sized_at"], "2025-03-04");
    EXPECT_FALSE(s["own"]["dom"].empty());
    EXPECT_FALSE(s["own"]["ovs"].empty());
    expect_own_is_the_account(r);
    EXPECT_EQ(s["ovs_pending"], false);
    EXPECT_EQ(s["plan"]["L"], L);

    // Back to strength 1: nothing new, every own contract closed in its market's hours.
    r.e->change_strategy(1.0, false, false, false);
    EXPECT_EQ(r.stored()["closing"], true);
    // The close-out is told first, then the change of strategy that causes it.
    std::vector<std::string> told;
    for (const auto& row : r.e->store().activity(2, "setting")) told.insert(told.begin(), row.title);
    EXPECT_EQ(told, (std::vector<std::string>{"공격형 선물을 닫습니다", "전략을 바꿨습니다"}));
    r.fx.clock.advance(60);
    r.e->tick();
    EXPECT_EQ(r.stored()["own"]["dom"], Json::object());
    EXPECT_TRUE(r.ovl->enabled()) << "the overseas side waits 10 minutes after the last try";
    r.fx.clock.advance(10 * 60);
    r.e->tick();
    EXPECT_FALSE(r.ovl->enabled());
    EXPECT_EQ(r.stored()["own"], (Json{{"dom", Json::object()}, {"ovs", Json::object()}}));
    for (const auto& o : r.firm.futures_orders()) EXPECT_EQ(o.open(), 0);
  }
}

// overlay.json's "enabled" on disk; false before its first save.
bool enabled_on_disk(testing::OverlayRig& r) {
  return std::filesystem::exists(r.file()) && r.stored()["enabled"] == true;
}

double strength_on_disk(testing::OverlayRig& r) {
  return parse_json(read_file(r.fx.box.dir() / "demo" / "settings.json"))["strategy"]["m"].get<double>();
}

// Switched on with the strength it sizes for, or neither: a record store that refuses the change
// leaves the overlay off at the old strength, and a set-up stopped at any write (of the record
// store or of a file) leaves, after the restart, both changed or neither.
TEST(OverlayEngineTest, TheSetUpAndItsStrengthAreOneChange) {
  {
    testing::OverlayRig r(Env::Real, "2025-03-03T20:00:00");
    Store::set_write_fault([] { throw StoreError("disk I/O error", 10); });
    EXPECT_THROW(r.e->setup_overlay(4, "1234-5678-03", 50'000'000, "87654321-08", 30'000), StoreError);
    Store::set_write_fault(nullptr);
    EXPECT_FALSE(r.ovl->enabled()) << "the overlay would size to L on strength 1";
    EXPECT_FALSE(enabled_on_disk(r));
    EXPECT_EQ(strength_on_disk(r), 1.0);
  }
  struct Killed {};
  int killed = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    testing::OverlayRig r(Env::Real, "2025-03-03T20:00:00");
    int left = k;
    const auto crash_point = [&left] {
      if (--left == 0) throw Killed{};
    };
    Store::set_write_probe(crash_point);
    set_file_write_fault([&](const std::filesystem::path&) {
      crash_point();
      return 0;
    });
    bool stopped = false;
    try {
      r.e->setup_overlay(4, "1234-5678-03", 50'000'000, "87654321-08", 30'000);
    } catch (const Killed&) {
      stopped = true;
    }
    Store::set_write_probe(nullptr);
    set_file_write_fault(nullptr);
    r.open();
    r.e->tick();  // the restart finishes a recorded change that was cut short
    const bool on = enabled_on_disk(r);
    EXPECT_EQ(on, r.ovl->enabled());
    EXPECT_EQ(strength_on_disk(r), on ? 4.0 : 1.0) << "the overlay and the strength apart";
    EXPECT_EQ(r.e->settings().get("strategy")["m"], on ? 4.0 : 1.0);
    if (!stopped) {
      EXPECT_TRUE(on);
      EXPECT_TRUE(r.ovl->ready());
      EXPECT_EQ(r.stored()["need_resize"], true);
      break;
    }
    ++killed;
  }
  EXPECT_GT(killed, 2);
}

}  // namespace
}  // namespace pavo
