/*
 * Exercises the firm's broker adapter against two fake servers, one for the production address and
 * one for the mock-trading address, using the clock, sleep recorder, token store and error capture
 * inherited from FirmAdapterTest. Each test builds a broker through make(), whose dependencies
 * send a Mock-env broker's account reads and orders to the mock server while tokens, quotes,
 * charts and the account list always go to the live one. Replies are scripted per path with the
 * body, ok, said and cut helpers, and scripted replies on one path are consumed in the order
 * given. Each test then checks the paths, headers and input blocks the servers recorded, or the
 * text, code and definiteness of the error raised. SetUp must run first: it opens a ten-share
 * account on both servers and registers the account lists.
 */
#include "adapters/nh_broker.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "tests/support/fake_nh_server.h"
#include "tests/support/firm_contract.h"
#include "tests/support/firm_test_kit.h"

namespace pavo {
namespace {

using testing::FakeNhServer;
using testing::FakeReply;

// Credentials and account numbers fed to the adapter; REAL_ACCOUNT is hyphenated and MOCK_ACCOUNT
// is bare digits, so both spellings reach the account lookup.
const std::string KEY = "NH-APPKEY-123456";
const std::string SECRET = "NH-SECRET-abcdef";
const std::string REAL_ACCOUNT = "123-45-678901";
const std::string MOCK_ACCOUNT = "98765432101";
// Endpoint paths as the fakes record them; in the mock env, BALANCE through CANCEL reach the mock
// server, while PRICE, PERIOD, ACCOUNTS and the token reach the live one.
const std::string BALANCE = "/krstock/inquiry/v1/balance";
const std::string BUYABLE = "/krstock/inquiry/v1/buyableQuantity";
const std::string BUY = "/krstock/order/v1/cashBuy";
const std::string SELL = "/krstock/order/v1/cashSell";
const std::string LIST = "/krstock/inquiry/v1/dailyOrderExecution";
const std::string CANCEL = "/krstock/order/v1/cancel";
const std::string PRICE = "/krstock/quote/v1/currentPrice";
const std::string PERIOD = "/krstock/quote/v1/period";
const std::string ACCOUNTS = "/n2/acctinfo";

// Builds a reply with any JSON body, status and headers; the other helpers go through it, as do
// tests that need a non-200 status or paging headers.
FakeReply body(Json j, int status = 200, HttpFields headers = {}) {
  FakeReply r;
  r.status = status;
  r.body = std::move(j);
  r.headers = std::move(headers);
  return r;
}

// Wraps result blocks such as Output_0 in the success envelope with rsp_cd 00000; a block key
// named rsp_cd or rsp_msg would overwrite the envelope's value.
FakeReply ok(Json blocks) {
  Json j = {{"rsp_cd", "00000"}, {"rsp_msg", "정상처리 되었습니다."}};
  for (auto& [k, v] : blocks.items()) j[k] = v;
  return body(j);
}

// A refusal carrying only the firm's code and message, which the adapter reports as the message
// followed by the code in brackets.
FakeReply said(const std::string& code, const std::string& msg, int status = 200) {
  return body({{"rsp_cd", code}, {"rsp_msg", msg}}, status);
}

// A reply that breaks off mid-transfer, used wherever a transport failure is needed.
FakeReply cut() { return testing::cut_reply(); }

class NhTest : public testing::FirmAdapterTest {
 protected:
  void SetUp() override {
    // Hands the key, the secret and the token prefix to the kit; the tokens checked below run
    // nh-tok-1, nh-tok-2 and nh-tok-3 in issue order.
    secrets = {KEY, SECRET, "nh-tok-"};
    // Both servers get an account holding ten shares of 069500, so positions read alike in either
    // env; at the fake's quote of 35000 this gives the 350000 valuation expected below.
    for (FakeNhServer* s : {&live, &mock}) {
      testing::open_account(*s);
      s->set_holding("069500", 10, 34000.5, "KODEX 200");
    }
    // The live list holds the real account as type 01 and a mock one as type 03; a Mock-env broker
    // finds MOCK_ACCOUNT in this list by its digits.
    live.set_accounts({{"123-45-678901", "01"}, {"987-65-432101", "03"}});
    mock.set_accounts({{"987-65-432101", "03"}});
  }

  AdapterDeps deps(Env env) {
    // The mock env's base is the mock server and every other env's is the live one, while
    // live_base always points at the live server.
    AdapterDeps d = clock_deps(env == Env::Mock ? mock.base() : live.base());
    d.live_base = live.base();
    return d;
  }

  std::unique_ptr<NhBroker> make(Env env = Env::Real, const std::string& account = "") {
    const std::string acct = !account.empty() ? account : (env == Env::Mock ? MOCK_ACCOUNT : REAL_ACCOUNT);
    // KEY is padded with spaces here, yet the headers checked below carry KEY unpadded, so the
    // adapter is shown trimming it.
    return std::make_unique<NhBroker>(env, " " + KEY + " ", SECRET, acct, store(), 10.0, deps(env));
  }

  static std::vector<std::string> paths(const FakeNhServer& s) {
    // Collects the paths of recorded requests in send order, to check which server each call
    // reached and in what sequence.
    std::vector<std::string> out;
    for (const auto& r : s.requests()) out.push_back(r.path);
    return out;
  }

