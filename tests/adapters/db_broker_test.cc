/*
 * Exercises DbBroker against FakeDbServer through FirmFixture, whose srv, stored, local, make,
 * raised, sleeps_taken and later are used throughout. Each test queues replies for a path with the
 * small helpers below, runs one broker method, then checks three things: the requests the fake
 * recorded, the text and code of any BrokerError, and the pauses the broker asked for. Replies not
 * queued come from the fake's own defaults, such as a price of 35000 for 069500. The tests cover
 * the token life cycle and spacing between calls on each path. They also cover retries, how
 * refusals are mapped to common codes, paging with cont_yn and cont_key, and how balances, cash
 * and order history are read.
 */
#include "adapters/db_broker.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/support/fake_db_server.h"
#include "tests/support/firm_contract.h"
#include "tests/support/firm_test_kit.h"

namespace pavo {
namespace {

using testing::FakeDbServer;
using testing::FakeReply;

// App key and secret given to every broker this fixture builds; the token tests expect both
// verbatim in the form bodies, while the stored record keeps only the shorter "key" value.
const std::string KEY = "DBKEY-123456";
const std::string SECRET = "DBSECRET-abcdef";

// JSON reply with a 200 status unless one is given; headers let a test add paging fields such as
// cont_yn and cont_key.
FakeReply reply(Json body, int status = 200, HttpFields headers = {}) {
  return testing::json_reply(std::move(body), status, std::move(headers));
}

// Marks a body as a success with rsp_cd "00000" and a message; the order tests show the broker can
// echo this message when a success carries no order number.
FakeReply done(Json extra, HttpFields headers = {}) {
  extra["rsp_cd"] = "00000";
  extra["rsp_msg"] = "조회가 완료되었습니다.";
  return reply(extra, 200, std::move(headers));
}

// A refusal body holding only the code and message; the status defaults to 200, so a refusal can
// arrive on an HTTP success too.
FakeReply failed(const std::string& code, const std::string& msg, int status = 200) {
  return reply({{"rsp_cd", code}, {"rsp_msg", msg}}, status);
}

// A body that is not JSON, such as an HTML error page, with the given status.
FakeReply raw(const std::string& body, int status = 200) { return testing::raw_reply(body, status); }

// A reply whose connection drops mid-way, which the broker reports as a response cut off.
FakeReply cut() { return testing::cut_reply(); }

class DbTest : public testing::FirmFixture<DbBroker, FakeDbServer> {
 protected:
  // Key, secret, account number and token prefix: issued tokens are numbered from the prefix, so
  // the first is "dbtok-1" and the next "dbtok-2".
  DbTest() : FirmFixture({KEY, SECRET, "12345678-01", "dbtok-"}) {}
};

// Only the digits of the account are kept, ten or eight of them; the masked form shows the last
// four. "1234-567" has seven digits and is refused with an empty code.
TEST_F(DbTest, ConstructionKeepsTheDigitsAndSendsNothing) {
  EXPECT_EQ(make(Env::Real, "12345678-01")->account(), "1234567801");
  EXPECT_EQ(make(Env::Mock, "12345678-01")->account_masked(), "****7801");
  EXPECT_EQ(make(Env::Real, "12345678")->account_masked(), "****5678");
  const BrokerError e = raised([&] { make(Env::Real, "1234-567"); });
  EXPECT_EQ(std::string(e.what()), "계좌번호를 넣어 주세요(Open API를 신청한 계좌).");
  EXPECT_EQ(e.code(), "");
  // The demo environment is not a firm account, so the constructor rejects it outright rather than
  // raising a BrokerError.
  EXPECT_THROW(DbBroker(Env::Demo, KEY, SECRET, "12345678"), std::invalid_argument);
  EXPECT_EQ(make()->holidays(Date(2025, 1, 2)), std::nullopt);
  // Building brokers and asking for holidays must not touch the network, including no token fetch.
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_EQ(db::BASE(), "https://openapi.dbsec.co.kr:8443");
}

// A record is reused only when it matches broker, env and key and has more than 30 minutes left;
// the cases show 31 minutes reused and 29 refetched.
TEST_F(DbTest, TokenIsFetchedStoredAndReusedWithMoreThanHalfAnHourLeft) {
  make()->quote("069500");
  ASSERT_EQ(srv.tokens_issued(), 1);
  const auto fetch = srv.requests("/oauth2/token").at(0);
  EXPECT_EQ(fetch.headers.at("content-type"), "application/x-www-form-urlencoded");
  // Form-encoded, not JSON: the token path takes the key and secret as appkey and appsecretkey
  // with scope oob.
  EXPECT_EQ(fetch.raw_body, "grant_type=client_credentials&appkey=" + KEY + "&appsecretkey=" + SECRET + "&scope=oob");
  // With no lifetime in the fake's default reply, the expiry is the local time plus 86400 s.
  EXPECT_EQ(*stored, (Json{{"broker", "db"}, {"env", "real"}, {"key", "123456"}, {"token", "dbtok-1"},
                           {"exp", local.plus_seconds(86400).iso()}}));

  struct Case {
    std::string what;
    std::function<void(Json&)> change;
    bool reused;
  };
  const std::vector<Case> cases = {
      {"31 minutes left", [&](Json& r) { r["exp"] = local.plus_seconds(31 * 60).iso(); }, true},
      {"29 minutes left", [&](Json& r) { r["exp"] = local.plus_seconds(29 * 60).iso(); }, false},
      {"Kiwoom's record", [&](Json& r) { r["broker"] = "kiwoom"; }, false},
      {"the other env", [&](Json& r) { r["env"] = "mock"; }, false},
  };
  for (const auto& c : cases) {
    Json rec = {{"broker", "db"}, {"env", "real"}, {"key", "123456"}, {"token", "dbtok-1"},
                {"exp", local.plus_seconds(3600).iso()}};
    // Each case edits a record with an hour left, so only the edited field decides reuse.
    c.change(rec);
    stored = rec;
    const int before = srv.tokens_issued();
    make()->quote("069500");
    // tokens_issued is cumulative, so the count before the call is subtracted.
    EXPECT_EQ(srv.tokens_issued() - before, c.reused ? 0 : 1) << c.what;
  }

  struct Life {
    Json body;
    double seconds;
  };
  // Lifetime rules: a missing lifetime gives 86400 s; "expire_in" as the string "3600" gives 3600
  // s and "token" is read as the token field; "expires_in" of 0 falls back to 86400 s.
  for (const Life& l : {Life{{{"access_token", "t1"}}, 86400}, Life{{{"token", "t2"}, {"expire_in", "3600"}}, 3600},
                        Life{{{"access_token", "t3"}, {"expires_in", 0}}, 86400}}) {
    srv.script("/oauth2/token", "", reply(l.body));
    // Passing true forces a new fetch even though a valid token is stored.
    make()->access_token(true);
    EXPECT_EQ((*stored)["exp"], local.plus_seconds(l.seconds).iso()) << l.body.dump();
  }
}

// Token refusals become BrokerErrors whose text depends on the code and whose code is the firm's
// own.
TEST_F(DbTest, TokenRefusals) {
  struct Case {
    FakeReply reply;
    std::string text;
    std::string code;
  };
  // IGW00133 on the token path gets a token-specific text. The error_code form takes its
  // description as the text. A non-JSON 502 gives only the HTTP status and an empty code.
  const std::vector<Case> cases = {
      {failed("IGW00103", "유효하지 않은 AppKey입니다.", 403), db::KEY_BAD, "IGW00103"},
      {failed("IGW00133", "Content-Type이 유효하지 않습니다.", 403), "토큰 발급 요청 형식이 맞지 않습니다.", "IGW00133"},
      {reply({{"error_code", "E1"}, {"error_description", "거부"}}, 401), "거부", "E1"},
      {raw("<html>bad</html>", 502), "토큰 발급 실패(http 502)", ""},
  };
  for (const auto& c : cases) {
    srv.script("/oauth2/token", "", c.reply);
    const BrokerError e = raised([&] { make()->cash(); });
    EXPECT_EQ(std::string(e.what()), c.text);
    EXPECT_EQ(e.code(), c.code);
  }
  auto b = make();
  // With the server stopped the connection is refused outright, and no token record may be
  // written.
  srv.stop();
  const BrokerError e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), "증권사 서버에 연결할 수 없습니다. 인터넷 연결을 확인해 주세요. (연결 거부)");
  EXPECT_FALSE(stored.has_value());
}

