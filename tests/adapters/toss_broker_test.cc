#include "adapters/toss_broker.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>

#include "adapters/curl_http_client.h"
#include "common/log.h"
#include "tests/support/fake_toss_server.h"
#include "tests/support/firm_contract.h"
#include "tests/support/firm_test_kit.h"
#include "tests/support/recording_transport.h"

namespace pavo {
namespace {

using testing::FakeReply;
using testing::FakeTossServer;

const std::string ID = "client-id-123456";
const std::string SECRET = "client-secret-abcdef";
const std::string ACCOUNT = "123-456-78901";
const std::string ORDERS = "/api/v1/orders";
const std::string HOLDINGS = "/api/v1/holdings";
const std::string PRICES = "/api/v1/prices";
const std::string POWER = "/api/v1/buying-power";

FakeReply result(Json value, int status = 200) {
  FakeReply r;
  r.status = status;
  r.body = {{"result", std::move(value)}};
  return r;
}

FakeReply error(int status, const std::string& code, const std::string& message, Json data = nullptr) {
  FakeReply r;
  r.status = status;
  r.body = {{"error", {{"requestId", "01HX"}, {"code", code}, {"message", message}, {"data", data}}}};
  return r;
}

FakeReply cut() { return testing::cut_reply(); }

class TossTest : public testing::FirmAdapterTest {
 protected:
  void SetUp() override {
    secrets = {ID, SECRET, "toss-tok-"};
    testing::open_account(srv);
    srv.set_holding("069500", 10, 34000.5, "KODEX 200");
  }

  AdapterDeps deps() {
    AdapterDeps d = clock_deps(srv.base());
    d.http = transport;
    return d;
  }

  std::unique_ptr<TossBroker> make(const std::string& account = ACCOUNT) {
    return std::make_unique<TossBroker>(Env::Real, " " + ID + " ", SECRET, account, store(), 10.0, deps());
  }

  std::vector<std::string> client_ids_sent() {
    std::vector<std::string> out;
    for (const auto& r : srv.requests(ORDERS)) out.push_back(r.body.value("clientOrderId", ""));
    return out;
  }