  FakeNhServer live;
  FakeNhServer mock{&live};
};

TEST_F(NhTest, ConstructionChecksEnvAndAccountAndSendsNothing) {
  // Demo is not an env this broker accepts; the short account fails with an empty code, the masked
  // form keeps the last four digits, and no request is sent while building brokers.
  EXPECT_THROW(NhBroker(Env::Demo, KEY, SECRET, REAL_ACCOUNT, {}, 10.0, deps(Env::Real)), std::invalid_argument);
  const BrokerError e = raised([&] { make(Env::Real, "123-4567"); });
  EXPECT_EQ(std::string(e.what()), "NH투자증권 계좌번호를 넣어 주세요.");
  EXPECT_EQ(e.code(), "");
  EXPECT_EQ(make()->account_masked(), "****8901");
  EXPECT_EQ(make(Env::Mock)->env(), Env::Mock);
  EXPECT_TRUE(live.requests().empty());
  EXPECT_TRUE(mock.requests().empty());
}

TEST_F(NhTest, MockEnvUsesTheProductionAddressForTokenQuotesChartsAndAccounts) {
  auto b = make(Env::Mock);
  b->quote("069500");
  b->daily_closes("069500", Date(2026, 3, 1), Date(2026, 3, 19));
  b->positions();
  b->cash();
  const OrderHandle h = b->order(Side::Buy, "069500", 1, 30000);
  b->order_status(h);
  EXPECT_TRUE(b->cancel(h));
  // Live sees one token request, the quote, the chart and a single account-list lookup; mock sees
  // the positions read, cash's balance and orderable-cash reads, then the order, its status and
  // the cancel, so the account list is fetched once and reused.
  EXPECT_EQ(paths(live), (std::vector<std::string>{"/oauth2/token", PRICE, PERIOD, ACCOUNTS}));
  EXPECT_EQ(paths(mock), (std::vector<std::string>{BALANCE, BALANCE, BUYABLE, BUY, LIST, CANCEL}));

  // The token request carries the credentials in the query string and sends an empty form body.
  const auto t = live.requests("/oauth2/token").at(0);
  EXPECT_EQ(t.query, (std::map<std::string, std::string>{
                         {"appkey", KEY}, {"appsecretkey", SECRET}, {"grant_type", "client_credentials"}, {"scope", "oob"}}));
  EXPECT_EQ(t.headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(t.raw_body, "");
  // Every request: a POST of one input block, with the key pair and the token.
  for (const auto& r : mock.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.headers.at("x-client-id"), KEY);
    EXPECT_EQ(r.headers.at("x-client-secret"), SECRET);
    EXPECT_EQ(r.headers.at("authorization"), "Bearer nh-tok-1");
    EXPECT_TRUE(r.body.contains("Input_0")) << r.path;
    EXPECT_EQ(r.body["Input_0"].value("act_no", ""), "987-65-432101") << r.path;
  }
  // The mock address never hands out tokens or quotes: an adapter that asked it would fail.
  EXPECT_EQ(mock.tokens_issued(), 0);
}

TEST_F(NhTest, TokenIsSharedThroughTheStoreAcrossEnvs) {
  // A token fetched for a mock broker is stored under env real, with the key's tail and an expiry
  // a day after the kit's clock.
  make(Env::Mock)->quote("069500");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (Json{{"broker", "nh"}, {"env", "real"}, {"key", "123456"}, {"token", "nh-tok-1"},
                           {"exp", "2026-03-21T09:00:00"}}));