// A token code revokes the old token before fetching a new one, then repeats the call.
TEST_F(DbTest, TokenCodeRevokesRenewsAndRetries) {
  auto b = make();
  b->quote("069500");
  // The fake now rejects dbtok-1 with a token code, and the next quote must recover and return the
  // price.
  srv.expire_tokens();
  EXPECT_EQ(b->quote("069500").price, 35000);
  EXPECT_EQ(srv.tokens_issued(), 2);
  EXPECT_EQ(srv.revoked(), std::vector<std::string>{"dbtok-1"});
  const auto revoke = srv.requests("/oauth2/revoke").at(0);
  EXPECT_EQ(revoke.raw_body, "appkey=" + KEY + "&appsecretkey=" + SECRET + "&token_type_hint=access_token&token=dbtok-1");
  EXPECT_EQ((*stored)["token"], "dbtok-2");
  const auto log = srv.requests();
  // The last three requests show the order: revoke the old token, fetch a new one, then repeat the
  // price call with the new bearer token.
  EXPECT_EQ(log.at(log.size() - 3).path, "/oauth2/revoke");
  EXPECT_EQ(log.at(log.size() - 2).path, "/oauth2/token");
  EXPECT_EQ(log.back().headers.at("authorization"), "Bearer dbtok-2");

  // Each of the two codes costs one revoke and one fetch: 2 + 2 = 4 tokens issued and 1 + 2 = 3
  // revoked.
  for (const char* code : {"IGW00121", "IGW00122"}) {
    srv.script(db::P_PRICE, "", failed(code, "token 오류", 400));
    EXPECT_EQ(b->quote("069500").price, 35000) << code;
  }
  EXPECT_EQ(srv.tokens_issued(), 4);
  EXPECT_EQ(srv.revoked().size(), 3u);
}

