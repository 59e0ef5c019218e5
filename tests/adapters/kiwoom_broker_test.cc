/*
 * Tests the broker adapter against a scripted firm server. Each test builds adapters with the
 * fixture's make(), queues one-off replies per path and api-id, then checks what the adapter
 * returns or throws and which requests the server recorded. Scripted replies are used once, in the
 * order given, and the server's default data answers after that, so a test can stage a failure and
 * then a recovery. The token record in stored, the recorded requests and sleeps_taken() show the
 * token reuse, the account check, call spacing and retry waits. The helpers above the fixture
 * build JSON, raw and cut-off replies, so each case fits on one line.
 */
#include "adapters/kiwoom_broker.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/support/fake_kiwoom_server.h"
#include "tests/support/firm_contract.h"
#include "tests/support/firm_test_kit.h"

namespace pavo {
namespace {

using testing::FakeKiwoomServer;
using testing::FakeReply;

// Credentials given to the fixture; the token request must carry both, and the stored record keeps
// only the last six characters of the key.
const std::string KEY = "KWKEY-123456";
const std::string SECRET = "KWSECRET-abcdef";
// The server groups recorded requests by path, and several api-ids share one path; ACNT serves
// ka00001, kt00001, kt00018, ka10075 and ka10076 in the tests below.
const std::string ACNT = "/api/dostk/acnt";
const std::string MRK = "/api/dostk/mrkcond";
const std::string INFO = "/api/dostk/stkinfo";
const std::string ORDR = "/api/dostk/ordr";
const std::string CHART = "/api/dostk/chart";

// Headers are needed only for paging replies that set cont-yn and next-key.
FakeReply reply(Json body, int status = 200, HttpFields headers = {}) {
  return testing::json_reply(std::move(body), status, std::move(headers));
}

// Adds a zero return_code and a success message to a body. The order test later expects exactly
// this message as the error text when no order number comes back.
FakeReply ok(Json extra) {
  extra["return_code"] = 0;
  extra["return_msg"] = "정상적으로 처리되었습니다";
  return reply(extra);
}

// The code is taken as Json so that cases can send it as a number, text, null or bool.
FakeReply failed(Json rc, const std::string& msg, int status = 200) {
  return reply({{"return_code", std::move(rc)}, {"return_msg", msg}}, status);
}

// For bodies that are not JSON, such as maintenance HTML or truncated JSON.
FakeReply raw(const std::string& body, int status = 200) { return testing::raw_reply(body, status); }

// A reply that breaks off mid-answer; the adapter treats it as a transport failure.
FakeReply cut() { return testing::cut_reply(); }

// The computer's offset from Korean time, as the adapter applies it to the firm's expiry.
double local_offset() { return std::round(now_local().seconds_since(now_kst()) / 60.0) * 60.0; }

// Every broker is built with this key, secret and dashed account. Tokens come back as the prefix
// plus a running count, so the first is kwtok-1 and a renewal gives kwtok-2.
class KiwoomTest : public testing::FirmFixture<KiwoomBroker, FakeKiwoomServer> {
 protected:
  KiwoomTest() : FirmFixture({KEY, SECRET, "12345678-10", "kwtok-"}) {}
};

TEST_F(KiwoomTest, ConstructionKeepsTheDigitsAndSendsNothing) {
  // Dashes and spaces are dropped: "12345678-10" keeps its ten digits as "1234567810".
  EXPECT_EQ(make(Env::Real, "12345678-10")->account(), "1234567810");
  // The mask shows the last four of the first eight digits, so " 1234 5678 " gives "****5678".
  EXPECT_EQ(make(Env::Mock, " 1234 5678 ")->account_masked(), "****5678");
  // gap is the pause in seconds between calls on one object, checked by CallsAreSpacedPerObject.
  EXPECT_EQ(make(Env::Real, "12345678-10")->gap(), 0.22);
  EXPECT_EQ(make(Env::Mock)->gap(), 1.1);
  // "123-4567" leaves only seven digits, so construction throws a BrokerError with an empty code.
  const BrokerError e = raised([&] { make(Env::Real, "123-4567"); });
  EXPECT_EQ(std::string(e.what()), "계좌번호 8자리를 넣어 주세요(키를 받은 계좌).");
  EXPECT_EQ(e.code(), "");
  // Env::Demo is rejected with std::invalid_argument rather than a BrokerError.
  EXPECT_THROW(KiwoomBroker(Env::Demo, KEY, SECRET, "12345678"), std::invalid_argument);
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_EQ(kiwoom::URL(Env::Real), "https://api.kiwoom.com");
  EXPECT_EQ(kiwoom::URL(Env::Mock), "https://mockapi.kiwoom.com");
  // The adapter offers no holiday calendar, and asking for one sends no request.
  EXPECT_EQ(make()->holidays(Date(2025, 1, 2)), std::nullopt);
  EXPECT_TRUE(srv.requests().empty());
}

// The firm states expiry in Korean time; the store compares with the local clock.
TEST_F(KiwoomTest, TokenIsFetchedStoredAndReusedWithMoreThanHalfAnHourLeft) {
  // Expiry is given as Korean-time year, month, day, hour, minute and second digits: 09:31:00
  // here.
  srv.set_token_expiry("20250131093100");
  make()->quote("069500");
  ASSERT_EQ(srv.tokens_issued(), 1);
  const auto fetch = srv.requests("/oauth2/token").at(0);
  // The token request body carries exactly these three fields.
  EXPECT_EQ(fetch.body, (Json{{"grant_type", "client_credentials"}, {"appkey", KEY}, {"secretkey", SECRET}}));
  EXPECT_EQ(fetch.headers.at("content-type"), "application/json;charset=UTF-8");
  // With a clock set to Korean time the offset is 0 and exp stays 09:31. With a UTC clock the
  // offset is -32400 seconds and exp becomes 00:31.
  const std::string exp = DateTime(Date(2025, 1, 31), 9, 31).plus_seconds(local_offset()).iso();
  // The record ties the token to the broker, the env and the key tail; reuse depends on all three.
  EXPECT_EQ(*stored, (Json{{"broker", "kiwoom"}, {"env", "real"}, {"key", "123456"}, {"token", "kwtok-1"}, {"exp", exp}}));

  struct Case {
    std::string what;
    std::function<void(Json&)> change;
    bool reused;
  };
  // Reuse needs more than 30 minutes left and a matching broker, env and key; a record with no
  // broker field counts as a mismatch.
  const std::vector<Case> cases = {
      {"31 minutes left", [&](Json& r) { r["exp"] = local.plus_seconds(31 * 60).iso(); }, true},
      {"29 minutes left", [&](Json& r) { r["exp"] = local.plus_seconds(29 * 60).iso(); }, false},
      {"another firm's record", [&](Json& r) { r["broker"] = "db"; }, false},
      {"a record without a firm", [&](Json& r) { r.erase("broker"); }, false},
      {"the other env", [&](Json& r) { r["env"] = "mock"; }, false},
      {"another key", [&](Json& r) { r["key"] = "654321"; }, false},
  };
  // Each case starts from a valid record with an hour left and changes one thing.
  for (const auto& c : cases) {
    Json rec = {{"broker", "kiwoom"}, {"env", "real"}, {"key", "123456"}, {"token", "kwtok-1"},
                {"exp", local.plus_seconds(3600).iso()}};
    c.change(rec);
    stored = rec;
    const int before = srv.tokens_issued();
    // quote() is the first call on a new object, so it must either load the stored token or fetch
    // one.
    make()->quote("069500");
    EXPECT_EQ(srv.tokens_issued() - before, c.reused ? 0 : 1) << c.what;
    // Whether reused or replaced, the record left behind belongs to this broker.
    EXPECT_EQ((*stored)["broker"], "kiwoom") << c.what;
  }

  // Without an expiry in the reply the token is kept for 23 hours.
  stored.reset();
  // The token endpoint has no api-id, so it is scripted under an empty kind.
  srv.script("/oauth2/token", "", ok({{"token", "kwtok-x"}, {"token_type", "bearer"}}));
  EXPECT_EQ(make()->access_token(), "kwtok-x");
  EXPECT_EQ((*stored)["exp"], local.plus_seconds(23 * 3600).iso());
}

TEST_F(KiwoomTest, TokenRefusals) {
  // return_code 3 with 8001 inside the brackets maps to the shared bad-key text and keeps 8001 as
  // the code.
  srv.script("/oauth2/token", "", failed(3, "인증에 실패했습니다[8001:App Key와 Secret Key 검증에 실패했습니다.]"));
  BrokerError e = raised([&] { make()->cash(); });
  EXPECT_EQ(std::string(e.what()), kiwoom::KEY_BAD);
  EXPECT_EQ(e.code(), "8001");

  // An empty body with status 500 reports the HTTP status.
  srv.script("/oauth2/token", "", raw("", 500));
  e = raised([&] { make()->cash(); });
  EXPECT_EQ(std::string(e.what()), "토큰 발급 실패(http 500)");

  // An HTML 503 on the token call is read as maintenance and gets the code "maint".
  srv.script("/oauth2/token", "", raw("<html>점검</html>", 503));
  e = raised([&] { make()->cash(); });
  EXPECT_EQ(e.code(), "maint");

  auto b = make();
  // Stopping the server makes the connection fail outright, which gives an empty code.
  srv.stop();
  e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), "증권사 서버에 연결할 수 없습니다. 인터넷 연결을 확인해 주세요. (연결 거부)");
  EXPECT_EQ(e.code(), "");
  // None of the four failed fetches left a token record behind.
  EXPECT_FALSE(stored.has_value());
}

