// Sizing and the daily check on the KIS stand-in: the target from the month's weights, the
// contracts bought on both venues, and the cuts for a multiple run above L x 1.2 and for a
// lack of margin, with their warnings; CME closed at the check leaves the overseas side pending.
#include <gtest/gtest.h>

#include "sleeves/overlay/overlay.h"
#include "sleeves/overlay/overlay_sleeve.h"
#include "tests/support/overlay_rig.h"

namespace pavo {
namespace {

const Date TODAY(2025, 3, 5);
const DateTime NOW = DateTime::parse_iso("2025-03-05T10:00:00");
const Json WEIGHTS{{"k200", 0.3}, {"ktb10", 0.3}, {"gold", 0.1}, {"usd", 0.1}, {"spx", 0.1}, {"ndx", 0.1}};

// Set up at 4 times with 50,000,000 won and $30,000.25 on the futures accounts; the core of
// the profile holds its 20,000,000 won as cash.
struct Sized : testing::OverlayRig {
  Sized() {
    setup();
    stock_futures(TODAY);
  }
  double S() { return ovl->stock().S; }
  std::vector<std::string> warning_titles() {
    std::vector<std::string> out;
    auto rows = e->store().activity(100, "overlay");
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      if (it->level == "warn") out.push_back(it->title);
    return out;
  }
};

TEST(OverlayCheckTest, SizingBuysTheTargetOnBothVenues) {
  Sized r;
  const auto plan = r.ovl->size(WEIGHTS, r.S(), NOW, true);
  ASSERT_TRUE(plan);
  const Json s = r.stored();
  EXPECT_EQ(s["target"], (Json{{"k200", 7}, {"ktb10", 1}, {"usd", 3}, {"spx", 1}, {"ndx", 1}}));
  EXPECT_EQ(s["need_resize"], false);
  EXPECT_EQ(s["sized_at"], "2025-03-05");
  EXPECT_EQ((*plan)["rows"][0]["unit"], 17'500'000);
  EXPECT_EQ(s["own"]["dom"], (Json{{"A05503", 7}, {"A67503", 1}, {"A75503", 3}}));
  EXPECT_EQ(s["own"]["ovs"], (Json{{"MESH25", 1}, {"MNQH25", 1}}));
  for (const auto& [venue, own] : s["own"].items())
    for (const auto& [code, q] : own.items()) EXPECT_EQ(r.firm.position(venue, code), q.get<int64_t>()) << code;
  EXPECT_EQ(s["check"]["cut"], (Json{{"dom", 0}, {"ovs", 0}}));
  EXPECT_EQ(s["checked"], "2025-03-05");
  EXPECT_EQ(s["ovs_pending"], false);
  EXPECT_EQ(r.rows().size(), 5u);
  const auto a = r.e->store().activity(100, "overlay");
  bool summary = false;
  for (const auto& row : a)
    if (row.title == "공격형 선물 크기를 정했습니다") {
      summary = true;
      EXPECT_TRUE(row.body.starts_with("미니코스피200선물 7계약 · 10년 국채선물 1계약 · 미국달러선물 3계약"))
          << row.body;
      EXPECT_NE(row.body.find("배(목표 4배)"), std::string::npos) << row.body;
    }
  EXPECT_TRUE(summary);
  EXPECT_TRUE(r.warning_titles().empty());
}

TEST(OverlayCheckTest, ALossBeyondTheBandAndAMarginShortfallCutWithWarnings) {
  Sized r;
  r.ovl->size(WEIGHTS, r.S(), NOW, true);
  // The domestic account lost its money: the multiple runs far above 4 x 1.2 and the domestic
  // margin falls short too.
  r.firm.set_futures_cash("dom", 10'000'000);
  ASSERT_TRUE(r.ovl->daily(NOW.plus_seconds(3600)));
  const Json c = r.stored()["check"];
  EXPECT_LT(c["lev"].get<double>(), 1.0);
  EXPECT_GT(c["mult"].get<double>(), 4.8);
  EXPECT_GT(c["cut"]["dom"].get<int64_t>(), 0);
  EXPECT_TRUE(c["need"].contains("dom"));
  EXPECT_EQ(r.warning_titles(),
            (std::vector<std::string>{"공격형 배수가 커져 선물을 줄였습니다", "선물 증거금이 모자랍니다"}));
  bool notified = false;
  for (const auto& n : r.fx.taken_notices()) notified = notified || n.title == "PAVO · 선물 증거금 확인 필요";
  EXPECT_TRUE(notified);
  for (const auto& [code, q] : c["want"]["dom"].items())
    EXPECT_EQ(r.firm.position("dom", code), q.get<int64_t>()) << code;
  EXPECT_EQ(r.stored()["target"]["k200"], 7) << "the check never changes the target";
}

// A check that repeats one stored earlier today (the process ended, or a read failed, before
// the day counted as checked) gives every warning that the earlier run did not give.
TEST(OverlayCheckTest, ARepeatedCheckSkipsOnlyTheWarningsTheDayAlreadyGave) {
  struct Case {
    const char* label;
    Json warned;  // the earlier record's "warned"; null: a record that does not say
    std::vector<std::string> titles;
    size_t notices;
  };
  const std::string LEV = "공격형 배수가 커져 선물을 줄였습니다", MARGIN = "선물 증거금이 모자랍니다";
  const Case cases[] = {
      {"the earlier run warned about nothing", Json::array(), {LEV, MARGIN}, 1},
      {"the earlier record does not say", nullptr, {LEV, MARGIN}, 1},
      {"the earlier run gave the multiple's warning", Json::array({"lev"}), {MARGIN}, 1},
      {"the earlier run gave both", Json::array({"lev", "dom"}), {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Sized r;
    r.ovl->size(WEIGHTS, r.S(), NOW, true);
    change_fields<OverlayFile>(r.ovl->state_file(), [&](OverlayFile& s) {
      if (c.warned.is_null())
        s.check.erase("warned");
      else
        s.check["warned"] = c.warned;
      s.checked = TODAY - 1;
    });
    const size_t notices_before = r.fx.taken_notices().size();
    r.firm.set_futures_cash("dom", 10'000'000);
    ASSERT_TRUE(r.ovl->daily(NOW.plus_seconds(3600)));
    EXPECT_EQ(r.warning_titles(), c.titles);
    size_t notices = 0;
    const auto all = r.fx.taken_notices();
    for (size_t i = notices_before; i < all.size(); ++i) notices += all[i].title == "PAVO · 선물 증거금 확인 필요";
    EXPECT_EQ(notices, c.notices);
    EXPECT_EQ(r.stored()["check"]["warned"], (Json::array({"lev", "dom"})));
  }
}

TEST(OverlayCheckTest, AnOverseasMarginShortfallCutsOnlyThatVenue) {
  Sized r;
  r.ovl->size(WEIGHTS, r.S(), NOW, true);
  // The same money, but the overseas account holds little equity beside it.
  r.firm.set_futures_cash("ovs", 2'000);
  change_fields<OverlayFile>(r.ovl->state_file(),
                             [](OverlayFile& s) { s.ovs.base = 2'000 - s.ovs.amount + 30'000.25; });
  ASSERT_TRUE(r.ovl->daily(NOW.plus_seconds(3600)));
  const Json c = r.stored()["check"];
  EXPECT_EQ(c["lev"], 1.0);
  EXPECT_EQ(c["cut"]["dom"], 0);
  EXPECT_EQ(c["cut"]["ovs"], 2);
  EXPECT_EQ(c["want"]["ovs"], Json::object());
  EXPECT_EQ(r.stored()["own"]["ovs"], Json::object());
  const auto a = r.e->store().activity(1, "overlay");
  EXPECT_EQ(r.warning_titles().back(), "선물 증거금이 모자랍니다");
  bool body = false;
  for (const auto& row : r.e->store().activity(100, "overlay"))
    body = body || row.body.starts_with("증거금이 모자라 해외 선물 2계약을 줄였습니다. 해외 선물 계좌에 $");
  EXPECT_TRUE(body);
}

TEST(OverlayCheckTest, ACheckOutsideBothMarketsStoresItAndLeavesTheOverseasSidePending) {
  Sized r;
  // 07:30 in Korea is CME's daily pause and before the domestic window.
  const DateTime early = DateTime::parse_iso("2025-03-05T07:30:00");
  r.ovl->size(WEIGHTS, r.S(), early, true);
  EXPECT_TRUE(r.firm.futures_orders().empty());
  EXPECT_EQ(r.stored()["ovs_pending"], true);
  EXPECT_EQ(r.stored()["check"]["want"]["ovs"], (Json{{"MESH25", 1}, {"MNQH25", 1}}));
}

TEST(OverlayCheckTest, WithoutNewOrdersTheCheckOnlyReduces) {
  Sized r;
  change_fields<OverlayFile>(r.ovl->state_file(), [](OverlayFile& s) {
    s.target = Json{{"k200", 3}};
    s.own.dom.set("A05503", 1);
  });
  r.firm.set_position("dom", "A05503", 1, 350.0);
  ASSERT_TRUE(r.ovl->daily(NOW, false));
  EXPECT_EQ(r.stored()["check"]["want"]["dom"], (Json{{"A05503", 1}}));
  EXPECT_EQ(r.stored()["check"]["cut"]["dom"], 2);
  EXPECT_TRUE(r.firm.futures_orders().empty());
}

TEST(OverlayCheckTest, AMissingFigureStoresNoCheckAndPlacesNoOrder) {
  Sized r;
  r.ovl->size(WEIGHTS, r.S(), NOW, true);
  const Json before = r.stored();
  const size_t orders = r.firm.futures_orders().size();
  // An account reply without its equity.
  r.firm.script(testing::OVS_DEPOSIT, "OTFM1411R", testing::kis_ok(Json{{"output", Json::object()}}));
  EXPECT_THROW(r.ovl->daily(NOW.plus_seconds(3600)), BrokerError);
  EXPECT_EQ(r.stored(), before);
  EXPECT_EQ(r.firm.futures_orders().size(), orders);
}

}  // namespace
}  // namespace pavo