  struct Case {
    const char* what;
    Json record;
    bool reused;
  };
  // Each record is put in the store before a fresh real broker quotes; it is reused when its
  // broker field matches, whatever its env, and three minutes remain, while a minute left, another
  // broker's record or no broker field makes the adapter fetch a new token.
  const std::vector<Case> cases = {
      {"three minutes left, other env", {{"broker", "nh"}, {"env", "mock"}, {"key", "123456"}, {"token", "nh-tok-1"}, {"exp", "2026-03-20T09:03:00"}}, true},
      {"fractional expiry", {{"broker", "nh"}, {"env", "real"}, {"key", "123456"}, {"token", "nh-tok-1"}, {"exp", "2026-03-20T10:00:00.500000"}}, true},
      {"a minute left", {{"broker", "nh"}, {"env", "real"}, {"key", "123456"}, {"token", "nh-tok-1"}, {"exp", "2026-03-20T09:01:00"}}, false},
      {"another firm's", {{"broker", "toss"}, {"env", "real"}, {"key", "123456"}, {"token", "nh-tok-1"}, {"exp", "2026-03-21T09:00:00"}}, false},
      {"no firm", {{"env", "real"}, {"key", "123456"}, {"token", "nh-tok-1"}, {"exp", "2026-03-21T09:00:00"}}, false},
  };
  for (const auto& c : cases) {
    stored = c.record;
    // Counting issues per case keeps each case's own fetch apart from earlier ones.
    const int before = live.tokens_issued();
    make(Env::Real)->quote("069500");
    EXPECT_EQ(live.tokens_issued() - before, c.reused ? 0 : 1) << c.what;
  }
}

TEST_F(NhTest, RejectedTokenIsTakenOverFromTheStoreOrRenewed) {
  auto b = make(Env::Mock);
  b->positions();
  // Another client renewed the token (the firm rejects ours) and stored the new one.
  live.expire_tokens();
  auto other = make(Env::Real);
  // A second broker forces a renewal, naming nh-tok-1 as the rejected token, and stores nh-tok-2.
  other->access_token(true, "nh-tok-1");
  EXPECT_EQ(stored->at("token"), "nh-tok-2");
  const int issued = live.tokens_issued();
  // b's rejected request takes nh-tok-2 from the store and retries with it, without asking for
  // another token.
  b->positions();
  EXPECT_EQ(live.tokens_issued(), issued);
  EXPECT_EQ(mock.requests(BALANCE).back().headers.at("authorization"), "Bearer nh-tok-2");
  // The stored token is the one just rejected: a new one is fetched.
  live.expire_tokens();
  // This time the stored token is the one just rejected, so b fetches nh-tok-3 and stores it.
  b->positions();
  EXPECT_EQ(live.tokens_issued(), issued + 1);
  EXPECT_EQ(stored->at("token"), "nh-tok-3");
  // A gateway token code renews like a 401.
  live.expire_tokens();
  // IGW40044 arrives with status 200 and still triggers a renewal.
  mock.script(BALANCE, "", body({{"error_code", "IGW40044"}, {"error_description", "만료된 token"}}, 200));
  b->positions();
  EXPECT_EQ(live.tokens_issued(), issued + 2);
}

TEST_F(NhTest, TokenRefusalsAndTransportFailure) {
  struct Case {
    FakeReply reply;
    std::string text;
    std::string code;
  };
  // A gateway refusal shows nh::KEY_BAD and keeps the gateway code, a firm refusal shows its own
  // message and code, a bare HTTP error names the status with no code, and a cut reply gives the
  // connection message.
  const std::vector<Case> cases = {
      {body({{"error_code", "IGW40031"}, {"error_description", "유효하지 않은 AppKey"}}, 401), nh::KEY_BAD, "IGW40031"},
      {body({{"rsp_cd", "99"}, {"rsp_msg", "토큰 발급 불가"}}, 400), "토큰 발급 불가", "99"},
      {body(Json::object(), 500), "토큰 발급 실패(http 500)", ""},
      {cut(), "증권사 서버에 연결할 수 없습니다. 인터넷 연결을 확인해 주세요. (응답이 중간에 끊김)", ""},
  };
  for (const auto& c : cases) {
    live.script("/oauth2/token", "", c.reply);
    // No case yields a token, so each new broker asks the token endpoint again and meets that
    // case's reply.
    const BrokerError e = raised([&] { make()->quote("069500"); });
    EXPECT_EQ(std::string(e.what()), c.text);
    EXPECT_EQ(e.code(), c.code);
  }
}

TEST_F(NhTest, AccountIsFoundByDigitsAndTheEnvsAccountType) {
  live.set_accounts({{"555-55-555555", "03"}, {"111-11-222222", "02"}, {"123-45-678901", "01"}});
  // Given bare digits, the adapter matches 123-45-678901 among three accounts and sends the
  // hyphenated form; two cash() calls make one account-list request, so the match is cached.
  auto real = make(Env::Real, "12345678901");
  real->cash();
  real->cash();
  EXPECT_EQ(live.requests(ACCOUNTS).size(), 1u);
  EXPECT_EQ(live.requests(BUYABLE).back().body["Input_0"]["act_no"], "123-45-678901");
  // An order-agent account trades like an ordinary one.
  live.set_accounts({{"111-11-222222", "02"}});
  // Type 02 is accepted for a real broker.
  EXPECT_NO_THROW(make(Env::Real, "11111222222")->positions());

  // The mock env looks only at mock accounts.
  live.set_accounts({{"987-65-432101", "01"}, {"555-55-555555", "03"}});
  // The mock env accepts only type-03 entries; with none matching, the error lists the masked
  // type-03 accounts, or a placeholder when there are none, and carries no code.
  BrokerError e = raised([&] { make(Env::Mock)->positions(); });
  EXPECT_EQ(std::string(e.what()), "입력한 계좌번호를 이 키의 모의투자 계좌 목록(****5555)에서 찾지 못했습니다.");
  EXPECT_EQ(e.code(), "");
  live.set_accounts({{"987-65-432101", "01"}});
  auto b = make(Env::Mock);
  e = raised([&] { b->positions(); });
  EXPECT_EQ(std::string(e.what()), "입력한 계좌번호를 이 키의 모의투자 계좌 목록(없음)에서 찾지 못했습니다.");
  // Tried again at the next account request; a cancel whose lookup fails is false.
  EXPECT_FALSE(b->cancel(OrderHandle{"1000001", "", "069500", Side::Buy, 1, std::nullopt, "20260320"}));
  live.set_accounts({{"987-65-432101", "03"}});
  EXPECT_NO_THROW(b->positions());
}

TEST_F(NhTest, OneSpacingClockOnBothAddresses) {
  auto b = make(Env::Mock);
  b->quote("069500");  // token, quote on the production address
  // later() clears the spacing; the first request after it waits nothing, and the second quote,
  // the third and cash's three requests each wait 0.25 s behind the previous request, whichever
  // server it went to, giving four sleeps.
  later();
  b->quote("069500");
  b->quote("069500");
  b->cash();  // account list (production), balance and orderable cash (mock)
  const auto got = sleeps_taken();
  ASSERT_EQ(got.size(), 4u);
  for (double s : got) EXPECT_NEAR(s, 0.25, 1e-5);
}

TEST_F(NhTest, ThrottlingWaitsAsAskedAndEndsBusy) {
  auto b = make();
  b->quote("069500");
  later();
  // A 429 with Retry-After 3 makes exactly one wait of 3 s, and the retry succeeds at the fake's
  // 35000.
  live.script(PRICE, "", body({{"error_code", "IGW42902"}}, 429, {{"Retry-After", "3"}}));
  EXPECT_EQ(b->quote("069500").price, 35000);
  EXPECT_EQ(sleeps_taken(), (std::vector<double>{3.0}));

  later();
  // Throttle codes at status 200 are retried with waits rising by half a second from 1 s; after
  // the six waits the quote fails with code busy and the path in its text.
  for (int i = 0; i < 6; ++i) live.script(PRICE, "", body({{"error_code", "IGW42901"}, {"error_description", "초과"}}, 200));
  const BrokerError e = raised([&] { b->quote("069500"); });
  EXPECT_EQ(std::string(e.what()), "/krstock/quote/v1/currentPrice 재시도 초과");
  EXPECT_EQ(e.code(), "busy");
  EXPECT_EQ(sleeps_taken(), (std::vector<double>{1, 1.5, 2, 2.5, 3, 3.5}));
}

TEST_F(NhTest, ReadsRetryTransportFailuresButAnOrderIsSentOnce) {
  auto b = make();
  b->cash();
  later();
  // Reads retry a cut reply with waits of 1 to 6 s; the seven BUYABLE requests include the one
  // from the earlier successful cash().
  for (int i = 0; i < 6; ++i) live.script(BUYABLE, "", cut());
  BrokerError e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), "증권사 서버 응답 없음(응답이 중간에 끊김)");
  std::vector<double> waits;  // those between attempts, not the spacing
  for (double s : sleeps_taken())
    if (s >= 1) waits.push_back(s);
  EXPECT_EQ(waits, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(live.requests(BUYABLE).size(), 7u);

  later();
  // A cut order reply is never resent or waited on, and the error is not definite because the
  // order may have reached the firm.
  live.script(BUY, "", cut());
  e = raised([&] { b->order(Side::Buy, "069500", 1, 35005); });
  EXPECT_EQ(std::string(e.what()), "증권사 서버 응답 없음(응답이 중간에 끊김)");
  EXPECT_FALSE(e.definite());
  EXPECT_EQ(live.requests(BUY).size(), 1u);
  EXPECT_TRUE(sleeps_taken().empty());

  // A 502 whose body is not JSON gives a read failure naming the status, with no code.
  FakeReply html;
  html.status = 502;
  html.raw = "<html>Bad Gateway</html>";
  live.script(BUYABLE, "", html);
  e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), "NH투자증권 서버 응답을 읽지 못했습니다(http 502).");
  EXPECT_EQ(e.code(), "");
}