// 401 and 8005 renew every time; 8010, 8103 and 8031 get one fresh token per call before
// their own text is shown.
TEST_F(KiwoomTest, TokenRenewal) {
  auto b = make();
  // The first call fetches kwtok-1.
  b->quote("069500");
  srv.expire_tokens();  // the stand-in now answers 8005 inside the message
  // The expired-token answer is followed by a new token and one retry, which succeeds with the
  // default bid.
  EXPECT_EQ(b->quote("069500").price, 34995);
  EXPECT_EQ(srv.tokens_issued(), 2);
  EXPECT_EQ((*stored)["token"], "kwtok-2");
  // The retry sends the renewed bearer token.
  EXPECT_EQ(srv.requests(MRK).back().headers.at("authorization"), "Bearer kwtok-2");

  // A bare 401 renews the token as well; the retry after it gets the default answer.
  srv.script(MRK, "ka10004", reply(Json::object(), 401));
  EXPECT_EQ(b->quote("069500").price, 34995);
  EXPECT_EQ(srv.tokens_issued(), 3);

  struct Case {
    std::string code;
    std::string text;
  };
  const std::string mixed = "실전 키와 모의투자 키가 섞였습니다. 시작 방법(실전·모의투자)에 맞는 키를 넣어 주세요.";
  // 8010 and 8103 share the IP text, and 8031 shows the mixed-key text; the firm code is kept as
  // the error code in each case.
  for (const Case& c : {Case{"8010", kiwoom::IP_BAD}, Case{"8103", kiwoom::IP_BAD}, Case{"8031", mixed}}) {
    // Scripted twice so that the retry with a fresh token gets the same refusal and the error
    // surfaces.
    for (int i = 0; i < 2; ++i) srv.script(MRK, "ka10004", failed(3, "오류[" + c.code + ":설명]"));
    const int before = srv.tokens_issued();
    const BrokerError e = raised([&] { b->quote("069500"); });
    EXPECT_EQ(std::string(e.what()), c.text) << c.code;
    EXPECT_EQ(e.code(), c.code);
    // Exactly one new token per call, so a refusal that persists does not loop on renewals.
    EXPECT_EQ(srv.tokens_issued() - before, 1) << c.code;
  }
}

