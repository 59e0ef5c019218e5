// The sleeve screens' methods through the bridge's method table: on the trial profile and on
// profiles at the firm's stand-in with the program's own four sleeves, each row a call with
// its arguments on a given engine and sleeve state and the answer it must give (the exact
// refusal sentence, in the order the checks are made), and what a change leaves behind.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <set>

#include "adapters/kis_futures.h"
#include "bridge/api.h"
#include "calc/harvest_math/tables.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "common/numeric.h"
#include "engine/drawdown_consent.h"
#include "profile/settings.h"
#include "profile/sleeve_files.h"
#include "sleeves/futures/futures_sleeve.h"
#include "sleeves/harvest/harvest_sleeve.h"
#include "sleeves/overlay/overlay_sleeve.h"
#include "sleeves/surprise/surprise_sleeve.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_dart_server.h"
#include "tests/support/fake_kis_registry.h"
#include "tests/support/fake_kis_server.h"
#include "tests/support/firm_engine_kit.h"
#include "tests/support/overlay_rig.h"

namespace pavo {
namespace {

using testing::EngineFixture;
using testing::FakeKisServer;

const Credentials CREDS{"PSkeyAbCdEf0123456789XYZ", "SeCrEt/abcdefghijklmnopqrstuvwxyz0123456789+ZZZZ", "12345678-01"};
const std::string GOOD_KEY(40, 'a');
const char* FX_ACCOUNT = "8765-4321-03";
const char* BOND_ACCOUNT = "87654321-08";
const char* MISMATCH = "확인 문구가 맞지 않습니다.";

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

// The application as the bridge sees it: one engine, whichever the test built.
class OneEngineApp : public bridge::AppView {
 public:
  std::shared_ptr<Engine> engine() override { return e; }
  std::string profile() override { return "main"; }
  void switch_profile(const std::string&) override { throw InvestorRefusal("no profile switch here"); }
  std::shared_ptr<Engine> e;
};

// A profile with the program's four sleeves: the trial account, or a real or mock account at
// the stand-in firm whose futures clients and OpenDART client reach the local stand-ins.
class SleeveScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backtest::set_presets_path(std::filesystem::path(PAVO_SHIPPED_DIR) / "presets.json");
    dart.add_key(GOOD_KEY);
    testing::stock_from_book(firm, fx.clock.now().date());
    for (const char* code : {"161510", "278530", "357870", "069500", "251340"})
      firm.set_quote(code, 10'000, 10'010, 9'990);
    firm.set_futures_cash("dom", 5'000'000);
    firm.set_futures_cash("ovs", 40'000);
    firm.set_order_day(fx.clock.now().date().ymd());
  }

  AdapterDeps firm_deps() {
    AdapterDeps d;
    d.base = firm.base();
    d.ticks = [this] { return fx.clock.seconds(); };
    d.sleep = fx.clock.as_sleep();
    d.local_now = fx.clock.as_clock();
    return d;
  }

  // Builds the profile; env none leaves it unconfigured.
  std::shared_ptr<Engine> open(std::optional<Env> env, const std::string& picks = "") {
    auto o = fx.options();
    o.registry = testing::fake_firm_registry(firm, fx.clock);
    o.sleeves.surprise = surprise::Surprise::factory(
        [this](const std::string& key, const Sleep&) { return dart.client(key); },
        &sur);
    o.sleeves.harvest = harvest::Harvest::factory();
    o.sleeves.futures = futures::Futures::factory(
        [this](Env env_, const std::string& k, const std::string& s, const std::string& account, TokenStore t) {
          return std::make_shared<KisFutures>(env_, k, s, account, std::move(t), 10.0, firm_deps());
        },
        &fut);
    o.sleeves.overlay = overlay::Overlay::factory(firm_deps(), &ovl);
    app.e = fx.make(o);
    if (env == Env::Demo)
      app.e->setup(testing::demo_request(20'000'000, testing::PLAIN_STRENGTH, "later"));
    else if (env)
      testing::set_up_on_firm(*app.e, "kis", *env, CREDS);
    bridge::ApiOptions ao;
    ao.maker_base = "http://127.0.0.1:1";
    ao.dart.base = dart.api();
    ao.dart.sleep = [](double) {};
    ao.harvest_presets_path = harvest_presets;
    if (!picks.empty()) {
      ao.picks_path = fx.box.dir() / "picks.json";
      std::ofstream(ao.picks_path) << picks;
    }
    api = std::make_unique<bridge::Api>(app, ao);
    return app.e;
  }

  Json call(const std::string& name, Json args = Json::array()) {
    auto r = api->call(name, args);
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(Json());
  }
  // The sentence of a call that must be refused.
  std::string error_of(const std::string& name, Json args = Json::array()) {
    const Json r = call(name, std::move(args));
    EXPECT_EQ(r["ok"], false) << name << " " << r.dump();
    return r.value("error", "");
  }
  // The newest "setting" activity as "title | body".
  std::string last_setting() {
    const auto rows = app.e->store().activity(1, "setting");
    return rows.empty() ? "" : rows[0].title + " | " + rows[0].body;
  }
  // The "setting" activities written after the one with id `after`, oldest first, as "title | body".
  std::vector<std::string> settings_after(int64_t after) {
    std::vector<std::string> out;
    for (const auto& row : app.e->store().activity(100, "setting"))
      if (row.id > after) out.insert(out.begin(), row.title + " | " + row.body);
    return out;
  }
  int64_t newest_activity() {
    const auto rows = app.e->store().activity(1);
    return rows.empty() ? 0 : rows[0].id;
  }
  void edit(Sleeve& s, const Json& changes) {
    s.state_file().change([&](Json& d) { d.update(changes); });
    s.state_file().save();
  }
  Json file(Sleeve& s) { return s.state_file().data(); }

  // Evening of an open day: outside the trading window, so no change starts a run here.
  EngineFixture fx{at("2025-03-05T18:00:00")};
  FakeKisServer firm;
  testing::FakeDartServer dart;
  OneEngineApp app;
  std::filesystem::path harvest_presets;  // none unless a test names one
  std::unique_ptr<bridge::Api> api;
  surprise::Surprise* sur = nullptr;
  futures::Futures* fut = nullptr;
  overlay::Overlay* ovl = nullptr;
};

const std::string NO_THRESHOLD =
    "신호 기준값(thresh)이 surprise.json의 params에 저장되기 전에는 파보 서프라이즈가 아무 종목도 사지 않아 켤 수 "
    "없습니다.";

struct Row {
  const char* method;
  Json args;
  std::string error;
};

TEST_F(SleeveScreenTest, TheTrialProfileRefusesEverySleeveThatTradesAndShowsThemUnavailable) {
  open(Env::Demo);
  const std::string dm = "체험 계좌에서는 배당 모멘텀을 쓸 수 없습니다(체험 계좌는 올웨더만 운용합니다).";
  const std::string fut_demo = "체험 계좌에서는 선물 부스터를 쓸 수 없습니다.";
  const std::string ovl_env = "공격형은 실전 계좌만 됩니다(해외선물은 한국투자증권 모의투자 API가 없습니다).";
  const std::vector<Row> rows = {
      // Refused before the key is tried: OpenDART hears nothing.
      {"surprise_enable", Json::array({10'000'000, GOOD_KEY}), "체험 계좌에서는 서프라이즈를 쓸 수 없습니다."},
      {"harvest_enable", Json::array({5'000'000}), dm},
      {"harvest_set", Json::array({1.0, false}), dm},
      {"harvest_amount", Json::array({1'000'000}), dm},
      {"futures_check", Json::array({FX_ACCOUNT}), fut_demo},
      {"futures_enable", Json::array({30'000'000, FX_ACCOUNT, 0, ""}), fut_demo},
      {"overlay_preview", Json::array({4, FX_ACCOUNT, 1, BOND_ACCOUNT, 1}), ovl_env},
      {"overlay_enable", Json::array({4, FX_ACCOUNT, 1, BOND_ACCOUNT, 1, true}), ovl_env},
  };
  for (const auto& r : rows) EXPECT_EQ(error_of(r.method, r.args), r.error) << r.method;
  EXPECT_TRUE(dart.requests().empty());
  EXPECT_EQ(call("harvest_info")["available"], false);
  EXPECT_EQ(call("futures_info")["available"], false);
  EXPECT_EQ(call("overlay_info")["available"], false);
  EXPECT_EQ(call("surprise_info")["enabled"], false);
  EXPECT_FALSE(app.e->harvest()->enabled());
}

TEST_F(SleeveScreenTest, SurpriseEnableChecksInOrderAndRefusesASleeveThatIsOn) {
  auto e = open(Env::Real);
  // Firm cash 100,000,000 less the core's 20,000,000.
  const std::string free_80m = "PAVO 다른 상품 몫을 뺀 주문 가능 금액(80,000,000원) 안에서 정해 주세요.";
  // No signal threshold stored: the sleeve would never buy, so it is not switched on.
  EXPECT_EQ(error_of("surprise_enable", Json::array({10'000'000, GOOD_KEY})), NO_THRESHOLD);
  EXPECT_EQ(call("surprise_info")["ready"], false);
  edit(*sur, {{"params", {{"thresh", 0.05}}}});
  const std::vector<Row> rows = {
      {"surprise_enable", Json::array({"일천만", GOOD_KEY}), "서프라이즈 운용 금액은(는) 숫자로 넣어 주세요."},
      {"surprise_enable", Json::array({1e300, GOOD_KEY}), "서프라이즈 운용 금액이(가) 너무 큽니다."},
      {"surprise_enable", Json::array({-5, GOOD_KEY}), "서프라이즈 운용 금액은(는) 0 이상이어야 합니다."},
      {"surprise_enable", Json::array({10'000'000, "short"}), "DART 인증키(40자리)를 넣어 주세요."},
      // No key given and none in the vault.
      {"surprise_enable", Json::array({10'000'000}), "DART 인증키(40자리)를 넣어 주세요."},
      {"surprise_enable", Json::array({80'000'001, GOOD_KEY}), free_80m},
  };
  for (const auto& r : rows) EXPECT_EQ(error_of(r.method, r.args), r.error) << r.args.dump();
  EXPECT_FALSE(sur->enabled());
  EXPECT_EQ(e->vault().load().value("dart_key", ""), "");

  ASSERT_EQ(call("surprise_enable", Json::array({10'000'000, " " + GOOD_KEY + " "})), (Json{{"ok", true}}));
  EXPECT_EQ(e->vault().load()["dart_key"], GOOD_KEY);
  EXPECT_EQ(file(*sur)["cash"], 10'000'000);
  EXPECT_EQ(last_setting(), "파보 서프라이즈를 켰습니다 | 운용 금액 10,000,000원");

  // On, with its own cash: a second switch-on would have replaced the cash and principal.
  edit(*sur, {{"cash", 7'000'000}});
  EXPECT_EQ(error_of("surprise_enable", Json::array({1'000'000})),
            "파보 서프라이즈가 이미 켜져 있습니다. 새로 시작하려면 먼저 꺼 주세요.");
  EXPECT_EQ(file(*sur)["cash"], 7'000'000);
  EXPECT_EQ(file(*sur)["principal"], 10'000'000);
}

const Json POSITIONS = Json::array({
    {{"code", "100030"},
     {"name", "셋째"},
     {"qty", 3},
     {"cost", 30'000},
     {"entry", "2025-02-03"},
     {"exit", "2025-03-10"},
     {"s1", 0.1}},
    {{"code", "100010"},
     {"name", "<b>첫째</b>"},
     {"qty", 10},
     {"cost", 80'000},
     {"entry", "2025-01-03"},
     {"exit", "2025-03-05"},
     {"s1", 0.2}},
    {{"code", "100020"},
     {"name", "둘째"},
     {"qty", 2},
     {"cost", 0},
     {"entry", "2025-01-20"},
     {"exit", "2025-03-07"},
     {"s1", 0.3}},
});

TEST_F(SleeveScreenTest, SurpriseInfoValuesItsRowsAndTheSwitchOffWindsDownThroughTheSleeve) {
  auto e = open(Env::Real);
  edit(*sur, {{"params", {{"thresh", 0.05}}}});
  ASSERT_EQ(call("surprise_enable", Json::array({10'000'000, GOOD_KEY}))["ok"], true);
  edit(*sur, {{"positions", POSITIONS},
              {"cash", 9'000'000},
              {"hedge_qty", 10},
              {"queue", Json::array({{{"code", "200010"},
                                      {"name", "다라"},
                                      {"s1", 0.2},
                                      {"filed", "2025-03-05"},
                                      {"entry", "2025-03-06"},
                                      {"period", "2024.12"},
                                      {"cap", 60000000000}}})},
              {"last_scan_error", "DART <오류>"}});
  for (const char* code : {"100010", "100020", "100030"}) firm.set_quote(code, 9'000, 9'000, 9'000);

  const Json info = call("surprise_info");
  EXPECT_EQ(info["ready"], true);
  EXPECT_EQ(info["closing"], false);
  EXPECT_EQ(info["k"], 40);
  EXPECT_EQ(info["scan_error"], "DART <오류>");
  EXPECT_EQ(info["queue"].size(), 1u);
  ASSERT_EQ(info["rows"].size(), 3u);
  // By exit day; steps of open days from today (Wednesday 5 March) to the exit day.
  const std::tuple<const char*, int64_t, int64_t, Json, Json, const char*> want[] = {
      {"100010", 90'000, 0, 10'000, 12.5, "3월 5일(수)"},
      {"100020", 18'000, 2, 18'000, nullptr, "3월 7일(금)"},
      {"100030", 27'000, 3, -3'000, -10.0, "3월 10일(월)"}};
  for (size_t i = 0; i < 3; ++i) {
    const Json& row = info["rows"][i];
    const auto& [code, value, left, pnl, pct, exit_k] = want[i];
    EXPECT_EQ(row["code"], code);
    EXPECT_EQ(row["value"], value) << code;
    EXPECT_EQ(row["left"], left) << code;
    EXPECT_EQ(row["pnl"], pnl) << code;
    EXPECT_EQ(row["pnl_pct"], pct) << code;
    EXPECT_EQ(row["exit_k"], exit_k) << code;
  }
  EXPECT_EQ(info["rows"][0]["name"], "<b>첫째</b>");
  EXPECT_EQ(info["hedge_value"], 100'000);
  EXPECT_EQ(info["equity"], 9'000'000 + 135'000 + 100'000);
  EXPECT_EQ(info["pnl"], -765'000);
  EXPECT_EQ(info["pnl_pct"], -7.65);
  EXPECT_EQ(info["hedge_name"], "KODEX 코스닥150선물인버스");

  // Without prices the sleeve is still shown: values 0, profit unknown.
  firm.stop();
  const Json unpriced = call("surprise_info");
  EXPECT_EQ(unpriced["rows"][0]["value"], 0);
  EXPECT_TRUE(unpriced["rows"][0]["pnl"].is_null());
  EXPECT_EQ(unpriced["equity"], 9'000'000);

  EXPECT_EQ(error_of("surprise_disable", Json::array({"끄 기"})), MISMATCH);
  EXPECT_EQ(file(*sur)["queue"].size(), 1u);
  ASSERT_EQ(call("surprise_disable", Json::array({"  끄기 "})), (Json{{"ok", true}}));
  const Json after = file(*sur);
  EXPECT_TRUE(after["queue"].empty());
  EXPECT_EQ(after["params"], (Json{{"thresh", 0.05}, {"k", 3}, {"closing", true}}));
  EXPECT_EQ(sur->free_slots(), 0) << "the sleeve's own parameters follow the file at once";
  EXPECT_EQ(last_setting(), "파보 서프라이즈를 끄는 중입니다 | 새로 사지 않고, 들고 있는 종목은 각자 매도일에 팝니다.");
  // Still selling out: it cannot be switched on until it holds nothing.
  EXPECT_EQ(error_of("surprise_enable", Json::array({1'000'000, GOOD_KEY})),
            "파보 서프라이즈를 정리하는 중입니다. 들고 있는 종목을 모두 판 뒤 다시 켜 주세요.");
  // Closing while it holds anything (a stock or the hedge), off once it holds nothing.
  const std::tuple<const char*, Json, int64_t, bool, bool> held[] = {
      {"stocks and the hedge", POSITIONS, 10, true, true},
      {"the hedge alone", Json::array(), 10, true, true},
      {"nothing", Json::array(), 0, false, false},
  };
  for (const auto& [label, positions, hedge, enabled, closing] : held) {
    edit(*sur, {{"positions", positions}, {"hedge_qty", hedge}});
    const Json now = call("surprise_info");
    EXPECT_EQ(now["enabled"], enabled) << label;
    EXPECT_EQ(now["closing"], closing) << label;
  }

  EXPECT_EQ(error_of("set_dart_key", Json::array({"short"})), "DART 인증키(40자리)를 넣어 주세요.");
  const std::string other(40, 'b');
  dart.add_key(other);
  ASSERT_EQ(call("set_dart_key", Json::array({" " + other})), (Json{{"ok", true}}));
  EXPECT_EQ(e->vault().load()["dart_key"], other);
  EXPECT_EQ(last_setting(), "DART 인증키를 바꿨습니다 | ");
}

// An outside text that repeats an account the investor typed or a key reaches no answer and no
// log line: the account in every written form, the key hidden.
TEST_F(SleeveScreenTest, AccountsAndKeysRepeatedByTheFirmOrOpenDartAreMaskedInEveryAnswer) {
  std::mutex mu;
  std::vector<std::string> lines;
  log::set_sink([&](log::Level, const std::string& m) {
    std::lock_guard l(mu);
    lines.push_back(m);
  });
  auto e = open(Env::Mock);
  const std::string typed = "11112222-03";  // typed, never stored
  for (const char* tr : {"CTFO6118R", "VTFO6118R"})
    firm.script(std::string(kis::FUT) + "/trading/inquire-balance", tr,
                testing::kis_refusal("OPSQ2001", "계좌 11112222-03 (1111222203) 조회 불가"));
  const std::string fresh(40, 'q');  // a new OpenDART key, which the service repeats
  testing::FakeReply echo;
  echo.body = {{"status", fresh}, {"message", "인증키 " + fresh + " 확인"}};
  dart.script("company.json", echo);

  struct Case {
    const char* label;
    std::function<std::string()> answer;
    const char* shown;  // what stands where the secret stood
  };
  const Case cases[] = {
      {"futures_check", [&] { return error_of("futures_check", Json::array({typed})); }, "계좌 ****2203 (****2203)"},
      {"set_dart_key", [&] { return error_of("set_dart_key", Json::array({fresh})); }, "[비공개]"},
      {"surprise_info",
       [&] {
         edit(*sur, {{"last_scan_error", "DART 오류(" + fresh + ")"}});
         return call("surprise_info").dump();
       },
       "DART 오류([비공개])"},
  };
  for (const auto& c : cases) {
    const std::string answer = c.answer();
    for (const std::string& secret : {std::string("1111222203"), typed, fresh})
      EXPECT_EQ(answer.find(secret), std::string::npos) << c.label << ": " << answer;
    EXPECT_NE(answer.find(c.shown), std::string::npos) << c.label << ": " << answer;
  }
  log::set_sink(nullptr);
  std::lock_guard l(mu);
  for (const auto& line : lines)
    for (const std::string& secret : {std::string("1111222203"), typed, fresh})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// A word typed where a key or an account belongs is refused and is no secret: it stays
// readable in every later answer and in pavo.db, as does a number that failed the account check.
TEST_F(SleeveScreenTest, AWordTypedAsAKeyOrAMistypedAccountStaysReadable) {
  auto e = open(Env::Real);
  for (const char* typed : {"배당 모멘텀", "배당 모멘텀 운용 켜기"})
    EXPECT_NE(error_of("set_dart_key", Json::array({typed})), "") << typed;
  EXPECT_EQ(error_of("futures_enable", Json::array({10'000'000, "2468-1357-99"})),
            "달러 계좌는 숫자 10자리이고 끝 두 자리가 03이어야 합니다.");

  ASSERT_EQ(call("harvest_enable", Json::array({5'000'000, 0.75, true, "hold", true}))["ok"], true);
  e->log_activity("setting", "계좌 2468-1357-99는 선물 계좌가 아닙니다", "", "info");
  const std::string answer = call("activity").dump();
  std::string db;
  for (const char* f : {"pavo.db", "pavo.db-wal"})
    if (std::filesystem::exists(e->home() / f)) db += read_file(e->home() / f);
  for (const auto& [where, text] : {std::pair<const char*, const std::string&>{"answer", answer}, {"pavo.db", db}}) {
    EXPECT_NE(text.find("파보 배당 모멘텀을 켰습니다"), std::string::npos) << where;
    EXPECT_NE(text.find("계좌 2468-1357-99는"), std::string::npos) << where;
    EXPECT_EQ(text.find("[비공개]"), std::string::npos) << where;
  }
}

TEST_F(SleeveScreenTest, HarvestEnableChecksInOrderThenSetAmountAndSwitchOff) {
  auto e = open(Env::Real);
  const std::vector<Row> rows = {
      // The mode is refused before the amount is looked at.
      {"harvest_enable", Json::array({999'999, 1.0, false, "swing"}), "고를 수 없는 방식입니다."},
      {"harvest_enable", Json::array({999'999}), "배당 모멘텀 운용 금액은 1,000,000원 이상이어야 합니다."},
      {"harvest_enable", Json::array({"NaN"}), "배당 모멘텀 운용 금액은(는) 숫자로 넣어 주세요."},
      {"harvest_enable", Json::array({"1e300"}), "배당 모멘텀 운용 금액이(가) 너무 큽니다."},
      {"harvest_enable", Json::array({-2'000'000}), "배당 모멘텀 운용 금액은(는) 0 이상이어야 합니다."},
      {"harvest_enable", Json::array({2'000'000, 0.6}), "고를 수 없는 강도입니다."},
      {"harvest_enable", Json::array({80'000'001}),
       "PAVO 다른 상품 몫을 뺀 주문 가능 금액(80,000,000원) 안에서 정해 주세요."},
      {"harvest_amount", Json::array({1'000'000}), "배당 모멘텀이 켜져 있을 때만 운용 금액을 바꿀 수 있습니다."},
  };
  for (const auto& r : rows) EXPECT_EQ(error_of(r.method, r.args), r.error) << r.args.dump();
  EXPECT_FALSE(e->harvest()->enabled());

  const Json on = call("harvest_enable", Json::array({5'000'000, 0.75, true, "hold", true}));
  EXPECT_EQ(on, (Json{{"ok", true}, {"when", "later"}}));
  EXPECT_EQ(last_setting(),
            "파보 배당 모멘텀을 켰습니다 | 운용 금액 5,000,000원 · 평생 보유 · 강도 0.75 · 하락 방어 켬 · 올웨더와 "
            "매달 반반");
  // On: a second switch-on would start a fresh ledger under its shares.
  EXPECT_EQ(error_of("harvest_enable", Json::array({2'000'000})),
            "배당 모멘텀이 이미 켜져 있습니다. 금액과 설정은 각각 바꾸고, 새로 시작하려면 먼저 꺼 주세요.");

  EXPECT_EQ(call("harvest_set", Json::array({1.0, false}))["when"], "later");
  EXPECT_EQ(last_setting(), "배당 모멘텀 설정을 바꿨습니다 | 평생 보유 · 강도 1.0 · 하락 방어 끔 · 올웨더와 매달 반반");
  EXPECT_EQ(error_of("harvest_set", Json::array({0.6, false})), "고를 수 없는 강도입니다.");

  // It holds only its cash: equity 5,000,000.
  EXPECT_EQ(error_of("harvest_amount", Json::array({-5'000'001})),
            "배당 모멘텀 운용 중인 금액보다 많이 뺄 수 없습니다.");
  EXPECT_EQ(error_of("harvest_amount", Json::array({75'000'001})),
            "추가할 수 있는 현금은 75,000,000원입니다. 증권 계좌에 먼저 입금해 주세요.");
  EXPECT_EQ(call("harvest_amount", Json::array({-5'000'000}))["ok"], true);
  EXPECT_EQ(last_setting(), "배당 모멘텀 운용 금액을 바꿨습니다 | −5,000,000원");
  EXPECT_EQ(call("harvest_amount", Json::array({"250000"}))["ok"], true);
  EXPECT_EQ(last_setting(), "배당 모멘텀 운용 금액을 바꿨습니다 | +250,000원");
  EXPECT_EQ(file(*e->harvest())["cash"], 250'000);

  const Json info = call("harvest_info");
  EXPECT_EQ(info["available"], true);
  EXPECT_TRUE(info["presets"].is_null());
  EXPECT_EQ(info["next_monthly_k"], bridge::kdate(Date::parse_iso(info["next_monthly"].get<std::string>())));
  for (const char* k : {"c", "x", "end"}) EXPECT_FALSE(info["rotation_k"][k].get<std::string>().empty()) << k;

  EXPECT_EQ(error_of("harvest_disable", Json::array({"끄"})), MISMATCH);
  EXPECT_EQ(call("harvest_disable", Json::array({"끄기"})), (Json{{"ok", true}}));
  EXPECT_EQ(file(*e->harvest())["closing"], true);
  EXPECT_EQ(last_setting(), "파보 배당 모멘텀을 끄는 중입니다 | 다음 장중에 배당 모멘텀이 산 종목만 모두 팝니다.");
}

const char* PICKS = R"({"allweather": [
    {"key": "calm", "name": "차분", "desc": "올웨더만", "aw": {"m": 1.0, "booster": false, "safe": true}, "dm": null,
     "mdd": -12.3, "worst_year": -8.1, "worst_year_at": 2022},
    {"key": "half", "name": "반반", "desc": "올웨더와 배당 모멘텀 반반", "aw": {"m": 1.0, "booster": false, "safe": true},
     "dm": {"m": 0.75, "guard": true, "mode": "hold"}, "mdd": -15.0, "worst_year": -9.0, "worst_year_at": 2022}],
  "max": [
    {"key": "bold", "name": "과감", "desc": "강도 2", "aw": {"m": 2.0, "booster": false, "safe": false}, "dm": null,
     "mdd": -31.25, "worst_year": -20.0, "worst_year_at": 2008},
    {"key": "lev4", "name": "공격 4배", "desc": "선물", "aw": {"m": 4.0, "booster": false, "safe": true}, "dm": null,
     "mdd": -50.0, "worst_year": -30.0, "worst_year_at": 2008}]})";

TEST_F(SleeveScreenTest, PickConsentAndApplyPickFollowTheirChecksInOrder) {
  auto e = open(Env::Real, PICKS);
  EXPECT_EQ(error_of("pick_consent", Json::array({"nope"})), "고를 수 없는 설정입니다.");
  const Json consent = call("pick_consent", Json::array({"bold"}));
  EXPECT_EQ(consent["key"], "pick:bold");
  EXPECT_EQ(consent["mdd"], -31.25);
  EXPECT_EQ(consent["worst_year_at"], 2008);
  EXPECT_TRUE(consent["text"].get<std::string>().starts_with("선택한 '과감'의 백테스트 최대 낙폭은 −31.2%입니다. "));

  const std::vector<Row> rows = {
      {"apply_pick", Json::array({"nope"}), "고를 수 없는 설정입니다."},
      {"apply_pick", Json::array({"lev4", false, true}),
       "공격형은 설정 → 공격형 배수에서 선물 계좌를 먼저 연결해야 고를 수 있습니다."},
      {"apply_pick", Json::array({"bold"}), "최대 낙폭을 확인해야 저장됩니다."},
  };
  for (const auto& r : rows) EXPECT_EQ(error_of(r.method, r.args), r.error) << r.args.dump();
  EXPECT_EQ(call("apply_pick", Json::array({"bold"}))["need_consent"], true);
  EXPECT_TRUE(e->store().consents("mdd").empty());

  // A dm preset while the sleeve is off, applied now: the sleeve on with amount 0, paired, and
  // the next rebalance pairs at once.
  const int64_t before_half = newest_activity();
  const std::string old_label = e->strategy_label();
  const Json half = call("apply_pick", Json::array({"half", true}));
  EXPECT_EQ(half, (Json{{"ok", true}, {"when", "later"}}));
  const HarvestFile h = read_fields<HarvestFile>(file(*e->harvest()));
  EXPECT_TRUE(h.enabled);
  EXPECT_EQ(h.principal, 0);
  EXPECT_TRUE(h.pair);
  EXPECT_EQ(h.mode, "hold");
  EXPECT_EQ(h.m, 0.75);
  EXPECT_EQ(e->reading().state.pair_now, true);
  EXPECT_EQ(e->reading().settings.dm_to_aw, false);
  EXPECT_EQ(e->reading().settings.strategy, (StrategySettings{1.0, false, true}));
  // One entry tells the change of strategy and the preset it came from.
  EXPECT_EQ(settings_after(before_half),
            std::vector<std::string>{"전략을 '반반'으로 바꿨습니다 | " + old_label + " → " + e->strategy_label() +
                                     ". 올웨더와 배당 모멘텀 반반"});

  // An all-weather preset without dm closes the sleeve, and its cash goes to the core once off.
  EXPECT_EQ(call("apply_pick", Json::array({"calm"}))["ok"], true);
  EXPECT_EQ(file(*e->harvest())["closing"], true);
  EXPECT_EQ(e->reading().settings.dm_to_aw, true);
  // While it closes, a dm preset waits.
  EXPECT_EQ(error_of("apply_pick", Json::array({"half"})),
            "배당 모멘텀을 정리하는 중입니다. 정리가 끝난 뒤(다음 장중) 다시 골라 주세요.");

  // A rebalance still waits (the earlier presets'): it buys with this one.
  ASSERT_EQ(call("apply_pick", Json::array({"bold", false, true}))["when"], "later");
  EXPECT_EQ(e->store().consents("mdd").size(), 1u);
  EXPECT_EQ(e->reading().settings.strategy.m, 2.0);
}

// The presets that ship: every one has the keys and shapes the bridge and the screen read, is
// accepted by apply_pick with its consent, and is then the profile's current preset. The
// paired ones come first, because an all-weather preset starts closing the sleeve.
TEST_F(SleeveScreenTest, EveryShippedPresetAppliesAndIsThenTheCurrentOne) {
  const std::filesystem::path shipped = PAVO_SHIPPED_DIR;
  harvest_presets = shipped / "harvest_presets.json";
  const std::string text = read_file(shipped / "picks.json");
  auto e = open(Env::Real, text);
  EXPECT_EQ(call("harvest_info")["presets"], Json::parse(read_file(harvest_presets)));

  const Json picks = Json::parse(text);
  std::set<std::string> keys;
  for (const char* group : {"max", "allweather"}) {
    ASSERT_FALSE(picks.at(group).empty()) << group;
    for (const Json& p : picks.at(group)) {
      const std::string key = p.at("key").get<std::string>();
      SCOPED_TRACE(key);
      EXPECT_TRUE(keys.insert(key).second);
      EXPECT_EQ(p.size(), 8u) << p.dump();
      for (const char* k : {"name", "desc"}) EXPECT_FALSE(p.at(k).get<std::string>().empty()) << k;
      const Json& aw = p.at("aw");
      ASSERT_TRUE(aw.at("m").is_number() && aw.at("booster").is_boolean() && aw.at("safe").is_boolean());
      EXPECT_TRUE(backtest::combo(aw["m"].get<double>(), aw["booster"].get<bool>(), aw["safe"].get<bool>()));
      const Json& dm = p.at("dm");
      EXPECT_EQ(dm.is_null(), std::string(group) == "allweather");
      if (!dm.is_null()) {
        EXPECT_NE(std::find(harvest_math::STRENGTHS.begin(), harvest_math::STRENGTHS.end(), dm.at("m").get<double>()),
                  harvest_math::STRENGTHS.end());
        EXPECT_TRUE(dm.at("guard").is_boolean());
        const auto mode = dm.at("mode").get<std::string>();
        EXPECT_NE(std::find(harvest_math::MODES.begin(), harvest_math::MODES.end(), mode), harvest_math::MODES.end());
      }
      EXPECT_LE(p.at("mdd").get<double>(), 0.0);
      EXPECT_TRUE(p.at("worst_year").is_number());
      EXPECT_EQ(p.at("worst_year_at").get<std::string>().size(), 4u);

      EXPECT_EQ(call("pick_consent", Json::array({key}))["mdd"], p["mdd"]);
      EXPECT_EQ(call("apply_pick", Json::array({key, false, true}))["ok"], true);
      EXPECT_EQ(call("strategy_info")["pick"], key);
      if (!dm.is_null()) {
        const HarvestFile h = read_fields<HarvestFile>(file(*e->harvest()));
        EXPECT_TRUE(h.enabled && h.pair);
        EXPECT_EQ(h.m, dm["m"].get<double>());
        EXPECT_EQ(h.guard, dm["guard"].get<bool>());
        EXPECT_EQ(h.mode, dm["mode"].get<std::string>());
      }
    }
  }
}

TEST_F(SleeveScreenTest, ADividendMomentumPresetOnTheTrialProfileChangesOnlyTheAllWeatherStrategy) {
  auto e = open(Env::Demo, PICKS);
  EXPECT_EQ(call("apply_pick", Json::array({"half", true}))["ok"], true);
  EXPECT_FALSE(e->harvest()->enabled());
  EXPECT_EQ(e->reading().settings.strategy, (StrategySettings{1.0, false, true}));
  EXPECT_FALSE(e->reading().state.pair_now.has_value());
}

TEST_F(SleeveScreenTest, FuturesEnableChecksEachLegFxFirstAndTheDepositThatIsReported) {
  auto e = open(Env::Mock);
  const std::vector<Row> rows = {
      {"futures_enable", Json::array({"", "", 0, ""}), "달러 또는 미국채 중 하나는 계좌와 금액을 넣어 주세요."},
      {"futures_enable", Json::array({30'000'000, "", 0, BOND_ACCOUNT}),
       "달러 또는 미국채 중 하나는 계좌와 금액을 넣어 주세요."},
      {"futures_enable", Json::array({"3천만", FX_ACCOUNT, 0, ""}), "달러 운용 금액은(는) 숫자로 넣어 주세요."},
      {"futures_enable", Json::array({30'000'000, "87654321-08", 0, ""}),
       "달러 계좌는 숫자 10자리이고 끝 두 자리가 03이어야 합니다."},
      {"futures_enable", Json::array({19'999'999, FX_ACCOUNT, 0, ""}),
       "달러 운용 금액은 20,000,000원 이상이어야 계약 단위로 나눠집니다."},
      {"futures_enable", Json::array({0, "", 30'000'000, BOND_ACCOUNT}),
       "해외선물은 한국투자증권 모의투자 API가 없어 실전 계좌로만 됩니다."},
      // 1,999,999 won is below 10 % of 20,000,000; a reported 0 is no exception.
      {"futures_enable", Json::array({20'000'000, FX_ACCOUNT, 0, ""}),
       "달러 선물 계좌 예탁금(1,999,999원)이 너무 적습니다. 증거금으로 운용 금액의 10% 이상을 넣어 주세요."},
  };
  firm.set_futures_cash("dom", 1'999'999);
  for (const auto& r : rows) EXPECT_EQ(error_of(r.method, r.args), r.error) << r.args.dump();
  firm.set_futures_cash("dom", 0);
  EXPECT_EQ(error_of("futures_enable", Json::array({20'000'000, FX_ACCOUNT, 0, ""})),
            "달러 선물 계좌 예탁금(0원)이 너무 적습니다. 증거금으로 운용 금액의 10% 이상을 넣어 주세요.");
  EXPECT_FALSE(fut->enabled());

  firm.set_futures_cash("dom", 2'000'000);
  const Json check = call("futures_check", Json::array({FX_ACCOUNT}));
  EXPECT_EQ(check["deposit"], 2'000'000);
  EXPECT_EQ(check["positions"], Json::object());
  ASSERT_EQ(call("futures_enable", Json::array({"20000000", FX_ACCOUNT, "", ""})), (Json{{"ok", true}}));
  EXPECT_TRUE(fut->enabled());
  EXPECT_EQ(file(*fut)["fx"]["account"], "****4321-03");
  EXPECT_EQ(last_setting(), "파보 선물 부스터를 켰습니다 | 달러 20,000,000원");
  const Json info = call("futures_info");
  EXPECT_EQ(info["available"], false) << "a mock account";
  EXPECT_EQ(info["env"], "mock");
  EXPECT_EQ(info["overlay_on"], false);

  // Its contracts stay with their account until the close-out has ended.
  edit(*fut, {{"fx", {{"amount", 20'000'000}, {"account", "****4321-03"}, {"own", {{"A75503", 2}}}}}});
  EXPECT_EQ(error_of("futures_enable", Json::array({20'000'000, "1111-2222-03", 0, ""})),
            "달러 선물 2계약이 아직 남아 있어 계좌를 바꾸거나 금액을 0으로 할 수 없습니다. 먼저 그 포지션을 모두 "
            "정리해 주세요.");
  EXPECT_EQ(e->vault().load()["fut_fx_account"], "8765432103");

  EXPECT_EQ(error_of("futures_disable", Json::array({"off"})), MISMATCH);
  EXPECT_EQ(call("futures_disable", Json::array({"끄기"})), (Json{{"ok", true}}));
  EXPECT_EQ(file(*fut)["closing"], true);
}

TEST_F(SleeveScreenTest, FuturesAndTheOverlayRefuseEachOther) {
  auto e = open(Env::Real);
  edit(*ovl, {{"enabled", true}});
  EXPECT_EQ(error_of("futures_enable", Json::array({20'000'000, FX_ACCOUNT, 0, ""})),
            "공격형 배수를 쓰는 동안에는 선물 부스터를 켤 수 없습니다(같은 선물 계좌·종목을 씁니다).");
  edit(*ovl, {{"enabled", false}});
  edit(*fut, {{"enabled", true}});
  EXPECT_EQ(error_of("overlay_enable", Json::array({4, FX_ACCOUNT, 1, BOND_ACCOUNT, 1, true})),
            "선물 부스터를 먼저 꺼 주세요(같은 선물 계좌·종목을 써서 함께 쓸 수 없습니다).");
  EXPECT_EQ(call("overlay_info")["futures_on"], true);
}

// --- the aggressive levels, on the overlay's own stand-in profile ---------------------------

class OverlayScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backtest::set_presets_path(std::filesystem::path(PAVO_SHIPPED_DIR) / "presets.json");
    rig.stock_futures(rig.fx.clock.now().date());
    app.e = rig.e;
    bridge::ApiOptions ao;
    ao.maker_base = "http://127.0.0.1:1";
    api = std::make_unique<bridge::Api>(app, ao);
  }
  Json call(const std::string& name, Json args = Json::array()) {
    auto r = api->call(name, args);
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(Json());
  }
  std::string error_of(const std::string& name, Json args = Json::array()) {
    const Json r = call(name, std::move(args));
    EXPECT_EQ(r["ok"], false) << name << " " << r.dump();
    return r.value("error", "");
  }
  // L, domestic account and won, overseas account and dollars, consent.
  static Json enable_args(Json L, Json dom, Json ovs, bool consent = true, const char* dom_account = "1234-5678-03",
                          const char* ovs_account = "87654321-08") {
    return Json::array({L, dom_account, dom, ovs_account, ovs, consent});
  }

  testing::OverlayRig rig{Env::Real, "2025-03-05T18:00:00"};
  OneEngineApp app;
  std::unique_ptr<bridge::Api> api;
};

TEST_F(OverlayScreenTest, OverlayEnableChecksInOrderAndSwitchesTheStrategyWithTheSetUp) {
  // The stand-in's accounts: 60,000,000 won and $40,000.5; the dollar at 1,450 won.
  const Json info = call("overlay_info");
  EXPECT_EQ(info["available"], true);
  EXPECT_EQ(info["levels"], Json::parse("[3.0, 4.0, 5.0]"));
  EXPECT_TRUE(info["presets"].contains("4"));
  EXPECT_FALSE(info["prep"].empty());

  const std::vector<std::pair<Json, std::string>> rows = {
      {enable_args(2, 50'000'000, 30'000), "공격형 배수는 3·4·5배 중에서 고릅니다."},
      {enable_args(4, 0, 30'000), "국내 선물 계좌(원)와 해외 선물 계좌(달러)에 넣어 둔 금액을 둘 다 넣어 주세요."},
      {enable_args(4, 50'000'000, ""), "국내 선물 계좌(원)와 해외 선물 계좌(달러)에 넣어 둔 금액을 둘 다 넣어 주세요."},
      {enable_args(4, 50'000'000, "Infinity"), "해외 선물 금액은(는) 숫자로 넣어 주세요."},
      {enable_args(4, 50'000'000, 30'000, true, "1234-5678-08"),
       "국내 선물 계좌는 숫자 10자리이고 끝 두 자리가 03이어야 합니다."},
      {enable_args(4, 50'000'000, 30'000, true, "1234-5678-03", "8765432-08"),
       "해외 선물 계좌는 숫자 10자리이고 끝 두 자리가 08이어야 합니다."},
      {enable_args(4, 60'000'001, 30'000),
       "국내 선물 계좌 평가액(60,000,000원)이 넣기로 한 금액보다 적습니다. 먼저 입금해 주세요."},
      {enable_args(4, 50'000'000, 40'001),
       "해외 선물 계좌 평가액($40,000)이 넣기로 한 금액보다 적습니다. 먼저 입금·환전해 주세요."},
      // The stock side (20,000,000) + 50,000,000 + 30,000 x 1,450 = 113,500,000.
      {enable_args(4, 50'000'000, 30'000),
       "공격형은 주식 계좌 PAVO 몫과 선물 계좌 금액을 합쳐 200,000,000원 이상이어야 합니다(지금 113,500,000원). "
       "선물 1계약이 커서 이보다 작으면 비중이 크게 어긋납니다."},
  };
  for (const auto& [args, sentence] : rows) EXPECT_EQ(error_of("overlay_enable", args), sentence) << args.dump();

  rig.firm.set_futures_cash("dom", 200'000'000);
  const Json no_consent = call("overlay_enable", enable_args(4, 150'000'000, 30'000, false));
  EXPECT_EQ(no_consent,
            (Json{{"ok", false}, {"error", "공격형은 최대 낙폭을 확인해야 켤 수 있습니다."}, {"need_consent", true}}));
  EXPECT_FALSE(rig.ovl->enabled());

  const Json preview = call("overlay_preview", Json::array({4, "1234-5678-03", 150'000'000, "87654321-08", 30'000}));
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  EXPECT_EQ(preview["usdkrw"], 1450.0);
  EXPECT_EQ(preview["S"], 20'000'000);
  EXPECT_TRUE(preview["preview"].is_object());

  const Json on = call("overlay_enable", enable_args(4, 150'000'000, 30'000.4));
  ASSERT_EQ(on, (Json{{"ok", true}, {"when", "later"}}));
  EXPECT_TRUE(rig.ovl->ready());
  EXPECT_EQ(rig.e->reading().settings.strategy, (StrategySettings{4.0, false, true}));
  EXPECT_EQ(rig.e->store().consents("mdd").size(), 1u);
  const auto notes = rig.e->store().activity(1, "setting");
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0].title, "공격형 배수를 켰습니다");
  EXPECT_EQ(notes[0].body, "4배 · 국내 선물 150,000,000원 · 해외 선물 $30,000 · 총 운용금 약 213,500,580원");
}

TEST_F(OverlayScreenTest, AStrategyChangeThatFailsAfterTheSetUpLeavesNoOverlayOn) {
  rig.firm.set_futures_cash("dom", 200'000'000);
  // settings.json can no longer be written: the strategy change fails after the set-up.
  const std::filesystem::path settings = rig.fx.box.dir() / "demo" / "settings.json";
  std::filesystem::remove(settings);
  std::filesystem::create_directory(settings);
  const Json r = call("overlay_enable", enable_args(4, 150'000'000, 30'000));
  EXPECT_EQ(r["ok"], false) << r.dump();
  EXPECT_FALSE(rig.ovl->enabled()) << "an overlay beside a strategy that is not aggressive";
  EXPECT_FALSE(rig.ovl->ready());
}

TEST_F(OverlayScreenTest, OverlayDisableRefusesWhenNoAggressiveLevelRunsAndElseReturnsToStrengthOne) {
  rig.e->change_strategy(2.0, true, false, false);
  EXPECT_EQ(error_of("overlay_disable", Json::array({"끄기"})), "공격형 배수를 쓰고 있지 않아 끌 것이 없습니다.");
  EXPECT_EQ(rig.e->reading().settings.strategy, (StrategySettings{2.0, true, false}));

  rig.firm.set_futures_cash("dom", 200'000'000);
  ASSERT_EQ(call("overlay_enable", enable_args(4, 150'000'000, 30'000))["ok"], true);
  // Contracts held on its accounts: other accounts are refused until they are closed.
  rig.ovl->state_file().change([](Json& d) { d["own"]["dom"] = Json{{"A05503", 1}}; });
  EXPECT_EQ(error_of("overlay_enable", enable_args(4, 150'000'000, 30'000, true, "1111-2222-03")),
            "공격형 선물이 아직 선물을 갖고 있거나 닫는 중이라 다른 선물 계좌로 바꿀 수 없습니다. 강도를 1로 돌려 "
            "선물을 모두 닫은 뒤 다시 설정해 주세요.");
  rig.ovl->state_file().change([](Json& d) { d["own"]["dom"] = Json::object(); });
  EXPECT_EQ(error_of("overlay_disable", Json::array({"끄기!"})), "확인 문구가 맞지 않습니다.");
  EXPECT_EQ(call("overlay_disable", Json::array({"끄기"})), (Json{{"ok", true}}));
  EXPECT_EQ(rig.e->reading().settings.strategy, (StrategySettings{1.0, false, true}));
  EXPECT_EQ(rig.ovl->info().closing, true);
}

}  // namespace
}  // namespace pavo