TEST_F(NhTest, RefusalsAreNormalisedOntoTheContractCodes) {
  auto b = make();
  b->cash();
  struct Case {
    const char* what;
    std::string path;
    FakeReply reply;
    std::string text;
    std::string code;
  };
  // Refusals about money, shares and a closed market map onto the contract codes, other codes pass
  // through, and every text ends in the firm's code; 04012 and 04019 both become APBK0013, 04013
  // and 04014 APBK1664.
  const std::vector<Case> cases = {
      {"no money", BUY, said("04012", "주문가능금액이 부족합니다."), "주문가능금액이 부족합니다. (04012)", "APBK0013"},
      {"over the margin", BUY, said("04019", "증거금을 초과하였습니다."), "증거금을 초과하였습니다. (04019)", "APBK0013"},
      {"no shares", SELL, said("04013", "매도가능수량이 부족합니다."), "매도가능수량이 부족합니다. (04013)", "APBK1664"},
      {"balance short", SELL, said("04014", "잔고가 부족합니다."), "잔고가 부족합니다. (04014)", "APBK1664"},
      {"closed", BUY, said("04500", "장종료 되었습니다."), "장종료 되었습니다. (04500)", "APBK0919"},
      {"other", BUY, said("04999", "주문 불가 종목입니다."), "주문 불가 종목입니다. (04999)", "04999"},
      {"no message", BUY, body(Json::object(), 500), "요청 실패 (500)", ""},
      // Nothing found is no answer to an order.
      {"nothing found to an order", BUY, said("13578", "조회할 내역이 없습니다."), "조회할 내역이 없습니다. (13578)", "13578"},
  };
  for (const auto& c : cases) {
    live.script(c.path, "", c.reply);
    const BrokerError e = raised([&] { b->order(c.path == SELL ? Side::Sell : Side::Buy, "069500", 1, 35000); });
    EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    EXPECT_EQ(e.code(), c.code) << c.what;
  }
  // A gateway secret refusal on a read shows nh::KEY_BAD and keeps IGW40032 as its code.
  live.script(BUYABLE, "", body({{"error_code", "IGW40032"}, {"error_description", "AppSecret"}}, 400));
  BrokerError e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), nh::KEY_BAD);
  EXPECT_EQ(e.code(), "IGW40032");

  // The gateway failed behind an order: it may or may not stand.
  live.script(BUY, "", body({{"error_code", "IGW50001"}, {"error_description", "시스템 오류"}}, 500));
  e = raised([&] { b->order(Side::Buy, "069500", 1, 35000); });
  EXPECT_EQ(std::string(e.what()), "시스템 오류 (IGW50001)");
  EXPECT_FALSE(e.definite());
  // So did an accepted order without its number.
  live.script(BUY, "", ok({{"Output_0", Json::array({{{"mkt_orr_no", "0"}}})}}));
  e = raised([&] { b->order(Side::Buy, "069500", 1, 35000); });
  EXPECT_EQ(std::string(e.what()), "주문번호를 받지 못했습니다.");
  EXPECT_FALSE(e.definite());
}

