// The overlay's pass of the engine loop on the KIS stand-in: the day's work inside its window,
// the overseas retry every 10 minutes while CME trades, the close-out that switches the overlay
// off, and a broker error kept in last_error.
#include <gtest/gtest.h>

#include "sleeves/overlay/overlay.h"
#include "sleeves/overlay/overlay_sleeve.h"
#include "tests/support/overlay_rig.h"

namespace pavo {
namespace {

const Date TODAY(2025, 3, 5);  // a Wednesday, US winter time: CME pauses 07:00-07:59 in Korea
const Json WEIGHTS{{"k200", 0.3}, {"ktb10", 0.3}, {"gold", 0.1}, {"usd", 0.1}, {"spx", 0.1}, {"ndx", 0.1}};
DateTime at(const char* hm) { return DateTime::parse_iso(std::string("2025-03-05T") + hm); }

struct Ticked : testing::OverlayRig {
  Ticked() {
    setup();
    stock_futures(TODAY);
  }
  void tick(const DateTime& n, bool allow_new = true) { ovl->tick(n, n.date(), e->cal().is_open(n.date()), allow_new); }
  size_t firm_orders() { return firm.futures_orders().size(); }
};

TEST(OverlayTickTest, TheDaysWorkRunsOnceInsideItsWindow) {
  struct Case {
    int offset_s;  // from the execution time
    bool end;      // from 15:12:00 instead
    bool runs;
  };
  const Case cases[] = {{-1, false, false}, {0, false, true}, {0, true, true}, {1, true, false}};
  for (const Case& c : cases) {
    Ticked r;
    const DateTime n = (c.end ? at("15:12:00") : r.e->exec_time(TODAY)).plus_seconds(c.offset_s);
    const size_t requests = r.firm.requests().size();
    r.tick(n);
    // Nothing held or targeted and no weights yet: the day is only marked, without a request.
    EXPECT_EQ(r.stored()["checked"] == "2025-03-05", c.runs) << n.iso();
    EXPECT_EQ(r.firm.requests().size(), requests) << n.iso();
  }
}

TEST(OverlayTickTest, AFailedCheckKeepsItsErrorAndRunsAgainOnTheNextPass) {
  Ticked r;
  change_fields<OverlayFile>(r.ovl->state_file(), [](OverlayFile& s) { s.target = Json{{"k200", 1}}; });
  r.firm.script(testing::OVS_DEPOSIT, "OTFM1411R", testing::kis_ok(Json{{"output", Json::object()}}));
  const DateTime n = r.e->exec_time(TODAY);
  r.tick(n);
  EXPECT_FALSE(r.stored()["last_error"].get<std::string>().empty());
  EXPECT_EQ(r.stored()["checked"], nullptr);
  r.tick(n.plus_seconds(20));
  EXPECT_EQ(r.stored()["checked"], "2025-03-05");
  EXPECT_EQ(r.firm.position("dom", "A05503"), 1);
}

TEST(OverlayTickTest, CmeClosedAtTheCheckIsRetriedOnceItOpensThenEveryTenMinutes) {
  Ticked r;
  r.ovl->size(WEIGHTS, r.ovl->stock().S, at("07:30:00"), true);
  EXPECT_EQ(r.firm_orders(), 0u);
  r.tick(at("07:59:59"));
  EXPECT_EQ(r.firm_orders(), 0u) << "CME's pause";
  // Only one contract of the S&P future on offer: the rest waits for the next retry.
  testing::FakeContract thin;
  thin.last = 5800.25;
  thin.bid = 5800.0;
  thin.ask = 5800.5;
  thin.tick = 0.25;
  thin.mult = 5;
  thin.ask_size = 0;
  r.firm.set_contract("ovs", "MESH25", thin);
  r.tick(at("08:00:00"));
  EXPECT_EQ(r.firm.position("ovs", "MNQH25"), 1);
  EXPECT_EQ(r.firm.position("ovs", "MESH25"), 0);
  EXPECT_EQ(r.stored()["ovs_pending"], true);
  const size_t tried = r.firm_orders();
  thin.ask_size = 100;
  r.firm.set_contract("ovs", "MESH25", thin);
  r.tick(at("08:09:59"));
  EXPECT_EQ(r.firm_orders(), tried) << "retried before 10 minutes";
  r.tick(at("08:10:00").plus_seconds(30 + 3 * 17));  // ovs_try is stamped when the retry starts
  EXPECT_EQ(r.firm.position("ovs", "MESH25"), 1);
  EXPECT_EQ(r.stored()["ovs_pending"], false);
  EXPECT_EQ(r.stored()["own"]["ovs"]["MESH25"], 1);
  EXPECT_EQ(r.stored()["own"]["ovs"]["MNQH25"], 1);
}

TEST(OverlayTickTest, TheCloseOutClosesInMarketHoursAndSwitchesTheOverlayOff) {
  Ticked r;
  r.ovl->size(WEIGHTS, r.ovl->stock().S, at("10:00:00"), true);
  r.ovl->close_all();
  r.firm.clear_requests();
  r.tick(at("08:59:59").plus_seconds(86400));  // the next day, before the domestic window
  EXPECT_EQ(r.firm.position("dom", "A05503"), 7);
  EXPECT_EQ(r.firm.position("ovs", "MESH25"), 0) << "CME closes at once";
  EXPECT_TRUE(r.ovl->enabled());
  r.firm.set_order_day("20250306");
  r.tick(at("09:00:00").plus_seconds(86400));
  for (const char* code : {"A05503", "A67503", "A75503"}) EXPECT_EQ(r.firm.position("dom", code), 0) << code;
  const Json s = r.stored();
  EXPECT_EQ(s["enabled"], false);
  EXPECT_EQ(s["closing"], false);
  EXPECT_EQ(s["own"], (Json{{"dom", Json::object()}, {"ovs", Json::object()}}));
  EXPECT_EQ(r.warnings("공격형 선물을 모두 닫았습니다"), 1u);
}

TEST(OverlayTickTest, ARefusedCloseOutIsTriedEveryTenMinutesAndWarnedOnce) {
  Ticked r;
  r.ovl->size(WEIGHTS, r.ovl->stock().S, at("10:00:00"), true);
  r.ovl->close_all();
  r.firm.set_market_open("dom", false);
  const auto domestic_rows = [&] {
    size_t n = 0;
    for (const auto& row : r.rows()) n += row.code.starts_with("A") && !row.msg.empty();
    return n;
  };
  r.tick(at("10:30:00"));
  EXPECT_EQ(domestic_rows(), 3u) << "one refused order per code";
  for (int pass = 1; pass < 30; ++pass) r.tick(at("10:30:00").plus_seconds(20.0 * pass));  // ten minutes of passes
  EXPECT_EQ(domestic_rows(), 3u) << "tried again within 10 minutes";
  r.tick(at("10:40:00").plus_seconds(60));
  EXPECT_EQ(domestic_rows(), 6u);
  EXPECT_EQ(r.warnings("국내 선물 주문이 다 채워지지 않았습니다"), 3u) << "one per code, once";
  EXPECT_TRUE(r.ovl->enabled());
}

}  // namespace
}  // namespace pavo

