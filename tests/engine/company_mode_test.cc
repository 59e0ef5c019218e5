// Company mode on the trial account with a simulated clock, reporting to a local HTTPS server
// that plays the maker's service.
#include "engine/company_mode.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "adapters/curl_http_client.h"
#include "app/company_post.h"
#include "tests/app/app_fixture.h"
#include "common/log.h"
#include "engine/drawdown_consent.h"
#include "engine/engine.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/https_server.h"

namespace pavo {
namespace {

using testing::EngineFixture;
using testing::HttpsServer;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

constexpr const char* KEY = "company-key-7";

struct Received {
  std::string path;
  std::string key;
  Json body;
};

// The maker's service: records every report and answers with the statuses a test lines up
// (200 once they run out).
class Service {
 public:
  explicit Service(const std::filesystem::path& dir) : srv(dir) {
    for (const char* path : {"/v1/company/track", "/v1/company/engine"}) {
      srv.server().Post(path, [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard l(mu);
        got.push_back({req.path, req.get_header_value("X-PAVO-Company-Key"), Json::parse(req.body)});
        res.status = answers.empty() ? 200 : answers.front();
        if (!answers.empty()) answers.pop_front();
      });
    }
    srv.start();
  }
  std::vector<Received> take() {
    std::lock_guard l(mu);
    return std::exchange(got, {});
  }
  HttpsServer srv;
  std::mutex mu;
  std::vector<Received> got;
  std::deque<int> answers;
};

// A configured trial profile switched to env "real" and reopened with company mode; its first
// purchase is pending and runs at the first tick.
class CompanyModeTest : public ::testing::Test {
 protected:
  CompanyModeTest() : fx(at("2025-03-04T09:30:00")), service(fx.box / "tls") {}

  void SetUp() override {
    fx.make_configured(20'000'000);
    fx.engine->settings().change([](Json& d) { d["env"] = "real"; });
    fx.engine->settings().save();
    engine = reopen(service.srv.url("/"));
    engine->vault().update(Json{{"company_key", KEY}});
  }

  std::shared_ptr<Engine> reopen(const std::string& server) {
    engine.reset();
    fx.engine.reset();
    EngineOptions o = fx.options();
    o.broker = fx.trial_account();
    o.company = true;
    o.company_post = company_post(std::make_shared<CurlHttpClient>(service.srv.ca_file()));
    o.company_server = server;
    return fx.make(o);
  }

  // Ticks at the given time of day on each of the given open days.
  void tick_at(const std::vector<Date>& days, int hour, int minute) {
    for (Date d : days) {
      fx.clock.set(DateTime(d, hour, minute));
      engine->tick();
    }
  }
  Json company_file() { return Json::parse(std::ifstream(fx.box / "demo" / "company.json")); }

  EngineFixture fx;
  Service service;
  std::shared_ptr<Engine> engine;
};

TEST_F(CompanyModeTest, TwoReportsAfterTheCloseOfAnOpenDay) {
  std::ofstream(fx.box / "presets.json") << Json{{"combos", {{"m1_b0_s0", {{"mdd", -12.3}}}}}}.dump();
  backtest::set_presets_path(fx.box / "presets.json");
  engine->tick();  // 09:30: the first purchase
  ASSERT_FALSE(engine->store().orders().empty());
  tick_at({Date(2025, 3, 4)}, 15, 44);
  EXPECT_TRUE(service.take().empty());

  tick_at({Date(2025, 3, 4)}, 15, 45);
  const auto got = service.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/v1/company/track");
  EXPECT_EQ(got[1].path, "/v1/company/engine");
  EXPECT_EQ(got[0].key, KEY);

  const Json& track = got[0].body;
  EXPECT_EQ(track["day"], "2025-03-04");
  EXPECT_EQ(track["equity"], engine->broker()->account_summary().total);
  // One item per filled order row of the purchase, as the store holds them.
  std::vector<OrderRow> rows = engine->store().orders_between("2025-03-04", "2025-03-04T99");
  ASSERT_EQ(track["rebalance"].size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].code);
    EXPECT_EQ(track["rebalance"][i]["code"], rows[i].code);
    EXPECT_EQ(track["rebalance"][i]["side"], "buy");
    EXPECT_EQ(track["rebalance"][i]["qty"], rows[i].filled);
  }