TEST_F(NhTest, NothingFoundIsAnEmptyAnswerForReads) {
  auto b = make();
  b->cash();
  struct Case {
    const char* what;
    FakeReply reply;
    bool empty;
  };
  // A message saying nothing was found, or code 13578 with any text, makes an empty result for
  // reads; a gateway IGW code or any other message raises a definite error.
  const std::vector<Case> cases = {
      {"message says none", said("01234", "잔고 내역이 없습니다."), true},
      // The firm's empty-result code, whatever its text says.
      {"empty-result code", said("13578", "조회 결과 0건"), true},
      {"gateway code with the same words", said("IGW40099", "권한이 없습니다."), false},
      {"other message", said("01234", "처리 중 오류"), false},
  };
  for (const auto& c : cases) {
    live.script(BALANCE, "", c.reply);
    if (c.empty) {
      EXPECT_TRUE(b->positions().empty()) << c.what;
    } else {
      EXPECT_TRUE(raised([&] { b->positions(); }).definite()) << c.what;
    }
  }
}

TEST_F(NhTest, BalancePagesByHeaderOrBodyKeyAndFoldsRowsOfOneCode) {
  // With one row per page and three holdings, three balance pages come back; the first request has
  // no continuation header and the next one returns the key with cts_flag Y.
  live.set_holding("360750", 4, 14000, "TIGER 미국S&P500");
  live.set_holding("133690", 2, 90000, "TIGER 나스닥100");
  live.set_quote("133690", 100000, 100000, 100000);
  live.set_page_size(1);
  auto b = make();
  Positions p = b->positions();
  EXPECT_EQ(p.size(), 3u);
  auto pages = live.requests(BALANCE);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].headers.count("cts"), 0u);
  EXPECT_EQ(pages[1].headers.at("cts"), "P1");
  EXPECT_EQ(pages[1].headers.at("cts_flag"), "Y");

  // The key in the body, no flag, a continuation code.
  live.clear_requests();
  // When the key arrives in the body, the adapter still sends it back in the cts header.
  live.set_key_in_body(true);
  p = b->positions();
  EXPECT_EQ(p.size(), 3u);
  pages = live.requests(BALANCE);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(pages[1].headers.at("cts").starts_with("P1"));

  // A key already sent again: the page is not asked twice.
  live.clear_requests();
  const Json totals = {{"tot_eal_amt", 350000}, {"tot_aet_amt", 1350000}, {"dca", 1000000}, {"nxt2_dd_dca", 1000000}};
  const Json row = {{"iem_cd", "069500"}, {"itg_bnc_qty", 3}, {"eal_amt", 105000}, {"now_pr", 35000}, {"phs_pr", "34000"}, {"iem_nm", "KODEX 200"}};
  Json row2 = row;
  row2["itg_bnc_qty"] = "2";
  row2["eal_amt"] = 70000;
  // K1 comes back twice, so the second page's key repeats one already sent and the walk stops at
  // two requests instead of asking for the same page again.
  live.script(BALANCE, "", body({{"Output_0", totals}, {"Output_1", {row}}}, 200, {{"cts", "K1"}, {"cts_flag", "Y"}}));
  live.script(BALANCE, "", body({{"Output_0", totals}, {"Output_1", {row2}}}, 200, {{"cts", "K1"}, {"cts_flag", "Y"}}));
  p = b->positions();
  EXPECT_EQ(live.requests(BALANCE).size(), 2u);
  ASSERT_EQ(p.size(), 1u);
  // One code on two rows adds up.
  EXPECT_EQ(p.at("069500").qty, 5);
  // 3 shares worth 105000 plus the text quantity 2 worth 70000 give 5 shares worth 175000, with
  // the name taken from the rows.
  EXPECT_EQ(p.at("069500").value, 175000);
  EXPECT_EQ(p.at("069500").name, "KODEX 200");

  // A key in the header without a flag: a continuation code says more, any other does not.
  live.clear_requests();
  Json more_page = {{"rsp_cd", "00218"}, {"rsp_msg", "조회가 계속됩니다."}, {"Output_0", totals}, {"Output_1", {row}}};
  // Code 00218 under a header key with no flag asks for the next page, sent with cts H1 and no
  // cts_flag; 00000 with key H2 ends the walk at two pages.
  live.script(BALANCE, "", body(more_page, 200, {{"cts", "H1"}}));
  live.script(BALANCE, "", body({{"rsp_cd", "00000"}, {"Output_0", totals}, {"Output_1", {row2}}}, 200, {{"cts", "H2"}}));
  EXPECT_EQ(b->positions().at("069500").qty, 5);
  pages = live.requests(BALANCE);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].headers.at("cts"), "H1");
  EXPECT_EQ(pages[1].headers.count("cts_flag"), 0u);

  // Thirty pages that always promise more: an answer that never ends is no answer.
  for (int i = 0; i < 30; ++i)
    live.script(BALANCE, "", body({{"Output_0", totals}, {"Output_1", {row}}}, 200, {{"cts", "Q" + std::to_string(i)}, {"cts_flag", "Y"}}));
  // Fresh keys with the flag set every time raise a schema error naming 'cts' rather than reading
  // on.
  const BrokerError e = raised([&] { b->positions(); });
  EXPECT_EQ(e.code(), "schema");
  EXPECT_NE(std::string(e.what()).find("'cts'"), std::string::npos);
}

