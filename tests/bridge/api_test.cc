// The bridge's frame (guard, wrapper, argument reading) and the setup screen's methods on a
// trial profile and on a mock profile at the stand-in firm.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "bridge/my_ip.h"
#include "common/atomic_file.h"
#include "common/masking.h"
#include "common/numeric.h"
#include "sleeves/harvest/harvest_sleeve.h"
#include "sleeves/surprise/surprise_sleeve.h"
#include "tests/bridge/bridge_fixture.h"
#include "tests/support/fake_dart_server.h"

namespace pavo {
namespace {

using testing::EngineFixture;
using testing::FakeKisServer;
using testing::LogCapture;
using testing::TestApp;

// Credential-shaped text that rides in mock requests; several tests search captured logs and
// activity entries for it and expect it never to appear.
const char* APP_KEY = "PSkeyAbCdEf0123456789XYZ";
const char* APP_SECRET = "SeCrEt/abcdefghijklmnopqrstuvwxyz0123456789+ZZZZ";

// Parses an ISO timestamp into a DateTime; used for the fixture's start time and for every later
// clock move.
DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

// Each test gets a new fixture object, so the engine, the fake firm, the fake DART server and the
// app holding them start over per test.
class BridgeTest : public ::testing::Test {
 protected:
  // Points backtest lookups at the shipped presets.json, which mdd_consent and bootstrap's presets
  // answer from. The firm's cash of 100,000,000 is the orderable amount quoted back in every
  // amount-too-large refusal below.
  void SetUp() override {
    backtest::set_presets_path(std::filesystem::path(PAVO_SHIPPED_DIR) / "presets.json");
    firm.set_cash(100'000'000);
  }
  // The maker base defaults to port 1 on loopback, where the my_ip test expects nobody to answer.
  // The DART client is always aimed at the fake server, and its sleep is a no-op, so any wait the
  // client asks for returns at once.
  bridge::Api make_api(bridge::ApiOptions o = {}) {
    if (o.maker_base.empty()) o.maker_base = "http://127.0.0.1:1";
    o.dart.base = dart.api();
    o.dart.sleep = [](double) {};
    return bridge::Api(app, std::move(o));
  }
  // Records a failed expectation, naming the method, when the bridge leaves the call unanswered.
  // In that case it returns a null Json, so the caller's own checks fail instead of reading an
  // empty optional.
  Json call(bridge::Api& api, const std::string& name, Json args = Json::array()) {
    auto r = api.call(name, args);
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(Json());
  }
  // A setup request for the trial ("demo") profile. The strategy defaults to
  // testing::PLAIN_STRENGTH, and callers add keys such as "pick" or "consent_mdd" to it.
  Json demo_request(double amount, Json strategy = testing::PLAIN_STRENGTH) {
    return Json{{"env", "demo"}, {"strategy", strategy}, {"amount", amount}};
  }
  // A setup request for the mock account carrying the key, the secret and a dashed account number;
  // after setup the vault holds the number without its dash.
  Json mock_request(double amount) {
    return Json{{"env", "mock"},           {"strategy", testing::PLAIN_STRENGTH},
                {"amount", amount},        {"appkey", APP_KEY},
                {"appsecret", APP_SECRET}, {"account", "12345678-01"}};
  }

