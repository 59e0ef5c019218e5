#include <gtest/gtest.h>

#include <fstream>

#include "broker/reply.h"
#include "common/atomic_file.h"
#include "common/masking.h"
#include "common/numeric.h"
#include "engine/drawdown_consent.h"
#include "engine/engine.h"
#include "profile/settings.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/faulty_broker.h"

namespace pavo {
namespace {

using testing::EngineFixture;
using testing::FaultyBroker;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

SetupRequest demo_setup(double amount, const Json& strategy = testing::PLAIN_STRENGTH) {
  return testing::demo_request(amount, strategy);
}

TEST(EngineSetupTest, RefusesAndChangesNothing) {
  EngineFixture fx(at("2025-01-02T10:00:00"));
  auto e = fx.make();
  struct Case {
    SetupRequest req;
    std::string msg;
  };
  std::vector<Case> cases = {
      {demo_setup(1'000'000, Json{{"m", 3.0}}), "투자 강도를 골라 주세요."},
      {demo_setup(1'000'000, Json::array()), "투자 강도를 골라 주세요."},
      {demo_setup(0), "운용 금액(합계)은 주문 가능 금액(100,000,000원) 안에서 정해 주세요."},
      {demo_setup(100'000'001), "운용 금액(합계)은 주문 가능 금액(100,000,000원) 안에서 정해 주세요."},
  };
  auto with_surprise = demo_setup(60'000'000);
  with_surprise.surprise = Json{{"amount", 50'000'000}, {"dart_key", " k "}};
  cases.push_back({with_surprise, "운용 금액(합계)은 주문 가능 금액(100,000,000원) 안에서 정해 주세요."});
  // A negative surprise amount would let the core claim more than the account holds.
  auto negative_surprise = demo_setup(150'000'000);
  negative_surprise.surprise = Json{{"amount", -60'000'000}, {"dart_key", "k"}};
  cases.push_back({negative_surprise, "서프라이즈 운용 금액은 0원 이상으로 정해 주세요."});
  // Sums past the 64-bit limit must not wrap around into "fits".
  for (const auto& [core, surprise] : {std::pair{5e18, 5e18}, std::pair{1e8, 9.2233720368547e18}}) {
    auto huge = demo_setup(core);
    huge.surprise = Json{{"amount", surprise}, {"dart_key", "k"}};
    cases.push_back({huge, "운용 금액(합계)은 주문 가능 금액(100,000,000원) 안에서 정해 주세요."});
  }
  for (const auto& c : cases) {
    try {
      e->setup(c.req);
      FAIL() << c.msg;
    } catch (const std::exception& ex) {
      EXPECT_EQ(std::string(ex.what()), c.msg);
    }
    EXPECT_EQ(e->settings().get("configured"), false);
    EXPECT_EQ(e->state().data(), state_defaults());
  }
}

TEST(EngineSetupTest, DemoSetupStartsAtNextRebalanceDayAndLeavesTheVaultAlone) {
  EngineFixture fx(at("2025-01-02T10:00:00"));
  auto e = fx.make();
  auto req = demo_setup(10'000'000);
  req.start_mode = "later";
  ASSERT_TRUE(e->setup(req));
  EXPECT_EQ(e->state().get("start_after"), "2025-02-03");
  EXPECT_EQ(e->state().get("ledger_cash"), 10'000'000);
  EXPECT_EQ(e->settings().get("broker"), "kis");
  EXPECT_EQ(e->settings().get("account_masked"), "체험용 가상 계좌");
  EXPECT_EQ(e->settings().get("created_at"), "2025-01-02T10:00:00");
  EXPECT_FALSE(std::filesystem::exists(fx.box.dir() / "demo" / "vault.bin"));
  const auto rows = e->store().activity(10);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].title, "운용을 시작했습니다");
  EXPECT_EQ(rows[0].body, "가상 계좌 체험용 가상 계좌 · 운용 금액 10,000,000원 · 안정");
  EXPECT_FALSE(e->started(Date(2025, 1, 31)));
  EXPECT_TRUE(e->started(Date(2025, 2, 3)));
}

TEST(EngineSetupTest, ASecondSetupNeverThrowsAwayAConfiguredProfile) {
  EngineFixture fx(at("2025-01-02T10:00:00"));
  auto e = fx.make_configured(10'000'000);
  e->state().set("own", Json{{"278530", 5}});
  EXPECT_THROW(e->setup(demo_setup(20'000'000)), InvestorRefusal);
  EXPECT_EQ(e->state().get("own"), (Json{{"278530", 5}}));
  EXPECT_EQ(e->state().get("ledger_cash"), 10'000'000);
}