  const Json& eng = got[1].body;
  EXPECT_EQ(eng["day"], "2025-03-04");
  EXPECT_EQ(eng["regime"], engine->company()->regime());
  EXPECT_NE(eng["regime"], "첫 비중 계산 전");
  double total = 0;
  for (const auto& [name, pct] : eng["weights"].items()) total += pct.get<double>();
  EXPECT_NEAR(total, 100.0, 0.35);
  EXPECT_EQ(eng["mdd"], -12.3);

  const Json f = company_file();
  EXPECT_EQ(f["last_day"], "2025-03-04");
  EXPECT_EQ(f["last_sent"], "2025-03-04");
  EXPECT_EQ(f["queue"], Json::array());
  EXPECT_EQ(f["last_error"], "");

  // Once a day: the later ticks of the day send nothing; a closed day (Saturday) neither.
  tick_at({Date(2025, 3, 4), Date(2025, 3, 8)}, 16, 30);
  EXPECT_TRUE(service.take().empty());
  // The next open day has no fills: its track report has no rebalance.
  tick_at({Date(2025, 3, 5)}, 15, 50);
  const auto next = service.take();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_FALSE(next[0].body.contains("rebalance"));
}

TEST_F(CompanyModeTest, FailedDaysWaitAndGoOutOldestFirst) {
  // Three days of an unavailable service leave six reports queued.
  service.answers = {503, 503, 503, 503, 429, 429, 500, 500, 500, 500, 500, 500};
  const std::vector<Date> days = {Date(2025, 3, 4), Date(2025, 3, 5), Date(2025, 3, 6)};
  tick_at(days, 15, 45);
  EXPECT_EQ(service.take().size(), 2u + 4u + 6u);  // every pass tries the whole queue
  EXPECT_EQ(engine->company()->info(),
            (Json{{"queue", 6}, {"disabled", false}, {"last_sent", nullptr}, {"last_error", "http 500"}}));

  tick_at({Date(2025, 3, 7)}, 15, 45);
  const auto got = service.take();
  ASSERT_EQ(got.size(), 8u);
  const std::vector<std::string> want_days = {"2025-03-04", "2025-03-04", "2025-03-05", "2025-03-05",
                                              "2025-03-06", "2025-03-06", "2025-03-07", "2025-03-07"};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].body["day"], want_days[i]);
    EXPECT_EQ(got[i].path, i % 2 == 0 ? "/v1/company/track" : "/v1/company/engine");
  }
  EXPECT_EQ(engine->company()->info(),
            (Json{{"queue", 0}, {"disabled", false}, {"last_sent", "2025-03-07"}, {"last_error", ""}}));
}

TEST_F(CompanyModeTest, NoAnswerAndRefusalsKeepOrDropReports) {
  // A refusal other than 403 drops that report only; an unreachable service keeps them all.
  service.answers = {400, 200};
  tick_at({Date(2025, 3, 4)}, 15, 45);
  EXPECT_EQ(service.take().size(), 2u);
  EXPECT_EQ(engine->company()->info()["queue"], 0);

  service.srv.stop();
  tick_at({Date(2025, 3, 5)}, 15, 45);
  const Json info = engine->company()->info();
  EXPECT_EQ(info["queue"], 2);
  EXPECT_EQ(info["last_error"], "connection refused");
  EXPECT_EQ(company_file()["last_day"], "2025-03-05");
}