  // The clock starts at 10:00 on Wednesday 2025-03-05, which the market-clock cases show is inside
  // the trading window.
  EngineFixture fx{at("2025-03-05T10:00:00")};
  FakeKisServer firm;
  testing::FakeDartServer dart;
  // app is built from fx and firm, and members are constructed in declaration order, so both must
  // stay declared above it.
  TestApp app{fx, firm};
};

// A call that replaced the profile while holding its engine would wait for its own end.
TEST_F(BridgeTest, OnlyTheCallsThatReplaceTheProfileOrEndTheProgramHoldNoEngine) {
  // Checks every row named in this test and leaves the rest of the table unchecked.
  auto api = make_api();
  using bridge::ProfileEffect;
  for (const char* name : {"start_demo", "leave_demo", "reset_profile", "quit_app"})
    EXPECT_EQ(api.table().effect(name), ProfileEffect::ChangesProfile) << name;
  for (const char* name : {"bootstrap", "finish_setup", "dashboard", "set_strategy"})
    EXPECT_EQ(api.table().effect(name), ProfileEffect::UsesProfile) << name;
  // An unknown name yields no effect at all rather than a default one.
  EXPECT_EQ(api.table().effect("no_such_method"), std::nullopt);

  // The table hands each row's effect to what runs around it.
  bridge::MethodTable t;
  // Collects effects in the order the calls ran, so the comparison below also checks that order.
  std::vector<ProfileEffect> seen;
  // The around-hook receives each row's effect and a thunk that runs the handler. This one only
  // records the effect and passes the handler's result through.
  t.set_around([&](ProfileEffect effect, const std::function<Json()>& run) {
    seen.push_back(effect);
    return run();
  });
  // add without an explicit effect registers UsesProfile, as the first entry of seen shows.
  t.add("plain", [](const Json&) { return Json(nullptr); });
  t.add("switch", ProfileEffect::ChangesProfile, [](const Json&) { return Json(nullptr); });
  t.call("plain", Json::array());
  t.call("switch", Json::array());
  EXPECT_EQ(seen, (std::vector<ProfileEffect>{ProfileEffect::UsesProfile, ProfileEffect::ChangesProfile}));
}

// The capture starts before the Api exists, so anything logged while it is built or called is
// included.
TEST_F(BridgeTest, GuardRefusesDottedAndUnderscoredNamesWithoutAnswerAndLogsNoArguments) {
  LogCapture logs;
  auto api = make_api();
  // Arguments shaped like a real mock connection test, so any logging of blocked calls would
  // expose the credentials and the account number.
  const Json secret_args = Json::array({"mock", APP_KEY, APP_SECRET, "12345678-01"});
  // Seven names: ones that lead with an underscore, ones that contain a dot anywhere, the empty
  // name and a lone underscore. Each must return no value at all, not an error answer.
  for (const char* name : {"_status", "_e", "engine.settings", "table_.call", ".bootstrap", "", "_"}) {
    EXPECT_FALSE(api.call(name, secret_args).has_value()) << name;
  }
  const std::string text = logs.text();
  size_t blocked = 0;
  // Searching again from one past each hit counts every "blocked bridge call" once. Exactly 7
  // means one warning per blocked name and no more.
  for (size_t at = text.find("blocked bridge call"); at != std::string::npos;
       at = text.find("blocked bridge call", at + 1))
    ++blocked;
  EXPECT_EQ(blocked, 7u);
  EXPECT_NE(text.find("WARNING blocked bridge call"), std::string::npos) << text;

  // A public name with an underscore inside passes the guard; a failing call is logged by name
  // only, never with its arguments.
  Json failing = secret_args;
  // A fifth argument names a broker that is not supported, so test_connection fails after passing
  // the guard.
  failing.push_back("nobank");
  const Json r = call(api, "test_connection", failing);
  EXPECT_EQ(r["ok"], false);
  const std::string after = logs.text();
  // The failure is logged with the method's name; the three checks after it confirm that neither
  // credential nor the account digits follow it.
  EXPECT_NE(after.find("api test_connection"), std::string::npos) << after;
  EXPECT_EQ(after.find(APP_KEY), std::string::npos);
  EXPECT_EQ(after.find(APP_SECRET), std::string::npos);
  EXPECT_EQ(after.find("12345678"), std::string::npos);

  // A name outside the table is answered, so the screen's promise does not hang.
  EXPECT_EQ(call(api, "no_such_method")["ok"], false);
}

// Table of handlers and the exact answer the wrapper must give. Each case is called with a single
// empty object, so arg(a, 0) exists while arg(a, 2) does not.
TEST(BridgeFrameTest, WrapperGivesEveryResultItsShape) {
  struct Case {
    const char* label;
    bridge::Handler handler;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"nothing returned is ok", [](const Json&) { return Json(); }, Json{{"ok", true}}},
      {"keys are merged after ok",
       [](const Json&) {
         return Json{{"ip", "1.2.3.4"}};
       },
       Json{{"ok", true}, {"ip", "1.2.3.4"}}},
      {"an own ok passes unchanged",
       [](const Json&) {
         return Json{{"ok", false}, {"error", "아니요"}};
       },
       Json{{"ok", false}, {"error", "아니요"}}},
      {"a raised error becomes its text",
       [](const Json&) -> Json { throw InvestorRefusal("투자 강도를 골라 주세요."); },
       Json{{"ok", false}, {"error", "투자 강도를 골라 주세요."}}},
      {"a missing argument fails in Korean",
       [](const Json& a) {
         // arg takes a zero-based index, but the message counts from one: index 2 reports the
         // third value as missing.
         return Json{{"v", bridge::arg(a, 2)}};
       },
       Json{{"ok", false}, {"error", "화면 요청에 필요한 값이 빠졌습니다(3번째)."}}},
      {"a missing key of a request fails in Korean",
       [](const Json& a) {
         // field reads a key from the request object; the empty object lacks "amount", so the
         // message names that key.
         return Json{{"v", bridge::field(bridge::arg(a, 0), "amount")}};
       },
       Json{{"ok", false}, {"error", "화면 요청에 amount 값이 없습니다."}}},
  };
  for (const auto& c : cases) {
    // A fresh table per case, so "m" is registered only once in any table.
    bridge::MethodTable t;
    t.add("m", c.handler);
    // One call per case; the handler's own result, its thrown refusal, or the missing-argument
    // error must come back exactly as expected.
    EXPECT_EQ(t.call("m", Json::array({Json::object()})), c.expected) << c.label;
  }
  bridge::MethodTable t;
  // Names the call guard would block are rejected when a row is added, with logic_error, so no
  // such row can exist.
  EXPECT_THROW(t.add("_hidden", [](const Json&) { return Json(); }), std::logic_error);
  EXPECT_THROW(t.add("a.b", [](const Json&) { return Json(); }), std::logic_error);
}

TEST(BridgeFrameTest, ArgumentsAsTextAreMeasuredBeforeTheyAreRead) {
  // nested(n) wraps "1" in n pairs of brackets; nested(2) is "[[1]]".
  const auto nested = [](int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
  // The two fixed refusal answers for text arguments: too deep, and unreadable.
  const Json too_deep = {{"ok", false}, {"error", bridge::ARGS_TOO_DEEP}};
  const Json unreadable = {{"ok", false}, {"error", bridge::ARGS_UNREADABLE}};
  struct Case {
    const char* label;
    std::string text;
    Json expected;  // the handler echoes the arguments it got
  };
  // The "as deep as read" case compares against nested(8), so it passes only while MAX_ARGS_DEPTH
  // is 8; one level more is refused. So are forty thousand levels, which are refused as too deep
  // rather than read.
  const std::vector<Case> cases = {
      {"no text is no arguments", "", Json{{"ok", true}, {"args", Json::array()}}},
      {"a request object", R"([{"strategy": {"m": 1}}, 2])",
       Json{{"ok", true}, {"args", Json::array({Json{{"strategy", Json{{"m", 1}}}}, 2})}}},
      {"as deep as read", nested(bridge::MAX_ARGS_DEPTH), Json{{"ok", true}, {"args", Json::parse(nested(8))}}},
      {"one level deeper", nested(bridge::MAX_ARGS_DEPTH + 1), too_deep},
      {"forty thousand levels", nested(40000), too_deep},
      {"brackets inside a text do not count", "[\"" + std::string(100, '[') + "\"]",
       Json{{"ok", true}, {"args", Json::array({std::string(100, '[')})}}},
      {"malformed", "[1,", unreadable},
      {"not an array", R"({"a": 1})", unreadable},
  };
  // Every case runs against a fresh table and handler, so ran counts the calls of that case alone.
  for (const auto& c : cases) {
    bridge::MethodTable t;
    int ran = 0;
    t.add("m", [&](const Json& a) {
      ++ran;
      return Json{{"args", a}};
    });
    // call_json parses the text itself: empty text becomes an empty array, and text that is not a
    // JSON array is unreadable.
    EXPECT_EQ(t.call_json("m", c.text), c.expected) << c.label;
    // The handler runs exactly once for accepted text and never for a refused one, so refusals
    // come before the handler is called.
    EXPECT_EQ(ran, c.expected["ok"] == true ? 1 : 0) << c.label;
    // A blocked name stays unanswered whatever it carries.
    EXPECT_FALSE(t.call_json("_m", c.text).has_value()) << c.label;
  }
}

// The path holds three bytes that are not valid UTF-8, while the Korean value is valid.
TEST(BridgeFrameTest, AnswerTextReplacesBytesThatAreNotUtf8) {
  const Json answer = {{"ok", true}, {"path", "/home/u/\xFF\xFE\xB4"}, {"kept", "다운로드"}};
  // nlohmann's default dump refuses invalid UTF-8 with type_error, which is why answers go through
  // answer_text instead.
  EXPECT_THROW((void)answer.dump(), nlohmann::json::type_error);
  // Each byte that is not UTF-8 reads as U+FFFD.
  std::string replaced;
  // EF BF BD is the UTF-8 encoding of U+FFFD, repeated once per bad byte: three bytes give three
  // replacements.
  for (int i = 0; i < 3; ++i) replaced += "\xEF\xBF\xBD";
  // Keys keep their insertion order and the valid Korean text is left untouched.
  EXPECT_EQ(bridge::answer_text(answer), R"({"ok":true,"path":"/home/u/)" + replaced + R"(","kept":"다운로드"})");
}

// Month, day and a one-character weekday in parentheses; passing true puts the year in front.
// 2025-03-05 is a Wednesday.
TEST(BridgeFrameTest, KdateWritesTheKoreanDate) {
  EXPECT_EQ(bridge::kdate(Date(2025, 3, 5)), "3월 5일(수)");
  EXPECT_EQ(bridge::kdate(Date(2025, 3, 5), true), "2025년 3월 5일(수)");
  EXPECT_EQ(bridge::kdate(Date(2025, 3, 9)), "3월 9일(일)");  // a Sunday
  EXPECT_EQ(bridge::kdate(Date(2025, 3, 10)), "3월 10일(월)");
  EXPECT_EQ(bridge::kdate(Date(2026, 12, 31), true), "2026년 12월 31일(목)");
}

TEST_F(BridgeTest, QrSvgEncodesOnlyLinkKeys) {
  auto api = make_api();
  // A full URL, an unknown word, a number and null all get the same refusal; only a key of links()
  // is encoded.
  for (const Json& key : {Json("https://evil.example/"), Json("nope"), Json(3), Json(nullptr)}) {
    const Json r = call(api, "qr_svg", Json::array({key}));
    EXPECT_EQ(r, (Json{{"ok", false}, {"error", "알 수 없는 링크입니다."}})) << key.dump();
  }
  const Json r = call(api, "qr_svg", Json::array({"kis_app_android"}));
  ASSERT_EQ(r["ok"], true) << r.dump();
  // The answer carries the URL the key maps to along with the SVG.
  EXPECT_EQ(r["url"], bridge::links()["kis_app_android"]);
  const std::string svg = r["svg"];
  // rfind with start position 0 checks for a prefix: the SVG must begin with "<svg".
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("#1C2224"), std::string::npos);
  // The bridge's own keys come first; the registry's follow.
  EXPECT_EQ(bridge::links().begin().key(), "kis_mock");
  for (const char* k : {"home", "support", "dart_key", "naver_ip", "kis_apply"})
    EXPECT_TRUE(bridge::links().contains(k)) << k;
  for (const auto& [k, v] : bridge::links().items()) EXPECT_EQ(v.get<std::string>().rfind("https://", 0), 0u) << k;
}

// A stand-in for the maker's service answering /v1/ip with whatever the case gives.
class IpService {
 public:
  // Binds to any free port on loopback, serves on its own thread, and yields until the server
  // reports running, so the first request cannot arrive before it listens.
  IpService() {
    // Runs on the server's thread and reads status_ and body_ under mu_, which answer() writes
    // from the test thread.
    server_.Get("/v1/ip", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard l(mu_);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // stop() ends listen_after_bind so the join can return; without it the destructor would block.
  ~IpService() {
    server_.stop();
    thread_.join();
  }
  // Sets the next reply; it affects every later request until it is changed.
  void answer(int status, std::string body) {
    std::lock_guard l(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  // Until answer() is called, replies are 200 with an empty body.
  int status_ = 200;
  std::string body_;
};

// my_ip always answers ok. The address is kept only when the reply is a 200 whose "ip" field is a
// string shaped like an address.
TEST_F(BridgeTest, MyIpTakesOnlyAnAddressFromTheService) {
  IpService service;
  bridge::ApiOptions o;
  o.maker_base = service.base();
  auto api = make_api(o);
  struct Case {
    int status;
    const char* body;
    const char* ip;
  };
  // Rejected shapes: markup or shell characters after the address, a string under three
  // characters, a number, a different key, a body that is not JSON, and an error status. Each
  // gives "".
  const std::vector<Case> cases = {
      {200, R"({"ip": "203.0.113.7"})", "203.0.113.7"},
      {200, R"({"ip": "2001:db8::1"})", "2001:db8::1"},
      {200, R"({"ip": "203.0.113.7<script>"})", ""},
      {200, R"({"ip": "1.2.3.4; rm -rf"})", ""},
      {200, R"({"ip": "::"})", ""},  // shorter than three characters
      {200, R"({"ip": 1234})", ""},
      {200, R"({"addr": "203.0.113.7"})", ""},
      {200, "<html>not json</html>", ""},
      {500, R"({"ip": "203.0.113.7"})", ""},
  };
  for (const auto& c : cases) {
    service.answer(c.status, c.body);
    EXPECT_EQ(call(api, "my_ip"), (Json{{"ok", true}, {"ip", c.ip}})) << c.body;
  }
  // Nobody listening: still an empty address, never a failure.
  bridge::ApiOptions gone;
  gone.maker_base = "http://127.0.0.1:1";
  // A second Api aimed at a port where nothing answers; the unreachable service is reported as an
  // empty address, not as an error.
  auto api2 = make_api(gone);
  EXPECT_EQ(call(api2, "my_ip"), (Json{{"ok", true}, {"ip", ""}}));
}

TEST_F(BridgeTest, MddConsentAnswersTheBacktestRowOrRefuses) {
  auto api = make_api();
  // The arguments are strength, then booster and safety flags that default to false: 2.0 alone
  // maps to row key m2_b0_s0.
  const Json two = call(api, "mdd_consent", Json::array({2.0}));
  ASSERT_EQ(two["ok"], true) << two.dump();
  EXPECT_EQ(two["required"], true);
  EXPECT_EQ(two["key"], "m2_b0_s0");
  EXPECT_EQ(two["version"], "mdd-1.1");
  for (const char* k : {"mdd", "worst_year", "worst_year_at", "text"}) EXPECT_TRUE(two.contains(k)) << k;
  // With strength 1 and both flags true, the key is m1_b1_s1 and no consent is required.
  const Json one = call(api, "mdd_consent", Json::array({1.0, true, true}));
  EXPECT_EQ(one["required"], false);
  EXPECT_EQ(one["key"], "m1_b1_s1");
  // 1.3 has no backtest row. The string "2" is not taken as a number, and no arguments at all are
  // refused too.
  EXPECT_EQ(call(api, "mdd_consent", Json::array({1.3})), (Json{{"ok", false}, {"error", "고를 수 없는 조합입니다."}}));
  EXPECT_EQ(call(api, "mdd_consent", Json::array({"2"}))["ok"], false);
  EXPECT_EQ(call(api, "mdd_consent")["ok"], false);
}

TEST_F(BridgeTest, TestConnectionOnTheTrialAccountAndTheStandInFirm) {
  auto api = make_api();
  // The trial account needs no credentials and reports a positive total.
  const Json demo = call(api, "test_connection", Json::array({"demo"}));
  ASSERT_EQ(demo["ok"], true) << demo.dump();
  EXPECT_GT(demo["summary"]["total"].get<int64_t>(), 0);

  const Json mock = call(api, "test_connection", Json::array({"mock", APP_KEY, APP_SECRET, "12345678-01"}));
  ASSERT_EQ(mock["ok"], true) << mock.dump();
  // The mock account reports the fake firm's cash exactly.
  EXPECT_EQ(mock["summary"]["cash"], 100'000'000);
  EXPECT_FALSE(mock["summary"]["account"].get<std::string>().empty());
  // The account shown is masked: it is not empty, yet its eight leading digits never appear.
  EXPECT_EQ(mock["summary"]["account"].get<std::string>().find("12345678"), std::string::npos);

  // Refusals and the firm's own errors reach the screen as their sentences.
  EXPECT_EQ(call(api, "test_connection", Json::array({"paper"}))["error"], "계좌 종류(실전·모의·체험)를 골라 주세요.");
  EXPECT_EQ(call(api, "test_connection", Json::array({"mock", APP_KEY, APP_SECRET, "12345678-01", "nobank"}))["error"],
            "지원하지 않는 증권사입니다(nobank).");
  // Scripts the firm's token endpoint to answer 403 with an error body, so the next login fails at
  // the firm, not in the bridge.
  testing::FakeReply refusal;
  refusal.status = 403;
  refusal.body = Json{{"error_code", "EGW00103"}, {"error_description", "유효하지 않은 AppKey입니다."}};
  firm.script("/oauth2/tokenP", "", refusal);
  const Json refused =
      call(api, "test_connection", Json::array({"mock", "wrongkey0123456789", APP_SECRET, "12345678-01"}));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_FALSE(refused["error"].get<std::string>().empty());
  // Nothing of a connection test is configured.
  EXPECT_FALSE(app.engine()->settings().get("configured").get<bool>());
}

TEST_F(BridgeTest, TestDartAnswersTheDisclosureClientsSentences) {
  auto api = make_api();
  // Three 40-character keys: one registered as good, one registered with the flag that makes the
  // fake server treat it as a sample, and one never registered.
  const std::string good(40, 'a'), sample(40, 's'), unknown(40, 'u');
  dart.add_key(good);
  dart.add_key(sample, true);
  EXPECT_EQ(call(api, "test_dart", Json::array({good})), (Json{{"ok", true}}));
  // Surrounding blanks are trimmed before the key is checked.
  EXPECT_EQ(call(api, "test_dart", Json::array({"  " + good + " "})), (Json{{"ok", true}}));  // typed with blanks
  // A key that is not 40 characters gets the length sentence.
  EXPECT_EQ(call(api, "test_dart", Json::array({"short"})),
            (Json{{"ok", false}, {"error", "DART 인증키(40자리)를 넣어 주세요."}}));
  // The flagged key gets the invalid-key sentence.
  EXPECT_EQ(call(api, "test_dart", Json::array({sample})),
            (Json{{"ok", false},
                  {"error", "DART 인증키가 올바르지 않습니다. OpenDART에서 받은 40자리 키를 확인해 주세요."}}));
  const Json refused = call(api, "test_dart", Json::array({unknown}));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_FALSE(refused["error"].get<std::string>().empty());
  // With the DART server stopped, the same good key now fails with a non-empty error.
  dart.stop();
  const Json offline = call(api, "test_dart", Json::array({good}));
  EXPECT_EQ(offline["ok"], false);
  EXPECT_FALSE(offline["error"].get<std::string>().empty());
  // With no argument the call is refused.
  EXPECT_EQ(call(api, "test_dart")["ok"], false);
}

// The set-up screen's key check sends many well-formed OpenDART keys that the service refuses:
// what the vault holds, and a key accepted in this run, stay hidden in a later log line and
// activity entry that repeat them.
TEST_F(BridgeTest, RefusedDartKeysLeaveTheVaultsAndTheAcceptedKeysHidden) {
  auto api = make_api();
  // Setup on the mock account first, so the vault holds the app key and secret that the later line
  // repeats.
  ASSERT_EQ(call(api, "finish_setup", Json::array({mock_request(20'000'000)})), (Json{{"ok", true}}));
  auto e = app.engine();
  const std::string stored(40, 'k'), accepted(40, 'a');
  // Puts a DART key in the vault directly, beside the credentials setup stored.
  e->vault().update({{"dart_key", stored}});
  dart.add_key(accepted);
  // Accepting a key in this run is what makes it one to hide, along with the vault's.
  ASSERT_EQ(call(api, "test_dart", Json::array({accepted})), (Json{{"ok", true}}));

  LogCapture logs;
  // One more refused key than both limits together, so any list of refused keys overflows; the
  // vault's key and the accepted key must still be masked afterward.
  for (size_t i = 0; i <= MAX_REMEMBERED_SECRETS + MAX_UNCONFIRMED_SECRETS; ++i) {
    // Four digits then 36 letters: 40 characters, so each key is well-formed and refused by the
    // service, not by the length check.
    const std::string refused = std::to_string(1000 + i) + std::string(36, 'r');
    ASSERT_EQ(call(api, "test_dart", Json::array({refused}))["ok"], false) << refused;
  }
  const std::string text = std::string("키 ") + APP_KEY + " · " + APP_SECRET + " · " + stored + " · " + accepted;
  // The same text goes to both the log and the activity store, and each must show all four values
  // masked.
  log::warning(text);
  e->log_activity("error", "키 확인", text, "warn");

  // activity(1) returns the latest entry, the one just written.
  const std::string activity = e->store().activity(1).at(0).body;
  for (const auto& [where, shown] : {std::pair<const char*, std::string>{"log", logs.text()}, {"activity", activity}}) {
    for (const std::string& secret : {std::string(APP_KEY), std::string(APP_SECRET), stored, accepted})
      EXPECT_EQ(shown.find(secret), std::string::npos) << where << ": " << shown;
    // Each value is replaced in place, so the separators between them remain.
    EXPECT_NE(shown.find("키 [비공개] · [비공개] · [비공개] · [비공개]"), std::string::npos) << where << ": " << shown;
  }
}

TEST_F(BridgeTest, FinishSetupRefusalsChangeNothing) {
  // Setup runs on the trial profile, whose cash is compared with the fake firm's 100,000,000 in
  // the amount case.
  app.switch_profile("demo");
  auto api = make_api();
  struct Case {
    const char* label;
    Json request;
    Json expected;  // the whole answer
  };
  Json strength2 = Json{{"m", 2.0}, {"booster", false}, {"safe", false}};
  Json aggressive = Json{{"m", 3.0}, {"booster", false}, {"safe", false}};
  Json no_amount = demo_request(1'000'000);
  // The request keeps every other key, so the only refusal is for the missing amount.
  no_amount.erase("amount");
  // Strength 2 needs a consent flag, level 3 is held back for after start, a strategy without "m"
  // has no strength, and 1e12 exceeds the orderable cash.
  const std::vector<Case> cases = {
      {"strength 2 without consent", demo_request(10'000'000, strength2),
       Json{{"ok", false}, {"error", "최대 낙폭을 확인해야 시작할 수 있습니다."}, {"need_consent", true}}},
      {"aggressive level", demo_request(10'000'000, aggressive),
       Json{{"ok", false}, {"error", "공격형은 운용을 시작한 뒤 설정 → 공격형 배수에서 선물 계좌를 연결해 켭니다."}}},
      {"no strength chosen", demo_request(10'000'000, Json{{"booster", false}}),
       Json{{"ok", false}, {"error", "투자 강도를 골라 주세요."}}},
      {"more than the account holds", demo_request(1e12),
       Json{{"ok", false}, {"error", "운용 금액(합계)은 주문 가능 금액(100,000,000원) 안에서 정해 주세요."}}},
      {"a missing amount", no_amount, Json{{"ok", false}, {"error", "화면 요청에 amount 값이 없습니다."}}},
      {"an unknown env", Json{{"env", "paper"}, {"strategy", testing::PLAIN_STRENGTH}, {"amount", 1}},
       Json{{"ok", false}, {"error", "계좌 종류(실전·모의·체험)를 골라 주세요."}}},
  };
  // After each refusal nothing is configured and no MDD consent is stored, so refusals are checked
  // before anything is written.
  for (const auto& c : cases) {
    EXPECT_EQ(call(api, "finish_setup", Json::array({c.request})), c.expected) << c.label;
    auto e = app.engine();
    EXPECT_FALSE(e->settings().get("configured").get<bool>()) << c.label;
    EXPECT_TRUE(e->store().consents("mdd").empty()) << c.label;
  }
}

TEST_F(BridgeTest, FinishSetupOnTheTrialAccountRecordsTheConsentAndStarts) {
  auto api = make_api();
  // start_demo switches the app to the "demo" profile.
  EXPECT_EQ(call(api, "start_demo"), (Json{{"ok", true}}));
  EXPECT_EQ(app.profile(), "demo");

  Json req = demo_request(10'000'000, Json{{"m", 2.0}, {"booster", false}, {"safe", true}});
  // Neither null nor false counts as consent; both ask for it again.
  for (const Json& no : {Json(nullptr), Json(false)}) {
    req["consent_mdd"] = no;
    EXPECT_EQ(call(api, "finish_setup", Json::array({req}))["need_consent"], true) << no.dump();
  }
  // A number is accepted as consent.
  req["consent_mdd"] = -25.3;  // the figure the screen showed
  EXPECT_EQ(call(api, "finish_setup", Json::array({req})), (Json{{"ok", true}}));
  auto e = app.engine();
  EXPECT_TRUE(e->settings().get("configured").get<bool>());
  EXPECT_EQ(e->settings().get("env"), "demo");
  EXPECT_EQ(e->state().get("principal"), 10'000'000);
  const auto consents = e->store().consents("mdd");
  ASSERT_EQ(consents.size(), 1u);
  // The consent row's key follows the mdd_consent pattern: strength 2, no booster, safe on gives
  // m2_b0_s1.
  EXPECT_EQ((*consents[0].data)["key"], "m2_b0_s1");

  // A second setup of the same profile is refused by the engine, and the answer says so.
  const Json again = call(api, "finish_setup", Json::array({demo_request(1'000'000)}));
  EXPECT_EQ(again["ok"], false);
  EXPECT_EQ(e->state().get("principal"), 10'000'000);

  // leave_demo goes back to "main", which was never set up.
  EXPECT_EQ(call(api, "leave_demo"), (Json{{"ok", true}}));
  EXPECT_EQ(app.profile(), "main");
  EXPECT_FALSE(app.engine()->settings().get("configured").get<bool>());
}

TEST_F(BridgeTest, FinishSetupOnAMockAccountKeepsTheKeysInTheVault) {
  auto api = make_api();
  // A surprise amount needs a working OpenDART key; a refused key sets nothing up.
  Json with_surprise = mock_request(20'000'000);
  // A surprise amount with a key the fake DART server does not know.
  with_surprise["surprise"] = Json{{"amount", 1'000'000}, {"dart_key", std::string(40, 'u')}};
  EXPECT_EQ(call(api, "finish_setup", Json::array({with_surprise}))["ok"], false);
  EXPECT_FALSE(app.engine()->settings().get("configured").get<bool>());
  // The refusal leaves the vault without an app key, so credentials are stored only when setup
  // succeeds.
  EXPECT_FALSE(app.engine()->vault().load().contains("appkey"));

  Json missing_secret = mock_request(20'000'000);
  // With the secret missing, the refusal names the field.
  missing_secret.erase("appsecret");
  EXPECT_EQ(call(api, "finish_setup", Json::array({missing_secret})),
            (Json{{"ok", false}, {"error", "화면 요청에 appsecret 값이 없습니다."}}));

  const Json r = call(api, "finish_setup", Json::array({mock_request(20'000'000)}));
  ASSERT_EQ(r, (Json{{"ok", true}}));
  auto e = app.engine();
  EXPECT_EQ(e->settings().get("env"), "mock");
  EXPECT_EQ(e->vault().load()["appkey"], APP_KEY);
  // The account is stored without its dash.
  EXPECT_EQ(e->vault().load()["account"], "1234567801");
  EXPECT_EQ(e->state().get("principal"), 20'000'000);
}

// The earnings-surprise sleeve buys nothing until a signal threshold is stored: the set-up does
// not give it money before then, and with one stored it starts as before.
TEST_F(BridgeTest, FinishSetupGivesTheSurpriseSleeveMoneyOnlyWithAStoredThreshold) {
  // factory builds the sleeve with a DART client from the fake server and writes the created
  // sleeve's pointer into sur, which the checks below read.
  surprise::Surprise* sur = nullptr;
  app.sleeves.surprise = surprise::Surprise::factory(
      [this](const std::string& key, const Sleep&) { return dart.client(key); },
      &sur);
  app.switch_profile("main");
  auto api = make_api();
  const std::string key(40, 'd');
  dart.add_key(key);
  Json req = mock_request(20'000'000);
  req["surprise"] = Json{{"amount", 1'000'000}, {"dart_key", key}};
  // The key works, yet setup is refused because the sleeve's state file has no threshold in its
  // params.
  EXPECT_EQ(call(api, "finish_setup", Json::array({req})),
            (Json{{"ok", false},
                  {"error", "신호 기준값(thresh)이 surprise.json의 params에 저장되기 전에는 파보 서프라이즈가 아무 "
                            "종목도 사지 않아 켤 수 없습니다."}}));
  EXPECT_FALSE(app.engine()->settings().get("configured").get<bool>());
  EXPECT_FALSE(sur->enabled());

  // Writing params.thresh into the sleeve's state file is enough for the same request to pass.
  sur->state_file().change([](Json& d) { d["params"] = Json{{"thresh", 0.05}}; });
  ASSERT_EQ(call(api, "finish_setup", Json::array({req})), (Json{{"ok", true}}));
  EXPECT_TRUE(sur->enabled());
  // The surprise amount becomes the sleeve's cash.
  EXPECT_EQ(sur->state_file().get("cash"), 1'000'000);
}

// A preset with a dividend-momentum half gives the sleeve half of the amount (rounded down) and
// pairs it; on the trial account the whole amount goes to the core.
TEST_F(BridgeTest, FinishSetupGivesAPairedPresetsSleeveItsHalf) {
  const std::filesystem::path picks = fx.box.dir() / "picks.json";
  // "half" pairs with a dividend-momentum half at m 0.75 in hold mode; "odd" uses m 0.6.
  std::ofstream(picks) << R"({"allweather": [
      {"key": "half", "name": "반반 배당", "desc": "올웨더와 배당 모멘텀 반반", "aw": {"m": 1.0, "booster": false, "safe": false},
       "dm": {"m": 0.75, "guard": true, "mode": "hold"}},
      {"key": "odd", "name": "이상한 배당", "desc": "", "aw": {"m": 1.0, "booster": false, "safe": false},
       "dm": {"m": 0.6, "guard": false, "mode": "mom"}}], "max": []})";
  app.sleeves.harvest = harvest::Harvest::factory();
  bridge::ApiOptions o;
  o.picks_path = picks;
  app.switch_profile("main");
  auto api = make_api(o);

  Json odd = mock_request(1'000'001);
  odd["pick"] = "odd";
  // The "odd" preset's dividend-momentum strength is refused and nothing is set up.
  EXPECT_EQ(call(api, "finish_setup", Json::array({odd})),
            (Json{{"ok", false}, {"error", "고를 수 없는 강도입니다."}}));
  EXPECT_FALSE(app.engine()->settings().get("configured").get<bool>());

  // The whole amount, both halves, must fit the orderable 100,000,000 won; a refusal sets
  // nothing up.
  for (const double whole : {190'000'000.0, 100'000'002.0}) {
    SCOPED_TRACE(whole);
    Json big = mock_request(whole);
    big["pick"] = "half";
    EXPECT_EQ(call(api, "finish_setup", Json::array({big})),
              (Json{{"ok", false}, {"error", "운용 금액(합계)은 주문 가능 금액(100,000,000원) 안에서 정해 주세요."}}));
    EXPECT_FALSE(app.engine()->settings().get("configured").get<bool>());
    EXPECT_FALSE(app.engine()->harvest()->enabled());
  }

  // 1,000,001 splits as 500,000 to the dividend sleeve (half, rounded down) and the remaining
  // 500,001 to the core principal.
  Json req = mock_request(1'000'001);
  req["pick"] = "half";
  ASSERT_EQ(call(api, "finish_setup", Json::array({req})), (Json{{"ok", true}}));
  auto e = app.engine();
  EXPECT_EQ(e->state().get("principal"), 500'001);
  // The sleeve's state takes the preset's guard, m and mode, is paired, and waits with pending
  // "start".
  const HarvestFile h = read_fields<HarvestFile>(e->harvest()->state_file().data());
  EXPECT_TRUE(h.enabled);
  EXPECT_EQ(h.principal, 500'000);
  EXPECT_EQ(h.cash, 500'000);
  EXPECT_TRUE(h.pair);
  EXPECT_TRUE(h.guard);
  EXPECT_EQ(h.m, 0.75);
  EXPECT_EQ(h.mode, "hold");
  EXPECT_EQ(h.pending, "start");
  // The activity note states the sleeve's amount with thousands separators and names the preset.
  const auto notes = e->store().activity(10, "setting");
  ASSERT_FALSE(notes.empty());
  bool noted = false;
  for (const auto& a : notes)
    noted |=
        a.title == "파보 배당 모멘텀을 켰습니다" && a.body == "운용 금액 500,000원 · 올웨더와 매달 반반('반반 배당')";
  EXPECT_TRUE(noted);

  // On the trial profile the same preset puts the whole 10,000,000 into the core and leaves the
  // sleeve off.
  app.switch_profile("demo");
  Json demo = demo_request(10'000'000);
  demo["pick"] = "half";
  ASSERT_EQ(call(api, "finish_setup", Json::array({demo})), (Json{{"ok", true}}));
  EXPECT_EQ(app.engine()->state().get("principal"), 10'000'000);
  EXPECT_FALSE(app.engine()->harvest()->enabled());
}

// On the trial account a preset's dividend-momentum half does not run: the consent shown and
// recorded is that of the all-weather settings that do, and the entry says so.
TEST_F(BridgeTest, APairedPresetIsConsentedAndRecordedAsWhatRunsOnTheAccount) {
  const std::filesystem::path picks = fx.box.dir() / "picks.json";
  // pair2 runs all-weather at strength 2 with the safety flag on, and carries its own backtest
  // figures.
  std::ofstream(picks) << R"({"allweather": [], "max": [
      {"key": "pair2", "name": "반반 성장", "desc": "올웨더와 배당 모멘텀 반반", "aw": {"m": 2.0, "booster": false, "safe": true},
       "dm": {"m": 1.0, "guard": false, "mode": "mom"}, "mdd": -22.7, "worst_year": -6.1, "worst_year_at": 2022}]})";
  app.sleeves.harvest = harvest::Harvest::factory();
  bridge::ApiOptions o;
  o.picks_path = picks;
  struct Case {
    const char* profile;
    Json request;
    double mdd;
    std::string text_start;
    std::string note;
  };
  const std::string left_out = "체험 계좌에서는 '반반 성장'의 배당 모멘텀 절반을 쓸 수 없어, 전액이 올웨더에 들어갑니다";
  const Case cases[] = {
      {"demo", demo_request(10'000'000), -11.9,
       left_out + "(강도 2배 + 안전판). 선택한 강도 2배 + 안전판의 백테스트 최대 낙폭은 −11.9%입니다. ",
       left_out + "(강도 2배 + 안전판, 백테스트 최대 낙폭 −11.9%)."},
      {"main", mock_request(10'000'000), -22.7, "선택한 '반반 성장'의 백테스트 최대 낙폭은 −22.7%입니다. ",
       "올웨더와 배당 모멘텀 반반"},
  };
  // Each profile gets a fresh Api; each profile's store ends up holding just its own single
  // consent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    app.switch_profile(c.profile);
    auto api = make_api(o);
    // On demo, pick_consent reports the all-weather settings' MDD (−11.9) and opens with the
    // sentence about the left-out half; on main it reports the preset's −22.7.
    const Json shown = call(api, "pick_consent", Json::array({"pair2"}));
    EXPECT_EQ(shown["mdd"], c.mdd);
    EXPECT_EQ(shown["text"].get<std::string>().rfind(c.text_start, 0), 0u) << shown["text"];
    Json req = c.request;
    req["pick"] = "pair2";
    // The figure the screen showed is sent back as consent.
    req["consent_mdd"] = c.mdd;
    ASSERT_EQ(call(api, "finish_setup", Json::array({req})), (Json{{"ok", true}}));
    auto e = app.engine();
    const auto consents = e->store().consents("mdd");
    ASSERT_EQ(consents.size(), 1u);
    EXPECT_EQ((*consents[0].data)["mdd"], c.mdd);
    // The stored consent text is exactly what the screen was shown.
    EXPECT_EQ(consents[0].text, shown["text"]);
    bool noted = false;
    for (const auto& row : e->store().activity(-1))
      noted |= row.title == "'반반 성장'(으)로 시작했습니다" && row.body == c.note;
    EXPECT_TRUE(noted);
  }
}

TEST_F(BridgeTest, FinishSetupWithAPresetTakesItsStrategyAndConsent) {
  const std::filesystem::path picks = fx.box.dir() / "picks.json";
  std::ofstream(picks) << R"({"allweather": [
      {"key": "calm", "name": "차분한 올웨더", "desc": "강도 1배", "aw": {"m": 1.0, "booster": true, "safe": false},
       "dm": null, "mdd": -12.3, "worst_year": -8.0, "worst_year_at": 2022}],
    "max": [
      {"key": "bold", "name": "과감한 2배", "desc": "강도 2배 · 안전판", "aw": {"m": 2.0, "booster": false, "safe": true},
       "dm": null, "mdd": -31.25, "worst_year": -20.5, "worst_year_at": 2008}]})";
  bridge::ApiOptions o;
  o.picks_path = picks;
  app.switch_profile("demo");
  auto api = make_api(o);

  Json bold = demo_request(10'000'000);
  bold["pick"] = "bold";
  // A preset whose strength needs consent is refused until consent is given, exactly like a
  // hand-picked strategy.
  EXPECT_EQ(call(api, "finish_setup", Json::array({bold}))["need_consent"], true);
  EXPECT_FALSE(app.engine()->settings().get("configured").get<bool>());

  // true counts as consent here, just as a shown figure did.
  bold["consent_mdd"] = true;
  ASSERT_EQ(call(api, "finish_setup", Json::array({bold})), (Json{{"ok", true}}));
  auto e = app.engine();
  // The stored strategy is the preset's "aw" block.
  EXPECT_EQ(e->settings().get("strategy"), (Json{{"m", 2.0}, {"booster", false}, {"safe", true}}));
  const auto consents = e->store().consents("mdd");
  ASSERT_EQ(consents.size(), 1u);
  // Preset consents are keyed "pick:" plus the preset key, not by the strength row.
  EXPECT_EQ((*consents[0].data)["key"], "pick:bold");
  EXPECT_EQ((*consents[0].data)["mdd"], -31.25);
  // The figure is written with one decimal: −31.25 appears as −31.2.
  EXPECT_EQ(consents[0].text.rfind("선택한 '과감한 2배'의 백테스트 최대 낙폭은 −31.2%입니다. ", 0), 0u)
      << consents[0].text;
  bool noted = false;
  for (const auto& row : e->store().activity(-1))
    noted |= row.title == "'과감한 2배'(으)로 시작했습니다" && row.body == "강도 2배 · 안전판";
  EXPECT_TRUE(noted);

  // Once picks_path is set, bootstrap lists the picks, with "max" in the order of the file.
  const Json boot = call(api, "bootstrap");
  EXPECT_EQ(boot["picks"]["max"][0]["key"], "bold");
}