  FakeTossServer srv;
  std::shared_ptr<testing::RecordingTransport> transport = std::make_shared<testing::RecordingTransport>();
};

TEST_F(TossTest, ConstructionRefusesMockAndShortAccountsAndSendsNothing) {
  BrokerError e = raised([&] { TossBroker(Env::Mock, ID, SECRET, ACCOUNT, store(), 10.0, deps()); });
  EXPECT_EQ(std::string(e.what()), "토스증권은 모의투자 API가 없습니다. 실전 계좌로 시작하거나 체험 모드를 써 주세요.");
  EXPECT_EQ(e.code(), "");
  e = raised([&] { make("1234-567"); });
  EXPECT_EQ(std::string(e.what()), "토스증권 계좌번호를 넣어 주세요.");
  EXPECT_EQ(e.code(), "");
  auto b = make();
  EXPECT_EQ(b->account_digits(), "12345678901");
  EXPECT_EQ(b->account_masked(), "****8901");
  EXPECT_EQ(b->name(), "토스증권");
  EXPECT_TRUE(srv.requests().empty());
}

TEST_F(TossTest, TokenIsFetchedAsAFormStoredAndReusedWithMoreThanTenMinutesLeft) {
  make()->prices({"069500"});
  const auto token_requests = srv.requests("/oauth2/token");
  ASSERT_EQ(token_requests.size(), 1u);
  EXPECT_EQ(token_requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(token_requests[0].raw_body,
            "grant_type=client_credentials&client_id=" + ID + "&client_secret=" + SECRET);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (Json{{"broker", "toss"}, {"env", "real"}, {"key", "123456"}, {"token", "toss-tok-1"},
                           {"exp", "2026-03-21T09:00:00"}}));

  // A stored record is this firm's and key's, from any env, with more than ten minutes left;
  // a fractional expiry reads back.
  struct Case {
    const char* what;
    Json record;
    bool reused;
  };
  const std::vector<Case> cases = {
      {"eleven minutes left", {{"broker", "toss"}, {"env", "mock"}, {"key", "123456"}, {"token", "toss-tok-1"}, {"exp", "2026-03-20T09:11:00"}}, true},
      {"fraction", {{"broker", "toss"}, {"env", "real"}, {"key", "123456"}, {"token", "toss-tok-1"}, {"exp", "2026-03-20T09:30:00.250000"}}, true},
      {"nine minutes left", {{"broker", "toss"}, {"env", "real"}, {"key", "123456"}, {"token", "toss-tok-1"}, {"exp", "2026-03-20T09:09:00"}}, false},
      {"another firm's", {{"env", "real"}, {"key", "123456"}, {"token", "toss-tok-1"}, {"exp", "2026-03-21T09:00:00"}}, false},
      {"another key's", {{"broker", "toss"}, {"env", "real"}, {"key", "654321"}, {"token", "toss-tok-1"}, {"exp", "2026-03-21T09:00:00"}}, false},
  };
  for (const auto& c : cases) {
    stored = c.record;
    const int before = srv.tokens_issued();
    make()->prices({"069500"});
    EXPECT_EQ(srv.tokens_issued() - before, c.reused ? 0 : 1) << c.what;
  }
}

TEST_F(TossTest, UnauthorisedRenewsUnlessAnotherClientStoredANewerToken) {
  auto b = make();
  b->prices({"069500"});
  // Another client of the profile fetched a newer token (ending ours) and stored it: taken
  // over without a request that would end it in turn.
  srv.expire_tokens();
  srv.clear_requests();
  const auto other = TossBroker(Env::Real, ID, SECRET, ACCOUNT, {}, 10.0, deps()).access_token(true);
  stored = Json{{"broker", "toss"}, {"env", "real"}, {"key", "123456"}, {"token", other}, {"exp", "2026-03-21T09:00:00"}};
  EXPECT_EQ(b->prices({"069500"}).at("069500"), 35000);
  EXPECT_EQ(srv.requests("/oauth2/token").size(), 1u);  // the other client's only
  EXPECT_EQ(srv.requests(PRICES).back().headers.at("authorization"), "Bearer " + other);

  // The stored token is the one that was just refused: a new one is fetched and stored.
  srv.expire_tokens();
  EXPECT_EQ(b->prices({"069500"}).at("069500"), 35000);
  EXPECT_EQ(srv.requests("/oauth2/token").size(), 2u);
  EXPECT_EQ(stored->at("token"), "toss-tok-3");
}

TEST_F(TossTest, TokenThatCannotBeStoredStillServesAndIsLoggedOnceWithoutTheToken) {
  std::vector<std::string> lines;
  log::set_sink([&](log::Level, const std::string& m) { lines.push_back(m); });
  TokenStore broken{[]() -> std::optional<Json> { throw std::runtime_error("keyring locked"); },
                    [](const Json&) { throw std::runtime_error("keyring locked"); }};
  TossBroker b(Env::Real, ID, SECRET, ACCOUNT, broken, 10.0, deps());
  EXPECT_EQ(b.prices({"069500"}).at("069500"), 35000);
  srv.expire_tokens();
  EXPECT_EQ(b.prices({"069500"}).at("069500"), 35000);  // renewed, still without a store
  log::set_sink(nullptr);
  EXPECT_EQ(srv.tokens_issued(), 2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("keyring locked"), std::string::npos);
  EXPECT_EQ(lines[0].find("toss-tok-"), std::string::npos);
}

TEST_F(TossTest, TokenRefusalsAndTransportFailure) {
  struct Case {
    FakeReply reply;
    std::string text;
    std::string code;
  };
  FakeReply bad_client;
  bad_client.status = 401;
  bad_client.body = {{"error", "invalid_client"}, {"error_description", "Client authentication failed"}};
  FakeReply coded;
  coded.status = 403;
  coded.body = {{"error", {{"code", "ip-not-allowed"}, {"message", "허용되지 않은 IP"}}}};
  FakeReply bare;
  bare.status = 500;
  bare.raw = "<html>busy</html>";
  const std::vector<Case> cases = {
      {bad_client, "CLIENT ID 또는 CLIENT SECRET이 올바르지 않습니다.", "invalid_client"},
      {coded, toss::IP_BAD, "ip-not-allowed"},
      {bare, "토큰 발급 실패(http 500)", ""},
      {cut(), "증권사 서버에 연결할 수 없습니다. 인터넷 연결을 확인해 주세요. (응답이 중간에 끊김)", ""},
  };
  for (const auto& c : cases) {
    srv.script("/oauth2/token", "", c.reply);
    const BrokerError e = raised([&] { make()->prices({"069500"}); });
    EXPECT_EQ(std::string(e.what()), c.text);
    EXPECT_EQ(e.code(), c.code);
  }
}

TEST_F(TossTest, AccountIsFoundByItsDigitsAndNamedInTheHeaderOfAccountRequestsOnly) {
  srv.set_accounts({{"99999999-001", 1}, {"123-45678-901", 7}});
  auto b = make("12345678901 ");
  b->quote("069500");
  b->daily_closes("069500", Date(2026, 3, 1), Date(2026, 3, 19));
  b->holidays(Date(2026, 3, 20));
  EXPECT_TRUE(srv.requests("/api/v1/accounts").empty());
  b->positions();
  b->cash();
  b->positions();
  EXPECT_EQ(srv.requests("/api/v1/accounts").size(), 1u);
  for (const auto& r : srv.requests()) {
    const bool account = r.path == HOLDINGS || r.path == POWER;
    EXPECT_EQ(r.headers.count("x-tossinvest-account") ? r.headers.at("x-tossinvest-account") : "",
              account ? "7" : "")
        << r.path;
  }

  srv.set_accounts({{"99999999-001", 1}, {"5555-4444", 2}});
  auto other = make("1111222233");
  BrokerError e = raised([&] { other->cash(); });
  EXPECT_EQ(std::string(e.what()), "입력한 계좌번호를 이 키의 계좌 목록(****9001, ****4444)에서 찾지 못했습니다.");
  EXPECT_EQ(e.code(), "");
  srv.set_accounts({});
  e = raised([&] { other->cash(); });  // looked up again
  EXPECT_EQ(std::string(e.what()), "입력한 계좌번호를 이 키의 계좌 목록(없음)에서 찾지 못했습니다.");
}

TEST_F(TossTest, SpacingIsKeptPerKey) {
  auto b = make();
  b->cash();  // token, account list, buying power
  later();
  b->cash();
  b->cash();
  b->prices({"069500"});
  b->prices({"069500"});
  b->order(Side::Buy, "069500", 1, std::nullopt);
  b->order(Side::Buy, "069500", 1, std::nullopt);
  // The second call of each key waits out that key's gap; another key does not wait.
  const std::vector<double> want = {0.34, 0.07, 0.11};
  const auto got = sleeps_taken();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5);
  EXPECT_DOUBLE_EQ(toss::gap("/api/v1/accounts"), 1.05);
  EXPECT_DOUBLE_EQ(toss::gap("orders-get"), 0.21);
  EXPECT_DOUBLE_EQ(toss::gap("/api/v1/stocks"), 0.2);
}

TEST_F(TossTest, ThrottlingAndProcessingRepliesWaitAsAsked) {
  auto b = make();
  b->cash();
  struct Case {
    const char* what;
    FakeReply reply;
    double slept;
  };
  FakeReply limited = error(429, "rate-limit-exceeded", "요청 한도를 초과했습니다.");
  limited.headers = {{"Retry-After", "2"}};
  const std::vector<Case> cases = {
      {"429 with Retry-After", limited, 2.0},
      {"429 without", error(429, "rate-limit-exceeded", "요청 한도를 초과했습니다."), 1.0},
      {"request in progress", error(409, "request-in-progress", "처리 중", {{"retryAfterSeconds", 3}}), 3.0},
      {"already processing without a time", error(409, "already-processing", "처리 중"), 1.0},
  };
  for (const auto& c : cases) {
    later();
    srv.script(POWER, "", c.reply);
    EXPECT_EQ(b->cash(), 1'000'000) << c.what;
    ASSERT_FALSE(sleeps_taken().empty()) << c.what;
    EXPECT_DOUBLE_EQ(sleeps_taken().front(), c.slept) << c.what;
  }
  later();
  for (int i = 0; i < 6; ++i) srv.script(POWER, "", error(429, "rate-limit-exceeded", "초과"));
  const BrokerError e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), "/api/v1/buying-power 재시도 초과");
  EXPECT_EQ(e.code(), "busy");
  EXPECT_EQ(sleeps_taken(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST_F(TossTest, LostOrderAnswerIsResentWithTheSameClientOrderIdAndPlacedOnce) {
  auto b = make();
  transport->lose_answers(ORDERS, 2);
  const OrderHandle h = b->order(Side::Buy, "069500", 3, 35005);
  const auto ids = client_ids_sent();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_TRUE(std::regex_match(ids[0], std::regex("pavo-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{7}")));
  EXPECT_EQ(srv.orders().size(), 1u);  // the firm took the three requests as one order
  EXPECT_EQ(h.odno, srv.orders()[0].odno);
  EXPECT_EQ(sleeps_taken(), (std::vector<double>{1, 2}));
  EXPECT_EQ(srv.held("069500"), 13);

  // A new order call draws a new id.
  b->order(Side::Buy, "069500", 1, 35005);
  EXPECT_NE(client_ids_sent().back(), ids[0]);
  std::set<std::string> drawn;
  for (int i = 0; i < 200; ++i) drawn.insert(toss::new_client_order_id());
  EXPECT_EQ(drawn.size(), 200u);
}

TEST_F(TossTest, OrderOutcomeIsUncertainWhenNoAttemptSettlesIt) {
  auto b = make();
  b->cash();
  struct Case {
    const char* what;
    std::vector<FakeReply> replies;
    std::string text;
    size_t sent;
  };
  std::vector<FakeReply> six_cuts(6, cut());
  std::vector<FakeReply> six_503(6, error(503, "internal-error", "처리 중 문제가 생겼어요."));
  FakeReply no_message;
  no_message.status = 502;
  no_message.raw = "<html>bad gateway</html>";
  std::vector<FakeReply> processing = {cut()};
  for (int i = 0; i < 5; ++i) processing.push_back(error(409, "already-processing", "처리 중", {{"retryAfterSeconds", 1}}));
  const std::vector<Case> cases = {
      {"transport failures", six_cuts, "증권사 서버 응답 없음(응답이 중간에 끊김)", 6},
      {"server failures", six_503, "처리 중 문제가 생겼어요. (internal-error)", 6},
      {"server failures without a body", std::vector<FakeReply>(6, no_message), "요청 실패 (502)", 6},
      // Attempts used up on "still processing" after a lost answer: never a refusal.
      {"lost answer, then processing", processing, "증권사 서버 응답 없음(응답이 중간에 끊김)", 6},
      {"no order id", {result(Json::object())}, "주문번호 없는 응답을 받아 주문 결과를 확인하지 못했습니다.", 1},
  };
  for (const auto& c : cases) {
    later();
    srv.clear_requests();
    for (const auto& r : c.replies) srv.script(ORDERS, "", r);
    const BrokerError e = raised([&] { b->order(Side::Buy, "069500", 1, 35005); });
    EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    EXPECT_FALSE(e.definite()) << c.what;
    EXPECT_EQ(srv.requests(ORDERS).size(), c.sent) << c.what;
    const auto ids = client_ids_sent();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u) << c.what;
  }
}

TEST_F(TossTest, RefusalsAreNormalisedOntoTheContractCodes) {
  auto b = make();
  b->cash();
  struct Case {
    FakeReply reply;
    std::string text;
    std::string code;
    BrokerErrorKind kind;
  };
  const std::vector<Case> cases = {
      {error(422, "insufficient-buying-power", "주문 가능 금액이 부족해요."), "주문 가능 금액이 부족해요. (insufficient-buying-power)",
       "APBK0013", BrokerErrorKind::NoMoney},
      {error(422, "insufficient-sellable-quantity", "팔 수 있는 수량이 부족해요."),
       "팔 수 있는 수량이 부족해요. (insufficient-sellable-quantity)", "APBK1664", BrokerErrorKind::NoSellable},
      {error(422, "order-hours-closed", "주문 가능 시간이 아니에요."), "주문 가능 시간이 아니에요. (order-hours-closed)", "APBK0919",
       BrokerErrorKind::MarketClosed},
      {error(403, "ip-not-allowed", "IP"), toss::IP_BAD, "ip-not-allowed", BrokerErrorKind::Firm},
      {error(403, "access_denied", ""), toss::IP_BAD, "access_denied", BrokerErrorKind::Firm},
      {error(422, "investor-exchange-not-integrated", "x"), toss::FRIENDLY().at("investor-exchange-not-integrated"),
       "investor-exchange-not-integrated", BrokerErrorKind::Firm},
      {error(422, "stock-restricted", ""), "요청 실패 (stock-restricted)", "stock-restricted", BrokerErrorKind::Firm},
      // Maintenance asks for ten minutes: refused at once, never sent six times.
      {error(500, "maintenance", "점검 중입니다.", {{"retryAfterSeconds", 600}}), "토스증권 서버 점검 중입니다. 잠시 뒤 다시 시도합니다.",
       "maintenance", BrokerErrorKind::Firm},
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    srv.script(ORDERS, "", c.reply);
    const BrokerError e = raised([&] { b->order(Side::Buy, "069500", 1, 35005); });
    EXPECT_EQ(std::string(e.what()), c.text);
    EXPECT_EQ(e.code(), c.code) << c.text;
    EXPECT_EQ(e.kind(), c.kind) << c.text;
    EXPECT_EQ(srv.requests(ORDERS).size(), 1u) << c.text;
  }

  // A read without `result` is no answer: uncoded.
  srv.script(POWER, "", FakeReply{});
  const BrokerError e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), "요청 실패 (200)");
  EXPECT_EQ(e.code(), "");

  // The simulated account refuses a buy beyond its cash in the firm's words.
  const BrokerError money = raised([&] { b->order(Side::Buy, "069500", 1000, 35005); });
  EXPECT_EQ(money.code(), "APBK0013");
}