// Every success is sent, every passing trouble keeps the report for the next day, any other
// answer drops it; whatever did not go through stays the last error.
TEST_F(CompanyModeTest, EachAnswerSendsKeepsOrDropsTheReport) {
  enum Outcome { Sent, Kept, Dropped };
  const std::pair<int, Outcome> cases[] = {{200, Sent},    {201, Sent},    {202, Sent},   {204, Sent}, {408, Kept},
                                           {425, Kept},    {429, Kept},    {500, Kept},   {503, Kept}, {400, Dropped},
                                           {404, Dropped}, {409, Dropped}, {302, Dropped}};
  const Json report = {{"kind", "track"}, {"day", "2025-03-04"}, {"body", {{"day", "2025-03-04"}, {"equity", 1}}}};
  for (const auto& [status, outcome] : cases) {
    SCOPED_TRACE(status);
    engine.reset();
    fx.engine.reset();
    std::ofstream(fx.box / "demo" / "company.json") << Json{{"queue", Json::array({report})}}.dump();
    engine = reopen(service.srv.url("/"));
    service.answers = {status};
    engine->company()->flush();
    EXPECT_EQ(service.take().size(), 1u);
    const std::string error = outcome == Sent ? "" : "http " + std::to_string(status);
    EXPECT_EQ(engine->company()->info(), (Json{{"queue", outcome == Kept ? 1 : 0},
                                               {"disabled", false},
                                               {"last_sent", outcome == Sent ? Json("2025-03-04") : Json(nullptr)},
                                               {"last_error", error}}));
  }
}

TEST_F(CompanyModeTest, Forbidden403SwitchesItOffForGood) {
  service.answers = {403};
  tick_at({Date(2025, 3, 4)}, 15, 45);
  EXPECT_EQ(service.take().size(), 1u);  // the engine report is never sent
  const Json f = company_file();
  EXPECT_EQ(f["disabled"], true);
  EXPECT_EQ(f["disabled_at"], "2025-03-04T15:45:00");
  EXPECT_EQ(f["queue"], Json::array());
  EXPECT_EQ(f["last_error"], "403");
  const auto acts = engine->store().activity(10, "company");
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].title, "회사 실계좌 모드를 껐습니다");
  EXPECT_EQ(acts[0].level, "warn");

  EXPECT_FALSE(engine->company()->on());
  tick_at({Date(2025, 3, 5), Date(2025, 3, 6)}, 15, 45);
  // Nothing later, not even after a restart of the program.
  engine = reopen(service.srv.url("/"));
  tick_at({Date(2025, 3, 7)}, 15, 45);
  EXPECT_TRUE(service.take().empty());
  EXPECT_EQ(company_file()["queue"], Json::array());
}

TEST_F(CompanyModeTest, QueueKeepsTheNewestSixty) {
  // A long outage: 29 earlier days already wait (58 reports); two more days push out the
  // oldest two.
  Json queue = Json::array();
  for (int i = 0; i < 29; ++i) {
    const std::string day = Date(2025, 1, 1).add_days(i).iso();
    queue.push_back(Json{{"kind", "track"}, {"day", day}, {"body", {{"day", day}, {"equity", i}}}});
    queue.push_back(Json{{"kind", "engine"}, {"day", day}, {"body", {{"day", day}}}});
  }
  engine.reset();
  fx.engine.reset();
  std::ofstream(fx.box / "demo" / "company.json") << Json{{"queue", queue}}.dump();
  engine = reopen(service.srv.url("/"));
  service.srv.stop();
  tick_at({Date(2025, 3, 4), Date(2025, 3, 5)}, 15, 45);
  const Json q = company_file()["queue"];
  ASSERT_EQ(q.size(), Company::KEEP);
  EXPECT_EQ(q[0]["day"], "2025-01-02");
  EXPECT_EQ(q[59]["day"], "2025-03-05");
  EXPECT_EQ(q[59]["kind"], "engine");

  // A day queued twice (a restart before the close) keeps one pair.
  engine.reset();
  fx.engine.reset();
  Json f = company_file();
  f["last_day"] = nullptr;
  std::ofstream(fx.box / "demo" / "company.json") << f.dump();
  engine = reopen(service.srv.url("/"));
  tick_at({Date(2025, 3, 5)}, 15, 50);
  const Json q2 = company_file()["queue"];
  ASSERT_EQ(q2.size(), Company::KEEP);
  EXPECT_EQ(q2[58]["day"], "2025-03-05");
  EXPECT_EQ(q2[57]["day"], "2025-03-04");
}