TEST_F(KiwoomTest, ConcurrentFirstCallsCheckTheAccountOnce) {
  auto b = make();
  std::vector<std::thread> threads;
  // Six threads make their first call at the same moment on one object.
  for (int i = 0; i < 6; ++i) threads.emplace_back([&] { b->quote("069500"); });
  for (auto& t : threads) t.join();
  // The account check (ka00001) runs once for all six threads, while every quote is still sent.
  EXPECT_EQ(srv.requests(ACNT).size(), 1u);
  EXPECT_EQ(srv.requests(MRK).size(), 6u);
}

// The key decides the account. A key of another account refuses every call, not only the
// first; a check that could not be made is made again on the next call.
TEST_F(KiwoomTest, AccountCheck) {
  // The key belongs to a different account from the fixture's 12345678-10.
  srv.set_key_account("9876543210");
  auto b = make();
  for (int i = 0; i < 3; ++i) {
    const BrokerError e = raised([&] { b->order(Side::Buy, "069500", 1, 35005); });
    // The mask of 9876543210 takes the last four of the first eight digits: 5432.
    EXPECT_EQ(std::string(e.what()), "입력한 계좌번호가 이 키를 받은 계좌(****5432)와 다릅니다.");
    EXPECT_EQ(e.code(), "");
  }
  // A refused order is never sent to the firm.
  EXPECT_TRUE(srv.requests(ORDR).empty());
  ASSERT_EQ(srv.requests(ACNT).size(), 1u);  // refused from then on without asking again
  const auto check = srv.requests(ACNT).at(0);
  EXPECT_EQ(check.kind, "ka00001");
  // The check sends a literal empty object as its body, authorised with the first token.
  EXPECT_EQ(check.raw_body, "{}");
  EXPECT_EQ(check.headers.at("authorization"), "Bearer kwtok-1");

  srv.set_key_account("1234567810");
  srv.clear_requests();
  auto c = make();
  srv.script(ACNT, "ka00001", cut());
  // Check 1 is cut off; the quote still goes through and the next call checks again.
  EXPECT_EQ(c->quote("069500").price, 34995);  // the failed check does not stop the call
  // Check 2 is refused with return_code 2; again the quote is not blocked.
  srv.script(ACNT, "ka00001", failed(2, "조회 실패[1999:오류]"));
  EXPECT_EQ(c->quote("069500").price, 34995);
  // Check 3 gets the default answer and matches, so the call after it sends no check; that gives
  // the count of 3.
  EXPECT_EQ(c->quote("069500").price, 34995);  // checked and matched: not asked again
  c->quote("069500");
  EXPECT_EQ(srv.requests(ACNT).size(), 3u);

  // The key's account turns out different only once the firm answers: from then on every call
  // is refused.
  srv.set_key_account("5555555510");
  auto d = make();
  // A maintenance page on the check lets this call through unchecked.
  srv.script(ACNT, "ka00001", raw("<html>점검</html>", 503));
  d->quote("069500");
  // The next call checks again, finds the other account and refuses; the refusal then sticks for
  // other methods too.
  EXPECT_THROW(d->quote("069500"), BrokerError);
  EXPECT_THROW(d->cash(), BrokerError);
}

TEST_F(KiwoomTest, CallsAreSpacedPerObject) {
  for (Env env : {Env::Real, Env::Mock}) {
    // later() is called before building each object so that sleeps_taken() covers only this
    // object's calls.
    later();
    auto b = make(env);
    b->quote("069500");
    b->cash();
    b->positions();
    const auto s = sleeps_taken();
    // Three calls on one object give two pauses, each equal to the env's gap: 0.22 s for Real, 1.1
    // s for Mock.
    ASSERT_EQ(s.size(), 2u);
    for (double x : s) EXPECT_NEAR(x, env == Env::Real ? 0.22 : 1.1, 1e-9);
  }
}

TEST_F(KiwoomTest, HeadersAndBodyOfACall) {
  make()->quote("069500");
  const auto r = srv.requests(MRK).at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.headers.at("content-type"), "application/json;charset=UTF-8");
  EXPECT_EQ(r.headers.at("api-id"), "ka10004");
  // cont-yn is sent only on follow-up pages, and the app key travels only in the token request.
  EXPECT_EQ(r.headers.count("cont-yn"), 0u);
  EXPECT_EQ(r.headers.count("appkey"), 0u);
  // The body holds only the stock code; the api-id goes in a header.
  EXPECT_EQ(r.body, (Json{{"stk_cd", "069500"}}));
}