TEST_F(BridgeTest, BootstrapBeforeAndAfterSetup) {
  auto api = make_api();
  // Before setup: status "setup", an empty label, no env, and no picks because the default options
  // carry no picks path.
  const Json before = call(api, "bootstrap");
  ASSERT_EQ(before["ok"], true) << before.dump();
  EXPECT_EQ(before["status"], "setup");
  EXPECT_EQ(before["label"], "");
  EXPECT_EQ(before["configured"], false);
  EXPECT_EQ(before["profile"], "main");
  EXPECT_EQ(before["env"], nullptr);
  EXPECT_EQ(before["picks"], nullptr);  // no picks.json in this build's options
  // At 10:00 on 2025-03-05 the next rebalance is 2025-04-01, a Tuesday, written the same way as
  // kdate.
  EXPECT_EQ(before["next_rebalance"], "2025-04-01");
  EXPECT_EQ(before["next_rebalance_k"], "4월 1일(화)");
  EXPECT_EQ(before["market_open"], true);  // 10:00 on an open Wednesday
  EXPECT_EQ(before["next_open_k"], "3월 6일(목)");
  EXPECT_EQ(before["assets"].size(), 6u);
  EXPECT_EQ(before["assets"][0]["id"], "k200");
  EXPECT_TRUE(before["presets"].contains("combos"));
  EXPECT_EQ(before["links"], bridge::links());
  // Counts of shipped assets, brokers and aggressive levels; levels 3 to 5 are the ones
  // finish_setup turns away.
  EXPECT_EQ(before["brokers"].size(), 7u);
  EXPECT_EQ(before["aggressive"]["levels"], Json::array({3.0, 4.0, 5.0}));
  // The shipped parameters, with no threshold and no minimum.
  EXPECT_EQ(before["surprise"]["ready"], false);
  EXPECT_EQ(before["surprise"]["k"], 40);
  EXPECT_EQ(before["surprise"]["hold"], 60);
  EXPECT_EQ(before["surprise"]["hedge"], 0.66);
  EXPECT_EQ(before["surprise"]["min_amount"], 0);
  EXPECT_EQ(before["platform"], "linux");

  app.switch_profile("demo");
  ASSERT_EQ(call(api, "finish_setup", Json::array({demo_request(10'000'000)}))["ok"], true);
  const Json after = call(api, "bootstrap");
  EXPECT_EQ(after["configured"], true);
  EXPECT_EQ(after["profile"], "demo");
  EXPECT_EQ(after["env"], "demo");
  // Setup queues the start rebalance, so status stays pending until the engine's loop places it.
  EXPECT_EQ(after["status"], "pending");  // the start rebalance waits for the engine's tick
  EXPECT_FALSE(after["label"].get<std::string>().empty());

  // Before nine the next open day is today.
  fx.clock.set(at("2025-03-06T08:30:00"));
  EXPECT_EQ(call(api, "bootstrap")["next_open_k"], "3월 6일(목)");
}