TEST(EngineTimeTest, ExecutionTimeIsFixedPerAccount) {
  EngineFixture fx(at("2025-01-02T10:00:00"));
  auto e = fx.make();
  EXPECT_EQ(e->exec_time(Date(2025, 3, 4)), at("2025-03-04T14:41:00"));  // no masked account: "pavo"
  e->settings().set("account_masked", "체험용 가상 계좌");
  EXPECT_EQ(e->exec_time(Date(2025, 3, 4)), at("2025-03-04T14:42:00"));
}

TEST(EngineTimeTest, WindowDeadlineAndSignalDate) {
  EngineFixture fx(at("2025-01-02T10:00:00"));
  auto e = fx.make();
  struct Case {
    const char* t;
    bool in;
  };
  const Case cases[] = {
      {"2025-03-04T09:09:59", false}, {"2025-03-04T09:10:00", true},  {"2025-03-04T15:12:00", true},
      {"2025-03-04T15:12:01", false}, {"2025-03-03T10:00:00", false},  // a holiday
      {"2025-03-08T10:00:00", false},                                  // a Saturday
  };
  for (const auto& c : cases) EXPECT_EQ(e->in_window(at(c.t)), c.in) << c.t;
  fx.clock.set(at("2025-03-04T15:13:59"));
  EXPECT_FALSE(e->deadline());
  fx.clock.set(at("2025-03-04T15:14:00"));
  EXPECT_TRUE(e->deadline());
  EXPECT_EQ(e->signal_date(Date(2025, 3, 20)), Date(2025, 2, 28));
  EXPECT_EQ(e->signal_date(Date(2026, 1, 15)), Date(2025, 12, 30));
}

TEST(EngineLabelTest, StrengthLabels) {
  struct Case {
    Json s;
    const char* label;
  };
  const Case cases[] = {
      {Json{{"m", 0.75}, {"booster", true}, {"safe", false}}, "조심 + 이벤트 부스터"},
      {Json{{"m", 1.0}, {"booster", true}, {"safe", true}}, "안정 + 이벤트 부스터 + 안전판"},
      {Json{{"m", 1.5}, {"booster", true}, {"safe", false}}, "균형"},
      {Json{{"m", 4.0}, {"booster", false}, {"safe", true}}, "공격 4배(선물) + 안전판"},
      {Json{{"m", 2.0}, {"booster", false}, {"safe", true}}, "성장 + 안전판"},
      {Json{{"m", 1.25}, {"booster", false}, {"safe", false}}, "1.25배"},
  };
  for (const auto& c : cases) EXPECT_EQ(strength_label(c.s), c.label) << c.s.dump();
}

TEST(EngineConnectTest, FailedBuildWaitsTwoMinutesUnlessForced) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  auto e = fx.make();
  e->settings().change([](Json& d) {
    d["configured"] = true;
    d["env"] = "real";
    d["broker"] = "kis";
  });
  EXPECT_EQ(e->connect(), nullptr);
  EXPECT_EQ(e->state().get("broker_error"),
            "계좌번호는 숫자 10자리(앞 8자리 + 상품코드 2자리)입니다.");  // no keys stored
  e->state().set("broker_error", "");
  fx.clock.advance(119);
  EXPECT_EQ(e->connect(), nullptr);
  EXPECT_EQ(e->state().get("broker_error"), "");  // not tried again
  EXPECT_EQ(e->connect(true), nullptr);
  EXPECT_NE(e->state().get("broker_error"), "");
}

TEST(EngineConnectTest, ConnectionTestReadsTheTrialAccount) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  auto e = fx.make();
  const auto t = e->test_connection(Env::Demo);
  EXPECT_EQ(t.cash, 100'000'000);
  EXPECT_EQ(t.account, "체험용 가상 계좌");
}