TEST_F(TossTest, ReadsRetryTransportFailuresButACancelIsSentOnce) {
  auto b = make();
  const OrderHandle h = b->order(Side::Buy, "069500", 1, 30000);  // rests
  later();
  for (int i = 0; i < 6; ++i) srv.script(POWER, "", cut());
  const BrokerError e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), "증권사 서버 응답 없음(응답이 중간에 끊김)");
  EXPECT_EQ(sleeps_taken(), (std::vector<double>{1, 2, 3, 4, 5, 6}));

  later();
  const std::string cancel_path = ORDERS + "/" + h.odno + "/cancel";
  srv.script(cancel_path, "", cut());
  EXPECT_FALSE(b->cancel(h));
  EXPECT_EQ(srv.requests(cancel_path).size(), 1u);
  EXPECT_TRUE(sleeps_taken().empty());
}

TEST_F(TossTest, OrderIdIsPercentEncodedInEveryPath) {
  auto b = make();
  OrderHandle h;
  h.odno = "ab+c/d==";
  h.code = "069500";
  h.qty = 1;
  srv.script(ORDERS + "/ab+c/d==", "",
             result({{"status", "FILLED"}, {"quantity", "1"}, {"execution", {{"filledQuantity", "1"}}}}));
  EXPECT_EQ(b->order_status(h).filled, 1);
  srv.script(ORDERS + "/ab+c/d==/cancel", "", result({{"orderId", h.odno}}));
  EXPECT_TRUE(b->cancel(h));
  std::vector<std::string> order_urls;
  for (const auto& u : transport->urls())
    if (u.find("/api/v1/orders/") != std::string::npos) order_urls.push_back(u.substr(srv.base().size()));
  EXPECT_EQ(order_urls, (std::vector<std::string>{"/api/v1/orders/ab%2Bc%2Fd%3D%3D",
                                                  "/api/v1/orders/ab%2Bc%2Fd%3D%3D/cancel"}));
}

