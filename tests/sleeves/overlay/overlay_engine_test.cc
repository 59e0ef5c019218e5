// The overlay inside the engine on the KIS stand-in: set up, strength 4, the month's rebalance
// that sizes and buys on both venues, and the way back to strength 1 that closes every own
// contract and switches the overlay off.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pavo