// Minimum gaps are kept per path: a call on a different path does not wait for the last call on
// another path.
TEST_F(DbTest, EachPathIsSpacedOnItsOwn) {
  auto b = make();
  b->quote("069500");
  b->cash();  // another path: back to back
  EXPECT_TRUE(sleeps_taken().empty());
  b->quote("069500");
  b->cash();
  // The price call waits its own 0.22 s; the cash call only the rest of its 0.55 s.
  const auto waits = sleeps_taken();
  ASSERT_EQ(waits.size(), 2u);
  // The cash call's 0.55 s is counted from its previous call, and the 0.22 s price wait has
  // already passed, so 0.55 - 0.22 = 0.33 s is left.
  EXPECT_NEAR(waits[0], 0.22, 1e-9);
  EXPECT_NEAR(waits[1], 0.33, 1e-9);
  // For each entry in GAP, later() lets enough time pass that only the second of two back-to-back
  // calls waits, and it waits exactly that path's gap.
  for (const auto& [path, gap] : db::GAP()) {
    later();
    for (int i = 0; i < 2; ++i) {
      try {
        b->call(path, Json::object());
      } catch (const BrokerError&) {
        // The stand-in refuses an empty input on some paths; only the spacing matters here.
      }
    }
    ASSERT_EQ(sleeps_taken().size(), 1u) << path;
    EXPECT_NEAR(sleeps_taken()[0], gap, 1e-9) << path;
  }
}

// The default price call: POST with a JSON body wrapped in "In", no continuation (cont_yn "N") and
// no cont_key or an empty one.
TEST_F(DbTest, HeadersAndBodyOfACall) {
  make()->quote("069500");
  const auto r = srv.requests(db::P_PRICE).at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.headers.at("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.headers.at("cont_yn"), "N");
  EXPECT_EQ(r.headers.count("cont_key") ? r.headers.at("cont_key") : "", "");
  EXPECT_EQ(r.body, (Json{{"In", {{"InputCondMrktDivCode", "J"}, {"InputIscd1", "069500"}}}}));
}

// Throttling code IGW00201 is retried whether it comes with 403 or 500, and the broker gives up
// with code "busy".
TEST_F(DbTest, ThrottlingBacksOffAndEndsBusy) {
  auto b = make();
  b->quote("069500");
  // Moves past the spacing of the first quote so its pause does not mix with the backoff pauses.
  later();
  for (int i = 0; i < 6; ++i) srv.script(db::P_PRICE, "", failed("IGW00201", "호출 거래건수를 초과하였습니다.", i % 2 ? 500 : 403));
  const BrokerError e = raised([&] { b->quote("069500"); });
  EXPECT_EQ(std::string(e.what()), db::P_PRICE + " 재시도 초과");
  EXPECT_EQ(e.code(), "busy");
  std::vector<double> waits;
  // Pauses under 1 s are path spacing; only the backoff waits are kept, which double from 1 s and
  // stay at 8 s.
  for (double s : sleeps_taken())
    if (s >= 1) waits.push_back(s);
  EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 8, 8, 8}));
}

