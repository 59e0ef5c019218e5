// The main screens' bridge methods on a trial profile with a simulated clock.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "bridge/everyday.h"
#include "common/numeric.h"
#include "common/text.h"
#include "profile/settings.h"
#include "store/sqlite_db.h"
#include "strategy/tables.h"
#include "tests/bridge/everyday_fixture.h"
#include "tests/support/helpers.h"

namespace pavo {
namespace {

using testing::EverydayTest;
using testing::PLAIN_STRENGTH;

// Adds the number under key across every row. The tests use it to check that a percentage column
// adds up to about 100.
double sum_of(const Json& rows, const char* key) {
  double s = 0;
  for (const auto& r : rows) s += r[key].get<double>();
  return s;
}

// Returns a pointer into rows for the first row whose key equals value, or nullptr if there is
// none. The pointer is only good while rows lives, so callers hold the reply or a reference to it
// for as long as they use the row.
const Json* row_with(const Json& rows, const char* key, const std::string& value) {
  for (const auto& r : rows)
    if (r[key] == value) return &r;
  return nullptr;
}

// --- dashboard ------------------------------------------------------------------------------

TEST_F(EverydayTest, DashboardWithoutTheFirmAnswersFromThePrincipalAndKeepsTheError) {
  // Configured with a later start, so no purchase has run and the whole principal of 20,000,000
  // sits as ledger cash. That lets the dashboard give a value without any price.
  auto faulty = faulty_profile(20'000'000);
  // Every price read now throws a maintenance error. The dashboard must still answer ok, falling
  // back on the principal and carrying the broker's message.
  faulty->on("prices", [] { throw BrokerError("증권사 서버 점검 중입니다.", BrokerErrorKind::Maintenance); });
  const Json d = call("dashboard");
  EXPECT_EQ(d["ok"], true) << d.dump();
  EXPECT_EQ(d["live"], false);
  EXPECT_EQ(d["value"], 20'000'000);
  EXPECT_EQ(d["principal"], 20'000'000);
  EXPECT_EQ(d["pnl"], 0);
  EXPECT_EQ(d["pnl_pct"], 0.0);
  // No view was ever read, so the read time and the day figures stay null rather than being made
  // up.
  EXPECT_TRUE(d["updated"].is_null());
  EXPECT_TRUE(d["day_change"].is_null());
  EXPECT_TRUE(d["prev_day"].is_null());
  EXPECT_EQ(d["status"], "error");
  // The status text is the bridge's own prefix, then " · ", then the broker's message unchanged.
  EXPECT_EQ(d["status_text"], "증권사에 연결하지 못했습니다 · 증권사 서버 점검 중입니다.");
  // The same message is kept in the engine state under broker_error, not only in the reply.
  EXPECT_EQ(fx.engine->state().get("broker_error"), "증권사 서버 점검 중입니다.");
  EXPECT_TRUE(d["notice"].is_null());
  // The screen reads every one of these fields, so each must be present even on the failure path.
  for (const char* key : {"status", "status_text", "value", "principal", "pnl", "pnl_pct", "day_change", "prev_day",
                          "paused", "next", "alloc", "series", "activity", "label", "pick", "strategy", "env",
                          "account", "profile", "live", "updated", "started_at", "start_after", "notice"}) {
    EXPECT_TRUE(d.contains(key)) << key;
  }

  // A reply that cannot be read halts new orders; from then on the dashboard reads no view.
  faulty->on("prices", [] { throw BrokerError(SCHEMA_MSG, BrokerErrorKind::Schema); });
  // A minute is past the age at which a view is still served (between 25 and 35 seconds, see the
  // test below), so this dashboard call reads prices again and meets the schema error.
  fx.clock.advance(60);
  const Json halted = call("dashboard");
  EXPECT_EQ(halted["status"], "schema");
  EXPECT_EQ(halted["notice"]["kind"], "schema");
  EXPECT_EQ(halted["notice"]["title"], SCHEMA_MSG);
  // The halt is written to state, so it outlives this one reply.
  EXPECT_FALSE(fx.engine->state().get("schema").is_null());
  // Counts the price reads so far. After another minute past the cache age, the count must not
  // grow: once halted, the dashboard reads no view at all.
  const int reads = faulty->calls("prices");
  fx.clock.advance(60);
  EXPECT_EQ(call("dashboard")["status"], "schema");
  EXPECT_EQ(faulty->calls("prices"), reads);
}

TEST_F(EverydayTest, DashboardOfAHaltedProfileSaysWhy) {
  bought();
  // The engine is dropped first so that it cannot write state.json again after the file is
  // deleted.
  fx.engine.reset();
  std::filesystem::remove(fx.box.dir() / "demo" / "state.json");
  auto e = fx.make();
  // The reopened engine finds its state file missing and reports damage instead of starting as a
  // fresh profile.
  ASSERT_FALSE(e->damage_text().empty());
  const Json d = call("dashboard");
  EXPECT_EQ(d["ok"], true) << d.dump();
  EXPECT_EQ(d["status"], "error");
  EXPECT_EQ(d["status_text"], e->damage_text());
  // Manual work is refused with the same text the dashboard shows, so both screens agree on why.
  const Json r = call("rebalance_now");
  EXPECT_EQ(r["ok"], false) << r.dump();
  EXPECT_EQ(r["error"], e->damage_text());
}

// A run journal row that fails its check halts trading as a damaged file does: the dashboard
// says so first, not "정상 운용 중".
TEST_F(EverydayTest, DashboardOfAProfileHaltedByItsRunJournalSaysWhy) {
  bought();
  // Opens a run named r1 in the journal so that there is a row to spoil.
  fx.engine->store().open_run("r1", {}, Json::object());
  fx.engine.reset();
  {
    // The block scope closes this direct connection before the engine opens the database again.
    sqlite::Connection db(fx.box.dir() / "demo" / "pavo.db", false, 10000);
    // Writes a context the journal's check rejects. The engine is closed at this point, so nothing
    // rewrites it.
    db.exec("UPDATE runs SET context = '5' WHERE run_id = 'r1'");
  }
  auto e = fx.make();
  // One tick runs before journal_halt is checked, and the test expects it to be set by then.
  e->tick();
  ASSERT_FALSE(e->journal_halt().empty());
  const Json d = call("dashboard");
  EXPECT_EQ(d["ok"], true) << d.dump();
  EXPECT_EQ(d["status"], "error");
  EXPECT_EQ(d["status_text"], e->journal_halt());
}

TEST_F(EverydayTest, DashboardOfAProfileWithoutPrincipalAnswersZeroPercent) {
  // The fixture engine was never set up, so the principal is zero. The percentage must come out as
  // 0.0, not as the result of dividing by zero.
  const Json d = call("dashboard");
  EXPECT_EQ(d["ok"], true) << d.dump();
  EXPECT_EQ(d["status"], "setup");
  EXPECT_EQ(d["value"], 0);
  EXPECT_EQ(d["pnl_pct"], 0.0);
  EXPECT_TRUE(d["notice"].is_null());
}

TEST_F(EverydayTest, DashboardShowsWhenItsViewWasReadNotWhenItWasAsked) {
  auto e = bought();
  fx.clock.set(at("2025-03-05T10:20:00"));
  // Drops the cached view, so the next dashboard call reads at 10:20:00.
  e->invalidate();
  EXPECT_EQ(call("dashboard")["updated"], "10:20:00");
  // At 10:20:25 the view is 25 seconds old and is still served.
  fx.clock.advance(25);  // the view read at 10:20:00 is still served
  EXPECT_EQ(call("dashboard")["updated"], "10:20:00");
  // At 10:20:35 it is 35 seconds old and is read again, so the limit lies between those two ages.
  fx.clock.advance(10);  // too old now: read again
  EXPECT_EQ(call("dashboard")["updated"], "10:20:35");
}

TEST_F(EverydayTest, DashboardAfterTheFirstPurchaseShowsValueSeriesAndAllocation) {
  auto e = bought();
  // Stores two daily snapshots as date, value and principal. The 3/5 one is today's.
  e->store().snapshot(Date(2025, 3, 4), 19'900'000, 20'000'000, 0, {});
  e->store().snapshot(Date(2025, 3, 5), 19'950'000, 20'000'000, 0, {});
  const Json d = call("dashboard");
  ASSERT_EQ(d["ok"], true) << d.dump();
  EXPECT_EQ(d["live"], true);
  // Korean time, the engine's clock, as the activity times are; never the computer's own zone.
  EXPECT_EQ(d["updated"], e->now().iso().substr(11, 8));
  const auto view = e->cached_view();
  ASSERT_TRUE(view);
  // The dashboard rounds the view's value half-to-even to whole units, and pnl and pnl_pct are
  // derived from that rounded value. For example, 20,010,000 gives pnl 10,000 and pnl_pct
  // round_to(0.05, 2) = 0.05.
  const int64_t value = round_half_even(view->value);
  EXPECT_EQ(d["value"], value);
  EXPECT_EQ(d["pnl"], value - 20'000'000);
  EXPECT_EQ(d["pnl_pct"], round_to((double(value) / 20'000'000 - 1) * 100, 2));
  // The previous day is the latest snapshot before today. day_change is the rounded value minus
  // that day's 19,900,000.
  EXPECT_EQ(d["prev_day"], "2025-03-04");  // today's snapshot is not the previous day
  EXPECT_EQ(d["day_change"], value - 19'900'000);
  // Each series entry is [date, value, principal], oldest first.
  EXPECT_EQ(d["series"], Json::parse(R"([["2025-03-04", 19900000, 20000000], ["2025-03-05", 19950000, 20000000]])"));
  EXPECT_LE(d["activity"].size(), 6u);
  EXPECT_EQ(d["activity"][0]["title"], "첫 매수를 마쳤습니다");
  EXPECT_EQ(d["status"], "ok");
  EXPECT_EQ(d["env"], "demo");
  EXPECT_EQ(d["label"], e->strategy_label());

  const Json& alloc = d["alloc"];
  ASSERT_FALSE(alloc.empty());
  // A tolerance of 0.5 absorbs the rounding of each row's percentage.
  EXPECT_NEAR(sum_of(alloc, "pct"), 100.0, 0.5);
  EXPECT_NEAR(sum_of(alloc, "target_pct"), 100.0, 0.5);
  // Alloc ids must follow the asset table's order, then booster, then cash. filtered is that
  // expected order cut down to the ids present. The check also fails if alloc holds an id outside
  // that list.
  std::vector<std::string> order;
  for (const auto& r : alloc) order.push_back(r["id"]);
  std::vector<std::string> expected_order;
  for (const auto& a : strategy::ASSETS) expected_order.emplace_back(a.id);
  expected_order.insert(expected_order.end(), {"booster", "cash"});
  std::vector<std::string> filtered;
  for (const auto& id : expected_order)
    if (std::find(order.begin(), order.end(), id) != order.end()) filtered.push_back(id);
  EXPECT_EQ(order, filtered);
  EXPECT_EQ((*row_with(alloc, "id", "k200"))["name"], "한국 주식");

  const Json& next = d["next"];
  ASSERT_FALSE(next.empty());
  // Finds the monthly rebalance among the next actions.
  const Json* monthly = row_with(next, "kind", "monthly");
  ASSERT_TRUE(monthly);
  EXPECT_EQ((*monthly)["label"], "정기 리밸런싱");
  const Date day = Date::parse_iso((*monthly)["date"].get<std::string>());
  EXPECT_EQ((*monthly)["date_k"], bridge::kdate(day));
  // dday is the count of days from today, 2025-03-05, to the action's date.
  EXPECT_EQ((*monthly)["dday"], day - Date(2025, 3, 5));
  EXPECT_EQ((*monthly)["pending"], false);
}

TEST_F(EverydayTest, TheDaysSnapshotIsAChangeAnOpenScreenFollows) {
  auto e = bought();
  const uint64_t before = e->changes();
  // Taking the day's snapshot must bump the change counter, which is what an open screen polls to
  // know it should redraw.
  e->snapshot();
  EXPECT_NE(e->changes(), before);
}

TEST_F(EverydayTest, ABoosterEventInForceGoesFirstInTheNextActions) {
  fx.make_configured(20'000'000, "later");
  // Each event value paired with the time text expected for it. An unknown event still shows the
  // row, with an empty time.
  const std::pair<const char*, const char*> cases[] = {
      {"holiday", "연휴 전날까지"}, {"yearend", "1월 5번째 개장일까지"}, {"both", "연휴·연말연초"}, {"other", ""}};
  for (const auto& [event, until] : cases) {
    fx.engine->state().set("event", event);
    // Whatever else is due, a booster event in force is the first next action, dated today with
    // dday 0.
    const Json first = call("dashboard")["next"][0];
    EXPECT_EQ(first["kind"], "event_on") << event;
    EXPECT_EQ(first["label"], "부스터 작동 중");
    EXPECT_EQ(first["date"], "2025-03-05");
    EXPECT_EQ(first["date_k"], "오늘");
    EXPECT_EQ(first["time"], until);
    EXPECT_EQ(first["dday"], 0);
  }
  // With the event cleared, the first action must be something else.
  fx.engine->state().set("event", nullptr);
  EXPECT_NE(call("dashboard")["next"][0]["kind"], "event_on");
}

TEST_F(EverydayTest, WaitingWorkSaysWhenItWillRun) {
  fx.make_configured(20'000'000, "later");
  // Marks a manual rebalance as waiting, so a next action of kind manual appears.
  fx.engine->state().set("pending", "manual");
  auto pending_time = [&] { return (*row_with(call("dashboard")["next"], "kind", "manual"))["time"]; };
  // The time text depends on state. Unpaused within trading hours it is the near text, paused it
  // is the resume text, and after the close at 16:00 it is the next-session text.
  EXPECT_EQ(pending_time(), "곧");  // 10:00 on an open day: the loop's next pass
  fx.engine->state().set("paused", true);
  EXPECT_EQ(pending_time(), "자동 운용을 다시 켜면");
  fx.engine->state().set("paused", false);
  fx.clock.set(at("2025-03-05T16:00:00"));
  EXPECT_EQ(pending_time(), "다음 장중");
}

TEST_F(EverydayTest, HolidayBoosterEtfAboveItsTwoTimesTargetCountsTheRestAsBooster) {
  // Strength 1.5 with the booster off, so the core itself holds the holiday two-times ETF.
  auto e = bought(30'000'000, Json{{"m", 1.5}, {"booster", false}, {"safe", false}});
  const std::string lev(strategy::event_etf("holiday")->code);
  // More of the holiday ETF than the two-times target, all of it the core's own.
  e->broker()->order(Side::Buy, lev, 100, std::nullopt);
  // Records the 100 extra shares as the core's own, so that all of the held amount counts as core.
  change_state(e->state(), [&](State& s) { s.own.set(lev, s.own.value(lev) + 100); });
  // Drops the cached view so that the next read sees the new position.
  e->invalidate();

  const Json plain = call("dashboard")["alloc"];
  // With no event, the excess stays in the ordinary rows and no booster row appears.
  EXPECT_EQ(row_with(plain, "id", "booster"), nullptr) << plain.dump();

  e->state().set("event", "holiday");
  const Json d = call("dashboard");
  const auto view = e->cached_view();
  ASSERT_TRUE(view);
  double base = 0;
  // base is the two-times target for this ETF, taken from the same display parts the bridge uses.
  for (const auto& p : bridge::display_parts(*e, view->value))
    if (p["role"] == "base2x" && p["code"] == lev) base += p["value"].get<double>();
  ASSERT_GT(base, 0);
  const double held = double(view->pos.at(lev).qty) * double(view->pos.at(lev).price);
  ASSERT_GT(held, base);
  const Json* booster = row_with(d["alloc"], "id", "booster");
  ASSERT_TRUE(booster) << d["alloc"].dump();
  // The booster row shows only what is held beyond that target (held − base), within 1 unit of
  // rounding.
  EXPECT_NEAR((*booster)["value"].get<double>(), held - base, 1.0);
  EXPECT_EQ((*booster)["name"], "부스터");
  EXPECT_EQ((*booster)["sub"], "이벤트 기간 지수 2배");
  // The k200 row keeps exactly the two-times target of it.
  const Json* k200 = row_with(d["alloc"], "id", "k200");
  const Json* k200_before = row_with(plain, "id", "k200");
  ASSERT_TRUE(k200 && k200_before);
  // The k200 row loses exactly the amount moved to the booster row, so the total is counted once.
  EXPECT_NEAR((*k200_before)["value"].get<double>() - (*k200)["value"].get<double>(), held - base, 1.0);
}

TEST_F(EverydayTest, NoticeNamesTheRefusedTwoTimesEtfsAndAnUnsureHaltFirst) {
  fx.make_configured(20'000'000, "later");
  // Names and amount of two-times ETFs that could not be bought. The body joins the names with " ·
  // " and formats the amount with thousands separators (1,234,567).
  fx.engine->state().set("lev_block", Json{{"names", Json::array({"KODEX 레버리지", "KODEX 미국달러선물레버리지"})},
                                           {"amount", 1234567}});
  const Json lev = call("dashboard")["notice"];
  EXPECT_EQ(lev["kind"], "lev");
  EXPECT_EQ(lev["level"], "warn");
  EXPECT_EQ(lev["url"], "lev_guide");
  EXPECT_EQ(lev["button"], "준비 방법");
  EXPECT_TRUE(lev["body"].get<std::string>().starts_with(
      "KODEX 레버리지 · KODEX 미국달러선물레버리지 약 1,234,567원을 사지 못해 현금으로 남아 있습니다."))
      << lev["body"];
  // An unsure halt stored under schema beats the two-times notice. Settings carries the same
  // notice, with its own fixed title instead of the stored msg.
  fx.engine->state().set("schema", Json{{"msg", "확인 못 함"}, {"kind", "unsure"}});
  const Json unsure = call("settings_get")["notice"];
  EXPECT_EQ(unsure["kind"], "schema");
  EXPECT_EQ(unsure["title"], "주문 결과를 확인하지 못해 새 주문을 멈췄습니다");
}

// --- portfolio, strategy and calendar ------------------------------------------------------

TEST_F(EverydayTest, PortfolioListsHeldAndTargetCodesInAssetOrder) {
  auto e = bought();
  const Json p = call("portfolio");
  ASSERT_EQ(p["ok"], true) << p.dump();
  const auto view = e->cached_view();
  ASSERT_TRUE(view);
  EXPECT_EQ(p["total"], round_half_even(view->value));
  EXPECT_EQ(p["ledger_cash"], e->state().get("ledger_cash"));
  EXPECT_EQ(p["updated"], e->now().iso().substr(11, 8));
  EXPECT_EQ(p["in_window"], true);
  EXPECT_EQ(p["busy"], "");
  EXPECT_FALSE(p["target_at"].is_null());
  EXPECT_FALSE(p["last_rebalance_at"].is_null());

  const Json& rows = p["rows"];
  ASSERT_FALSE(rows.empty());
  // Ranks a code by its place in the asset table. An asset's one-times code ranks 2i and its
  // two-times code 2i+1. Anything else, such as cash, ranks 99.
  auto place = [](const std::string& code) {
    for (size_t i = 0; i < strategy::ASSETS.size(); ++i) {
      if (strategy::ASSETS[i].x1.code == code) return int(2 * i);
      if (strategy::ASSETS[i].x2 && strategy::ASSETS[i].x2->code == code) return int(2 * i + 1);
    }
    return 99;
  };
  // Rows must not go down in rank, so they follow asset order.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LE(place(rows[i - 1]["code"]), place(rows[i]["code"]));
  for (const auto& r : rows) {
    // value is exactly qty × price in whole units. pct is that value as a share of the view's
    // total, rounded to one decimal.
    EXPECT_EQ(r["value"], r["qty"].get<int64_t>() * r["price"].get<int64_t>()) << r.dump();
    EXPECT_EQ(r["pct"], round_to(r["qty"].get<double>() * r["price"].get<double>() / view->value * 100, 1));
  }
  const Json* k200 = row_with(rows, "code", "278530");
  ASSERT_TRUE(k200);
  EXPECT_EQ((*k200)["name"], "KODEX 200TR");
  EXPECT_EQ((*k200)["asset"], "한국 주식");
  EXPECT_EQ((*k200)["kind"], "1배");
  EXPECT_GT((*k200)["target"].get<int64_t>(), 0);
  // The last row is either cash or a code from the asset table.
  EXPECT_EQ(rows.back()["code"].get<std::string>() == std::string(strategy::CASH.code) ||
                place(rows.back()["code"]) < 99,
            true);
  // A cash row is optional; when present, it carries the standby kind and asset texts.
  if (const Json* cash = row_with(rows, "code", std::string(strategy::CASH.code))) {
    EXPECT_EQ((*cash)["kind"], "대기");
    EXPECT_EQ((*cash)["asset"], "대기 자금");
  }
}

TEST_F(EverydayTest, PortfolioOfAnEmptyProfileHasNoRowsAndZeroTotal) {
  fx.make_configured(20'000'000, "later");
  const Json p = call("portfolio");
  ASSERT_EQ(p["ok"], true) << p.dump();
  // With nothing bought, the total is the ledger cash alone and every listed row has zero
  // quantity.
  EXPECT_EQ(p["total"], 20'000'000);  // ledger cash only
  for (const auto& r : p["rows"]) EXPECT_EQ(r["qty"], 0);
}

TEST_F(EverydayTest, StrategyInfoShowsTheMonthsWeightsAndTheOverlayUnavailable) {
  auto e = bought();
  const Json s = call("strategy_info");
  ASSERT_EQ(s["ok"], true) << s.dump();
  // One row per asset in the table, with weights that add up to about 100.
  ASSERT_EQ(s["rows"].size(), strategy::ASSETS.size());
  double total = 0;
  for (const auto& r : s["rows"]) total += r["weight"].get<double>();
  EXPECT_NEAR(total, 100.0, 0.5);
  EXPECT_EQ(s["rows"][0]["id"], "k200");
  EXPECT_FALSE(s["rows"][0]["vol"].is_null());
  EXPECT_TRUE(s["rows"][0]["paused"].is_boolean());
  // Without an overlay sleeve the aggressive block reports everything off, null or unavailable.
  EXPECT_EQ(s["aggressive"], Json::parse(R"({"enabled": false, "ready": false, "closing": false, "mult": null,
                                             "checked": null, "available": false})"));
  EXPECT_EQ(s["strategy"], Json::parse(R"({"m": 1.0, "booster": false, "safe": false})"));
  EXPECT_EQ(s["reserve"], 0.0);
  EXPECT_EQ(s["env"], "demo");
  EXPECT_FALSE(s["weights_asof"].is_null());
}

// Each asset's figure on the strategy page and the dashboard's target for it, and the money
// outside the assets on both.
void expect_one_figure_per_asset(const Json& strategy, const Json& dashboard) {
  // Both replies must be ok before their figures are compared.
  ASSERT_EQ(strategy["ok"], true) << strategy.dump();
  ASSERT_EQ(dashboard["ok"], true) << dashboard.dump();
  const Json& alloc = dashboard["alloc"];
  for (const auto& row : strategy["rows"]) {
    const Json* target = row_with(alloc, "id", row["id"].get<std::string>());
    // An asset with no dashboard row counts as 0. The comparison is exact, so both pages must
    // round the same way.
    const double shown = target ? (*target)["target_pct"].get<double>() : 0.0;
    EXPECT_EQ(row["share"], shown) << row.dump();
  }
  const Json* cash = row_with(alloc, "id", "cash");
  ASSERT_TRUE(cash) << alloc.dump();
  // The cash share on the strategy page must equal the dashboard's cash target.
  EXPECT_EQ(strategy["cash_share"], (*cash)["target_pct"]);
}

TEST_F(EverydayTest, BeforeTheFirstPurchaseEveryPageShowsTheWeightsItWillBuy) {
  // 10:00 on an open Wednesday: the start's purchase runs today, on the closes of the last open
  // day of February.
  auto e = fx.make_configured(20'000'000, "now");
  const Json s = call("strategy_info");
  ASSERT_EQ(s["ok"], true) << s.dump();
  // Before the first purchase both pages show the weights the purchase will use, flagged as
  // planned.
  EXPECT_EQ(s["planned"], true);
  EXPECT_EQ(s["weights_asof"], "2025-02-28");
  EXPECT_EQ(s["weights"]["run_day"], "2025-03-05");
  // run_asof is null because the closes the purchase uses are already final.
  EXPECT_EQ(s["weights"]["run_asof"], nullptr);
  const Json d = call("dashboard");
  EXPECT_EQ(d["planned"], true);
  for (const auto& row : d["alloc"]) EXPECT_FALSE(row["target_pct"].is_null()) << row.dump();
  expect_one_figure_per_asset(s, d);
  // The preview wrote nothing: the purchase reckons for itself, and finds the same.
  EXPECT_EQ(e->reading().state.weights_asof, std::nullopt);
  ASSERT_TRUE(e->rebalance(RebalanceReason::Start));
  const State st = e->reading().state;
  EXPECT_EQ(st.weights_asof, Date(2025, 2, 28));
  for (const auto& row : s["rows"]) {
    const std::string id = row["id"];
    // The purchase stored the same weights the preview showed, rounded to one decimal of a
    // percent.
    EXPECT_EQ(row["weight"], round_to(st.weights.value(id) * 100, 1)) << id;
  }
  const Json after = call("strategy_info");
  EXPECT_EQ(after["planned"], false);
  // Once bought, the page is no longer planned but shows the same rows.
  EXPECT_EQ(after["rows"], s["rows"]);
}

TEST_F(EverydayTest, AFirstPurchaseWhoseSignalCloseIsStillToComeShowsThisMonthsWeightsAndSaysSo) {
  // Set up at 15:20 on the month's last open day: the purchase runs on the first open day of
  // April, on today's closes, which are not final before the evening.
  fx.clock.set(at("2025-03-31T15:20:00"));
  fx.make_configured(20'000'000, "now");
  // The run is on April 1 on 3/31's closes. Those are not final yet, so asof still shows
  // February's weights and run_asof names the day still to come.
  Json w = call("strategy_info")["weights"];
  EXPECT_EQ(w["run_day"], "2025-04-01");
  EXPECT_EQ(w["run_asof"], "2025-03-31");
  EXPECT_EQ(w["asof"], "2025-02-28");
  fx.clock.set(at("2025-03-31T15:40:00"));
  // By 15:40 the day's closes count as final: run_asof is cleared and asof moves to 3/31.
  w = call("strategy_info")["weights"];
  EXPECT_EQ(w["run_asof"], nullptr);
  EXPECT_EQ(w["asof"], "2025-03-31");
}

TEST_F(EverydayTest, AStrategyChangeShowsOneFigureForOneThingOnEveryPage) {
  bought();
  // The careful preset: half the strength, with the safety net.
  ASSERT_EQ(call("set_strategy", Json::array({0.5, false, true}))["ok"], true);
  const Json s = call("strategy_info");
  EXPECT_EQ(s["weights_asof"], "2025-02-28");
  EXPECT_EQ(s["planned"], false);
  // Each asset's share on the strategy page must equal its target on the dashboard.
  expect_one_figure_per_asset(s, call("dashboard"));
  // Half the money stays out of the assets at half strength, more where the net pauses one.
  EXPECT_GE(s["cash_share"].get<double>(), 49.9);
  double assets = 0;
  for (const auto& row : s["rows"]) {
    assets += row["share"].get<double>();
    // At half strength each asset's share is about half its weight, and an asset the safety net
    // pauses has none.
    EXPECT_NEAR(row["share"].get<double>(), row["weight"].get<double>() / 2, 0.08) << row.dump();
    if (row["paused"] == true) EXPECT_EQ(row["share"], 0.0) << row.dump();
  }
  // Asset shares and cash together make about 100.
  EXPECT_NEAR(assets + s["cash_share"].get<double>(), 100.0, 0.3);
}

TEST_F(EverydayTest, SetStrategyAsksForTheDrawdownConsentBeforeChangingAnything) {
  auto e = fx.make_configured(20'000'000, "later");
  const Json before = e->settings().get("strategy");

  // Strength 2 without the trailing consent flags is refused with need_consent, before anything
  // changes.
  const Json no_consent = call("set_strategy", Json::array({2.0, false, false}));
  EXPECT_EQ(no_consent["ok"], false);
  EXPECT_EQ(no_consent["error"], "강도 2 이상은 최대 낙폭을 확인해야 저장됩니다.");
  EXPECT_EQ(no_consent["need_consent"], true);
  EXPECT_EQ(e->settings().get("strategy"), before);
  EXPECT_TRUE(e->store().consents("mdd").empty());

  // Each refusal below keeps the strategy and records no consent: an aggressive level without a
  // linked futures account, levels outside the allowed set, and a strength given as text.
  EXPECT_EQ(error_of("set_strategy", Json::array({4.0, false, false, false, true})),
            "공격형은 설정 → 공격형 배수에서 선물 계좌를 먼저 연결해야 고를 수 있습니다.");
  EXPECT_EQ(error_of("set_strategy", Json::array({2.5, false, false, false, true})), "고를 수 없는 강도입니다.");
  EXPECT_EQ(error_of("set_strategy", Json::array({0.9, false, false})), "고를 수 없는 강도입니다.");
  EXPECT_EQ(error_of("set_strategy", Json::array({"2", false, false})), "투자 강도 값이 올바르지 않습니다.");
  EXPECT_EQ(e->settings().get("strategy"), before);
  EXPECT_TRUE(e->store().consents("mdd").empty());

  // The same kind of request with trailing false, true is accepted. At 10:00 within the window it
  // applies on the next run.
  const Json ok = call("set_strategy", Json::array({2.0, false, true, false, true}));
  EXPECT_EQ(ok, Json::parse(R"({"ok": true, "when": "next"})"));
  EXPECT_EQ(e->store().consents("mdd").size(), 1u);
  EXPECT_EQ(e->settings().get("strategy"), Json::parse(R"({"m": 2.0, "booster": false, "safe": true})"));
  // The consent is recorded before the change.
  const auto acts = e->store().activity(3, "setting");
  ASSERT_GE(acts.size(), 2u);
  EXPECT_EQ(acts[0].title, "전략을 바꿨습니다");
  EXPECT_EQ(acts[1].title, "최대 낙폭을 확인했습니다");

  fx.clock.set(at("2025-03-05T16:00:00"));
  // At 16:00, outside the window, the change is kept as pending strategy instead of applying now.
  EXPECT_EQ(call("set_strategy", Json::array({0.75, false, false, true})), Json::parse(R"({"ok": true, "when": "later"})"))
      << "out of the trading window the change waits";
  EXPECT_EQ(e->state().get("pending"), "strategy");
}

TEST_F(EverydayTest, SetStrategyBeforeSetupIsRefusedAndChangesNothing) {
  // Every form of set_strategy before setup returns SETUP_FIRST. Settings, consents and setting
  // activity stay exactly as they were.
  const Json before = fx.engine->settings().data();
  for (const Json& args : {Json::array({1.0, false, false}), Json::array({0.75, true, true, true}),
                           Json::array({2.0, false, false, false, true})}) {
    EXPECT_EQ(call("set_strategy", args), (Json{{"ok", false}, {"error", bridge::SETUP_FIRST}})) << args;
  }
  EXPECT_EQ(fx.engine->settings().data(), before);
  EXPECT_TRUE(fx.engine->store().consents("mdd").empty());
  EXPECT_TRUE(fx.engine->store().activity(10, "setting").empty());
}

TEST_F(EverydayTest, CalendarMarksOpenDaysTheRebalanceDayAndBoosterDays) {
  // Not configured: the rebalance day is always marked; March 2025's first open day is the 4th.
  const Json march = call("calendar");
  ASSERT_EQ(march["ok"], true) << march.dump();
  EXPECT_EQ(march["year"], 2025);
  EXPECT_EQ(march["month"], 3);
  // days has one entry per day of the month, so day d is at index d − 1.
  ASSERT_EQ(march["days"].size(), 31u);
  const Json& d3 = march["days"][2];
  // 2025-03-03 is a Monday, so wd counts from Monday as 0. The test expects that day closed.
  EXPECT_EQ(d3, Json::parse(R"({"d": 3, "iso": "2025-03-03", "wd": 0, "open": false, "reb": false, "ev": false,
                                "today": false})"));
  EXPECT_EQ(march["days"][3]["reb"], true);
  // Index 4 is 3/5, the fixture's today.
  EXPECT_EQ(march["days"][4]["today"], true);
  EXPECT_EQ(march["days"][7]["open"], false);  // a Saturday
  EXPECT_EQ(march["booster"], false);

  // A profile that starts after the month's rebalance day shows no mark that month.
  auto e = fx.make_configured(20'000'000, "later", Json{{"m", 1.0}, {"booster", true}, {"safe", false}});
  const Json start_after = e->state().get("start_after");
  ASSERT_TRUE(start_after.is_string());
  EXPECT_GT(start_after.get<std::string>(), "2025-03-04");
  const Json started_later = call("calendar", Json::array({2025, 3}));
  for (const auto& d : started_later["days"]) EXPECT_EQ(d["reb"], false) << d.dump();
  const Json april = call("calendar", Json::array({2025, 4}));
  // April's first day is the profile's first rebalance day.
  EXPECT_EQ(april["days"][0]["reb"], true);  // 2025-04-01

  // With the booster on, the open day after a close that starts a booster event is marked.
  const Json january = call("calendar", Json::array({2025, 1}));
  EXPECT_EQ(january["booster"], true);
  int marked = 0;
  for (const auto& d : january["days"]) {
    if (d["ev"] == true) {
      ++marked;
      EXPECT_EQ(d["open"], true);
    }
  }
  EXPECT_GT(marked, 0);
  EXPECT_EQ(april["booster"], true);

  // An out-of-range month and a year given as text get the same refusal.
  EXPECT_EQ(error_of("calendar", Json::array({2025, 13})), "달력의 연도나 월이 올바르지 않습니다.");
  EXPECT_EQ(error_of("calendar", Json::array({"2025", 1})), "달력의 연도나 월이 올바르지 않습니다.");
}

// --- manual actions and lists --------------------------------------------------------------

TEST_F(EverydayTest, AmountPauseAndRebalanceGoToTheEngine) {
  auto e = fx.make_configured(20'000'000, "later");
  // At 16:00 everything asked for waits for the next window.
  fx.clock.set(at("2025-03-05T16:00:00"));
  EXPECT_EQ(call("rebalance_now"), Json::parse(R"({"ok": true, "when": "later"})"));
  EXPECT_EQ(e->state().get("pending"), "manual");

  // The rebalance asked for still waits and takes the new amount with it.
  EXPECT_EQ(call("set_amount", Json::array({-500'000, false})), Json::parse(R"({"ok": true, "when": "later"})"));
  EXPECT_EQ(e->state().get("principal"), 19'500'000);
  EXPECT_EQ(e->store().activity(1, "setting")[0].body, "-500,000원");
  EXPECT_EQ(call("set_amount", Json::array({1'000'000}))["when"], "later");
  EXPECT_EQ(e->store().activity(1, "setting")[0].body, "+1,000,000원");
  // Each refusal here leaves the principal alone, as the final 20,500,000 (19,500,000 + 1,000,000)
  // shows: withdrawing more than is managed, adding more cash than is available, and an amount
  // given as text.
  EXPECT_EQ(error_of("set_amount", Json::array({-50'000'000})), "운용 중인 금액보다 많이 뺄 수 없습니다.");
  const std::string too_much = error_of("set_amount", Json::array({1e12}));
  EXPECT_TRUE(too_much.starts_with("추가할 수 있는 현금은 ")) << too_much;
  EXPECT_TRUE(too_much.ends_with("원입니다. 증권 계좌에 먼저 입금해 주세요.")) << too_much;
  EXPECT_EQ(error_of("set_amount", Json::array({"1000"})), "운용 금액 값이 올바르지 않습니다.");
  EXPECT_EQ(e->state().get("principal"), 20'500'000);

  EXPECT_EQ(call("set_paused", Json::array({true})), Json::parse(R"({"ok": true})"));
  EXPECT_EQ(e->state().get("paused"), true);
  // The text "false" is not a boolean and is refused, so the pause stays on.
  EXPECT_EQ(error_of("set_paused", Json::array({"false"})), "멈춤 값이 올바르지 않습니다.");
  EXPECT_EQ(e->state().get("paused"), true);
  call("set_paused", Json::array({false}));
  EXPECT_EQ(e->state().get("paused"), false);
}

// A screen call that comes in once a profile change has stopped the engine must not touch
// the folder the next engine is about to take.
TEST_F(EverydayTest, ACallOnAStoppedEngineIsRefusedAndChangesNothing) {
  auto e = fx.make_configured(20'000'000, "later");
  fx.clock.set(at("2025-03-05T16:00:00"));
  const Json before = e->state().get("paused");
  // Once stopped, the engine must refuse every call that would write.
  e->stop();
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"set_paused", Json::array({true})}, {"set_amount", Json::array({1'000'000})}, {"rebalance_now", Json::array()}}) {
    // Each mutating call gets ENGINE_STOPPED. The checks after the loop show that pause, principal
    // and pending are untouched.
    EXPECT_EQ(error_of(name, args), ENGINE_STOPPED) << name;
  }
  EXPECT_EQ(e->state().get("paused"), before);
  EXPECT_EQ(e->state().get("principal"), 20'000'000);
  EXPECT_TRUE(e->state().get("pending").is_null());
}

TEST_F(EverydayTest, LiquidateNeedsTheExactConfirmWord) {
  auto e = fx.make_configured(20'000'000, "later");
  fx.clock.set(at("2025-03-05T16:00:00"));
  // Spaces inside the word, extra punctuation, empty, null and a number are all refused.
  for (const Json& word : {Json("전량 매도"), Json("전량매도!"), Json(""), Json(nullptr), Json(1), Json("전 량매도")}) {
    EXPECT_EQ(error_of("liquidate", Json::array({word})), "확인 문구가 맞지 않습니다.") << word;
  }
  EXPECT_EQ(e->state().get("paused"), false);
  EXPECT_TRUE(e->state().get("pending").is_null());
  // Only leading and trailing whitespace is trimmed. Liquidation pauses the profile and waits as
  // pending liquidate.
  EXPECT_EQ(call("liquidate", Json::array({"  전량매도\t"})), Json::parse(R"({"ok": true, "when": "later"})"));
  EXPECT_EQ(e->state().get("paused"), true);
  EXPECT_EQ(e->state().get("pending"), "liquidate");
}

TEST_F(EverydayTest, ActivityPagesByKindAndRunOrdersListOneRun) {
  auto e = bought();
  // Seventy setting entries on top of the purchase's own activity.
  for (int i = 0; i < 70; ++i) e->store().log("setting", "설정 " + std::to_string(i));
  const Json all = call("activity");
  // One page holds 60 items, newest first.
  ASSERT_EQ(all["items"].size(), 60u);
  EXPECT_EQ(all["items"][0]["title"], "설정 69");
  const int64_t last_id = all["items"][59]["id"];
  // The second argument is a cursor: only items with a smaller id than last_id come back.
  const Json older = call("activity", Json::array({"", last_id}));
  ASSERT_FALSE(older["items"].empty());
  for (const auto& a : older["items"]) EXPECT_LT(a["id"].get<int64_t>(), last_id);
  // A kind filter returns only that kind.
  const Json trades = call("activity", Json::array({"trade"}));
  ASSERT_FALSE(trades["items"].empty());
  for (const auto& a : trades["items"]) EXPECT_EQ(a["kind"], "trade");
  for (const char* key : {"id", "ts", "kind", "level", "title", "body", "data"}) EXPECT_TRUE(all["items"][0].contains(key));

  const auto rows = e->store().orders();
  ASSERT_FALSE(rows.empty());
  const Json run = call("run_orders", Json::array({rows[0].run_id}));
  ASSERT_EQ(run["orders"].size(), e->store().orders(rows[0].run_id).size());
  for (const auto& o : run["orders"]) EXPECT_EQ(o["run_id"], rows[0].run_id);
  // An empty or unknown run id gives an empty list, not an error.
  EXPECT_EQ(call("run_orders", Json::array({""}))["orders"], Json::array());
  EXPECT_EQ(call("run_orders", Json::array({"no-such-run"}))["orders"], Json::array());
}

// --- settings ------------------------------------------------------------------------------

TEST_F(EverydayTest, SettingsShowCompanyModeAlsoOnceTheServiceSwitchedItOff) {
  fx.make_configured(20'000'000, "later");
  // Switches the profile to real, where company mode applies.
  fx.engine->settings().change([](Json& d) { d["env"] = "real"; });
  fx.engine->settings().save();
  // Reopens the engine with company mode on, over the trial account.
  auto with_company = [&] {
    fx.engine.reset();
    EngineOptions o = fx.options();
    o.broker = fx.trial_account();
    o.company = true;
    fx.make(o);
  };
  with_company();
  EXPECT_EQ(call("settings_get")["company"],
            (Json{{"queue", 0}, {"disabled", false}, {"last_sent", nullptr}, {"last_error", ""}}));

  // The engine is dropped before the company file is written, and the next open reads it.
  fx.engine.reset();
  std::ofstream(fx.box.dir() / "demo" / "company.json")
      << R"({"queue": [], "disabled": true, "disabled_at": "2025-03-04T15:45:00", "last_day": "2025-03-04",
            "last_sent": "2025-03-03", "last_error": "403"})";
  with_company();
  EXPECT_EQ(call("settings_get")["company"],
            (Json{{"queue", 0}, {"disabled", true}, {"last_sent", "2025-03-03"}, {"last_error", "403"}}));
}

TEST_F(EverydayTest, SettingsGetShowsTheProfileAndSettingsSetTakesOnlyTheNotifyKeys) {
  auto e = fx.make_configured(20'000'000, "later");
  const Json s = call("settings_get");
  ASSERT_EQ(s["ok"], true) << s.dump();
  EXPECT_EQ(s["notify"], Json::parse(R"({"trades": true, "reminders": true, "daily": false})"));
  EXPECT_EQ(s["autostart"], false);
  EXPECT_EQ(s["env"], "demo");
  EXPECT_EQ(s["broker"], "가상 계좌");
  EXPECT_EQ(s["broker_id"], "kis");
  EXPECT_EQ(s["principal"], 20'000'000);
  EXPECT_EQ(s["ledger_cash"], 20'000'000);
  EXPECT_EQ(s["data_dir"], e->home().string());
  EXPECT_EQ(s["paused"], false);
  EXPECT_EQ(s["profile"], "demo");
  EXPECT_EQ(s["platform"], "linux");
  // Company is null when company mode is off.
  EXPECT_TRUE(s["company"].is_null());
  EXPECT_FALSE(s["version"].get<std::string>().empty());

  // Arguments are the notify changes and the autostart flag. Only the given key changes, and
  // autostart goes to the application.
  EXPECT_EQ(call("settings_set", Json::array({Json{{"daily", true}}, true})), Json::parse(R"({"ok": true})"));
  EXPECT_EQ(e->settings().get("notify"), Json::parse(R"({"trades": true, "reminders": true, "daily": true})"));
  EXPECT_TRUE(app.autostart);
  // The file on disk holds the change.
  EXPECT_EQ(parse_json(testing::read_file(e->settings().path()))["notify"]["daily"], true);

  // Any other key, or a value that is not true/false, changes nothing at all.
  const Json bad[] = {Json{{"trades", false}, {"sms", true}}, Json{{"trades", "no"}}, Json{{"__proto__", true}},
                      Json::array({true})};
  // Each of these calls passes autostart false, and that is not applied either: a refused call
  // changes nothing.
  for (const auto& n : bad) {
    const Json r = call("settings_set", Json::array({n, false}));
    EXPECT_EQ(r["ok"], false) << n.dump();
  }
  EXPECT_EQ(e->settings().get("notify"), Json::parse(R"({"trades": true, "reminders": true, "daily": true})"));
  EXPECT_TRUE(app.autostart);
  EXPECT_EQ(error_of("settings_set", Json::array({nullptr, "yes"})), "자동 시작 값이 올바르지 않습니다.");
  // A null notify leaves the notify keys alone and still sets autostart.
  call("settings_set", Json::array({nullptr, false}));
  EXPECT_FALSE(app.autostart);
}

TEST_F(EverydayTest, OpenUrlOpensOnlyHttpsAddressesAndOpenPathOnlyTheProfileFolder) {
  const Json& links = bridge::links();
  ASSERT_TRUE(links.contains("kis_mock"));
  // A known link key opens its address from the links table. A full https address opens as given,
  // spaces included.
  const std::pair<Json, std::string> opened[] = {{Json("kis_mock"), links["kis_mock"].get<std::string>()},
                                                 {Json("https://example.org/a?b=c d"), "https://example.org/a?b=c d"}};
  for (const auto& [given, address] : opened) {
    EXPECT_EQ(call("open_url", Json::array({given})), Json::parse(R"({"ok": true})"));
    ASSERT_FALSE(app.addresses.empty());
    EXPECT_EQ(app.addresses.back(), address);
  }
  const size_t count = app.addresses.size();
  // Plain http, other schemes, a leading space, an upper-case scheme, an unknown key and a number
  // are all refused without calling the opener.
  for (const Json& bad : {Json("http://example.org"), Json("javascript:alert(1)"), Json("file:///etc/passwd"),
                          Json(" https://example.org"), Json("HTTPS://example.org"), Json("no_such_key"), Json(5)}) {
    EXPECT_EQ(error_of("open_url", Json::array({bad})), "열 수 없는 주소입니다.") << bad;
  }
  EXPECT_EQ(app.addresses.size(), count);
  // An address longer than any link is refused in Korean before it reaches the opener.
  const std::string room = "https://example.org/";
  // An address of exactly MAX_URL_LENGTH is accepted; one more character, or a huge one, is
  // refused.
  EXPECT_EQ(call("open_url", Json::array({room + std::string(bridge::MAX_URL_LENGTH - room.size(), 'a')}))["ok"], true);
  for (const size_t size : {bridge::MAX_URL_LENGTH + 1, size_t(200'000)}) {
    EXPECT_EQ(error_of("open_url", Json::array({room + std::string(size - room.size(), 'a')})),
              "주소가 너무 길어 열 수 없습니다.")
        << size;
  }
  // Of the length cases, only the one at the limit reached the opener.
  EXPECT_EQ(app.addresses.size(), count + 1);

  // Whatever is asked for, including null and paths that climb out, only the engine's home folder
  // is opened.
  for (const Json& which : {Json("data"), Json("../../etc"), Json("/"), Json(nullptr)}) {
    EXPECT_EQ(call("open_path", Json::array({which}))["ok"], true);
    EXPECT_EQ(app.folders.back(), fx.engine->home()) << which;
  }
}

TEST_F(EverydayTest, ResetAndQuitGoToTheApplicationResetOnlyWithItsWord) {
  // Spaces inside the word, extra text, empty and null are refused. Surrounding spaces are
  // trimmed.
  for (const Json& word : {Json("초 기화"), Json("초기화하기"), Json(""), Json(nullptr)}) {
    EXPECT_EQ(error_of("reset_profile", Json::array({word})), "확인 문구가 맞지 않습니다.") << word;
  }
  EXPECT_EQ(app.resets, 0);
  EXPECT_EQ(call("reset_profile", Json::array({" 초기화 "}))["ok"], true);
  EXPECT_EQ(app.resets, 1);
  EXPECT_EQ(call("quit_app")["ok"], true);
  EXPECT_EQ(app.quits, 1);
}

// The caution's text for a run due today, or null. "3:15" stands for the usual end of orders.
std::string due_until(const char* afternoon) {
  // The time given is put after the afternoon marker in the fixed caution text.
  return "지금은 주문이 나가는 시간입니다. 설치하는 동안 프로그램이 꺼져 주문이 일부만 나갈 수 있어요. 오후 " +
         std::string(afternoon) + " 이후에 설치해 주세요.";
}

// Installing stops the program: the caution says to wait whenever a run is due today, from ten
// minutes before it may start until its market orders are done.
class UpdateCautionTest : public EverydayTest {
 protected:
  // A clock time and the expected time in the caution, or null for no caution.
  struct Case {
    const char* when;
    const char* until;  // "3시 15분" or the like; null: no caution
  };
  void check(const std::vector<Case>& cases) {
    // Each case sets the clock, then compares the whole message.
    for (const auto& c : cases) {
      fx.clock.set(at(c.when));
      const Json r = call("update_caution");
      EXPECT_EQ(r["ok"], true);
      EXPECT_EQ(r["msg"], c.until ? Json(due_until(c.until)) : Json(nullptr)) << c.when;
    }
  }
};

TEST_F(UpdateCautionTest, APendingRunIsDueAllDayUntilItRan) {
  // A first purchase waits for the window.
  auto e = fx.make_configured(20'000'000, "now");
  ASSERT_EQ(e->state().get("pending"), "start");
  // A pending start is due from 09:00 and stops counting at 15:15. A closed day shows nothing.
  check({{"2025-03-05T08:59:59", nullptr},
         {"2025-03-05T09:00:00", "3시 15분"},
         {"2025-03-05T14:50:00", "3시 15분"},
         {"2025-03-05T15:14:59", "3시 15분"},
         {"2025-03-05T15:15:00", nullptr},
         {"2025-03-08T10:00:00", nullptr}});  // a Saturday
  // Paused, only a liquidation runs, and it may start until 15:19.
  e->state().set("paused", true);
  // Paused, a pending start does not run, so there is no caution.
  check({{"2025-03-05T10:00:00", nullptr}});
  e->state().set("pending", "liquidate");
  // A pending liquidation runs even while paused, and its caution lasts until 15:20.
  check({{"2025-03-05T15:17:00", "3시 20분"}, {"2025-03-05T15:20:00", nullptr}});
  e->state().set("pending", "retry");
  e->state().set("paused", false);
  check({{"2025-03-05T11:00:00", "3시 15분"}});
}

TEST_F(UpdateCautionTest, TheRebalanceDayUntilThatMonthsRebalanceIsDone) {
  // A profile that starts on April's rebalance day: March's is none of its business.
  auto e = fx.make_configured(20'000'000, "later");
  // Configured at 10:00 on 3/5, the later start falls on April's rebalance day.
  ASSERT_EQ(e->state().get("start_after"), "2025-04-01");
  // The caution starts at 14:30 on the rebalance day and ends at 15:15. A missed rebalance is due
  // all the next open day.
  check({{"2025-03-04T14:45:00", nullptr},
         {"2025-04-01T14:29:59", nullptr},
         {"2025-04-01T14:30:00", "3시 15분"},
         {"2025-04-01T15:11:00", "3시 15분"},
         {"2025-04-01T15:15:00", nullptr},
         {"2025-04-02T10:00:00", "3시 15분"}});  // missed: caught up the next open day
  // Once April's rebalance is recorded, neither day shows a caution.
  e->state().set("last_rebalance", "2025-04");
  check({{"2025-04-01T14:45:00", nullptr}, {"2025-04-02T10:00:00", nullptr}});
}

TEST_F(EverydayTest, UpdateCautionWhileARunIsUnderWay) {
  auto faulty = faulty_profile(20'000'000, "now");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ordering{false};
  // The first order blocks until released. The flag tells the test that the run reached its
  // orders.
  faulty->on("order", [&ordering, released] {
    ordering = true;
    released.wait();
  });
  // The run starts now on the engine's own thread, and the test waits until it blocks in an order.
  EXPECT_EQ(fx.engine->request(RebalanceReason::Manual), "now");
  while (!ordering) std::this_thread::yield();
  // While orders are out, the caution asks to wait until they finish, with no fixed time.
  EXPECT_EQ(call("update_caution")["msg"],
            "지금 주문을 내는 중입니다. 설치하는 동안 프로그램이 꺼져 주문이 일부만 나갈 수 있어요. 주문이 끝난 뒤에 "
            "설치해 주세요.");
  // The handler is cleared before release so that later orders do not block. Release comes before
  // stop, or the run thread would stay in wait and never stop.
  faulty->clear();
  release.set_value();
  fx.engine->stop();
  EXPECT_TRUE(fx.engine->wait_stopped(testing::HANG_SECONDS));
}

// --- one-click presets and the aggressive levels -------------------------------------------

// The futures overlay as the bridge sees it: its state file with enabled, closing, the two
// accounts and the last daily check.
class OverlayStandIn : public OverlaySleeve {
 public:
  // Starts disabled, not closing, with no level, empty accounts and no check.
  explicit OverlayStandIn(const std::filesystem::path& path)
      : s_(path, Json{{"enabled", false}, {"closing", false}, {"L", nullptr}, {"dom", {{"account", ""}}},
                      {"ovs", {{"account", ""}}}, {"check", nullptr}}) {}
  // Only an exact true counts as enabled.
  bool enabled() const override { return s_.get("enabled") == Json(true); }
  void tick(const DateTime&, Date, bool, bool) override {}
  JsonFile& state_file() override { return s_; }
  // Ready needs enabled, not closing, and both accounts filled.
  bool ready() const override {
    return enabled() && s_.get("closing") != Json(true) && s_.get("dom")["account"] != "" &&
           s_.get("ovs")["account"] != "";
  }
  // Only returns the state a setup would write; nothing is saved here.
  Json prepare_setup(double L, const std::string& dom, double, const std::string& ovs, double) override {
    return Json{{"enabled", true}, {"closing", false}, {"L", L}, {"dom", {{"account", dom}}}, {"ovs", {{"account", ovs}}}};
  }
  // Writes the level to the state file, where the tests read it back.
  void set_level(double m) override { s_.set("L", m); }
  void resize(const Json&, double) override {}
  void close_all() override { s_.set("closing", true); }

 private:
  JsonFile s_;
};

class AggressiveTest : public EverydayTest {
 protected:
  std::shared_ptr<Engine> with_overlay(bool ready) {
    auto o = fx.options();
    o.sleeves.overlay = [](SleeveHost&, JsonFile&& f) { return std::make_unique<OverlayStandIn>(f.path()); };
    auto e = fx.make(o);
    e->setup(testing::demo_request(20'000'000, PLAIN_STRENGTH, "later"));
    JsonFile& s = e->overlay()->state_file();
    s.set("enabled", true);
    if (ready) {
      s.set("dom", Json{{"account", "****1111"}});
      s.set("ovs", Json{{"account", "****2222"}});
    }
    s.set("check", Json{{"mult", 3.9}, {"at", "2025-03-05T14:50:00"}});
    return e;
  }
};

TEST_F(AggressiveTest, StrategyInfoShowsTheOverlaysLastCheck) {
  with_overlay(true);
  const Json a = call("strategy_info")["aggressive"];
  // mult and checked come from the last check entry. available stays false.
  EXPECT_EQ(a, Json::parse(R"({"enabled": true, "ready": true, "closing": false, "mult": 3.9,
                               "checked": "2025-03-05T14:50:00", "available": false})"));
}

TEST_F(AggressiveTest, AnAggressiveLevelNeedsTheReadyOverlayAndTheConsent) {
  auto e = with_overlay(false);
  // Without both accounts the overlay is not ready, and the level is refused even with consent.
  EXPECT_EQ(error_of("set_strategy", Json::array({4.0, true, false, false, true})),
            "공격형은 설정 → 공격형 배수에서 선물 계좌를 먼저 연결해야 고를 수 있습니다.");
  e->overlay()->state_file().set("dom", Json{{"account", "****1111"}});
  e->overlay()->state_file().set("ovs", Json{{"account", "****2222"}});
  EXPECT_EQ(call("set_strategy", Json::array({4.0, true, false}))["need_consent"], true);
  // Asking for consent left the level unset: nothing changes before consent.
  EXPECT_TRUE(e->overlay()->state_file().get("L").is_null());
  const Json r = call("set_strategy", Json::array({4.0, true, false, false, true}));
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["when"], "next");
  // The accepted level reaches the overlay through set_level.
  EXPECT_EQ(e->overlay()->state_file().get("L"), 4.0);
  EXPECT_EQ(e->settings().get("strategy"), Json::parse(R"({"m": 4.0, "booster": false, "safe": true})"));
  EXPECT_EQ(e->store().consents("mdd").size(), 1u);
}

TEST_F(AggressiveTest, UpdateCautionWhileFuturesRunOutsideTheirQuietTime) {
  auto e = with_overlay(true);
  const std::string futures = "선물 기능을 쓰는 중입니다.";
  // Weekday hours and early Saturday carry the futures caution, Saturday from 08:00 and Sunday
  // none. On a rebalance day's order time, the order caution wins.
  const std::pair<const char*, const char*> cases[] = {{"2025-03-05T10:00:00", "선물"},
                                                       {"2025-03-08T07:59:00", "선물"},
                                                       {"2025-03-08T08:00:00", nullptr},
                                                       {"2025-03-09T12:00:00", nullptr},
                                                       {"2025-04-01T14:45:00", "주문"}};
  for (const auto& [when, which] : cases) {
    fx.clock.set(at(when));
    const Json msg = call("update_caution")["msg"];
    if (!which) {
      EXPECT_TRUE(msg.is_null()) << when;
    } else if (std::string(which) == "선물") {
      EXPECT_TRUE(msg.get<std::string>().starts_with(futures)) << when;
    } else {
      EXPECT_TRUE(msg.get<std::string>().starts_with("지금은 주문이 나가는 시간입니다.")) << when;
    }
  }
  // Disabling the overlay removes the futures caution.
  e->overlay()->state_file().set("enabled", false);
  fx.clock.set(at("2025-03-05T10:00:00"));
  EXPECT_TRUE(call("update_caution")["msg"].is_null());
}

TEST_F(EverydayTest, ThePickIsTheFirstPresetThatMatchesTheSettings) {
  const std::filesystem::path picks = fx.box.dir() / "picks.json";
  // Two presets share the same settings under different keys. The earlier one must win.
  std::ofstream(picks) << R"({"allweather": [
      {"key": "calm", "name": "잔잔", "desc": "", "aw": {"m": 0.75, "booster": false, "safe": true}, "dm": null},
      {"key": "plain", "name": "보통", "desc": "", "aw": {"m": 1.0, "booster": true, "safe": false}, "dm": null},
      {"key": "plain_dm", "name": "보통+배당", "desc": "", "aw": {"m": 1.0, "booster": true, "safe": false},
       "dm": {"m": 1.0, "guard": true, "mode": "mom"}}],
    "max": [{"key": "bold", "name": "과감", "desc": "", "aw": {"m": 2.0, "booster": false, "safe": false}, "dm": null}]})";
  bridge::ApiOptions o;
  o.maker_base = "http://127.0.0.1:1";
  o.picks_path = picks;
  // A second Api over the same application reads these picks, so it sees the fixture's engine.
  bridge::Api with_picks(app, o);
  // Each strategy paired with the expected pick key, or null when no preset matches.
  const std::pair<Json, Json> cases[] = {
      {Json{{"m", 1.0}, {"booster", true}, {"safe", false}}, "plain"},
      {Json{{"m", 1.0}, {"booster", false}, {"safe", false}}, nullptr},
      {Json{{"m", 0.75}, {"booster", false}, {"safe", true}}, "calm"},
      // Above strength 1 the booster does nothing, so it counts as off.
      {Json{{"m", 2.0}, {"booster", false}, {"safe", false}}, "bold"},
      {Json{{"m", 2.0}, {"booster", true}, {"safe", false}}, "bold"},
      {Json{{"m", 1.5}, {"booster", false}, {"safe", false}}, nullptr}};
  for (const auto& [strategy, pick] : cases) {
    // Only the settings change. Both pages must report the same pick.
    fx.engine->settings().set("strategy", strategy);
    EXPECT_EQ(with_picks.call("strategy_info", Json::array())->at("pick"), pick) << strategy.dump();
    EXPECT_EQ(with_picks.call("dashboard", Json::array())->at("pick"), pick) << strategy.dump();
  }
}

}  // namespace
}  // namespace pavo