TEST_F(CompanyModeTest, ReportsOnlyOverHttpsWithAKeyAndOnARealAccount) {
  struct Case {
    const char* label;
    std::function<void()> arrange;
    const char* error;  // the recorded error; empty: not even queued
  };
  std::vector<Case> cases = {
      {"plain http", [&] { engine = reopen("http://127.0.0.1:1/"); }, "insecure address"},
      {"no key",
       [&] {
         engine = reopen(service.srv.url("/"));
         engine->vault().update(Json{{"company_key", ""}});
       },
       "no key"},
      {"not a real account",
       [&] {
         engine->settings().change([](Json& d) { d["env"] = "mock"; });
         engine->settings().save();
       },
       ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    cases[i].arrange();
    const Date day = Date(2025, 3, 4).add_days(static_cast<int64_t>(i));
    tick_at({day}, 15, 45);
    EXPECT_TRUE(service.take().empty());
    const Json f = company_file();
    if (*cases[i].error) {
      EXPECT_EQ(f["last_day"], day.iso());
      EXPECT_EQ(f["last_error"], cases[i].error);
    } else {
      EXPECT_NE(f["last_day"], day.iso());
    }
  }
}

TEST_F(CompanyModeTest, RegimeSentences) {
  auto set = [&](const Json& info, const Json& strategy, const Json& event) {
    engine->state().change([&](Json& d) {
      d["weights_info"] = info;
      d["event"] = event;
    });
    engine->settings().change([&](Json& d) { d["strategy"] = strategy; });
  };
  const Json up = {{"vol", 10.0}, {"mom", 5.0}};
  const Json paused = {{"vol", 10.0}, {"mom", -1.0}, {"paused", true}};
  const Json down = {{"vol", 10.0}, {"mom", 0.0}};
  struct Case {
    Json info;
    Json strategy;
    Json event;
    std::string regime;
  };
  const std::vector<Case> cases = {
      {{{"k200", up}, {"gold", paused}, {"usd", paused}},
       {{"m", 1.0}, {"booster", true}, {"safe", true}},
       nullptr,
       "안전판 작동 — 금·달러 이번 달 쉼(CD금리 ETF) · 부스터 대기"},
      {{{"k200", down}, {"spx", down}, {"gold", up}},
       {{"m", 1.5}, {"booster", true}, {"safe", false}},
       nullptr,
       "1년 추세 하락 자산 한국 주식·미국 주식 — 안전판 꺼짐, 그대로 보유"},
      {{{"k200", down}}, {{"m", 1.0}, {"booster", false}, {"safe", true}}, nullptr, "1년 추세 하락 자산 한국 주식"},
      {{{"k200", up}, {"ndx", {{"vol", 3.0}}}},
       {{"m", 0.5}, {"booster", true}, {"safe", false}},
       "both",
       "여섯 자산 모두 1년 추세 상승 · 연휴·연말연초 부스터 작동 중"},
      {Json::object(), {{"m", 1.0}, {"booster", false}, {"safe", false}}, "holiday", "첫 비중 계산 전"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.regime);
    set(c.info, c.strategy, c.event);
    EXPECT_EQ(engine->company()->regime(), c.regime);
  }
}

TEST_F(CompanyModeTest, TargetWeightsByName) {
  EXPECT_EQ(engine->company()->target_weights(), Json::object());  // before the first weights
  engine->state().change([](Json& d) { d["weights"] = Json{{"k200", 0.5}, {"gold", 0.25}, {"spx", 0.25}}; });
  auto weights_with = [&](const Json& strategy, const Json& event) {
    engine->settings().change([&](Json& d) { d["strategy"] = strategy; });
    engine->state().change([&](Json& d) { d["event"] = event; });
    return engine->company()->target_weights();
  };
  EXPECT_EQ(weights_with({{"m", 1.0}, {"booster", false}, {"safe", false}}, nullptr),
            (Json{{"한국 주식", 50.0}, {"금", 25.0}, {"미국 주식", 25.0}}));
  // Half strength: the idle half waits in the CD-rate ETF.
  EXPECT_EQ(weights_with({{"m", 0.5}, {"booster", false}, {"safe", false}}, nullptr),
            (Json{{"한국 주식", 25.0}, {"금", 12.5}, {"미국 주식", 12.5}, {"대기 자금(CD금리)", 50.0}}));
  // During an event the booster's reserve shows under its own name.
  const Json boosted = weights_with({{"m", 1.0}, {"booster", true}, {"safe", false}}, "holiday");
  ASSERT_TRUE(boosted.contains("부스터"));
  EXPECT_GT(boosted["부스터"].get<double>(), 0.0);
  double total = 0;
  for (const auto& [name, pct] : boosted.items()) total += pct.get<double>();
  EXPECT_NEAR(total, 100.0, 0.25);
}

// Only the engine's own all-weather runs make the day's rebalance: not a run the journal names
// a sleeve's (whatever its reason says), not a fill of another day, not a row that filled nothing.
TEST_F(CompanyModeTest, DayOrdersKeepTheAllWeatherFillsOnly) {
  fx.clock.set(at("2025-03-04T10:00:00"));
  Store& st = engine->store();
  st.log("trade", "매매", "", "info", Json{{"run_id", "aw1"}, {"reason", "monthly"}});
  st.open_run("aw1", {}, Json::object());
  st.open_run("k1", {}, Json::object(), "harvest", "h1");
  st.log("trade", "배당", "", "info", Json{{"run_id", "h1"}, {"reason", "pair"}});
  st.log("trade", "미룸", "", "warn");
  st.add_order("aw1", "148070", "KIWOOM 국고채10년", Side::Buy, 10, 10, 0.0, 1'234'565, "done");
  st.add_order("aw1", "132030", "KODEX 골드선물(H)", Side::Sell, 5, 3, 15'000.5, 45'001, "partial");
  st.add_order("aw1", "261240", "KODEX 미국달러선물", Side::Buy, 5, 0, 0.0, 0, "failed");
  st.add_order("h1", "278530", "KODEX 200TR", Side::Buy, 7, 7, 10'000.0, 70'000, "done");
  fx.clock.set(at("2025-03-05T10:00:00"));
  st.add_order("aw1", "379810", "KODEX 미국나스닥100", Side::Buy, 1, 1, 20'000.0, 20'000, "done");

  const Json got = engine->company()->day_orders("2025-03-04");
  EXPECT_EQ(got, (Json::array({
                     {{"code", "148070"}, {"name", "KIWOOM 국고채10년"}, {"side", "buy"}, {"qty", 10}, {"price", 123456}},
                     {{"code", "132030"}, {"name", "KODEX 골드선물(H)"}, {"side", "sell"}, {"qty", 3}, {"price", 15000}},
                 })));
  EXPECT_EQ(engine->company()->day_orders("2025-03-05"), Json::array());  // no run of that day
}

// The application gives company mode to the main profile's engine only, and only when the
// launch asked for it.
TEST(CompanyLaunchTest, OnlyTheMainProfileOfACompanyLaunchGetsIt) {
  for (bool company : {false, true}) {
    testing::AppFixture fx;
    AppOptions o = fx.options();
    o.company = company;
    App app(std::move(o));
    ASSERT_EQ(app.profile(), MAIN_PROFILE);
    EXPECT_EQ(app.engine()->company() != nullptr, company);
    app.load(DEMO_PROFILE);
    EXPECT_EQ(app.engine()->company(), nullptr);
  }
}

}  // namespace
}  // namespace pavo