// What the contract suite checks of every firm's orders is not repeated here.
TEST_F(TossTest, OrdersFillPollAndCancelInTheSimulatedAccount) {
  auto b = make();
  const OrderHandle buy = b->order(Side::Buy, "069500", 2, 35005);
  EXPECT_EQ(buy.date, today_kst().ymd());
  EXPECT_EQ(buy.org, "");
  const Json body = srv.requests(ORDERS).back().body;
  EXPECT_EQ(body["symbol"], "069500");
  EXPECT_EQ(body["side"], "BUY");
  EXPECT_EQ(body["orderType"], "LIMIT");
  EXPECT_EQ(body["quantity"], "2");
  EXPECT_EQ(body["price"], "35005");
  EXPECT_EQ(body["timeInForce"], "DAY");
  EXPECT_EQ(body["confirmHighValueOrder"], true);
  EXPECT_EQ(b->order_status(buy).filled, 2);

  const OrderHandle sell = b->order(Side::Sell, "069500", 3, std::nullopt);
  const Json sold = srv.requests(ORDERS).back().body;
  EXPECT_EQ(sold["orderType"], "MARKET");
  EXPECT_FALSE(sold.contains("price"));
  EXPECT_EQ(b->order_status(sell).filled, 3);
  EXPECT_EQ(srv.held("069500"), 9);

  const OrderHandle rest = b->order(Side::Buy, "360750", 1, 14000);
  EXPECT_TRUE(b->cancel(rest));
  EXPECT_EQ(srv.requests(ORDERS + "/" + rest.odno + "/cancel").back().raw_body, "{}");

  // An order the firm does not know is its error, not a missing status.
  OrderHandle unknown = rest;
  unknown.odno = "nope";
  EXPECT_EQ(raised([&] { b->order_status(unknown); }).code(), "order-not-found");
}