TEST_F(DbTest, UncertainVersusRefusedOnOrders) {
  auto b = make();
  b->cash();
  later();
  // A read (the cash path) is retried on a cut connection: the failing call sends six requests
  // with waits of 1 to 6 s, and the cut text surfaces with an empty code.
  for (int i = 0; i < 6; ++i) srv.script(db::P_ABLE, "", cut());
  BrokerError e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), "증권사 서버 응답 없음(응답이 중간에 끊김)");
  EXPECT_EQ(e.code(), "");
  EXPECT_EQ(srv.requests(db::P_ABLE).size(), 1u + 6u);
  EXPECT_EQ(sleeps_taken(), (std::vector<double>{1, 2, 3, 4, 5, 6}));

  struct Case {
    std::string what;
    FakeReply reply;
    std::string text;
    std::string code;
  };
  // On an order every failure leaves after one request and no pause. Only the margin refusal gets
  // a definite normalised code. A success without an order number echoes rsp_msg, or gets its own
  // text when the message is absent.
  const std::vector<Case> cases = {
      {"transport failure", cut(), "증권사 서버 응답 없음(응답이 중간에 끊김)", ""},
      {"maintenance page", raw("<html>점검 중</html>", 503), "DB증권 서버 응답을 읽지 못했습니다(http 503).", ""},
      {"success without a number", done({{"Out", {{"OrdTime", "090000"}}}}), "조회가 완료되었습니다.", ""},
      {"empty success", reply({{"rsp_cd", "00000"}}), "주문번호를 받지 못했습니다.", ""},
      {"gateway error without a code", raw("", 500), "요청 실패 (500)", ""},
      {"a refusal", failed("2752", "증거금부족으로 주문이 불가합니다."), "증거금부족으로 주문이 불가합니다. (2752)", "APBK0013"},
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    later();
    srv.script(db::P_ORDER, "", c.reply);
    e = raised([&] { b->order(Side::Buy, "069500", 1, 35005); });
    EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_EQ(srv.requests(db::P_ORDER).size(), 1u) << c.what;
    EXPECT_TRUE(sleeps_taken().empty()) << c.what;
  }

  // A cancel whose own request fails is false; a failing lookup before it escapes.
  const OrderHandle resting = b->order(Side::Buy, "069500", 2, 34000);
  srv.script(db::P_CANCEL, "", cut());
  EXPECT_FALSE(b->cancel(resting));
  EXPECT_EQ(srv.requests(db::P_CANCEL).size(), 1u);
  // Cancel first looks the order up in the history; a failure there is thrown, not turned into
  // false.
  srv.script(db::P_HIST, "", failed("IGW50001", "요청전문 처리 중 오류가 발생하였습니다.", 500));
  EXPECT_THROW(b->cancel(resting), BrokerError);
}

// A gateway failure behind an order or a cancel, and the mock service's word that it fell
// behind, leave the request's fate open: never a refusal (which allows sending it again), and
// never sent again by the adapter itself.
TEST_F(DbTest, GatewayFailuresLeaveOrdersAndCancelsUncertain) {
  auto b = make();
  const OrderHandle resting = b->order(Side::Buy, "069500", 2, 34000);
  // A raw cancel input sent with call() so the cancel path is tested apart from cancel()'s own
  // lookup.
  const Json cancel_in = {{"OrgOrdNo", 1}, {"IsuNo", "A069500"}, {"OrdQty", 2}};
  struct Case {
    std::string what;
    FakeReply reply;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"connection time-out", failed("IGW50011", "Connection 타임아웃 오류입니다.", 500),
       "Connection 타임아웃 오류입니다. (IGW50011)"},
      {"socket time-out", failed("IGW50012", "Socket 타임아웃이 발생했습니다.", 500),
       "Socket 타임아웃이 발생했습니다. (IGW50012)"},
      {"line to the back end", failed("IGW50005", "MCI 통신 중 오류가 발생하였습니다.", 500),
       "MCI 통신 중 오류가 발생하였습니다. (IGW50005)"},
      {"gateway error on 403", failed("IGW50001", "", 403), "요청 실패 (IGW50001)"},
      {"mock service behind", failed("M205", "서비스 지연중입니다. 처리결과 확인후 사용하시기 바랍니다.(TPENOENT)"),
       "서비스 지연중입니다. 처리결과 확인후 사용하시기 바랍니다.(TPENOENT) (M205)"},
      {"mock service closed", failed("M216", "서비스 지연중입니다. 처리결과 확인후 사용하시기 바랍니다.(TPECLOSE)"),
       "서비스 지연중입니다. 처리결과 확인후 사용하시기 바랍니다.(TPECLOSE) (M216)"},
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    srv.script(db::P_ORDER, "", c.reply);
    BrokerError e = raised([&] { b->order(Side::Buy, "069500", 1, 35005); });
    EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    EXPECT_EQ(e.code(), "") << c.what;
    EXPECT_FALSE(e.definite()) << c.what;
    EXPECT_EQ(srv.requests(db::P_ORDER).size(), 1u) << c.what;

    srv.script(db::P_CANCEL, "", c.reply);
    e = raised([&] { b->call(db::P_CANCEL, cancel_in); });
    EXPECT_FALSE(e.definite()) << c.what;
    srv.script(db::P_CANCEL, "", c.reply);
    EXPECT_FALSE(b->cancel(resting)) << c.what;
    // Two cancel requests per case: one from call() and one from cancel(), none repeated.
    EXPECT_EQ(srv.requests(db::P_CANCEL).size(), 2u) << c.what;
  }
  // On a read the same code is the firm's plain refusal.
  srv.script(db::P_PRICE, "", failed("IGW50011", "Connection 타임아웃 오류입니다.", 500));
  // On a read the same gateway code is not treated as uncertain; it surfaces as the error code.
  EXPECT_EQ(raised([&] { b->quote("069500"); }).code(), "IGW50011");
}