TEST(EngineHaltTest, UnreadableReplyHaltsOnceAndClearsOnACleanReread) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  fx.make_configured(10'000'000);
  auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
  auto e = fx.reopen(faulty);
  faulty->on("positions", [] { need(Json{{"hldg_qty", "N/A"}}, "hldg_qty", "가상 계좌"); });

  e->tick();
  Json halt = e->state().get("schema");
  ASSERT_TRUE(halt.is_object());
  EXPECT_EQ(halt["checked"], "2025-03-04");
  EXPECT_FALSE(halt.contains("kind"));
  EXPECT_EQ(e->state().get("pending"), "start");  // nothing was traded or marked done
  e->schema_halt(BrokerError(SCHEMA_MSG + " (second)", BrokerErrorKind::Schema));
  EXPECT_EQ(e->state().get("schema")["msg"], SCHEMA_MSG + " (second)");
  int halts = 0;
  for (const auto& n : fx.taken_notices()) halts += n.title == "PAVO · 새 주문을 멈췄습니다";
  EXPECT_EQ(halts, 1);

  // A manual request while halted stays pending and is deferred with a warning.
  e->rebalance(RebalanceReason::Manual);
  EXPECT_EQ(e->store().activity(1)[0].title, "증권사 응답 형식 문제로 이번 매매를 미뤘습니다");

  // Same day: no re-read. Next day: re-read; still broken stamps the day.
  fx.clock.set(at("2025-03-04T10:01:00"));
  const int before = faulty->calls("positions");
  e->tick();
  EXPECT_EQ(faulty->calls("positions"), before);
  fx.clock.set(at("2025-03-05T09:00:00"));
  e->tick();
  EXPECT_EQ(e->state().get("schema")["checked"], "2025-03-05");

  faulty->clear();
  fx.clock.set(at("2025-03-06T09:00:00"));
  e->tick();
  EXPECT_TRUE(e->state().get("schema").is_null());
  EXPECT_EQ(e->state().get("broker_error"), "");
  bool resumed = false;
  for (const auto& row : e->store().activity(20))
    resumed |= row.title == "증권사 응답이 정상으로 돌아와 다시 운용합니다";
  EXPECT_TRUE(resumed);
}

// A halt keeps the firm's message masked where it repeats an account, in memory, in state.json
// and in the recorded change alike, and its own times and dates as written, though the account's
// digits read as the day: the change counts as done and a restart reads the record back.
TEST(EngineHaltTest, AHaltMasksTheFirmsMessageAndKeepsItsOwnDates) {
  remember_account("20250304-01");
  EngineFixture fx(at("2025-03-04T10:00:00"));
  auto e = fx.make_configured(10'000'000);
  const std::string said = "응답 형식 오류: 계좌 2025-0304-01 (CANO=20250304, 2025030401)";
  const std::string kept = "응답 형식 오류: 계좌 ****0401 (CANO=****0304, ****0401)";
  e->schema_halt(BrokerError(said, BrokerErrorKind::Schema));

  const auto expect_record = [&](const Json& st, const char* where) {
    EXPECT_EQ(st["schema"]["msg"], kept) << where;
    EXPECT_EQ(st["broker_error"], kept) << where;
    EXPECT_EQ(st["schema"]["at"], "2025-03-04T10:00:00") << where;
    EXPECT_EQ(st["schema"]["checked"], "2025-03-04") << where;
  };
  expect_record(e->state().data(), "memory");
  expect_record(parse_json(read_file(e->home() / "state.json")), "state.json");
  EXPECT_TRUE(e->store().open_changes().empty());
  std::string db;
  for (const char* f : {"pavo.db", "pavo.db-wal"})
    if (std::filesystem::exists(e->home() / f)) db += read_file(e->home() / f);
  EXPECT_NE(db.find(kept), std::string::npos);
  for (const std::string& raw : {std::string("2025-0304"), std::string("CANO=20250304"), std::string("****0304T")})
    EXPECT_EQ(db.find(raw), std::string::npos) << raw;

  fx.engine.reset();
  e = fx.make();
  EXPECT_EQ(e->halt_text(), "");
  expect_record(e->state().data(), "after a restart");
}

TEST(EngineHaltTest, UnsureHaltWaitsForTheNextOpenDay) {
  EngineFixture fx(at("2025-01-31T14:50:00"));
  fx.make_configured(10'000'000);
  auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
  auto e = fx.reopen(faulty);
  e->exec_halt(BrokerError(UNSURE_MSG + " (KODEX 200TR 매수: 결과 확인 안 됨)", BrokerErrorKind::Unsure));
  const Json halt = e->state().get("schema");
  EXPECT_EQ(halt["kind"], "unsure");
  EXPECT_EQ(halt["until"], "2025-02-03");
  EXPECT_EQ(fx.taken_notices().back().body, UNSURE_MSG);

  for (const char* t : {"2025-02-01T10:00:00", "2025-02-02T10:00:00"}) {
    fx.clock.set(at(t));
    e->tick();
    EXPECT_FALSE(e->state().get("schema").is_null()) << t;
  }
  EXPECT_EQ(faulty->calls("account_summary"), 0);
  fx.clock.set(at("2025-02-03T08:00:00"));
  e->tick();
  EXPECT_TRUE(e->state().get("schema").is_null());
  bool resumed = false;
  for (const auto& row : e->store().activity(20)) resumed |= row.title == "잔고를 다시 읽고 운용을 이어갑니다";
  EXPECT_TRUE(resumed);
}