TEST_F(TossTest, OrderStatusByFirmStatus) {
  auto b = make();
  OrderHandle h;
  h.odno = "X1";
  h.qty = 10;
  struct Case {
    const char* what;
    Json result;
    int64_t filled;
    int64_t remaining;
    int64_t amount;
  };
  auto with_exec = [](const char* status, const char* filled, Json extra = Json::object()) {
    Json exec = {{"filledQuantity", filled}};
    for (auto& [k, v] : extra.items()) exec[k] = v;
    return Json{{"status", status}, {"quantity", "10"}, {"execution", exec}};
  };
  const std::vector<Case> cases = {
      {"partly filled", with_exec("PARTIAL_FILLED", "4", {{"averageFilledPrice", "100.5"}, {"filledAmount", "402"}}), 4, 6, 402},
      {"amount from the average", with_exec("PARTIAL_FILLED", "3", {{"averageFilledPrice", "100.5"}}), 3, 7, 302},
      {"cancel refused: still open", with_exec("CANCEL_REJECTED", "0"), 0, 10, 0},
      {"replace refused: still open", with_exec("REPLACE_REJECTED", "2"), 2, 8, 0},
      {"replaced: closed", with_exec("REPLACED", "2"), 2, 0, 0},
      {"filled", with_exec("FILLED", "10"), 10, 0, 0},
      {"cancelled without execution", {{"status", "CANCELED"}, {"quantity", "10"}, {"execution", nullptr}}, 0, 0, 0},
      {"pending without execution", {{"status", "PENDING"}, {"quantity", "10"}}, 0, 10, 0},
  };
  for (const auto& c : cases) {
    srv.script(ORDERS + "/X1", "", result(c.result));
    const OrderStatus st = b->order_status(h);
    EXPECT_EQ(st.filled, c.filled) << c.what;
    EXPECT_EQ(st.remaining, c.remaining) << c.what;
    EXPECT_EQ(st.amount, c.amount) << c.what;
    EXPECT_FALSE(st.missing) << c.what;
  }
  srv.script(ORDERS + "/X1", "", result({{"status", "FILLED"}, {"quantity", "10"}}));
  BrokerError e = raised([&] { b->order_status(h); });
  EXPECT_EQ(e.code(), "schema");
  EXPECT_NE(std::string(e.what()).find("'execution'"), std::string::npos);
  srv.script(ORDERS + "/X1", "", result({{"status", "FILLED"}, {"quantity", "10"}, {"execution", {{"filledAmount", "5"}}}}));
  e = raised([&] { b->order_status(h); });
  EXPECT_NE(std::string(e.what()).find("'filledQuantity'"), std::string::npos);
}