TEST_F(NhTest, BalanceFormsAndMissingRows) {
  live.set_holding("360750", 4, 14000, "TIGER 미국S&P500");
  auto b = make();
  const Positions split = b->positions();
  live.set_merged_balance(true);
  // The merged balance form yields the same positions; the summary values 10 × 35000 plus 4 ×
  // 15000 and counts two holdings.
  EXPECT_EQ(b->positions().size(), split.size());
  EXPECT_EQ(b->positions().at("360750").qty, 4);
  const AccountSummary merged = b->account_summary();
  EXPECT_EQ(merged.stocks, 350000 + 60000);
  EXPECT_EQ(merged.holdings, 2);

  struct Case {
    const char* what;
    Json reply;
    bool schema;
  };
  // Missing rows are accepted only when the total valuation is zero; a non-list Output_1, a text
  // quantity, a missing code, or two rows of one code whose quantities or valuations sum past the
  // int64 range (2 × 5e18 is above about 9.22e18) are schema errors.
  const std::vector<Case> cases = {
      {"rows gone while stocks are worth something", {{"rsp_cd", "00000"}, {"Output_0", {{"tot_eal_amt", "5000"}}}}, true},
      {"rows gone and stocks worth nothing", {{"rsp_cd", "00000"}, {"Output_0", {{"tot_eal_amt", "0"}}}}, false},
      {"rows not a list", {{"rsp_cd", "00000"}, {"Output_0", {{"tot_eal_amt", "0"}}}, {"Output_1", "none"}}, true},
      {"held quantity as text", {{"rsp_cd", "00000"}, {"Output_0", {{"tot_eal_amt", "1"}}}, {"Output_1", {{{"iem_cd", "069500"}, {"itg_bnc_qty", "N/A"}}}}}, true},
      {"code missing", {{"rsp_cd", "00000"}, {"Output_0", {{"tot_eal_amt", "1"}}}, {"Output_1", {{{"itg_bnc_qty", "1"}}}}}, true},
      {"one code's quantities past the range", {{"rsp_cd", "00000"}, {"Output_0", {{"tot_eal_amt", "1"}}},
        {"Output_1", {{{"iem_cd", "069500"}, {"itg_bnc_qty", "5000000000000000000"}}, {{"iem_cd", "069500"}, {"itg_bnc_qty", "5000000000000000000"}}}}}, true},
      {"one code's valuations past the range", {{"rsp_cd", "00000"}, {"Output_0", {{"tot_eal_amt", "1"}}},
        {"Output_1", {{{"iem_cd", "069500"}, {"itg_bnc_qty", "1"}, {"eal_amt", "5000000000000000000"}}, {{"iem_cd", "069500"}, {"itg_bnc_qty", "1"}, {"eal_amt", "5000000000000000000"}}}}}, true},
  };
  for (const auto& c : cases) {
    live.script(BALANCE, "", body(c.reply));
    if (c.schema) {
      EXPECT_EQ(raised([&] { b->positions(); }).code(), "schema") << c.what;
    } else {
      EXPECT_TRUE(b->positions().empty()) << c.what;
    }
  }
  // Valuations that add up past the range stand in for zero totals only as a changed reply.
  const Json big = {{"iem_cd", "069500"}, {"itg_bnc_qty", "1"}, {"eal_amt", "5000000000000000000"}};
  // tot_eal_amt is 0 here, so the summary turns to the rows' valuations, and their overflowing sum
  // is again a schema error.
  live.script(BALANCE, "", body({{"rsp_cd", "00000"}, {"Output_0", {{"tot_eal_amt", "0"}, {"tot_aet_amt", "1"}}}, {"Output_1", {big, big}}}));
  EXPECT_EQ(raised([&] { b->account_summary(); }).code(), "schema");
}

TEST_F(NhTest, CashAndSummaryFromOneBalanceRead) {
  auto b = make();
  struct Case {
    int64_t orderable;
    int64_t two_days;
    int64_t cash;
  };
  // Cash is the smaller of the orderable amount and the two-day deposit, floored at zero: 500 and
  // 700 give 500, 900 and 700 give 700, and 500 with -200 gives 0.
  for (const Case& c : std::vector<Case>{{500, 700, 500}, {900, 700, 700}, {500, -200, 0}}) {
    live.script(BUYABLE, "", ok({{"Output_0", {{"csh_orr_pbl_amt", std::to_string(c.orderable)}}}}));
    live.script(BALANCE, "", ok({{"Output_0", Json::array({{{"tot_eal_amt", 0}, {"nxt2_dd_dca", c.two_days}}})}, {"Output_1", Json::array()}}));
    EXPECT_EQ(b->cash(), c.cash) << c.orderable << " " << c.two_days;
  }
  // The orderable-cash query names 069500 with price type 05, the type a market sell sends below.
  EXPECT_EQ(live.requests(BUYABLE).back().body["Input_0"],
            (Json{{"ost_dit_cd", "1"}, {"act_no", "123-45-678901"}, {"iem_cd", "069500"}, {"nmn_pr_tp_cd", "05"}}));

  live.clear_requests();
  // One balance read gives stocks of 350000 (10 × 35000), a deposit and cash of 1000000, a total
  // of 1350000 and one holding.
  const AccountSummary s = b->account_summary();
  EXPECT_EQ(s.stocks, 350000);
  EXPECT_EQ(s.deposit, 1'000'000);
  EXPECT_EQ(s.total, 1'350'000);
  EXPECT_EQ(s.cash, 1'000'000);
  EXPECT_EQ(s.holdings, 1);
  EXPECT_EQ(live.requests(BALANCE).size(), 1u);

  // Zero totals: the rows' valuations and stocks plus deposit stand in.
  live.script(BALANCE, "", ok({{"Output_0", {{"tot_eal_amt", "0"}, {"tot_aet_amt", "0"}, {"dca", "100"}, {"nxt2_dd_dca", "100"}}},
                                {"Output_1", {{{"iem_cd", "069500"}, {"itg_bnc_qty", 1}, {"eal_amt", "35000"}}}}}));
  const AccountSummary z = b->account_summary();
  // The one row's 35000 becomes the stocks and the total is 35000 plus the deposit of 100, 35100.
  EXPECT_EQ(z.stocks, 35000);
  EXPECT_EQ(z.total, 35100);

  // A reply lacking tot_aet_amt fails with that field's name in the message.
  live.script(BALANCE, "", ok({{"Output_0", {{"tot_eal_amt", "0"}, {"dca", "100"}}}, {"Output_1", Json::array()}}));
  EXPECT_NE(std::string(raised([&] { b->account_summary(); }).what()).find("'tot_aet_amt'"), std::string::npos);
}