TEST_F(KiwoomTest, ThrottlingRetriesWithGrowingWaitsAndEndsBusy) {
  auto b = make();
  // A first call consumes the token fetch and the account check before the throttling script.
  b->quote("069500");
  later();
  // A 429, a return_code 5 carrying 1700, and a plain return_code 5 all count as throttling.
  srv.script(MRK, "ka10004", reply(Json::object(), 429));
  srv.script(MRK, "ka10004", failed(5, "허용된 요청 개수를 초과하였습니다[1700:초과]"));
  srv.script(MRK, "ka10004", failed(5, "조회 횟수 초과"));
  EXPECT_EQ(b->quote("069500").price, 34995);
  // Waits grow by 0.5 s from 1.0 s, and the fourth try gets the default answer.
  EXPECT_EQ(sleeps_taken(), (std::vector<double>{1.0, 1.5, 2.0}));

  later();
  // Six throttled answers in a row use up the retries.
  for (int i = 0; i < 6; ++i) srv.script(MRK, "ka10004", reply(Json::object(), 429));
  const BrokerError e = raised([&] { b->quote("069500"); });
  EXPECT_EQ(std::string(e.what()), "ka10004 재시도 초과");
  // The error names the api-id and carries the code "busy".
  EXPECT_EQ(e.code(), "busy");
  EXPECT_EQ(sleeps_taken(), (std::vector<double>{1.0, 1.5, 2.0, 2.5, 3.0, 3.5}));
}

// A read is tried again after a transport failure; an order or a cancel is never resent,
// and every unclear answer to one leaves the outcome uncertain (no code).
TEST_F(KiwoomTest, UncertainVersusRefusedOnOrders) {
  auto b = make();
  b->cash();
  later();
  // A read (kt00001) cut off six times is retried after waits of 1 to 6 seconds, then given up
  // with an empty code.
  for (int i = 0; i < 6; ++i) srv.script(ACNT, "kt00001", cut());
  BrokerError e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), "증권사 서버 응답 없음(응답이 중간에 끊김)");
  EXPECT_EQ(e.code(), "");
  EXPECT_EQ(sleeps_taken(), (std::vector<double>{1, 2, 3, 4, 5, 6}));

  struct Case {
    std::string what;
    FakeReply reply;
    std::string text;
    std::string code;
  };
  // In every case the order is sent once with no wait, and only the real refusal gets a code.
  const std::vector<Case> cases = {
      {"transport failure", cut(), "증권사 서버 응답 없음(응답이 중간에 끊김)", ""},
      {"maintenance page", raw("  <!DOCTYPE html><html>점검 중</html>", 503), kiwoom::MAINTENANCE, ""},
      {"unreadable body", raw("{\"return_code\": 0, \"ord_no\"", 200), "키움 서버 응답을 읽지 못했습니다(http 200).", ""},
      {"accepted without a number", ok({{"dmst_stex_tp", "KRX"}}), "정상적으로 처리되었습니다", ""},
      {"no number and no text", reply({{"return_code", 0}}), "주문번호를 받지 못했습니다.", ""},
      {"gateway error without a code", raw("{}", 502), "요청 실패 (502)", ""},
      {"a refusal", failed(20, "[2000](800033:매도가능수량이 부족합니다)"), "[2000](800033:매도가능수량이 부족합니다) (800033)",
       "APBK1664"},
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    later();
    srv.script(ORDR, "kt10001", c.reply);
    // A market sell, which passes std::nullopt as the price, goes out as kt10001.
    e = raised([&] { b->order(Side::Sell, "069500", 1, std::nullopt); });
    EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_EQ(srv.requests(ORDR).size(), 1u) << c.what;
    EXPECT_TRUE(sleeps_taken().empty()) << c.what;
  }

  // The same maintenance page in answer to a read is a definite "maint".
  srv.script(MRK, "ka10004", raw("<html>점검 중</html>", 503));
  // The same page in answer to a read is definite, so the code is "maint".
  e = raised([&] { b->quote("069500"); });
  EXPECT_EQ(std::string(e.what()), kiwoom::MAINTENANCE);
  EXPECT_EQ(e.code(), "maint");

  // Handle fields in order: odno, org, code, side, quantity, price, date.
  const OrderHandle h{"0000001", "", "069500", Side::Buy, 1, 35005, "20250131"};
  srv.script(ORDR, "kt10003", cut());
  // A cancel returns false instead of throwing when the answer is cut off or unreadable.
  EXPECT_FALSE(b->cancel(h));
  srv.script(ORDR, "kt10003", raw("<html></html>"));
  EXPECT_FALSE(b->cancel(h));
}