namespace pavo {
namespace {

TEST(OverlayTickTest, ARollWeekClosesTheOldContractAndBuysTheNextOne) {
  struct Case {
    Date day;
    const char* venue;
    const char* old_code;
    const char* new_code;
  };
  // The KOSPI 200 mini rolls three open days before its second Thursday (13 March), the CME
  // micro S&P 500 five US market days before its third Friday (21 March).
  const Case cases[] = {{Date(2025, 3, 10), "dom", "A05503", "A05504"}, {Date(2025, 3, 14), "ovs", "MESH25", "MESM25"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_code);
    Ticked r;
    r.ovl->size(WEIGHTS, r.ovl->stock().S, at("10:00:00"), true);
    ASSERT_GT(r.firm.position(c.venue, c.old_code), 0);
    const int64_t held = r.firm.position(c.venue, c.old_code);
    r.stock_futures(c.day);
    r.firm.set_order_day(c.day.ymd());
    r.tick(r.e->exec_time(c.day));
    EXPECT_EQ(r.stored()["checked"], c.day.iso());
    EXPECT_EQ(r.firm.position(c.venue, c.old_code), 0);
    EXPECT_EQ(r.firm.position(c.venue, c.new_code), held);
    EXPECT_EQ(r.stored()["own"][c.venue][c.new_code], held);
    EXPECT_FALSE(r.stored()["own"][c.venue].contains(c.old_code));
  }
}

}  // namespace
}  // namespace pavo
