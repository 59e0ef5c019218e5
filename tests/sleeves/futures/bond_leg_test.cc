// The treasury leg on the KIS stand-in's overseas account: windows taken and left at 15:30
// Eastern across both daylight-saving switches, the reference price, and an order whose reply
// was lost while it rested at the exchange.
#include <gtest/gtest.h>

#include <thread>

#include "calc/futures_math/futures_math.h"
#include "tests/sleeves/futures/futures_rig.h"

namespace pavo {
namespace {

using futures_math::BondWindow;
using testing::FakeContract;
using testing::FuturesRig;

FakeContract y5(double last, double bid, double ask, int64_t bid_size = 100) {
  FakeContract k;
  k.last = last;
  k.bid = bid;
  k.ask = ask;
  k.bid_size = bid_size;
  k.tick = 0.001;
  k.mult = 1000;
  k.margin_rate = 0.05;
  return k;
}

// 50,000,000 won on the treasury leg at strength 1.0 with the dollar at 1,385.5: 3 contracts.
struct BondRig : FuturesRig {
  explicit BondRig(const char* start) : FuturesRig(start) {
    FakeContract usd;
    usd.last = usd.bid = usd.ask = 1385.5;
    usd.tick = 0.1;
    for (int y : {2026, 2027})
      for (int mth = 1; mth <= 12; ++mth) firm.set_contract("dom", futures_math::usd_code(y, mth), usd);
    firm.set_futures_cash("ovs", 100'000);
    sleeve->setup(0, "", 50'000'000, testing::BOND_ACCOUNT);
  }
  void tick_at(const DateTime& t) { tick(t.iso().c_str()); }
  int64_t held(const std::string& code) const { return firm.position("ovs", code); }
  Json own() const { return file()["bond"]["own"]; }
};

Json days(const BondWindow& w) { return Json::array({w.entry.iso(), w.exit.iso()}); }

TEST(BondLegTest, WindowsAreHeldFromEntryToExitAcrossDaylightSaving) {
  // Month-end and FOMC windows around the spring switch (2026-03-08) and the autumn one
  // (2026-11-01), with an FOMC decision on 03-18 and on 10-28.
  std::vector<BondWindow> wins;
  for (const BondWindow& w : futures_math::bond_windows(Date(2026, 2, 20), Date(2026, 11, 10)))
    if ((w.entry >= Date(2026, 2, 20) && w.entry <= Date(2026, 4, 2)) ||
        (w.entry >= Date(2026, 10, 20) && w.entry <= Date(2026, 11, 10)))
      wins.push_back(w);
  ASSERT_GE(wins.size(), 4u);
  BondRig r("2026-02-20T10:00:00");
  for (const BondWindow& w : wins) r.firm.set_contract("ovs", futures_math::y5_code(w.exit), y5(4.0, 3.999, 4.001));

  for (size_t i = 0; i < wins.size(); ++i) {
    const BondWindow& w = wins[i];
    SCOPED_TRACE(days(w).dump());
    const std::string code = futures_math::y5_code(w.exit);
    const DateTime entry = futures_math::et_to_kst(w.entry), exit = futures_math::et_to_kst(w.exit);
    // 15:30 Eastern: 04:30 Korean time of the next day in US summer time, else 05:30.
    EXPECT_EQ(entry.hour(), futures_math::detail::et_offset(w.entry) == -4 ? 4 : 5);
    r.tick_at(entry.plus_seconds(-1));
    EXPECT_NE(r.file()["bond"]["window"], days(w));
    r.tick_at(entry);
    EXPECT_EQ(r.file()["bond"]["window"], days(w));
    EXPECT_EQ(r.file()["bond"]["code"], code);
    EXPECT_EQ(r.held(code), -3);
    EXPECT_EQ(r.own().value(code, 0), -3);
    r.tick_at(exit);
    const bool next_now = i + 1 < wins.size() && wins[i + 1].entry == w.exit;
    if (!next_now || futures_math::y5_code(wins[i + 1].exit) != code) {
      EXPECT_EQ(r.held(code), 0);
      EXPECT_EQ(r.own().value(code, 0), 0);
    }
  }
  for (const auto& row : r.rows()) {
    EXPECT_EQ(row.status, "done");
    EXPECT_EQ(row.name.rfind("미국 5년 수익률 선물 ", 0), 0u);
  }
  EXPECT_TRUE(r.e->store().open_runs().empty());
  bool opened = false;
  for (const auto& a : r.e->store().activity(100, "futures")) opened = opened || a.title == "미국채 창이 열렸습니다";
  EXPECT_TRUE(opened);
}

// A quote without any price gives no reference: the next quote's last price is the reference,
// so a bid far below it is not sold into.
TEST(BondLegTest, QuoteWithoutPricesIsNoReference) {
  const BondWindow w = futures_math::bond_windows(Date(2026, 3, 20), Date(2026, 4, 10)).front();
  const std::string code = futures_math::y5_code(w.exit);
  BondRig r("2026-03-20T10:00:00");
  r.firm.set_contract("ovs", code, y5(0, 0, 0));
  const DateTime entry = futures_math::et_to_kst(w.entry);
  r.tick_at(entry);
  EXPECT_TRUE(r.orders("ovs").empty());
  r.firm.set_contract("ovs", code, y5(4.0, 3.5, 4.5));
  r.tick_at(entry.plus_seconds(20));
  EXPECT_TRUE(r.orders("ovs").empty()) << "sold at a bid 500 ticks below the market";
  EXPECT_EQ(r.file()["bond"]["ref"][code][0], 4.0);
  r.firm.set_contract("ovs", code, y5(4.0, 3.998, 4.002));
  r.tick_at(entry.plus_seconds(40));
  EXPECT_EQ(r.held(code), -3);
}

// The order's reply is lost while the order rests unfilled: the code is blocked, the order is
// found among the working ones and cancelled, and only then is the shortfall ordered again; no
// order is left working after its pass.
TEST(BondLegTest, LostReplyOfARestingOrderIsCancelledBeforeAnyNewOrder) {
  const BondWindow w = futures_math::bond_windows(Date(2026, 3, 20), Date(2026, 4, 10)).front();
  const std::string code = futures_math::y5_code(w.exit);
  BondRig r("2026-03-20T10:00:00");
  r.firm.set_contract("ovs", code, y5(4.0, 3.999, 4.001, 0));  // nobody buys: a sale rests
  r.firm.lose_next_reply("/uapi/overseas-futureoption/v1/trading/order");
  const DateTime entry = futures_math::et_to_kst(w.entry);
  r.tick_at(entry);
  ASSERT_EQ(r.orders("ovs").size(), 1u);
  EXPECT_EQ(r.orders("ovs")[0].open(), 3);
  r.tick_at(entry.plus_seconds(30));
  EXPECT_EQ(r.orders("ovs").size(), 1u) << "a second order while the first may be live";
  EXPECT_EQ(r.orders("ovs")[0].open(), 0) << "the lost order still works";
  for (int i = 2; i <= 6; ++i) {
    r.tick_at(entry.plus_seconds(30.0 * i));
    int64_t working = 0;
    for (const auto& o : r.orders("ovs")) working += o.open();
    EXPECT_EQ(working, 0) << "an order left working after its pass";
  }
  r.firm.set_contract("ovs", code, y5(4.0, 3.999, 4.001, 100));
  r.tick_at(entry.plus_seconds(300));
  EXPECT_EQ(r.held(code), -3);
  EXPECT_EQ(r.own().value(code, 0), -3);
  EXPECT_TRUE(r.e->store().open_runs().empty());
}

// CME Globex is closed all Saturday: a window taken then sells only once CME opens on Sunday
// evening (Eastern time).
TEST(BondLegTest, NothingIsOrderedWhileCmeIsClosed) {
  std::optional<BondWindow> w;
  Date saturday;
  for (const BondWindow& x : futures_math::bond_windows(Date(2026, 4, 1), Date(2026, 6, 30)))
    for (Date d = x.entry + 1; d < x.exit && !w; d = d + 1)
      if (d.weekday() == 5) {
        w = x;
        saturday = d;
      }
  ASSERT_TRUE(w);
  const std::string code = futures_math::y5_code(w->exit);
  BondRig r("2026-04-01T10:00:00");
  r.firm.set_contract("ovs", code, y5(4.0, 3.999, 4.001));
  // Saturday 12:00 Eastern (summer time): 01:00 Korean time on Sunday.
  r.tick_at(DateTime(saturday + 1, 1, 0));
  EXPECT_EQ(r.file()["bond"]["window"], days(*w));
  EXPECT_TRUE(r.orders("ovs").empty());
  // Sunday 18:30 Eastern: 07:30 Korean time on Monday.
  r.tick_at(DateTime(saturday + 2, 7, 30));
  EXPECT_EQ(r.held(code), -3);
}

// The built-in FOMC table ends 2028-01-31: from 60 days before, one warning, never while closing.
TEST(BondLegTest, EndOfTheFomcTableIsWarnedOnce) {
  BondRig r("2027-12-02T12:00:00");
  auto warnings = [&] {
    int n = 0;
    for (const auto& a : r.e->store().activity(100, "futures")) n += a.title == "FOMC 일정 업데이트가 필요합니다";
    return n;
  };
  r.tick("2027-12-02T12:00:00");
  EXPECT_EQ(warnings(), 0);
  r.tick("2027-12-03T12:00:00");
  r.tick("2027-12-03T12:00:20");
  EXPECT_EQ(warnings(), 1);
  EXPECT_TRUE(r.sleeve->state().fomc_warned);
}

// A cancel whose answer is lost while the firm's list still shows the order working: the order
// may be live, so the code is blocked and the cancel is asked again on every pass; what the order
// sold meanwhile is booked once it is gone, and only then is the rest ordered.
TEST(BondLegTest, CancelWithUnknownOutcomeBlocksTheCodeUntilTheOrderIsGone) {
  const BondWindow w = futures_math::bond_windows(Date(2026, 3, 20), Date(2026, 4, 10)).front();
  const std::string code = futures_math::y5_code(w.exit);
  BondRig r("2026-03-20T10:00:00");
  r.firm.set_contract("ovs", code, y5(4.0, 3.999, 4.001, 0));  // nobody buys: the sale rests
  for (int i = 0; i < 3; ++i)
    r.firm.script("/uapi/overseas-futureoption/v1/trading/order-rvsecncl", "OTFM3003U", testing::cut_reply());
  const DateTime entry = futures_math::et_to_kst(w.entry);
  auto working = [&] {
    int64_t n = 0;
    for (const auto& o : r.orders("ovs")) n += o.open();
    return n;
  };
  r.tick_at(entry);
  ASSERT_EQ(r.orders("ovs").size(), 1u);
  EXPECT_EQ(working(), 3) << "the cancel was not lost";
  r.tick_at(entry.plus_seconds(30));
  r.firm.set_contract("ovs", code, y5(4.0, 3.999, 4.001, 1));  // one contract sells meanwhile
  r.tick_at(entry.plus_seconds(60));
  EXPECT_EQ(r.orders("ovs").size(), 1u) << "a second order while the first may be live";
  EXPECT_EQ(r.held(code), -1);
  EXPECT_EQ(r.own().value(code, 0), 0) << "booked while the order may still sell";
  r.tick_at(entry.plus_seconds(90));  // the cancel goes through: the order is settled
  EXPECT_EQ(working(), 0);
  EXPECT_EQ(r.own().value(code, 0), -1);
  r.firm.set_contract("ovs", code, y5(4.0, 3.999, 4.001, 100));
  r.tick_at(entry.plus_seconds(120));
  EXPECT_EQ(r.held(code), -3);
  EXPECT_EQ(r.own().value(code, 0), -3);
  const auto rows = r.rows();
  EXPECT_EQ(rows.size(), r.orders("ovs").size()) << "an order without its row";
  int64_t filled = 0;
  for (const auto& row : rows) filled += row.filled;
  EXPECT_EQ(filled, 3);
  EXPECT_TRUE(r.e->store().open_runs().empty());
}

// A code still short of its target more than 30 minutes after the shortfall began is warned once
// (an activity entry and a notification with the pass's reason), whether its orders rest unfilled
// or the market ran away from the reference.
TEST(BondLegTest, ShortfallIsWarnedOnceAfterThirtyMinutes) {
  struct Case {
    const char* what;
    FakeContract quote;
    const char* reason;
  };
  const BondWindow w = futures_math::bond_windows(Date(2026, 3, 20), Date(2026, 4, 10)).front();
  const std::string code = futures_math::y5_code(w.exit);
  for (const Case& c :
       {Case{"nobody buys", y5(4.0, 3.999, 4.001, 0), "체결 안 됨"},
        Case{"the bid ran away", y5(4.0, 3.9, 4.1), "호가가 없거나 처음 본 가격에서 너무 멀어 기다립니다"}}) {
    SCOPED_TRACE(c.what);
    BondRig r("2026-03-20T10:00:00");
    r.firm.set_contract("ovs", code, c.quote);
    const DateTime entry = futures_math::et_to_kst(w.entry);
    auto warnings = [&] {
      int n = 0;
      for (const auto& a : r.e->store().activity(100, "futures"))
        if (a.title == "미국채 선물이 30분째 다 채워지지 않았습니다") {
          ++n;
          EXPECT_EQ(a.level, "warn");
          EXPECT_EQ(a.body, code + " 목표 -3계약 · 지금 +0계약(" + c.reason + "). 계속 다시 시도합니다.");
        }
      return n;
    };
    r.tick_at(entry);  // the reference is the last price, 4.0
    for (int min : {10, 20, 30}) r.tick_at(entry.plus_seconds(60.0 * min));
    EXPECT_EQ(warnings(), 0) << "warned at 30 minutes";
    r.tick_at(entry.plus_seconds(60.0 * 30 + 20));
    EXPECT_EQ(warnings(), 1);
    r.tick_at(entry.plus_seconds(60.0 * 40));
    EXPECT_EQ(warnings(), 1) << "warned twice for one shortfall";
    int notices = 0;
    for (const auto& n : r.fx.taken_notices()) notices += n.title == "PAVO · 미국채 선물 확인 필요";
    EXPECT_EQ(notices, 1);
    r.firm.set_contract("ovs", code, y5(4.0, 3.999, 4.001, 100));
    r.tick_at(entry.plus_seconds(60.0 * 45));
    EXPECT_EQ(r.held(code), -3);
    EXPECT_TRUE(r.file()["bond"]["fail_since"].is_null());
  }
}

// close_all from another thread while a window's sale waits at the exchange: the sale is booked
// once, and the next pass buys it back and switches the booster off.
TEST(BondLegTest, CloseAllFromAnotherThreadWhileASaleWaits) {
  const BondWindow w = futures_math::bond_windows(Date(2026, 3, 20), Date(2026, 4, 10)).front();
  const std::string code = futures_math::y5_code(w.exit);
  BondRig r("2026-03-20T10:00:00");
  r.firm.set_contract("ovs", code, y5(4.0, 3.999, 4.001));
  const DateTime entry = futures_math::et_to_kst(w.entry);
  std::thread closer;
  r.on_sleep = [&] { closer = std::thread([&] { r.sleeve->close_all(); }); };
  r.tick_at(entry);
  ASSERT_TRUE(closer.joinable());
  closer.join();
  EXPECT_EQ(r.held(code), -3);
  EXPECT_EQ(r.own().value(code, 0), -3);
  r.tick_at(entry.plus_seconds(30));
  EXPECT_EQ(r.held(code), 0);
  EXPECT_EQ(r.own().value(code, 0), 0);
  EXPECT_FALSE(r.file()["enabled"].get<bool>());
  EXPECT_EQ(r.orders("ovs").size(), 2u);
  EXPECT_EQ(r.rows().size(), 2u);
}

}  // namespace
}  // namespace pavo
