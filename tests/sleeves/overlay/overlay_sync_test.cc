// The overlay's order synchronisation against the KIS stand-in's futures accounts: own counts
// moved to the wanted ones and clipped to the account, a row for every order, fills booked by
// order number (also when the position read lags or the order's reply is lost, and after a
// kill), and the overseas side's pending flag.
#include <gtest/gtest.h>

#include "sleeves/overlay/overlay.h"
#include "sleeves/overlay/overlay_sleeve.h"
#include "tests/support/overlay_rig.h"

namespace pavo {
namespace {

using Rig = testing::OverlayRig;
using Want = overlay::Overlay::Want;

const Date TODAY(2025, 3, 5);
const DateTime NOW = DateTime::parse_iso("2025-03-05T10:00:00");
const std::string DOM_ORDER = "/uapi/domestic-futureoption/v1/trading/order";
const std::string OVS_ORDER = "/uapi/overseas-futureoption/v1/trading/order";
const std::string K200 = "A05503";
const std::string SPX = "MESH25";

struct Synced : Rig {
  Synced() {
    setup();
    stock_futures(TODAY);
  }
  Json own(const char* venue) { return stored()["own"][venue]; }
  void set_own(const char* venue, const std::string& code, int64_t q) {
    change_fields<OverlayFile>(
        ovl->state_file(), [&](OverlayFile& s) { (std::string(venue) == "dom" ? s.own.dom : s.own.ovs).set(code, q); });
    ovl->state_file().save();
  }
  // Liquidity of a contract at its best quotes.
  void sizes(const char* venue, const std::string& code, int64_t bid, int64_t ask) {
    auto c = firm_contract(venue, code);
    c.bid_size = bid;
    c.ask_size = ask;
    firm.set_contract(venue, code, c);
  }
  testing::FakeContract firm_contract(const char* venue, const std::string& code) {
    testing::FakeContract c;
    const auto& sp = overlay_math::spec_for(std::string(venue) == "dom" ? "k200" : "spx");
    c.last = std::string(venue) == "dom" ? 350.0 : 5800.25;
    c.bid = c.last - sp.tick;
    c.ask = c.last + sp.tick;
    c.tick = sp.tick;
    c.mult = double(sp.mult);
    c.margin_rate = sp.margin;
    (void)code;
    return c;
  }
};

TEST(OverlaySyncTest, DomesticMovesOwnToWantAndTradesNothingElse) {
  Synced r;
  r.firm.set_position("dom", "A67503", 4, 118.0);  // the investor's own contracts
  ASSERT_TRUE(r.ovl->sync("dom", Want{{K200, 2}}, NOW));
  EXPECT_EQ(r.own("dom"), (Json{{K200, 2}}));
  EXPECT_EQ(r.firm.position("dom", K200), 2);
  ASSERT_EQ(r.rows().size(), 1u);
  EXPECT_EQ(r.rows()[0].status, "done");
  EXPECT_EQ(r.rows()[0].filled, 2);

  // Closing: every own code sold in full; the account's other contracts stay.
  ASSERT_TRUE(r.ovl->sync("dom", Want{}, NOW));
  EXPECT_EQ(r.own("dom"), Json::object());
  EXPECT_EQ(r.firm.position("dom", K200), 0);
  EXPECT_EQ(r.firm.position("dom", "A67503"), 4);
  EXPECT_EQ(r.rows().back().side, "sell");
  EXPECT_TRUE(r.open_runs().empty());
}

TEST(OverlaySyncTest, AnOwnCountFallsToTheAccountOnlyWhenALaterReadStillShowsIt) {
  struct Case {
    int64_t own, account, want, bought;
  };
  // Own +3 on an account of +1 counts as +1; own +2 on an account of -1 counts as 0.
  const Case cases[] = {{3, 1, 2, 1}, {2, -1, 1, 1}};
  for (const Case& c : cases) {
    Synced r;
    r.firm.set_position("dom", K200, c.account, 350.0);
    r.set_own("dom", K200, c.own);
    r.ovl->sync("dom", Want{{K200, c.want}}, NOW);
    EXPECT_TRUE(r.rows().empty()) << "an order on a count the account may have misread";
    EXPECT_EQ(r.own("dom")[K200], c.own);
    r.ovl->sync("dom", Want{{K200, c.want}}, NOW.plus_seconds(30));
    EXPECT_TRUE(r.rows().empty()) << "believed within a minute";
    r.ovl->sync("dom", Want{{K200, c.want}}, NOW.plus_seconds(60));
    ASSERT_EQ(r.rows().size(), 1u);
    EXPECT_EQ(r.rows()[0].qty, c.bought);
    EXPECT_EQ(r.own("dom")[K200], c.want);
    EXPECT_EQ(r.warnings("선물 보유 수량이 맞지 않습니다"), 1u);
  }
}

TEST(OverlaySyncTest, AnEmptyBalancePageNeitherEndsTheCloseOutNorForgetsTheContracts) {
  Synced r;
  r.ovl->sync("dom", Want{{K200, 2}}, NOW);
  r.ovl->close_all();
  r.firm.set_empty_balance_reads("dom", 1);
  r.ovl->tick(NOW.plus_seconds(3600), TODAY, true, true);
  EXPECT_EQ(r.own("dom")[K200], 2);
  EXPECT_TRUE(r.ovl->enabled());
  r.ovl->tick(NOW.plus_seconds(3600 + 600), TODAY, true, true);
  EXPECT_EQ(r.firm.position("dom", K200), 0);
  EXPECT_FALSE(r.ovl->enabled());
}

TEST(OverlaySyncTest, AFillThePositionReadMissesIsBookedByItsNumber) {
  Synced r;
  r.firm.set_balance_lag("dom", 1);
  r.ovl->sync("dom", Want{{K200, 2}}, NOW);
  EXPECT_EQ(r.own("dom")[K200], 2);
  r.ovl->sync("dom", Want{{K200, 2}}, NOW);
  EXPECT_EQ(r.firm.position("dom", K200), 2) << "bought again";
  EXPECT_EQ(r.rows().size(), 1u);
}

TEST(OverlaySyncTest, AnUnfilledDomesticCodeIsTriedFiveTimesThenWarned) {
  Synced r;
  r.sizes("dom", K200, 0, 0);
  r.ovl->sync("dom", Want{{K200, 2}}, NOW);
  const auto rows = r.rows();
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& row : rows) EXPECT_EQ(row.status, "failed");
  EXPECT_EQ(r.warnings("국내 선물 주문이 다 채워지지 않았습니다"), 1u);
  const auto a = r.e->store().activity(1, "overlay");
  EXPECT_NE(a[0].body.find("목표 +2계약 · 지금 +0계약"), std::string::npos) << a[0].body;
}

TEST(OverlaySyncTest, ALostOrderReplyKeepsTheCodeStillUntilTheFirmTellsEvenAcrossAKill) {
  Synced r;
  r.firm.lose_next_reply(DOM_ORDER);
  r.ovl->sync("dom", Want{{K200, 2}}, NOW);
  EXPECT_EQ(r.firm.futures_orders().size(), 1u) << "a second order went out while the first was unknown";
  EXPECT_EQ(r.warnings("선물 주문 결과를 확인하지 못했습니다"), 1u);
  ASSERT_EQ(r.open_runs().size(), 1u);
  EXPECT_EQ(r.open_runs()[0].owner, "overlay");
  EXPECT_EQ(r.open_runs()[0].context["code"], K200);
  EXPECT_FALSE(r.stored().contains("orders")) << "the journal alone keeps the order";

  // The process dies; the next one books the order from the account before it trades.
  r.open();
  r.ovl->sync("dom", Want{{K200, 2}}, NOW);
  EXPECT_EQ(r.firm.futures_orders().size(), 1u);
  EXPECT_EQ(r.firm.position("dom", K200), 2);
  EXPECT_EQ(r.own("dom")[K200], 2);
  EXPECT_TRUE(r.open_runs().empty());
  ASSERT_EQ(r.rows().size(), 1u) << "a row for the order";
  EXPECT_EQ(r.rows()[0].filled, 2);
}

// An earlier version kept its orders in overlay.json under "orders": such a file still loads.
TEST(OverlaySyncTest, AFileWithTheOldOrderRecordsLoads) {
  Synced r;
  r.e.reset();
  Json old = r.stored();
  old["orders"] = Json{{"dom " + K200, Json{{"venue", "dom"}, {"code", K200}, {"side", "buy"}, {"qty", 1}}}};
  write_file_atomic(r.file(), dump_compact(old), default_tmp_path(r.file()));
  r.open();
  EXPECT_FALSE(r.ovl->state_file().damage());
  EXPECT_TRUE(r.e->damage_text().empty()) << r.e->damage_text();
  ASSERT_TRUE(r.ovl->sync("dom", Want{{K200, 1}}, NOW));
  EXPECT_EQ(r.own("dom")[K200], 1);
}

TEST(OverlaySyncTest, OverseasLimitOrdersFillOrLeaveThePendingFlag) {
  {
    Synced r;
    r.ovl->sync("ovs", Want{{SPX, 2}}, NOW);
    EXPECT_EQ(r.own("ovs")[SPX], 2);
    ASSERT_EQ(r.rows().size(), 1u);
    EXPECT_EQ(r.rows()[0].status, "done");
    EXPECT_DOUBLE_EQ(r.rows()[0].avg, 5800.5);
    EXPECT_EQ(r.stored()["ovs_try"], "2025-03-05T10:00:00");
    EXPECT_EQ(r.stored()["ovs_pending"], false);
  }
  {
    Synced r;
    r.sizes("ovs", SPX, 100, 1);  // one contract on offer: 1 of 2 fills, the rest is cancelled
    r.ovl->sync("ovs", Want{{SPX, 2}}, NOW);
    const auto rows = r.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].status, "partial");
    EXPECT_EQ(rows[0].qty, 2);
    EXPECT_EQ(rows[0].filled, 1);
    EXPECT_EQ(rows[1].qty, 1);
    EXPECT_EQ(r.own("ovs")[SPX], 1);
    EXPECT_EQ(r.firm.position("ovs", SPX), 1);
    EXPECT_EQ(r.stored()["ovs_pending"], true);
    EXPECT_EQ(r.warnings("해외 선물 주문이 다 채워지지 않았습니다"), 1u);
    for (const auto& o : r.firm.futures_orders()) EXPECT_EQ(o.open(), 0) << "an order left working";
  }
}