// return_code arrives as a JSON number (as text too); only zeros mean success, and the code
// may stand inside the message.
TEST_F(KiwoomTest, RefusalsAreNormalised) {
  auto b = make();
  struct Case {
    FakeReply reply;
    std::string text;
    std::string code;
  };
  const std::string mixed = "실전 키와 모의투자 키가 섞였습니다. 시작 방법(실전·모의투자)에 맞는 키를 넣어 주세요.";
  // The bracket shows the appended code: a four- to six-digit code found in the message, otherwise
  // return_code as text. Messages about margin, missing holdings or a closed market map to shared
  // APBK codes.
  const std::vector<Case> cases = {
      {failed(20, "[2000](RC4027:매수증거금이 부족합니다)"), "[2000](RC4027:매수증거금이 부족합니다) (20)", "APBK0013"},
      {failed("20", "주문가능금액이 부족합니다"), "주문가능금액이 부족합니다 (20)", "APBK0013"},
      {failed(20, "[2000](571445:잔고 없음)"), "[2000](571445:잔고 없음) (571445)", "APBK1664"},
      {failed(20, "해당 종목의 잔고가 존재하지 않습니다"), "해당 종목의 잔고가 존재하지 않습니다 (20)", "APBK1664"},
      {failed(20, "장종료 되었습니다"), "장종료 되었습니다 (20)", "APBK0919"},
      {failed(20, "영업일이 아닙니다"), "영업일이 아닙니다 (20)", "APBK0919"},
      {failed(3, "오류[8030:실전/모의 불일치]"), mixed, "8030"},
      {failed(3, "오류(8050:허용되지 않은 IP)"), kiwoom::IP_BAD, "8050"},
      {failed(3, "유효하지 않은 요청"), "유효하지 않은 요청 (3)", "3"},
      {failed(1, ""), "요청 실패 (1)", "1"},
      {failed("0001", "비정상"), "비정상 (0001)", "0001"},
      {failed(0, "정상"), "", ""},
      {failed(Json(), "정상"), "", ""},
      {failed(true, "이상"), "이상 (true)", "true"},
      {failed(20, "알 수 없는 오류"), "알 수 없는 오류 (20)", "20"},
  };
  for (const auto& c : cases) {
    srv.script(ORDR, "kt10000", c.reply);
    if (c.text.empty()) {
      // A success without an order number is still no success for an order.
      const BrokerError e = raised([&] { b->order(Side::Buy, "069500", 1, 35005); });
      // The error for a success without an order number has no code.
      EXPECT_EQ(e.code(), "") << c.reply.body.dump();
      continue;
    }
    const BrokerError e = raised([&] { b->order(Side::Buy, "069500", 1, 35005); });
    EXPECT_EQ(std::string(e.what()), c.text) << c.reply.body.dump();
    EXPECT_EQ(e.code(), c.code) << c.reply.body.dump();
  }
  EXPECT_EQ(kiwoom::code_in_message("인증 실패[8005:Token이 유효하지 않습니다]"), "8005");
  // 12 and 1234567 are skipped, and the four-digit 8030 is taken.
  EXPECT_EQ(kiwoom::code_in_message("a[12:b] c(1234567:d) e[8030:f]"), "8030");
  // The digits need an opening bracket before them and a colon straight after; neither pattern
  // alone is enough.
  EXPECT_EQ(kiwoom::code_in_message("[8005] 8005:"), "");
}

TEST_F(KiwoomTest, QuoteReadsSignedPricesAndFallsBack) {
  auto b = make();
  const Quote q = b->quote("069500");
  // price is the best bid; ask and bid are read separately.
  EXPECT_EQ(q.price, 34995);  // the best bid
  EXPECT_EQ(q.ask, 35005);
  EXPECT_EQ(q.bid, 34995);

  srv.script(MRK, "ka10004", ok({{"sel_fpr_bid", "-15010"}, {"buy_fpr_bid", "0"}}));
  // The sign is dropped, and with a zero bid the price falls back to the ask.
  EXPECT_EQ(b->quote("360750").price, 15010);
  // Zero and empty on both sides lead to a single ka10001 lookup, whose price fills price, ask and
  // bid.
  srv.script(MRK, "ka10004", ok({{"sel_fpr_bid", "0"}, {"buy_fpr_bid", ""}}));
  const Quote fallback = b->quote("360750");
  EXPECT_EQ(fallback.price, 15000);
  EXPECT_EQ(fallback.ask, 15000);
  EXPECT_EQ(fallback.bid, 15000);
  EXPECT_EQ(srv.requests(INFO).back().kind, "ka10001");
}

TEST_F(KiwoomTest, PricesGoThirtyToACallAndFallBackOneByOne) {
  // Sets a quote for 35 consecutive codes; the shown prefix starts at 100000.
  const auto codes =
      testing::quoted_codes(35, [&](const std::string& code, int64_t p) { srv.set_quote(code, p, 0, 0); });
  auto b = make();
  EXPECT_EQ(b->prices(codes).size(), 35u);
  const auto calls = srv.requests(INFO);
  // 35 codes make a group of 30 and a group of 5, so two ka10095 calls.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, "ka10095");
  // Codes in one group are joined with '|'.
  EXPECT_EQ(calls[0].body["stk_cd"].get<std::string>().substr(0, 13), "100000|100001");

  // A failed group call and a code the list leaves out are asked alone.
  srv.clear_requests();
  // A refused group call sends each code as its own ka10001, which adds two singles.
  srv.script(INFO, "ka10095", failed(2, "조회 실패"));
  EXPECT_EQ(b->prices({"069500", "360750"}), (Prices{{"069500", 35000}, {"360750", 15000}}));
  // The A prefix is stripped from 069500, and 360750's zero price counts as left out, which adds
  // one single, for three in all.
  srv.script(INFO, "ka10095", ok({{"atn_stk_infr", {{{"stk_cd", "A069500"}, {"cur_prc", "+35000"}}, {{"stk_cd", "360750"}, {"cur_prc", "0"}}}}}));
  EXPECT_EQ(b->prices({"069500", "360750"}), (Prices{{"069500", 35000}, {"360750", 15000}}));
  int singles = 0;
  for (const auto& r : srv.requests(INFO)) singles += r.kind == "ka10001";
  EXPECT_EQ(singles, 3);
}