// Refusals on orders become "message (code)". Margin shortages map to APBK0013, sellable-quantity
// shortages to APBK1664 and closed-market codes to APBK0919. Generic codes such as M100 and 9999
// are mapped by their message.
TEST_F(DbTest, RefusalsAreNormalised) {
  auto b = make();
  struct Case {
    FakeReply reply;
    std::string text;
    std::string code;
  };
  // Codes 3219 and 3024 get the broker's own guidance text but keep their code. An empty message
  // gives "요청 실패 (code)". The error_code form keeps E9.
  const std::vector<Case> cases = {
      {failed("2752", "증거금부족으로 주문이 불가합니다."), "증거금부족으로 주문이 불가합니다. (2752)", "APBK0013"},
      {failed("M100", "모의투자 주문가능금액이 부족합니다."), "모의투자 주문가능금액이 부족합니다. (M100)", "APBK0013"},
      {failed("1584", "매도잔고가 부족합니다."), "매도잔고가 부족합니다. (1584)", "APBK1664"},
      {failed("2714", "주문수량이 매매가능수량을 초과했습니다 ."), "주문수량이 매매가능수량을 초과했습니다 . (2714)", "APBK1664"},
      {failed("M100", "모의투자 매도가능수량이 부족합니다."), "모의투자 매도가능수량이 부족합니다. (M100)", "APBK1664"},
      {failed("9999", "해당 종목은 매도잔고가 없습니다"), "해당 종목은 매도잔고가 없습니다 (9999)", "APBK1664"},
      {failed("2611", "장시작 전 또는 장마감 되었습니다."), "장시작 전 또는 장마감 되었습니다. (2611)", "APBK0919"},
      {failed("M100", "모의투자 장시작전 입니다."), "모의투자 장시작전 입니다. (M100)", "APBK0919"},
      {failed("3590", "장마감 후이므로 주문 불가합니다."), "장마감 후이므로 주문 불가합니다. (3590)", "APBK0919"},
      {failed("3219", "ETF 매매에 관한 약정을 확인하세요."),
       "ETF 매매 약정이 없는 계좌입니다. DB증권 홈페이지·앱에서 ETF 거래 약정을 먼저 해 주세요.", "3219"},
      {failed("3024", "해당 계좌가 존재하지 않습니다."), "계좌를 찾을 수 없습니다. Open API를 신청한 계좌인지 확인해 주세요.", "3024"},
      // On a call an invalid Content-Type is no token request: the firm's own words show.
      {failed("IGW00133", "Content-Type이 유효하지 않습니다.", 400), "Content-Type이 유효하지 않습니다. (IGW00133)", "IGW00133"},
      {failed("1887", ""), "요청 실패 (1887)", "1887"},
      {reply({{"error_code", "E9"}, {"error_description", "기타"}}, 500), "기타 (E9)", "E9"},
  };
  for (const auto& c : cases) {
    srv.script(db::P_ORDER, "", c.reply);
    const BrokerError e = raised([&] { b->order(Side::Sell, "069500", 1, std::nullopt); });
    EXPECT_EQ(std::string(e.what()), c.text);
    EXPECT_EQ(e.code(), c.code) << c.text;
  }
}

// The firm's two empty answers: an empty list, never a schema halt or a refusal.
TEST_F(DbTest, EmptyAnswersAreEmptyLists) {
  // Mock environment on both sides; the fake's empty balance and history answers are the firm's
  // no-data replies.
  srv.set_mock(true);
  auto b = make(Env::Mock);
  EXPECT_TRUE(b->positions().empty());
  const AccountSummary s = b->account_summary();
  EXPECT_EQ(s.stocks, 0);
  EXPECT_EQ(s.total, 1'000'000);
  EXPECT_EQ(s.deposit, 1'000'000);
  EXPECT_EQ(s.holdings, 0);

  // An order the fake's history does not know, on a fixed past date.
  const OrderHandle h{"7", "", "069500", Side::Buy, 3, 35000, "20250131"};
  const OrderStatus st = b->order_status(h);  // the history answers 2679
  EXPECT_TRUE(st.missing);
  EXPECT_EQ(st.remaining, 0);
  // A missing order is not cancelled, and no cancel request is sent.
  EXPECT_FALSE(b->cancel(h));
  EXPECT_TRUE(srv.requests(db::P_CANCEL).empty());

  // The same no-data code 2679 on a plain 200 reply also means missing.
  srv.script(db::P_HIST, "", failed("2679", "조회내역이 없습니다", 200));
  EXPECT_TRUE(b->order_status(h).missing);
}

TEST_F(DbTest, QuoteAndPrices) {
  auto b = make();
  const Quote q = b->quote("069500");
  EXPECT_EQ(q.price, 35000);
  EXPECT_EQ(q.ask, 35005);
  EXPECT_EQ(q.bid, 34995);
  // Prices may come signed or as strings: "-74100" is read as 74100, and an ask of "0" falls back
  // to the current price.
  srv.script(db::P_PRICE, "", done({{"Out", {{"Prpr", "-74100"}, {"Askp1", "0"}, {"Bidp1", 74000}}}}));
  const Quote signed_quote = b->quote("069500");
  EXPECT_EQ(signed_quote.price, 74100);
  EXPECT_EQ(signed_quote.ask, 74100);
  EXPECT_EQ(signed_quote.bid, 74000);

  srv.clear_requests();
  // Duplicate codes are asked once: three codes, two requests, and the second request is for
  // 360750.
  EXPECT_EQ(b->prices({"069500", "360750", "069500"}), (Prices{{"069500", 35000}, {"360750", 15000}}));
  const auto calls = srv.requests(db::P_PRICE);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].body["In"]["InputIscd1"], "360750");
}

