// The figures the overlay sizes and checks with, read from the KIS stand-in: the five quotes
// with the domestic roll and the overseas unit, the futures money, and the stock side, which is
// never taken as 0 when the engine has no figures.
#include <gtest/gtest.h>

#include "common/investor_refusal.h"
#include "sleeves/overlay/overlay.h"
#include "sleeves/overlay/overlay_sleeve.h"
#include "tests/support/overlay_rig.h"

namespace pavo {
namespace {

using Rig = testing::OverlayRig;

const Date TODAY(2025, 3, 5);  // a Wednesday

TEST(OverlayFiguresTest, QuotesEveryAssetInOrderWithTheDollarFutureAsTheRate) {
  Rig r;
  r.setup();
  r.stock_futures(TODAY);
  // A CME price that lost its decimal point comes back into the asset's range.
  testing::FakeContract spx;
  spx.last = 580025;
  spx.tick = 0.25;
  r.firm.set_contract("ovs", r.ovl->contract_code("spx", TODAY).code, spx);

  const auto q = r.ovl->quotes(TODAY);
  std::vector<std::string> assets;
  for (const auto& [a, quote] : q.q) assets.push_back(a);
  EXPECT_EQ(assets, (std::vector<std::string>{"k200", "ktb10", "usd", "spx", "ndx"}));
  EXPECT_EQ(q.at("k200").code, "A05503");
  EXPECT_DOUBLE_EQ(q.at("k200").price, 350.0);
  EXPECT_EQ(q.at("spx").code, "MESH25");
  EXPECT_DOUBLE_EQ(q.at("spx").price, 5800.25);
  EXPECT_DOUBLE_EQ(q.usdkrw, 1450.0);
}

TEST(OverlayFiguresTest, TheFirmsLastTradingDayRollsTheDomesticContract) {
  struct Case {
    const char* last_trade;
    const char* code;
  };
  // Three open days before Monday the 10th is today: roll; before Tuesday the 11th it is tomorrow.
  const Case cases[] = {{"20250310", "A05504"}, {"20250311", "A05503"}, {"", "A05503"}};
  for (const Case& c : cases) {
    Rig r;
    r.setup();
    r.stock_futures(TODAY);
    testing::FakeContract k;
    k.last = 351.0;
    k.last_trade = c.last_trade;
    r.firm.set_contract("dom", "A05503", k);
    k.last = 352.0;
    k.last_trade = "";
    r.firm.set_contract("dom", "A05504", k);
    const auto q = r.ovl->quotes(TODAY);
    EXPECT_EQ(q.at("k200").code, c.code) << c.last_trade;
    EXPECT_DOUBLE_EQ(q.at("k200").price, std::string(c.code) == "A05504" ? 352.0 : 351.0);
  }
}

TEST(OverlayFiguresTest, AQuoteWithoutAUsablePriceStopsTheWholeCall) {
  struct Case {
    const char* asset;
    const char* venue;
    const char* message;
  };
  const Case cases[] = {
      {"ktb10", "dom", "10년 국채선물 A67503 시세를 받지 못했습니다."},
      {"ndx", "ovs", "CME 마이크로 나스닥100 MNQH25 시세 단위를 확인하지 못해 주문하지 않았습니다(받은 값 0.0)."},
  };
  for (const Case& c : cases) {
    Rig r;
    r.setup();
    r.stock_futures(TODAY);
    r.firm.set_contract(c.venue, r.ovl->contract_code(c.asset, TODAY).code, testing::FakeContract{});
    try {
      r.ovl->quotes(TODAY);
      ADD_FAILURE() << c.asset << " quoted without a price";
    } catch (const BrokerError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(OverlayFiguresTest, FuturesMoneyFollowsTheEquitySinceSetUpAndNeverGoesBelowZero) {
  Rig r;
  r.setup();  // dom: 50,000,000 won put in on an equity of 60,000,000; ovs: $30,000.25 on $40,000.5
  struct Case {
    int64_t dom_equity;
    double ovs_equity;
    double dom, ovs;
  };
  const Case cases[] = {
      {59'000'000, 40'000.5, 49'000'000, 30'000.25},
      {1'000'000, 45'000.5, 0, 35'000.25},
      {60'000'000, 100.0, 50'000'000, 0},
  };
  for (const Case& c : cases) {
    overlay::Overlay::Accounts acc;
    acc.dom.equity = c.dom_equity;
    acc.ovs.equity = c.ovs_equity;
    const auto m = r.ovl->fut_money(acc, 1'380.5);
    EXPECT_DOUBLE_EQ(m.dom, c.dom);
    EXPECT_DOUBLE_EQ(m.ovs, c.ovs);
    EXPECT_DOUBLE_EQ(m.F, c.dom + c.ovs * 1'380.5);
  }
}

TEST(OverlayFiguresTest, AccountsReadBothVenuesAndAMissingEquityIsAnError) {
  Rig r;
  r.setup();
  const auto acc = r.ovl->accounts();
  EXPECT_EQ(acc.dom.equity, 60'000'000);
  EXPECT_DOUBLE_EQ(acc.ovs.equity, 40'000.5);
  r.firm.script(testing::OVS_DEPOSIT, "OTFM1411R", testing::kis_ok(Json{{"output", Json::object()}}));
  EXPECT_THROW(r.ovl->accounts(), BrokerError);
}

TEST(OverlayFiguresTest, StockSideCountsTwoTimesEtfsTwiceAndIsNeverGuessed) {
  {
    Rig r(std::nullopt);  // no broker: the engine has no figures
    EXPECT_THROW(r.ovl->stock(), BrokerError);
  }
  // The trial account's core after its first purchase.
  testing::EngineFixture fx(DateTime::parse_iso("2025-03-04T10:00:00"));
  auto o = fx.options();
  overlay::Overlay* ovl = nullptr;
  o.sleeves.overlay = overlay::Overlay::factory({}, &ovl);
  fx.make(o);
  fx.engine->setup(testing::demo_request(50'000'000, Json{{"m", 2.0}, {"booster", false}, {"safe", false}}, "now"));
  fx.engine->tick();
  const std::map<std::string, int> times = {{"278530", 1}, {"122630", 2}, {"148070", 1}, {"132030", 1}, {"261240", 1},
                                            {"261250", 2}, {"219480", 1}, {"379810", 1}, {"418660", 2}};
  const auto v = fx.engine->view(0);
  ASSERT_TRUE(v);
  double exposure = 0;
  bool two_times = false;
  for (const auto& [code, h] : v->pos) {
    if (!times.contains(code)) continue;
    exposure += double(h.qty * h.price * times.at(code));
    two_times = two_times || (times.at(code) == 2 && h.qty > 0);
  }
  ASSERT_TRUE(two_times) << "strength 2 holds a two-times ETF";
  const auto s = ovl->stock();
  EXPECT_DOUBLE_EQ(s.S, v->value);
  EXPECT_DOUBLE_EQ(s.exposure, exposure);
}

}  // namespace
}  // namespace pavo

namespace pavo {
namespace {

overlay::Overlay::Quotes quotes_at(double usdkrw) {
  overlay::Overlay::Quotes q;
  q.q = {{"k200", {"A05503", 400.0}},
         {"ktb10", {"A67503", 118.5}},
         {"usd", {"A75503", usdkrw}},
         {"spx", {"MESH25", 5000.0}},
         {"ndx", {"MNQH25", 20000.0}}};
  q.usdkrw = usdkrw;
  return q;
}

TEST(OverlayFiguresTest, TheEstimatePricesTheMarginOfEachVenue) {
  // One k200 row of 5 contracts at 20,000,000 won: 100,000,000 won held at a 0.12 rate.
  const Json e = overlay::Overlay::estimate(Json{{"k200", 1.0}}, 3, 50'000'000, 0, quotes_at(1300));
  EXPECT_EQ(e["rows"][0]["qty"], 5);
  EXPECT_EQ(e["margin_est"], (Json{{"dom", 18'000'000}, {"ovs", 0}}));
  EXPECT_EQ(e["T"], 50'000'000);
  // One S&P row of 2 contracts at 32,500,000 won: 65,000,000 won at 0.08 and 1,300 won a dollar.
  const Json o = overlay::Overlay::estimate(Json{{"spx", 0.5}}, 3, 50'000'000, 0, quotes_at(1300));
  EXPECT_EQ(o["rows"][3]["qty"], 2);
  EXPECT_EQ(o["margin_est"]["ovs"], 6'000);
  EXPECT_EQ(o["rows"][3]["w"], 0.5);
  const Json none = overlay::Overlay::estimate(Json::object(), 3, 50'000'000, 0, quotes_at(1300));
  EXPECT_EQ(none["margin_est"], (Json{{"dom", 0}, {"ovs", 0}}));
}

TEST(OverlayFiguresTest, TheSummaryShowsTheStateWithoutTheBaseEquities) {
  testing::OverlayRig r;
  const Json off = r.ovl->summary();
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["ready"], false);
  EXPECT_EQ(off["L"], 0.0);
  EXPECT_EQ(off["specs"].size(), 5u);
  r.setup();
  const Json on = r.ovl->summary();
  EXPECT_EQ(on["ready"], true);
  EXPECT_EQ(on["dom"], (Json{{"account", "****5678-03"}, {"amount", 50'000'000}}));
  EXPECT_FALSE(on["ovs"].contains("base"));
  EXPECT_EQ(on["min_total"], 200'000'000);
}

}  // namespace
}  // namespace pavo