TEST_F(NhTest, QuotesInEitherForm) {
  auto b = make();
  const Quote q = b->quote("069500");
  // The fake quotes 069500 at 35000 with ask and bid 5 either side; the request names market KRX
  // and the code.
  EXPECT_EQ(q.price, 35000);
  EXPECT_EQ(q.ask, 35005);
  EXPECT_EQ(q.bid, 34995);
  EXPECT_EQ(live.requests(PRICE).back().body["Input_0"], (Json{{"market_cd", "KRX"}, {"iem_cd", "069500"}}));

  // The list form with comma-grouped text parses 1,200 as 1200, and a zero bid falls back to the
  // price.
  live.script(PRICE, "", ok({{"Output_0", Json::array({{{"stck_prpr", "1,200"}, {"askp", "1210"}, {"bidp", "0"}}})}}));
  const Quote listed = b->quote("069500");
  EXPECT_EQ(listed.price, 1200);
  EXPECT_EQ(listed.ask, 1210);
  EXPECT_EQ(listed.bid, 1200);

  live.clear_requests();
  // Repeated codes are quoted once, so three codes make two price requests, and holidays returns
  // no value.
  EXPECT_EQ(b->prices({"069500", "360750", "069500"}), (Prices{{"069500", 35000}, {"360750", 15000}}));
  EXPECT_EQ(live.requests(PRICE).size(), 2u);
  EXPECT_EQ(b->holidays(Date(2026, 3, 20)), std::nullopt);
}

TEST_F(NhTest, DailyClosesWalkBackInRequestsOf500Days) {
  // Closes rise by one per day from 100; the span of about 800 days takes two 500-day requests,
  // the second ending 500 days before the first's end date.
  for (Date d(2023, 1, 1); d <= Date(2026, 3, 19); d = d + 1) live.set_daily_close("069500", d, 100 + (d - Date(2023, 1, 1)));
  auto b = make();
  const DailyCloses c = b->daily_closes("069500", Date(2024, 1, 1), Date(2026, 3, 10));
  ASSERT_EQ(c.size(), size_t(Date(2026, 3, 10) - Date(2024, 1, 1) + 1));
  EXPECT_EQ(c.front().first, Date(2024, 1, 1));
  EXPECT_EQ(c.back().second, 100 + (Date(2026, 3, 10) - Date(2023, 1, 1)));
  const auto reqs = live.requests(PERIOD);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body["Input_0"], (Json{{"market_cd", "KRX"}, {"iem_cd", "069500"}, {"view_main_yn", "Y"},
                                          {"gubun", "1"}, {"edate", "20260310"}, {"array_cnt", "0500"}}));
  EXPECT_EQ(reqs[1].body["Input_0"]["edate"], (Date(2026, 3, 10) - 500).ymd());

  // Rows under Output_1 read the same; a day without a usable row ends the walk.
  live.script(PERIOD, "", ok({{"Output_0", {{"hts_kor_isnm", "KODEX 200"}}},
                              {"Output_1", {{{"bsop_date", "20260310"}, {"stck_prpr", 99}}, {{"bsop_date", "2026031"}, {"stck_prpr", 5}}}}}));
  live.script(PERIOD, "", said("13578", "조회할 내역이 없습니다."));
  EXPECT_EQ(b->daily_closes("069500", Date(2026, 1, 1), Date(2026, 3, 10)), (DailyCloses{{Date(2026, 3, 10), 99.0}}));
}