TEST_F(TossTest, PositionsAndSummaryFromHoldings) {
  auto b = make();
  Json item = {{"symbol", " 069500 "}, {"name", " KODEX 200 "}, {"marketCountry", "KR"}, {"currency", "KRW"},
               {"quantity", "3"}, {"lastPrice", "35000"}, {"averagePurchasePrice", "34000.5"},
               {"marketValue", {{"purchaseAmount", "102001"}, {"amount", "105000"}, {"amountAfterCost", "104000"}}}};
  Json second = item;
  second["quantity"] = "2";
  second["marketValue"]["amount"] = "70000";
  Json us = item;
  us["symbol"] = "AAPL";
  us["marketCountry"] = "US";
  Json zero = item;
  zero["symbol"] = "360750";
  zero["quantity"] = "0";
  const Json overview = {{"marketValue", {{"amount", {{"krw", "175000"}, {"usd", "10"}}}}},
                         {"items", {item, second, us, zero}}};
  srv.script(HOLDINGS, "", result(overview));
  const Positions p = b->positions();
  ASSERT_EQ(p.size(), 1u);  // the US item and the empty one are left out
  const Position& k = p.at("069500");
  EXPECT_EQ(k.qty, 5);  // one code on two rows adds up
  EXPECT_EQ(k.sellable, 5);
  EXPECT_EQ(k.value, 175000);
  EXPECT_DOUBLE_EQ(k.avg, 34000.5);
  EXPECT_EQ(k.price, 35000);
  EXPECT_EQ(k.name, "KODEX 200");

  srv.script(HOLDINGS, "", result(overview));
  const AccountSummary s = b->account_summary();
  EXPECT_EQ(s.stocks, 175000);
  EXPECT_EQ(s.cash, 1'000'000);
  EXPECT_EQ(s.deposit, 1'000'000);
  EXPECT_EQ(s.total, 1'175'000);
  EXPECT_EQ(s.holdings, 3);  // every market's items with a quantity
  EXPECT_EQ(srv.requests(POWER).back().query.at("currency"), "KRW");
}