TEST_F(KiwoomTest, DailyClosesPageIntoThePastUntilTheStart) {
  // Every calendar day carries 30000 plus its day number; the 15th carries 0.
  for (Date d(2024, 1, 1); d <= Date(2024, 3, 31); d = d + 1) srv.set_daily_close("069500", d, d.day() == 15 ? 0 : 30000 + d.day());
  srv.set_page_size(20);
  auto b = make();
  // The first page starts at the end date and goes back 20 days: Mar 10 to Feb 20. The second
  // covers Feb 19 to Jan 31, which passes the start, so paging stops.
  const DailyCloses closes = b->daily_closes("069500", Date(2024, 2, 1), Date(2024, 3, 10));
  const auto calls = srv.requests(CHART);
  ASSERT_EQ(calls.size(), 2u);  // the second page reaches back past February 1
  EXPECT_EQ(calls[0].body, (Json{{"stk_cd", "069500"}, {"base_dt", "20240310"}, {"upd_stkpc_tp", "1"}}));
  // The follow-up page sends cont-yn Y and the next-key from the previous reply.
  EXPECT_EQ(calls[1].headers.at("cont-yn"), "Y");
  EXPECT_EQ(calls[1].headers.at("next-key"), "NK1");
  // February 2024 has 29 days, plus 10 days of March gives 39; the zero close on Feb 15 is
  // dropped, leaving 38.
  EXPECT_EQ(closes.size(), 39u - 1u);  // Feb 1 .. Mar 10 without February 15th
  EXPECT_EQ(closes.front(), (std::pair<Date, double>{Date(2024, 2, 1), 30001}));
  EXPECT_EQ(closes.back(), (std::pair<Date, double>{Date(2024, 3, 10), 30010}));
  // Closes come back oldest first and filtered to the requested range.
  EXPECT_TRUE(std::is_sorted(closes.begin(), closes.end()));
}

TEST_F(KiwoomTest, BalancePagesAndACodeOnTwoRowsIsSummed) {
  srv.set_holding("069500", 10, 34000, "KODEX 200");
  srv.set_holding("360750", 4, 14000, "TIGER 미국S&P500");
  srv.set_holding("411060", 2, 13000, "ACE KRX금현물");
  srv.set_page_size(1);
  auto b = make();
  const Positions p = b->positions();
  const auto pages = srv.requests(ACNT);
  // With one holding per page, three holdings take three pages after the account check.
  ASSERT_EQ(pages.size(), 1u + 3u);  // the account check, then three pages
  // The balance request asks with qry_tp 1 on KRX.
  EXPECT_EQ(pages[1].body, (Json{{"qry_tp", "1"}, {"dmst_stex_tp", "KRX"}}));
  EXPECT_EQ(pages[3].headers.at("next-key"), "NK2");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p.at("069500").qty, 10);
  // value is 10 shares at the server's 35000 price, while avg stays at the purchase price of
  // 34000.
  EXPECT_EQ(p.at("069500").value, 350000);
  EXPECT_EQ(p.at("069500").avg, 34000);
  EXPECT_EQ(p.at("069500").name, "KODEX 200");

  const Json summary = {{"tot_evlt_amt", "000000000175700"}, {"prsm_dpst_aset_amt", "000000001175700"}};
  Json page = summary;
  // One code on two rows, with and without the A prefix and with number or text fields, plus a
  // zero-quantity row.
  page["acnt_evlt_remn_indv_tot"] = {
      {{"stk_cd", "A069500"}, {"rmnd_qty", "000000000003"}, {"trde_able_qty", "000000000003"}, {"pur_pric", "35000.5"},
       {"cur_prc", "+35100"}, {"evlt_amt", "000000000105300"}, {"stk_nm", "KODEX 200"}},
      {{"stk_cd", "069500"}, {"rmnd_qty", 2}, {"trde_able_qty", 1}, {"pur_pric", -35010.25}, {"cur_prc", "-35200"},
       {"evlt_amt", 70400}, {"stk_nm", " KODEX200 "}},
      {{"stk_cd", "A360750"}, {"rmnd_qty", "000000000000"}}};
  srv.script(ACNT, "kt00018", ok(page));
  const Position k = b->positions().at("069500");
  // The quantities add up (3 + 2 = 5, sellable 3 + 1 = 4) and so do the values (105300 + 70400 =
  // 175700). avg, price and name come from the later row, with signs dropped and spaces trimmed.
  EXPECT_EQ(k.qty, 5);
  EXPECT_EQ(k.sellable, 4);
  EXPECT_EQ(k.value, 175700);
  EXPECT_EQ(k.avg, 35010.25);
  EXPECT_EQ(k.price, 35200);
  EXPECT_EQ(k.name, "KODEX200");
  srv.script(ACNT, "kt00018", ok(page));
  // The zero-quantity row is not counted as a holding.
  EXPECT_EQ(b->account_summary().holdings, 1);
}