TEST_F(DbTest, DailyClosesPageThroughTheWholePeriod) {
  // Closes for every day of January and February; the 15th of each month has a zero close.
  for (Date d(2024, 1, 1); d <= Date(2024, 2, 29); d = d + 1) srv.set_daily_close("069500", d, d.day() == 15 ? 0 : 30000 + d.day());
  srv.set_page_size(25);
  const DailyCloses closes = make()->daily_closes("069500", Date(2024, 1, 10), Date(2024, 2, 20));
  const auto calls = srv.requests(db::P_DAY);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body["In"], (Json{{"InputOrgAdjPrc", "1"}, {"InputCondMrktDivCode", "J"}, {"InputIscd1", "069500"},
                                       {"InputDate1", "20240110"}, {"InputDate2", "20240220"}}));
  EXPECT_EQ(calls[1].headers.at("cont_yn"), "Y");
  EXPECT_EQ(calls[1].headers.at("cont_key"), "CK1");
  // The next page repeats the same body; only the cont_yn and cont_key headers change.
  EXPECT_EQ(calls[1].body, calls[0].body);
  // From 10 January to 20 February is 22 + 20 = 42 days inclusive; the two zero closes on the
  // 15ths are dropped, leaving 40.
  EXPECT_EQ(closes.size(), 42u - 2u);
  EXPECT_EQ(closes.front(), (std::pair<Date, double>{Date(2024, 1, 10), 30010}));
  EXPECT_EQ(closes.back(), (std::pair<Date, double>{Date(2024, 2, 20), 30020}));
}

TEST_F(DbTest, BalancePagesAndACodeOnTwoRowsIsSummed) {
  srv.set_holding("069500", 10, 34000, "KODEX 200");
  srv.set_holding("360750", 4, 14000, "TIGER 미국S&P500");
  srv.set_holding("411060", 2, 13000, "ACE KRX금현물");
  // One row per page, so three holdings take three pages; the third page carries the fake's second
  // continuation key.
  srv.set_page_size(1);
  auto b = make();
  const Positions p = b->positions();
  const auto pages = srv.requests(db::P_BAL);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].body, (Json{{"In", {{"QryTpCode0", "0"}}}}));
  EXPECT_EQ(pages[2].headers.at("cont_key"), "CK2");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p.at("069500").qty, 10);
  EXPECT_EQ(p.at("069500").avg, 34000);
  // Value is the quantity at the fake's price: 10 x 35000 = 350000.
  EXPECT_EQ(p.at("069500").value, 350000);
  EXPECT_EQ(p.at("411060").name, "ACE KRX금현물");

  const Json out = {{"TotEvalAmt", 175700}, {"DpsastAmt", 1175700}};
  // A069500 and 069500 are the same code and are summed: qty 3 + 2 = 5, sellable 3 + 1 = 4, value
  // 105300 + 70400 = 175700. The zero-quantity row for 360750 is dropped. Fields may be numbers or
  // numeric strings.
  const Json rows = {
      {{"IsuNo", "A069500"}, {"BalQty0", 3}, {"AbleQty", 3}, {"PchsAmt", 105000}, {"ExecPrc", 35000},
       {"NowPrc", 35100}, {"EvalAmt", 105300}, {"IsuNm", "KODEX 200"}},
      {{"IsuNo", "069500"}, {"BalQty0", "2"}, {"AbleQty", "1"}, {"PchsAmt", 0}, {"ExecPrc", "35010.5"},
       {"NowPrc", "35200"}, {"EvalAmt", "70400"}, {"IsuNm", " KODEX200 "}},
      {{"IsuNo", "A360750"}, {"BalQty0", 0}}};
  srv.script(db::P_BAL, "", done({{"Out", out}, {"Out1", rows}}));
  const Position k = b->positions().at("069500");
  EXPECT_EQ(k.qty, 5);
  EXPECT_EQ(k.sellable, 4);
  EXPECT_EQ(k.value, 175700);
  EXPECT_EQ(k.avg, 35010.5);  // no purchase amount on the later row: its fill price
  EXPECT_EQ(k.price, 35200);
  // Price and name come from the later row, and the name's surrounding spaces are trimmed.
  EXPECT_EQ(k.name, "KODEX200");
  srv.script(db::P_BAL, "", done({{"Out", out}, {"Out1", rows}}));
  // Only the summed code counts as a holding; the zero-quantity row adds none.
  EXPECT_EQ(b->account_summary().holdings, 1);
}