TEST_F(TossTest, MissingDecisionFieldsRaiseSchema) {
  auto b = make();
  struct Case {
    const char* what;
    std::string path;
    Json result;
    std::function<void()> call;
    std::string field;
  };
  const Json worth = {{"amount", {{"krw", "1000"}}}};
  const std::vector<Case> cases = {
      {"list gone while stocks are worth something", HOLDINGS, {{"marketValue", worth}}, [&] { b->positions(); }, "items"},
      {"quantity as text", HOLDINGS, {{"marketValue", worth}, {"items", {{{"symbol", "069500"}, {"quantity", "N/A"}}}}},
       [&] { b->positions(); }, "quantity"},
      {"code missing", HOLDINGS, {{"marketValue", worth}, {"items", {{{"quantity", "1"}}}}}, [&] { b->positions(); }, "symbol"},
      {"valuation not an object", HOLDINGS, {{"marketValue", {{"amount", "1000"}}}, {"items", Json::array()}},
       [&] { b->account_summary(); }, "krw"},
      {"buying power missing", POWER, {{"currency", "KRW"}}, [&] { b->cash(); }, "cashBuyingPower"},
      {"one code's quantities past the range", HOLDINGS,
       {{"marketValue", worth}, {"items", {{{"symbol", "069500"}, {"quantity", "5000000000000000000"}},
                                           {{"symbol", "069500"}, {"quantity", "5000000000000000000"}}}}},
       [&] { b->positions(); }, "quantity"},
      {"one code's valuations past the range", HOLDINGS,
       {{"marketValue", worth},
        {"items", {{{"symbol", "069500"}, {"quantity", "1"}, {"marketValue", {{"amount", "5000000000000000000"}}}},
                   {{"symbol", "069500"}, {"quantity", "1"}, {"marketValue", {{"amount", "5000000000000000000"}}}}}}},
       [&] { b->positions(); }, "amount"},
  };
  for (const auto& c : cases) {
    srv.script(c.path, "", result(c.result));
    const BrokerError e = raised(c.call);
    EXPECT_EQ(e.code(), "schema") << c.what;
    EXPECT_NE(std::string(e.what()).find("토스증권 응답에 '" + c.field + "'"), std::string::npos) << c.what << e.what();
  }
  // No list and stocks worth 0: an empty account.
  srv.script(HOLDINGS, "", result({{"marketValue", {{"amount", {{"krw", "0"}}}}}}));
  EXPECT_TRUE(b->positions().empty());
  // Stocks and cash that add up past the range.
  srv.script(HOLDINGS, "", result({{"marketValue", {{"amount", {{"krw", "5000000000000000000"}}}}}, {"items", Json::array()}}));
  srv.script(POWER, "", result({{"cashBuyingPower", "5000000000000000000"}}));
  EXPECT_EQ(raised([&] { b->account_summary(); }).code(), "schema");
}