TEST_F(BridgeTest, TheSideBarsMarketLinesFollowTheClock) {
  auto api = make_api();
  // Each row sets the clock and gives the expected open flag and the next-open and next-rebalance
  // days.
  const struct {
    const char* now;
    bool open;
    const char* next_open;
    const char* next_rebalance;
  } cases[] = {
      {"2025-03-05T08:59:00", false, "3월 5일(수)", "4월 1일(화)"},
      {"2025-03-05T09:03:00", false, "3월 5일(수)", "4월 1일(화)"},  // before the window: today's opens
      {"2025-03-05T09:09:59", false, "3월 5일(수)", "4월 1일(화)"},
      {"2025-03-05T09:10:00", true, "3월 6일(목)", "4월 1일(화)"},
      {"2025-03-05T15:12:00", true, "3월 6일(목)", "4월 1일(화)"},
      {"2025-03-05T15:14:00", false, "3월 6일(목)", "4월 1일(화)"},   // after it
      {"2025-03-08T09:05:00", false, "3월 10일(월)", "4월 1일(화)"},  // a Saturday morning
      {"2025-03-31T20:00:00", false, "4월 1일(화)", "4월 1일(화)"},   // a month's last evening
      {"2025-04-01T20:00:00", false, "4월 2일(수)", "5월 2일(금)"},   // past the rebalance day
  };
  // The same Api is reused and only the clock moves, so the market answer is computed from the
  // clock on every call.
  for (const auto& c : cases) {
    fx.clock.set(at(c.now));
    const Json m = call(api, "market");
    ASSERT_EQ(m["ok"], true) << m.dump();
    EXPECT_EQ(m["market_open"], c.open) << c.now;
    EXPECT_EQ(m["next_open_k"], c.next_open) << c.now;
    EXPECT_EQ(m["next_rebalance_k"], c.next_rebalance) << c.now;
  }
}