TEST_F(DbTest, StrictFieldsRaiseSchema) {
  auto b = make();
  const OrderHandle h{"1", "", "069500", Side::Buy, 10, 35000, "20250131"};
  struct Case {
    std::string path;
    FakeReply reply;
    std::function<void()> op;
    std::string field;
  };
  // Each case leaves out a required field or makes one non-numeric. The broker must raise code
  // "schema" and name that field in the message.
  const std::vector<Case> cases = {
      {db::P_BAL, done({{"Out", {{"TotEvalAmt", 125000}}}}), [&] { b->positions(); }, "Out1"},
      {db::P_BAL, done({{"Out", {{"TotEvalAmt", 0}}}, {"Out1", {{{"IsuNo", "A069500"}, {"BalQty0", "N/A"}}}}}),
       [&] { b->positions(); }, "BalQty0"},
      {db::P_BAL, done({{"Out", {{"TotEvalAmt", 0}}}, {"Out1", {{{"BalQty0", 4}}}}}), [&] { b->positions(); }, "IsuNo"},
      {db::P_BAL, done({{"Out", {{"DpsastAmt", 5}}}, {"Out1", Json::array()}}), [&] { b->account_summary(); },
       "TotEvalAmt"},
      {db::P_ABLE, done({{"Out", {{"D2Dps", 5}, {"UnercBuyOrdAmt", 0}}}}), [&] { b->cash(); }, "MgnRat100pctOrdAbleAmt"},
      {db::P_ABLE, done({{"Out", {{"MgnRat100pctOrdAbleAmt", 5}, {"D2Dps", 5}}}}), [&] { b->cash(); }, "UnercBuyOrdAmt"},
      {db::P_HIST, done({{"Out1", {{{"OrdNo", 1}, {"MrcAbleQty", 0}}}}}), [&] { b->order_status(h); }, "AllExecQty"},
      {db::P_HIST, done(Json::object()), [&] { b->order_status(h); }, "Out1"},
  };
  for (const auto& c : cases) {
    srv.script(c.path, "", c.reply);
    const BrokerError e = raised(c.op);
    EXPECT_EQ(e.code(), "schema") << c.field;
    EXPECT_EQ(std::string(e.what()), SCHEMA_MSG + " (DB증권 응답에 '" + c.field + "' 항목이 없거나 숫자가 아닙니다)");
  }
  // A missing Out1 is accepted when the total evaluation is 0, giving no positions. In the first
  // case the total is 125000 and the same gap is a schema error.
  srv.script(db::P_BAL, "", done({{"Out", {{"TotEvalAmt", 0}}}}));
  EXPECT_TRUE(b->positions().empty());
}

TEST_F(DbTest, CashAndAccountSummary) {
  auto b = make();
  struct Case {
    Json out;
    int64_t cash;
  };
  // Cash is the lower of MgnRat100pctOrdAbleAmt and D2Dps minus UnercBuyOrdAmt, floored at 0. The
  // cases give 350000 from 400000 - 50000, 200000 from "200000.9" cut down, and 0 because 1000 -
  // 5000 is negative.
  for (const Case& c : {Case{{{"MgnRat100pctOrdAbleAmt", 500000}, {"D2Dps", 400000}, {"UnercBuyOrdAmt", 50000}}, 350000},
                        Case{{{"MgnRat100pctOrdAbleAmt", "200000.9"}, {"D2Dps", "400000"}, {"UnercBuyOrdAmt", "0"}}, 200000},
                        Case{{{"MgnRat100pctOrdAbleAmt", 500000}, {"D2Dps", 1000}, {"UnercBuyOrdAmt", 5000}}, 0}}) {
    srv.script(db::P_ABLE, "", done({{"Out", c.out}}));
    EXPECT_EQ(b->cash(), c.cash) << c.out.dump();
  }
  // The cash query always asks about A069500 at price 0 with trade code "2".
  EXPECT_EQ(srv.requests(db::P_ABLE).back().body,
            (Json{{"In", {{"BnsTpCode", "2"}, {"IsuNo", "A069500"}, {"OrdPrc", 0}}}}));

  srv.set_holding("069500", 10, 34000, "KODEX 200");
  const AccountSummary s = b->account_summary();
  EXPECT_EQ(s.stocks, 350000);
  EXPECT_EQ(s.deposit, 1'000'000);
  // Total is holdings at the fake's price plus the deposit: 350000 + 1000000.
  EXPECT_EQ(s.total, 1'350'000);
  EXPECT_EQ(s.cash, 1'000'000);
  EXPECT_EQ(s.holdings, 1);

  // With DpsastAmt 0 the deposit falls back to Dps2, so the total is 350000 + 777.
  srv.script(db::P_BAL, "", done({{"Out", {{"TotEvalAmt", 350000}, {"DpsastAmt", 0}, {"Dps2", 777}}}, {"Out1", Json::array()}}));
  srv.script(db::P_ABLE, "", done({{"Out", {{"Dps", 0}, {"MgnRat100pctOrdAbleAmt", 1}, {"D2Dps", 1}, {"UnercBuyOrdAmt", 0}}}}));
  const AccountSummary fallback = b->account_summary();
  EXPECT_EQ(fallback.deposit, 777);
  EXPECT_EQ(fallback.total, 350777);
}