TEST_F(TossTest, QuotesAndPrices) {
  auto b = make();
  const Quote q = b->quote("069500");
  EXPECT_EQ(q.price, 35000);
  EXPECT_EQ(q.ask, 35005);
  EXPECT_EQ(q.bid, 34995);
  EXPECT_EQ(srv.requests("/api/v1/orderbook").back().query.at("symbol"), "069500");

  // No last price: the bid stands in, and an empty side takes the price.
  srv.script("/api/v1/orderbook", "", result({{"asks", Json::array()}, {"bids", {{{"price", "100"}}, {{"price", "99"}}}}}));
  srv.script(PRICES, "", result(Json::array()));
  const Quote thin = b->quote("069500");
  EXPECT_EQ(thin.price, 100);
  EXPECT_EQ(thin.ask, 100);

  // Duplicates dropped; 200 codes a request; a code the firm does not know has no price
  // while the others keep theirs.
  std::vector<std::string> codes = {"069500", "360750", "069500"};
  for (int i = 0; i < 205; ++i) codes.push_back("Z" + std::to_string(i));
  for (int i = 0; i < 205; ++i) srv.set_quote("Z" + std::to_string(i), 1000 + i, 0, 0);
  srv.clear_requests();
  Prices p = b->prices(codes);
  EXPECT_EQ(p.size(), 207u);
  EXPECT_EQ(p.at("Z204"), 1204);
  ASSERT_EQ(srv.requests(PRICES).size(), 2u);
  EXPECT_TRUE(srv.requests(PRICES)[0].query.at("symbols").starts_with("069500,360750,Z0,"));

  srv.clear_requests();
  p = b->prices({"069500", "NOPE", "360750"});
  EXPECT_EQ(p, (Prices{{"069500", 35000}, {"360750", 15000}}));
  EXPECT_EQ(srv.requests(PRICES).size(), 4u);
  EXPECT_TRUE(b->prices({"NOPE"}).empty());
}

TEST_F(TossTest, DailyClosesPageBackwardsFromTheDayAfterEnd) {
  auto b = make();
  for (Date d(2025, 1, 1); d <= Date(2026, 1, 31); d = d + 1) srv.set_daily_close("069500", d, 1000 + (d - Date(2025, 1, 1)));
  const DailyCloses c = b->daily_closes("069500", Date(2025, 3, 1), Date(2026, 1, 30));
  ASSERT_EQ(c.size(), size_t(Date(2026, 1, 30) - Date(2025, 3, 1) + 1));
  EXPECT_EQ(c.front().first, Date(2025, 3, 1));
  EXPECT_EQ(c.back().first, Date(2026, 1, 30));
  const auto reqs = srv.requests("/api/v1/candles");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].query.at("before"), "2026-01-31T00:00:00+09:00");
  EXPECT_EQ(reqs[0].query.at("interval"), "1d");
  EXPECT_EQ(reqs[0].query.at("count"), "200");
  EXPECT_EQ(reqs[0].query.at("adjusted"), "true");
  EXPECT_EQ(reqs[1].query.at("before"), "2025-07-15T00:00:00+09:00");

  // At most 30 pages even when the firm always has more.
  srv.clear_requests();
  for (int i = 0; i < 31; ++i)
    srv.script("/api/v1/candles", "",
               result({{"candles", {{{"timestamp", "2026-01-10T00:00:00+09:00"}, {"closePrice", "5"}}}},
                       {"nextBefore", "2026-01-10T00:00:00+09:00"}}));
  EXPECT_EQ(b->daily_closes("069500", Date(2025, 1, 1), Date(2026, 1, 30)).size(), 1u);
  EXPECT_EQ(srv.requests("/api/v1/candles").size(), 30u);
}

TEST_F(TossTest, HolidaysFromTheMarketCalendar) {
  auto b = make();
  srv.script("/api/v1/market-calendar/KR", "",
             result({{"today", {{"date", "2026-03-20"}, {"integrated", nullptr}}},
                     {"nextBusinessDay", {{"date", "2026-03-22"}, {"integrated", {{"regularMarket", Json::object()}}}}}}));
  EXPECT_EQ(b->holidays(Date(2026, 3, 20)),
            (OpenDayAnswers{{Date(2026, 3, 20), false}, {Date(2026, 3, 21), false}, {Date(2026, 3, 22), true}}));
  EXPECT_EQ(srv.requests("/api/v1/market-calendar/KR").back().query.at("date"), "2026-03-20");
  // The stand-in's own answer on a Friday: open, the weekend closed, Monday open.
  EXPECT_EQ(b->holidays(Date(2026, 3, 20)),
            (OpenDayAnswers{{Date(2026, 3, 20), true}, {Date(2026, 3, 21), false}, {Date(2026, 3, 22), false},
                            {Date(2026, 3, 23), true}}));
  srv.script("/api/v1/market-calendar/KR", "", result(Json::object()));
  EXPECT_EQ(b->holidays(Date(2026, 3, 20)), std::nullopt);
}

}  // namespace
}  // namespace pavo