// What the contract suite checks of every firm's orders is not repeated here.
TEST_F(NhTest, OrdersFillPollAndCancelInTheSimulatedAccount) {
  auto b = make();
  // A limit buy sends price type 01 with the price as a number, and gets order number 1000001 with
  // an empty org.
  const OrderHandle buy = b->order(Side::Buy, "069500", 2, 35005);
  EXPECT_EQ(buy.odno, "1000001");
  EXPECT_EQ(buy.org, "");
  EXPECT_EQ(buy.price, 35005);
  EXPECT_EQ(live.requests(BUY).back().body["Input_0"],
            (Json{{"act_no", "123-45-678901"}, {"iem_cd", "069500"}, {"orr_qty", 2}, {"nmn_pr_tp_cd", "01"},
                  {"orr_cnd_dit_cd", "00"}, {"ssl_nmn_pr_dit_cd", "00"}, {"rmt_mkt_cd", "KRX"}, {"sor_mkt_sli_yn", "N"},
                  {"orr_pr", 35005}}));
  EXPECT_EQ(b->order_status(buy).filled, 2);
  EXPECT_EQ(live.requests(LIST).back().body["Input_0"],
            (Json{{"orr_dt", buy.date}, {"act_no", "123-45-678901"}, {"orr_mkt_cd", "00"}, {"ost_cns_dit", "0"}}));

  // A sell without a price leaves out orr_pr and sends price type 05; the fake then holds 10 + 2 -
  // 3 = 9 shares.
  const OrderHandle sell = b->order(Side::Sell, "069500", 3, std::nullopt);
  EXPECT_FALSE(live.requests(SELL).back().body["Input_0"].contains("orr_pr"));
  EXPECT_EQ(live.requests(SELL).back().body["Input_0"]["nmn_pr_tp_cd"], "05");
  EXPECT_EQ(b->order_status(sell).filled, 3);
  EXPECT_EQ(live.held("069500"), 9);

  const OrderHandle rest = b->order(Side::Buy, "360750", 1, 14000);
  // The third order is 1000003, which the cancel sends back as a number with all_pat_dit_cd 1.
  EXPECT_TRUE(b->cancel(rest));
  EXPECT_EQ(
      live.requests(CANCEL).back().body["Input_0"],
      (Json{{"act_no", "123-45-678901"}, {"org_mkt_orr_no", 1000003}, {"iem_cd", "360750"}, {"all_pat_dit_cd", "1"}}));

  // A padded number as text is the same number.
  live.script(BUY, "", ok({{"Output_0", {{"mkt_orr_no", "0001000009"}}}}));
  // Leading zeros are stripped from 0001000009.
  EXPECT_EQ(b->order(Side::Buy, "069500", 1, 35005).odno, "1000009");
}

TEST_F(NhTest, OrderStatusFallsBackOnlyToTheOneFittingOrder) {
  auto b = make();
  // With the list's numbers offset by 500 no row matches by number, so the status falls back to
  // the single row with the same code, quantity and side.
  live.set_list_number_offset(500);  // the list's integrated numbers differ from the order's
  const OrderHandle first = b->order(Side::Buy, "069500", 2, 35005);
  OrderStatus st = b->order_status(first);
  EXPECT_FALSE(st.missing);
  EXPECT_EQ(st.filled, 2);

  // A second order of the same code, quantity and side: either row could be it.
  const OrderHandle second = b->order(Side::Buy, "069500", 2, 30000);
  // Two rows fit, so the status is an indefinite error naming order 1000002 instead of picking
  // one.
  const BrokerError e = raised([&] { b->order_status(second); });
  EXPECT_FALSE(e.definite());
  EXPECT_NE(std::string(e.what()).find("1000002"), std::string::npos);
  // Numbers that agree still find each order.
  live.set_list_number_offset(0);
  EXPECT_EQ(b->order_status(second).remaining, 2);

  struct Case {
    const char* what;
    Json rows;
    bool missing;
    int64_t filled;
    int64_t amount;
  };
  // Builds one list row with one share filled at an average of 100.5.
  auto row = [](int64_t no, const char* side, int64_t qty, int64_t org) {
    return Json{{"itg_orr_no", no}, {"iem_cd", "069500"}, {"sby_dit_cd_nm", side}, {"orr_qty", qty},
                {"org_itg_orr_no", org}, {"tot_cns_qty", "1"}, {"cns_avg_uit_pr", "100.5"}, {"ny_cns_qty", 1}};
  };
  const std::vector<Case> cases = {
      {"other side only", {row(7, "현금매도", 2, 0)}, true, 0, 0},
      {"other quantity only", {row(7, "현금매수", 3, 0)}, true, 0, 0},
      {"a correction only", {row(7, "현금매수", 2, 5)}, true, 0, 0},
      {"one fits; amount from the average", {row(7, "현금매수", 2, 0), row(8, "현금매수", 2, 7)}, false, 1, 100},
  };
  // Handle 999 matches no number; rows of the other side, of another quantity or with a non-zero
  // org_itg_orr_no leave it missing, while the one plain fitting row gives one share filled and an
  // amount of 100 from 1 × 100.5.
  OrderHandle h = first;
  h.odno = "999";
  for (const auto& c : cases) {
    live.script(LIST, "", ok({{"Output_0", c.rows}}));
    st = b->order_status(h);
    EXPECT_EQ(st.missing, c.missing) << c.what;
    EXPECT_EQ(st.filled, c.filled) << c.what;
    EXPECT_EQ(st.amount, c.amount) << c.what;
  }
  // A day without orders: missing.
  live.script(LIST, "", said("13578", "조회할 내역이 없습니다."));
  EXPECT_TRUE(b->order_status(h).missing);
  // The filled quantity is strict.
  live.script(LIST, "", ok({{"Output_0", {{{"itg_orr_no", 999}, {"tot_cns_qty", "x"}}}}}));
  EXPECT_EQ(raised([&] { b->order_status(h); }).code(), "schema");
}

}  // namespace
}  // namespace pavo