// What the contract suite checks of every firm's orders is not repeated here.
TEST_F(DbTest, OrdersFillPollAndCancel) {
  srv.set_holding("360750", 5, 14000, "TIGER 미국S&P500");
  auto b = make();
  const OrderHandle buy = b->order(Side::Buy, "069500", 3, 35005);
  EXPECT_EQ(buy.odno, "1");
  EXPECT_EQ(buy.date, today_kst().ymd());
  // A limit buy: the code gets the A prefix, "00" marks a limit price, and BnsTpCode "2" is a buy.
  EXPECT_EQ(srv.requests(db::P_ORDER).at(0).body,
            (Json{{"In", {{"IsuNo", "A069500"}, {"OrdQty", 3}, {"OrdPrc", 35005}, {"BnsTpCode", "2"},
                          {"OrdprcPtnCode", "00"}, {"MgntrnCode", "000"}, {"LoanDt", "00000000"},
                          {"OrdCndiTpCode", "0"}, {"TrchNo", 1}}}}));
  EXPECT_EQ(b->order_status(buy).filled, 3);
  EXPECT_EQ(srv.requests(db::P_HIST).back().body,
            (Json{{"In", {{"ExecYn", "0"}, {"BnsTpCode", "0"}, {"IsuTpCode", "0"}, {"QryTp", "0"},
                          {"TrdMktCode", "0"}, {"SorTpYn", "2"}}}}));

  // A price of 0 is a market order: the handle keeps no price, "03" is sent with price 0 and
  // BnsTpCode "1" marks the sell.
  const OrderHandle sell = b->order(Side::Sell, "360750", 1, 0);
  EXPECT_EQ(sell.price, std::nullopt);
  const Json sent = srv.requests(db::P_ORDER).back().body["In"];
  EXPECT_EQ(sent["OrdprcPtnCode"], "03");
  EXPECT_EQ(sent["OrdPrc"], 0);
  EXPECT_EQ(sent["BnsTpCode"], "1");
  EXPECT_EQ(srv.held("360750"), 4);

  const OrderHandle resting = b->order(Side::Buy, "069500", 2, 34000);
  EXPECT_TRUE(b->cancel(resting));
  // OrgOrdNo is sent as a number: this resting order was the third, so 3.
  EXPECT_EQ(srv.requests(db::P_CANCEL).back().body,
            (Json{{"In", {{"OrgOrdNo", 3}, {"IsuNo", "A069500"}, {"OrdQty", 2}}}}));
  const size_t cancels = srv.requests(db::P_CANCEL).size();
  EXPECT_FALSE(b->cancel(resting));  // nothing left: nothing sent
  EXPECT_EQ(srv.requests(db::P_CANCEL).size(), cancels);
}

TEST_F(DbTest, OrderStatusPagesTheDayAndRoundsTheAmount) {
  auto b = make();
  // The order number has leading zeros, while the history rows give plain numbers; 123 must match
  // "0000123".
  const OrderHandle h{"0000123", "", "069500", Side::Sell, 10, 35000, "20250131"};
  const HttpFields more1 = {{"cont_yn", "Y"}, {"cont_key", "K1"}};
  const HttpFields more2 = {{"cont_yn", "Y"}, {"cont_key", "K2"}};
  srv.script(db::P_HIST, "", done({{"Out1", {{{"OrdNo", 1}, {"AllExecQty", 1}}}}}, more1));
  srv.script(db::P_HIST, "", done({{"Out1", Json::array()}}, more2));
  // The third page holds the match; the average's sign is dropped, and MrcAbleQty gives the
  // quantity still open.
  srv.script(db::P_HIST, "", done({{"Out1", {{{"OrdNo", 123}, {"AllExecQty", 3}, {"AvrExecPrc", -35000.5}, {"MrcAbleQty", 7}}}}}));
  const OrderStatus st = b->order_status(h);
  EXPECT_EQ(st.filled, 3);
  EXPECT_EQ(st.avg, 35000.5);
  EXPECT_EQ(st.amount, 105002);  // 105001.5 to the even neighbour
  EXPECT_EQ(st.remaining, 7);
  const auto pages = srv.requests(db::P_HIST);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[1].headers.at("cont_key"), "K1");
  EXPECT_EQ(pages[2].headers.at("cont_key"), "K2");
  // The last request still sends cont_yn "Y", as the second page's headers said more was coming.
  EXPECT_EQ(pages[2].headers.at("cont_yn"), "Y");
}

}  // namespace
}  // namespace pavo