// Rules are checked in a fixed order: schema problems, then paused, then a broker error when the
// second argument is false, then pending, then ok.
TEST_F(BridgeTest, StatusFollowsTheFirstRuleThatHolds) {
  app.switch_profile("demo");
  auto e = app.engine();
  // Before setup the code is "setup".
  EXPECT_EQ(bridge::Api::status(*e, false).code, "setup");
  ASSERT_TRUE(e->setup(testing::demo_request(10'000'000)));
  // Inside the trading window the next pass of the loop places it.
  EXPECT_EQ(bridge::Api::status(*e, false), (bridge::Api::Status{"pending", "처리할 주문이 있어 곧 주문합니다"}));
  fx.clock.set(at("2025-03-05T16:00:00"));
  EXPECT_EQ(bridge::Api::status(*e, false).text, "다음 장중에 처리할 주문이 있습니다");
  fx.clock.set(at("2025-03-05T10:00:00"));
  e->state().set("broker_error", "접속 실패");
  // With the second argument false a broker error outranks pending and appends the error's text.
  EXPECT_EQ(bridge::Api::status(*e, false).text, "증권사에 연결하지 못했습니다 · 접속 실패");
  // With true, the same broker error is passed over and pending shows.
  EXPECT_EQ(bridge::Api::status(*e, true).code, "pending");
  e->state().set("paused", true);
  // paused outranks pending.
  EXPECT_EQ(bridge::Api::status(*e, true).code, "paused");
  e->state().set("schema", Json{{"kind", "unsure"}});
  // The schema entry's kind picks the sentence: "unsure" and "schema" each have their own, and
  // both outrank paused.
  EXPECT_EQ(bridge::Api::status(*e, true).text, "주문 결과를 확인하지 못해 새 주문을 멈췄습니다");
  e->state().set("schema", Json{{"kind", "schema"}});
  EXPECT_EQ(bridge::Api::status(*e, true).text, SCHEMA_MSG);
  e->state().set("schema", nullptr);
  e->state().set("paused", false);
  e->state().set("pending", nullptr);
  // With schema, paused and pending cleared, the status is ok even though broker_error is still
  // set, because the second argument is true.
  EXPECT_EQ(bridge::Api::status(*e, true), (bridge::Api::Status{"ok", "정상 운용 중"}));
}

}  // namespace
}  // namespace pavo