TEST_F(KiwoomTest, StrictFieldsRaiseSchema) {
  auto b = make();
  const OrderHandle h{"0000001", "", "069500", Side::Buy, 10, 35000, "20250131"};
  struct Case {
    std::string id;
    FakeReply reply;
    std::function<void()> op;
    std::string field;
  };
  // Each missing, non-numeric or blank required field raises "schema" and names the field in the
  // text.
  const std::vector<Case> cases = {
      {"kt00018", ok({{"tot_evlt_amt", "000000000125000"}}), [&] { b->positions(); }, "acnt_evlt_remn_indv_tot"},
      {"kt00018", ok({{"tot_evlt_amt", "0"}, {"acnt_evlt_remn_indv_tot", {{{"stk_cd", "A069500"}, {"rmnd_qty", "N/A"}}}}}),
       [&] { b->positions(); }, "rmnd_qty"},
      {"kt00018", ok({{"tot_evlt_amt", "0"}, {"acnt_evlt_remn_indv_tot", {{{"stk_cd", " "}, {"rmnd_qty", "4"}}}}}),
       [&] { b->positions(); }, "stk_cd"},
      {"kt00018", ok({{"acnt_evlt_remn_indv_tot", Json::array()}, {"prsm_dpst_aset_amt", "1"}}),
       [&] { b->account_summary(); }, "tot_evlt_amt"},
      {"kt00001", ok({{"d2_entra", "000000000001000"}}), [&] { b->cash(); }, "100stk_ord_alow_amt"},
      {"kt00001", ok({{"100stk_ord_alow_amt", "000000000001000"}, {"d2_entra", ""}}), [&] { b->cash(); }, "d2_entra"},
      {"ka10075", ok({{"oso", {{{"ord_no", "0000001"}, {"cntr_qty", "1"}}}}}), [&] { b->order_status(h); }, "oso_qty"},
  };
  for (const auto& c : cases) {
    srv.script(ACNT, c.id, c.reply);
    const BrokerError e = raised(c.op);
    EXPECT_EQ(e.code(), "schema") << c.field;
    EXPECT_EQ(std::string(e.what()), SCHEMA_MSG + " (키움증권 응답에 '" + c.field + "' 항목이 없거나 숫자가 아닙니다)");
  }
  // An empty account whose list is missing holds nothing.
  srv.script(ACNT, "kt00018", ok({{"tot_evlt_amt", "000000000000000"}}));
  EXPECT_TRUE(b->positions().empty());
}

TEST_F(KiwoomTest, CashAndAccountSummary) {
  struct Case {
    Json dep;
    int64_t cash;
  };
  auto b = make();
  // Cash is the lower of the two amounts, floored at 0. Cases: 500000/300000 gives 300000,
  // 250000/300000 gives 250000, and -1000/5 gives 0.
  for (const Case& c : {Case{{{"100stk_ord_alow_amt", "000000000500000"}, {"d2_entra", "000000000300000"}}, 300000},
                        Case{{{"100stk_ord_alow_amt", 250000}, {"d2_entra", 300000}}, 250000},
                        Case{{{"100stk_ord_alow_amt", "-000000000001000"}, {"d2_entra", "5"}}, 0}}) {
    srv.script(ACNT, "kt00001", ok(c.dep));
    EXPECT_EQ(b->cash(), c.cash) << c.dep.dump();
  }
  // The deposit request asks with qry_tp 3.
  EXPECT_EQ(srv.requests(ACNT).back().body, (Json{{"qry_tp", "3"}}));

  srv.set_holding("069500", 10, 34000, "KODEX 200");
  const AccountSummary s = b->account_summary();
  EXPECT_EQ(s.stocks, 350000);
  EXPECT_EQ(s.deposit, 1'000'000);
  // total = stocks + deposit = 350000 + 1000000.
  EXPECT_EQ(s.total, 1'350'000);
  EXPECT_EQ(s.cash, 1'000'000);
  EXPECT_EQ(s.holdings, 1);

  srv.script(ACNT, "kt00018", ok({{"tot_evlt_amt", "0"}, {"prsm_dpst_aset_amt", "0"}, {"acnt_evlt_remn_indv_tot", Json::array()}}));
  // A zero estimated total falls back to stocks + deposit: 0 + 1000000.
  EXPECT_EQ(b->account_summary().total, 1'000'000);  // estimated assets 0: stocks + deposit
}

// What the contract suite checks of every firm's orders is not repeated here.
TEST_F(KiwoomTest, OrdersFillPollAndCancel) {
  srv.set_holding("360750", 5, 14000, "TIGER 미국S&P500");
  auto b = make();
  const OrderHandle buy = b->order(Side::Buy, "069500", 3, 35005);
  EXPECT_EQ(buy.odno, "0000001");
  EXPECT_EQ(buy.org, "");
  // An order is dated with the current Korean date.
  EXPECT_EQ(buy.date, today_kst().ymd());
  const auto sent = srv.requests(ORDR).at(0);
  EXPECT_EQ(sent.kind, "kt10000");
  // Every value in the body is text; a limit buy uses trde_tp "0" with an empty cond_uv.
  EXPECT_EQ(sent.body, (Json{{"dmst_stex_tp", "KRX"}, {"stk_cd", "069500"}, {"ord_qty", "3"}, {"ord_uv", "35005"},
                             {"trde_tp", "0"}, {"cond_uv", ""}}));
  // Filled at once: found only among the fills.
  EXPECT_EQ(b->order_status(buy).filled, 3);
  // The fills query (ka10076) for the order's code.
  EXPECT_EQ(srv.requests(ACNT).back().body,
            (Json{{"stk_cd", "069500"}, {"qry_tp", "1"}, {"sell_tp", "2"}, {"ord_no", ""}, {"stex_tp", "0"}}));

  const OrderHandle sell = b->order(Side::Sell, "360750", 1, std::nullopt);
  EXPECT_EQ(sell.price, std::nullopt);
  EXPECT_EQ(srv.requests(ORDR).back().kind, "kt10001");
  // A market sell uses trde_tp "3" and an empty price.
  EXPECT_EQ(srv.requests(ORDR).back().body["trde_tp"], "3");
  EXPECT_EQ(srv.requests(ORDR).back().body["ord_uv"], "");

  const OrderHandle resting = b->order(Side::Buy, "069500", 2, 34000);
  EXPECT_TRUE(b->cancel(resting));
  // The cancel names the original order and sends cncl_qty "0".
  EXPECT_EQ(srv.requests(ORDR).back().body,
            (Json{{"dmst_stex_tp", "KRX"}, {"orig_ord_no", resting.odno}, {"stk_cd", "069500"}, {"cncl_qty", "0"}}));
  EXPECT_TRUE(b->order_status(resting).missing);  // no longer on either list
}