TEST(EngineHaltTest, AnOlderVersionsHaltIsReadAgainTheSameDay) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  auto e = fx.make_configured(10'000'000);
  e->state().set("schema",
                 Json{{"msg", "x"}, {"at", "2025-03-04T09:00:00"}, {"version", "1.0.0"}, {"checked", "2025-03-04"}});
  EXPECT_TRUE(e->schema_recheck());
  e->state().set("schema",
                 Json{{"msg", "x"}, {"at", "2025-03-04T09:00:00"}, {"version", "1.0.0"}, {"checked", "2025-03-04"}});
  fx.clock.set(at("2025-03-04T16:00:00"));
  e->tick();
  EXPECT_TRUE(e->state().get("schema").is_null());
}

TEST(EngineConsentTest, NineteenCombinationsAndTheStoredConsent) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  Json combos = Json::object();
  std::vector<std::string> keys;
  for (double m : {0.5, 0.75, 1.0})
    for (bool b : {false, true})
      for (bool s : {false, true}) keys.push_back(backtest::key(m, b, s));
  for (double m : {1.5, 2.0})
    for (bool s : {false, true}) keys.push_back(backtest::key(m, false, s));
  for (double m : {3.0, 4.0, 5.0}) keys.push_back(backtest::key(m, false, true));
  ASSERT_EQ(keys.size(), 19u);
  for (size_t i = 0; i < keys.size(); ++i)
    combos[keys[i]] = Json{{"mdd", -10.0 - double(i)}, {"worst_year", -5.5}, {"worst_year_at", "2022"}, {"cagr", 6.1}};
  std::ofstream(fx.box / "presets.json") << Json{{"combos", combos}}.dump();
  backtest::set_presets_path(fx.box / "presets.json");
  for (const auto& k : keys) EXPECT_NE(k.find("_b"), std::string::npos);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 19u);

  // Every combination's consent names its own label and drawdown.
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& k = keys[i];
    const double m = std::stod(k.substr(1, k.find('_') - 1));
    const bool b = k.find("_b1") != std::string::npos, s = k.find("_s1") != std::string::npos;
    const auto ci = backtest::consent(m, b, s);
    EXPECT_EQ(ci.key, k);
    EXPECT_EQ(ci.required, m >= 2.0) << k;
    const std::string shown = format_double(m);
    const std::string label =
        m >= 3 ? "공격형 " + shown + "배(선물) + 안전판" : "강도 " + shown + "배" + (s ? " + 안전판" : "");
    EXPECT_EQ(
        ci.text.rfind(
            "선택한 " + label + "의 백테스트 최대 낙폭은 " + backtest::mdd_text(-10.0 - double(i)) + "입니다.", 0),
        0u)
        << k;
  }

  auto e = fx.make();
  const auto c = backtest::consent(2.0, true, true);
  EXPECT_EQ(c.key, "m2_b0_s1");
  Json cj{{"text", c.text}, {"version", c.version},       {"key", c.key},
          {"mdd", c.mdd},   {"worst_year", c.worst_year}, {"worst_year_at", c.worst_year_at}};
  e->record_consent("mdd", cj);
  const auto stored = e->store().consents("mdd");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].version, "mdd-1.1");
  EXPECT_EQ(stored[0].text, c.text);
  EXPECT_EQ((*stored[0].data)["key"], "m2_b0_s1");
  EXPECT_EQ(e->store().activity(1)[0].title, "최대 낙폭을 확인했습니다");
}

TEST(EngineActionsTest, NextMonthAfterThisMonthsRebalanceRan) {
  EngineFixture fx(at("2025-03-04T16:00:00"));
  auto e = fx.make_configured(10'000'000);
  e->state().change([](Json& d) {
    d["pending"] = nullptr;
    d["last_rebalance"] = "2025-03";
  });
  const Json a = e->next_actions();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]["kind"], "monthly");
  EXPECT_EQ(a[0]["date"], "2025-04-01");
  EXPECT_EQ(a[0]["time"], "14:42");
  e->state().set("pending", "manual");
  // Waiting work is dated by the trading window it can still run in.
  const struct {
    const char* now;
    const char* date;
  } cases[] = {
      {"2025-03-04T08:00:00", "2025-03-04"},  // before the window of an open day: today
      {"2025-03-04T15:12:00", "2025-03-04"},  // the window's last second
      {"2025-03-04T15:12:01", "2025-03-05"},  // past it: the next open day
      {"2025-03-04T20:22:00", "2025-03-05"},
      {"2025-03-01T10:00:00", "2025-03-04"},  // a Saturday before a holiday Monday
  };
  for (const auto& c : cases) {
    fx.clock.set(at(c.now));
    EXPECT_EQ(e->next_actions()[0]["date"], c.date) << c.now;
  }
}

}  // namespace
}  // namespace pavo