TEST(OverlaySyncTest, BusyOrderWorkLeavesTheOverseasSidePending) {
  Synced r;
  // A domestic sync that waits on its fill while another thread asks for the overseas side.
  bool inner = true;
  r.on_sleep = [&](double) {
    if (!inner) return;
    inner = false;
    EXPECT_FALSE(r.ovl->sync("ovs", Want{{SPX, 1}}, NOW));
  };
  r.ovl->sync("dom", Want{{K200, 1}}, NOW);
  EXPECT_FALSE(inner);
  EXPECT_EQ(r.stored()["ovs_pending"], true);
  EXPECT_EQ(r.firm.position("ovs", SPX), 0);
}

}  // namespace
}  // namespace pavo

namespace pavo {
namespace {

TEST(OverlaySyncTest, ALostOverseasReplyOrCancelNeverLeadsToASecondPosition) {
  struct Case {
    const char* lost;
    int64_t offered;  // contracts on offer: all fill at once, or the order rests
  };
  const Case cases[] = {{"/uapi/overseas-futureoption/v1/trading/order", 100},
                        {"/uapi/overseas-futureoption/v1/trading/order", 0},
                        {"/uapi/overseas-futureoption/v1/trading/order-rvsecncl", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lost) + " " + std::to_string(c.offered));
    Synced r;
    r.sizes("ovs", SPX, 100, c.offered);
    r.firm.lose_next_reply(c.lost);
    r.ovl->sync("ovs", Want{{SPX, 2}}, NOW);
    r.sizes("ovs", SPX, 100, 100);  // the next passes find the market deep again
    for (int pass = 1; pass <= 3; ++pass) r.ovl->sync("ovs", Want{{SPX, 2}}, NOW.plus_seconds(600.0 * pass));
    EXPECT_EQ(r.firm.position("ovs", SPX), 2);
    EXPECT_EQ(r.own("ovs")[SPX], 2);
    for (const auto& o : r.firm.futures_orders()) EXPECT_EQ(o.open(), 0) << o.odno << " left working";
    int64_t rows_filled = 0;
    for (const auto& row : r.rows()) rows_filled += row.filled;
    EXPECT_EQ(rows_filled, 2) << "a row for every fill";
  }
  // The market stays thin: the order whose reply was lost is found working, cancelled and booked.
  Synced r;
  r.sizes("ovs", SPX, 100, 0);
  r.firm.lose_next_reply("/uapi/overseas-futureoption/v1/trading/order");
  r.ovl->sync("ovs", Want{{SPX, 2}}, NOW);
  r.ovl->sync("ovs", Want{{SPX, 2}}, NOW.plus_seconds(600));
  for (const auto& o : r.firm.futures_orders()) EXPECT_EQ(o.open(), 0) << o.odno << " left working";
  EXPECT_EQ(r.firm.position("ovs", SPX), 0);
  EXPECT_TRUE(r.open_runs().empty());
  EXPECT_EQ(r.stored()["ovs_pending"], true);
}

}  // namespace
}  // namespace pavo