namespace pavo {
namespace {

// The one-click presets that ship speak the strategy page's words: a preset named after a
// strength label sets that strength, the safety net is called what its checkbox is called, and
// the dividend-momentum presets name the month the dividend-momentum page names as the start
// of its figures (the month after the close they begin from).
TEST(ShippedPicksTest, NameEachThingAsTheStrategyAndDividendPagesDo) {
  // Reads the shipped picks and dividend presets directly, without an engine.
  const std::filesystem::path dir(PAVO_SHIPPED_DIR);
  const Json picks = parse_json(read_file(dir / "picks.json"));
  const Json harvest = parse_json(read_file(dir / "harvest_presets.json"));
  const Date first = Date::parse_iso(harvest.at("first").get<std::string>());
  // The month after "first", rolling the year over at December: month 12 gives 12 % 12 + 1 = 1 and
  // adds one to the year, while month 5 gives 6.
  const int month = first.month() % 12 + 1, year = first.year() + (first.month() == 12 ? 1 : 0);
  const std::string start = std::to_string(year) + "년 " + std::to_string(month) + "월부터";
  size_t named = 0, dm = 0;
  for (const char* group : {"allweather", "max"}) {
    for (const auto& p : picks.at(group)) {
      const std::string name = p.at("name").get<std::string>();
      const std::string desc = p.at("desc").get<std::string>();
      // The safety flag's word in descriptions is 안전판, as in "강도 2배 · 안전판"; 안전망 must not appear.
      EXPECT_EQ(desc.find("안전망"), std::string::npos) << name;
      for (const double m : {0.5, 0.75, 1.0, 1.5, 2.0}) {
        // strength_label with booster and safety off; a name that starts with this label must set
        // aw.m to this strength.
        const std::string label = strength_label(StrategySettings{m, false, false});
        if (!name.starts_with(label)) continue;
        ++named;
        EXPECT_EQ(p.at("aw").at("m").get<double>(), m) << name << " is named after strength " << m;
      }
      // Each preset with a dividend-momentum half must name the starting month in its description.
      if (!p.at("dm").is_null()) {
        ++dm;
        EXPECT_NE(desc.find(start), std::string::npos) << desc;
      }
    }
  }
  // At least two presets are named after a strength label, and exactly three shipped presets have
  // a dividend-momentum half.
  EXPECT_GE(named, 2u);  // 보수형, 성장형
  EXPECT_EQ(dm, 3u);
}

}  // namespace
}  // namespace pavo