TEST_F(KiwoomTest, OrderStatusReadsBothListsAndPagesThem) {
  auto b = make();
  // Handle number "123" matches rows written "0000123", so leading zeros do not matter.
  const OrderHandle h{"123", "", "069500", Side::Sell, 10, 35000, "20250131"};
  auto open_row = [](Json extra) {
    Json r = {{"ord_no", "0000123"}, {"ord_qty", "000000000010"}, {"oso_qty", "000000000007"},
              {"cntr_tot_amt", "000000000105000"}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
  };
  struct Case {
    Json row;
    int64_t filled;
  };
  // filled is cntr_qty when it is present. Otherwise it is ord_qty - oso_qty, floored at 0: 10 - 7
  // = 3, and 10 - 12 gives 0.
  for (const Case& c : {Case{open_row({{"cntr_qty", "000000000003"}}), 3}, Case{open_row({{"cntr_qty", ""}}), 3},
                        Case{open_row({{"oso_qty", 12}}), 0}}) {
    // An unrelated order ahead of the target row is skipped.
    srv.script(ACNT, "ka10075", ok({{"oso", {{{"ord_no", "0000999"}, {"oso_qty", "1"}}, c.row}}}));
    const OrderStatus st = b->order_status(h);
    EXPECT_EQ(st.filled, c.filled) << c.row.dump();
    EXPECT_EQ(st.remaining, c.row["oso_qty"].is_number() ? 12 : 7);
    EXPECT_EQ(st.amount, 105000);
    // avg = amount / filled = 105000 / 3 = 35000, or 0 when nothing is filled.
    EXPECT_DOUBLE_EQ(st.avg, c.filled ? 35000.0 : 0.0);
  }

  // An order on the third page of the open orders, and one on the second page of the fills.
  srv.clear_requests();
  const HttpFields more1 = {{"cont-yn", "Y"}, {"next-key", "K 1"}};
  const HttpFields more2 = {{"cont-yn", "Y"}, {"next-key", "K2"}};
  // next-key values are passed back exactly as received, including the space in "K 1".
  srv.script(ACNT, "ka10075", reply(ok({{"oso", Json::array({open_row({{"ord_no", "1"}}) })}}).body, 200, more1));
  srv.script(ACNT, "ka10075", reply(ok({{"oso", Json::array()}}).body, 200, more2));
  srv.script(ACNT, "ka10075", ok({{"oso", Json::array({open_row({{"cntr_qty", "3"}})})}}));
  EXPECT_EQ(b->order_status(h).remaining, 7);
  const auto asks = srv.requests(ACNT);
  ASSERT_EQ(asks.size(), 3u);
  EXPECT_EQ(asks[0].body, (Json{{"all_stk_tp", "1"}, {"trde_tp", "1"}, {"stk_cd", "069500"}, {"stex_tp", "0"}}));
  // Only follow-up pages carry next-key.
  EXPECT_EQ(asks[0].headers.count("next-key"), 0u);
  EXPECT_EQ(asks[1].headers.at("cont-yn"), "Y");
  EXPECT_EQ(asks[1].headers.at("next-key"), "K 1");
  EXPECT_EQ(asks[2].headers.at("next-key"), "K2");

  srv.script(ACNT, "ka10075", ok({{"oso", Json::array()}}));
  srv.script(ACNT, "ka10076", reply(ok({{"cntr", Json::array()}}).body, 200, more1));
  // Open orders are empty, so the second page of fills is read: 10 × 35010 = 350100, with nothing
  // remaining.
  srv.script(ACNT, "ka10076", ok({{"cntr", {{{"ord_no", "0000123"}, {"cntr_qty", "000000000010"}, {"cntr_pric", "-35010"}}}}}));
  const OrderStatus done = b->order_status(h);
  EXPECT_EQ(done.filled, 10);
  EXPECT_EQ(done.amount, 350100);
  EXPECT_EQ(done.avg, 35010);
  EXPECT_EQ(done.remaining, 0);

  srv.script(ACNT, "ka10075", ok({{"oso", Json::array()}}));
  // With no cntr_qty, a fill row gives ord_qty - oso_qty = 10 - 4 = 6.
  srv.script(ACNT, "ka10076", ok({{"cntr", {{{"ord_no", "123"}, {"ord_qty", "10"}, {"oso_qty", "4"}, {"cntr_pric", "+35000"}}}}}));
  EXPECT_EQ(b->order_status(h).filled, 6);

  srv.script(ACNT, "ka10075", ok(Json::object()));
  srv.script(ACNT, "ka10076", ok(Json::object()));
  // When neither list is present, the error names both fields as 'oso/cntr'.
  const BrokerError e = raised([&] { b->order_status(h); });
  EXPECT_EQ(e.code(), "schema");
  EXPECT_NE(std::string(e.what()).find("'oso/cntr'"), std::string::npos);

  srv.script(ACNT, "ka10075", ok(Json::object()));
  srv.script(ACNT, "ka10076", ok({{"cntr", Json::array()}}));
  // A missing open list next to an empty fills list means the order is not found, so missing is
  // set with nothing remaining.
  const OrderStatus missing = b->order_status(h);
  EXPECT_TRUE(missing.missing);
  EXPECT_EQ(missing.remaining, 0);
}

}  // namespace
}  // namespace pavo
