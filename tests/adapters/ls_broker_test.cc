/*
 * Drives the securities adapter against a local fake server and checks the exact wire form of its
 * requests and how it reads the firm's replies. Each test builds brokers through the fixture's
 * make(), which sends nothing until a call needs it. Replies can be queued per path and TR code
 * with srv.script, one used per request, ahead of the fake's own holdings, quotes and orders. The
 * test reads back srv.requests() and the token record held in stored. The clock (local),
 * sleeps_taken() and backoffs() come from the shared test kit, so spacing and retry waits are
 * checked as recorded numbers rather than elapsed time.
 */
#include "adapters/ls_broker.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "tests/support/fake_ls_server.h"
#include "tests/support/firm_contract.h"
#include "tests/support/firm_test_kit.h"

namespace pavo {
namespace {

using testing::FakeLsServer;
using testing::FakeReply;
using testing::cut_reply;
using testing::json_reply;
using testing::raw_reply;
using testing::ReceivedRequest;

const std::string KEY = "LSAPPKEY-123456";
const std::string SECRET = "LSSECRET-abcdef";
// Market, account and order TRs each go to one of these paths; the TR itself travels in the tr_cd
// header and is what the fake records as a request's kind.
const std::string MARKET = "/stock/market-data";
const std::string ACCNO = "/stock/accno";
const std::string ORDER = "/stock/order";

// Keeps only the requests of one TR, for paths that carry several TRs (the order path sees both
// new orders and cancels).
std::vector<ReceivedRequest> of_tr(const std::vector<ReceivedRequest>& all, const std::string& tr) {
  std::vector<ReceivedRequest> out;
  for (const auto& r : all)
    if (r.kind == tr) out.push_back(r);
  return out;
}

class LsTest : public testing::FirmFixture<LsBroker, FakeLsServer> {
 protected:
  // Key, secret, account and the prefix the fake puts on the tokens it issues, so the first token
  // is "lstok-1", the third "lstok-3".
  LsTest() : FirmFixture({KEY, SECRET, "201-12345-678", "lstok-"}) {}

  AdapterDeps deps() { return FirmTestEnv::deps(srv.base()); }
};

TEST_F(LsTest, ConstructionChecksEnvAndAccountAndSendsNothing) {
  // Only the account's last four digits show: "201-12345-678" has the digits 20112345678, hence
  // "****5678".
  EXPECT_EQ(make()->account_masked(), "****5678");
  EXPECT_EQ(LsBroker(Env::Mock, KEY, SECRET, "1234-5678-9", store(), 10, deps()).account_masked(), "****6789");
  // "123-4567" has seven digits, too few for an account, and is refused at construction with an
  // empty code, before any request.
  const BrokerError e = raised([&] { LsBroker(Env::Real, KEY, SECRET, "123-4567", store(), 10, deps()); });
  EXPECT_EQ(std::string(e.what()), "계좌번호를 넣어 주세요(Open API를 신청한 계좌).");
  EXPECT_EQ(e.code(), "");
  // The Demo environment is rejected with std::invalid_argument, not a BrokerError.
  EXPECT_THROW(LsBroker(Env::Demo, KEY, SECRET, "12345678"), std::invalid_argument);
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_EQ(ls::BASE(), "https://openapi.ls-sec.co.kr:8080");
}

TEST_F(LsTest, TokenIsFetchedAsAFormAndStoredWithTheFirmsName) {
  make()->quote("069500");
  const auto token = srv.requests("/oauth2/token").at(0);
  EXPECT_EQ(token.headers.at("content-type"), "application/x-www-form-urlencoded");
  // The app key and secret travel only in the form body, under the names appkey and appsecretkey.
  EXPECT_EQ(token.raw_body, "grant_type=client_credentials&appkey=" + KEY + "&appsecretkey=" + SECRET + "&scope=oob");
  // Fetched at 09:00 with a day's lifetime: the firm's tokens lapse at the next 07:00.
  EXPECT_EQ(*stored, (Json{{"broker", "ls"}, {"env", "real"}, {"key", "123456"}, {"token", "lstok-1"},
                           {"exp", "2025-02-01T07:00:00"}}));
  const auto q = srv.requests(MARKET).at(0);
  EXPECT_EQ(q.headers.at("authorization"), "Bearer lstok-1");
  EXPECT_EQ(q.headers.at("tr_cd"), "t1101");
  // tr_cont "N" marks a first page; continued pages send "Y" with tr_cont_key.
  EXPECT_EQ(q.headers.at("tr_cont"), "N");
  EXPECT_EQ(q.headers.at("content-type"), "application/json; charset=UTF-8");
  EXPECT_EQ(q.body, (Json{{"t1101InBlock", {{"shcode", "069500"}}}}));
  // Unlike the other adapter in this suite, this firm gets no mac_address header.
  EXPECT_EQ(q.headers.count("mac_address"), 0u);
}

TEST_F(LsTest, TokenExpiryIsCappedAtTheNextSevenOClock) {
  struct Case {
    DateTime fetched;
    int64_t lifetime;
    std::string exp;
  };
  // Expiry is the earlier of fetch time plus lifetime and the first 07:00 after the fetch: 06:30
  // plus a day stops at 07:00 the same day, while 08:00 plus 600 s stays at 08:10 with its
  // microseconds kept. A lifetime of 0 leaves only the 07:00 cap.
  for (const Case& c : {Case{DateTime(Date(2025, 1, 31), 6, 30), 86400, "2025-01-31T07:00:00"},
                        Case{DateTime(Date(2025, 1, 31), 8, 0), 86400, "2025-02-01T07:00:00"},
                        Case{DateTime(Date(2025, 1, 31), 8, 0), 600, "2025-01-31T08:10:00"},
                        Case{DateTime(Date(2025, 1, 31), 8, 0, 0, 250000), 600, "2025-01-31T08:10:00.250000"},
                        Case{DateTime(Date(2025, 1, 31), 6, 59), 0, "2025-01-31T07:00:00"}}) {
    // Clearing the record forces a fresh token, so every case starts from the clock set on the
    // next line.
    stored.reset();
    local = c.fetched;
    srv.set_token_lifetime(c.lifetime);
    make()->quote("069500");
    EXPECT_EQ((*stored)["exp"], c.exp) << c.fetched.iso();
  }
}

TEST_F(LsTest, StoredTokenReuseNeedsTheFirmEnvKeyAndTenMinutes) {
  struct Case {
    const char* what;
    Json record;
    bool reused;
  };
  // With the fixture's clock at 09:00, an expiry of 09:11 leaves 11 minutes, enough for reuse;
  // 09:09 leaves 9 and is refused.
  const Json good = {{"broker", "ls"}, {"env", "real"}, {"key", "123456"}, {"token", "kept"}, {"exp", "2025-01-31T09:11:00"}};
  auto with = [&](const char* k, Json v) {
    Json j = good;
    j[k] = std::move(v);
    return j;
  };
  // Reuse needs every field to match: firm "ls", env "real" and the key's tail. A record that
  // names no firm is refused even with an hour left.
  for (const Case& c : {Case{"11 minutes left", good, true},
                        Case{"fraction kept", with("exp", "2025-01-31T09:11:00.500000"), true},
                        Case{"9 minutes left", with("exp", "2025-01-31T09:09:00"), false},
                        Case{"other env", with("env", "mock"), false},
                        Case{"other firm", with("broker", "kis"), false},
                        Case{"no firm named", Json{{"env", "real"}, {"key", "123456"}, {"token", "kept"}, {"exp", "2025-01-31T10:00:00"}}, false},
                        Case{"other key", with("key", "654321"), false}}) {
    // The record is seeded before make(), so the broker reads it as it would a token from an
    // earlier run.
    stored = c.record;
    srv.clear_requests();
    // A fresh broker on each call, so any reuse comes from the stored record and not from memory.
    make()->holidays(Date(2025, 1, 31));
    make()->quote("069500");
    // The stand-in knows no "kept" token and has it renewed; what counts is the first call.
    EXPECT_EQ(srv.requests().at(0).path == "/oauth2/token", !c.reused) << c.what;
    const std::string auth = srv.requests(MARKET).at(0).headers.at("authorization");
    EXPECT_EQ(auth == "Bearer kept", c.reused) << c.what;
  }
}

TEST_F(LsTest, TokenCodesAndMessagesRenewTheToken) {
  auto b = make();
  b->quote("069500");
  srv.expire_tokens();  // the firm answers IGW00121
  // The refused call is renewed and repeated once, so the caller still gets the price.
  EXPECT_EQ(b->quote("069500").price, 35000);
  // Here the code is unknown; the message alone marks the token as expired.
  srv.script(MARKET, "t1101", json_reply({{"rsp_cd", "99999"}, {"rsp_msg", "Token is expired"}}, 500));
  EXPECT_EQ(b->quote("069500").price, 35000);
  // One initial token plus one renewal for each expiry signal.
  EXPECT_EQ(srv.tokens_issued(), 3);
  EXPECT_EQ((*stored)["token"], "lstok-3");
}

TEST_F(LsTest, TokenRefusals) {
  srv.script("/oauth2/token", "", json_reply({{"rsp_cd", "IGW00103"}, {"rsp_msg", "유효하지 않은 AppKey입니다."}}, 401));
  BrokerError e = raised([&] { make()->cash(); });
  // A refused key gives the adapter's fixed message but keeps the firm's code for the caller.
  EXPECT_EQ(std::string(e.what()), ls::KEY_BAD);
  EXPECT_EQ(e.code(), "IGW00103");
  srv.script("/oauth2/token", "", raw_reply("<html>Bad Gateway</html>", 502));
  e = raised([&] { make()->cash(); });
  // A non-JSON token reply shows only the HTTP status, with no code.
  EXPECT_EQ(std::string(e.what()), "토큰 발급 실패(http 502)");
  EXPECT_EQ(e.code(), "");
  // Built before the server stops, since construction sends nothing; the failure appears on the
  // first call.
  auto b = make();
  srv.stop();
  e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), "증권사 서버에 연결할 수 없습니다. 인터넷 연결을 확인해 주세요. (연결 거부)");
}

TEST_F(LsTest, SpacingIsKeptPerTr) {
  auto b = make();
  b->quote("069500");
  b->quote("069500");
  // Each TR keeps its own last send time: the first cash follows the quotes without waiting.
  b->cash();  // another TR: no wait for the quotes
  b->cash();
  b->daily_closes("069500", Date(2025, 1, 1), Date(2025, 1, 31));
  b->daily_closes("069500", Date(2025, 1, 1), Date(2025, 1, 31));
  const auto s = sleeps_taken();
  // Three waits, one for the second call of each pair: 0.11 s between quotes and 1.05 s between
  // the other TRs' calls.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_NEAR(s[0], 0.11, 1e-6);
  EXPECT_NEAR(s[1], 1.05, 1e-6);
  EXPECT_NEAR(s[2], 1.05, 1e-6);
}

TEST_F(LsTest, ThrottlingBacksOffThenGivesUpBusy) {
  auto b = make();
  b->quote("069500");
  later();
  // Six throttled answers queued, enough to exhaust the retries.
  for (int i = 0; i < 6; ++i) srv.script(MARKET, "t1101", json_reply({{"rsp_cd", "IGW00201"}, {"rsp_msg", "초당 전송건수를 초과하였습니다."}}, 500));
  const BrokerError e = raised([&] { b->quote("069500"); });
  // Giving up names the TR and carries the code "busy", so callers can tell throttling from a
  // refusal.
  EXPECT_EQ(std::string(e.what()), "t1101 재시도 초과");
  EXPECT_EQ(e.code(), "busy");
  // Throttle waits double from 1 s and stop growing at 8 s.
  EXPECT_EQ(backoffs(), (std::vector<double>{1, 2, 4, 8, 8, 8}));

  // A throttle-like message under code 00000 does not end the call in failure.
  srv.script(MARKET, "t1101", json_reply({{"rsp_cd", "00000"}, {"rsp_msg", "거래건수를 초과하였습니다"}}, 500));
  EXPECT_EQ(b->quote("069500").price, 35000);
}

TEST_F(LsTest, ReadsRetryTransportFailuresOrdersDoNot) {
  auto b = make();
  b->quote("069500");
  later();
  for (int i = 0; i < 6; ++i) srv.script(MARKET, "t1101", cut_reply());
  BrokerError e = raised([&] { b->quote("069500"); });
  EXPECT_TRUE(std::string(e.what()).starts_with("증권사 서버 응답 없음("));
  EXPECT_EQ(e.code(), "");
  // Transport failures wait linearly, 1 s to 6 s, unlike the doubling for throttling.
  EXPECT_EQ(backoffs(), (std::vector<double>{1, 2, 3, 4, 5, 6}));

  srv.clear_requests();
  // One cut reply: an order whose answer was lost must not be sent twice.
  srv.script(ORDER, "CSPAT00601", cut_reply());
  e = raised([&] { b->order(Side::Buy, "069500", 1, 35005); });
  EXPECT_TRUE(std::string(e.what()).starts_with("증권사 서버 응답 없음("));
  // Not definite: the order may stand at the firm, so the caller must not treat it as refused.
  EXPECT_FALSE(e.definite());
  EXPECT_EQ(srv.requests(ORDER).size(), 1u);
}

// An order that may stand must never read as a refusal (which allows sending it again); a
// refusal in the firm's words lands on the contract's codes.
TEST_F(LsTest, OrderOutcomesSplitIntoUncertainAndRefused) {
  struct Case {
    const char* what;
    FakeReply firm;
    // A non-empty code marks a definite refusal; the test expects definite() to be true exactly
    // then.
    std::string code;  // "" : uncertain
    std::string text;
  };
  // A success code with order number 0 is no proof of an order either way, so it is uncertain.
  const Json no_number = {{"rsp_cd", "00040"}, {"rsp_msg", "매수 주문이 완료되었습니다."},
                          {"CSPAT00601OutBlock2", {{"RecCnt", 1}, {"OrdNo", 0}}}};
  const Json no_block = {{"rsp_cd", "00000"}, {"rsp_msg", "정상처리"}};
  auto refusal = [](const char* code, const char* msg) { return json_reply({{"rsp_cd", code}, {"rsp_msg", msg}}, 500); };
  // The firm's own form of a refused order: HTTP 200, its code, a zero-filled order block.
  auto refused = [](const char* code, const char* msg) {
    return json_reply({{"rsp_cd", code}, {"rsp_msg", msg},
                       {"CSPAT00601OutBlock1", {{"RecCnt", 1}, {"IsuNo", "A069500"}}},
                       {"CSPAT00601OutBlock2", {{"RecCnt", 1}, {"OrdNo", 0}, {"OrdTime", ""}, {"OrdAmt", 0}}}});
  };
  for (const Case& c : {
           // A page that is not JSON gives an uncertain result, with only the HTTP status.
           Case{"maintenance page", raw_reply("<html>서비스 점검 중</html>", 503), "", "LS증권 서버 응답을 읽지 못했습니다(http 503)."},
           Case{"accepted, order number 0", json_reply(no_number), "", "매수 주문이 완료되었습니다. (00040)"},
           Case{"accepted, no block", json_reply(no_block), "", "정상처리 (00000)"},
           Case{"no money", refusal("02714", "주문가능금액이 부족합니다."), "APBK0013", "주문가능금액이 부족합니다. (02714)"},
           Case{"no money on 200", refused("02714", "주문가능금액이 부족합니다."), "APBK0013", "주문가능금액이 부족합니다. (02714)"},
           Case{"no money, deposit", refusal("01234", "예수금 부족"), "APBK0013", "예수금 부족 (01234)"},
           Case{"no shares", refusal("02705", "매도가능수량이 부족합니다."), "APBK1664", "매도가능수량이 부족합니다. (02705)"},
           Case{"no shares on 200", refused("02705", "매도가능수량이 부족합니다."), "APBK1664", "매도가능수량이 부족합니다. (02705)"},
           Case{"other on 200", refused("03181", "주문가격이 하한가 미달입니다."), "03181", "주문가격이 하한가 미달입니다. (03181)"},
           Case{"gateway time-out", refusal("IGW50011", "Connection 타임아웃 오류입니다."), "", "Connection 타임아웃 오류입니다. (IGW50011)"},
           Case{"gateway line on 200", refused("IGW50005", "MCI 통신 중 오류가 발생하였습니다."), "", "MCI 통신 중 오류가 발생하였습니다. (IGW50005)"},
           Case{"closed", refusal("03563", "장종료 되었습니다."), "APBK0919", "장종료 되었습니다. (03563)"},
           Case{"other", refusal("03181", "주문가격이 하한가 미달입니다."), "03181", "주문가격이 하한가 미달입니다. (03181)"},
           Case{"no code", json_reply(Json::object(), 500), "", "요청 실패 (500)"},
           Case{"bad key", refusal("IGW00105", "x"), "IGW00105", ls::KEY_BAD},
       }) {
    srv.clear_requests();
    srv.script(ORDER, "CSPAT00601", c.firm);
    const BrokerError e = raised([&] { make()->order(Side::Buy, "069500", 1, 35005); });
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_EQ(e.definite(), !c.code.empty()) << c.what;
    EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    // No outcome triggers a second send.
    EXPECT_EQ(srv.requests(ORDER).size(), 1u) << c.what;
  }
}

// A cancel behind which the gateway failed may have gone through: never a refusal, and sent
// once.
TEST_F(LsTest, GatewayFailureLeavesACancelUncertain) {
  srv.set_holding("069500", 1, 34000, "KODEX 200");
  auto b = make();
  // A sell above the bid does not fill and stays open to be cancelled.
  const OrderHandle resting = b->order(Side::Sell, "069500", 1, 36000);  // above the bid: rests
  const FakeReply timeout =
      json_reply({{"rsp_cd", "IGW50011"}, {"rsp_msg", "Connection 타임아웃 오류입니다."}}, 500);
  srv.script(ORDER, "CSPAT00801", timeout);
  const BrokerError e =
      raised([&] { b->call("CSPAT00801", {{"OrgOrdNo", 30001}, {"IsuNo", "A069500"}, {"OrdQty", 1}}); });
  EXPECT_FALSE(e.definite());
  EXPECT_EQ(std::string(e.what()), "Connection 타임아웃 오류입니다. (IGW50011)");
  srv.clear_requests();
  srv.script(ORDER, "CSPAT00801", timeout);
  // cancel reports false rather than throwing, and does not retry the cancel TR.
  EXPECT_FALSE(b->cancel(resting));
  EXPECT_EQ(of_tr(srv.requests(ORDER), "CSPAT00801").size(), 1u);
}

TEST_F(LsTest, ReadSuccessNeedsAKnownCodeOrTheTrsBlock) {
  auto b = make();
  // An unknown code counts as success when the TR's own out block is present.
  srv.script(MARKET, "t1101", json_reply({{"rsp_cd", "03999"}, {"t1101OutBlock", {{"price", 100}}}}));
  EXPECT_EQ(b->quote("069500").price, 100);
  // A gateway code is a failure even with the block, and keeps its code.
  srv.script(MARKET, "t1101", json_reply({{"rsp_cd", "IGW00999"}, {"rsp_msg", "게이트웨이 오류"}, {"t1101OutBlock", {{"price", 100}}}}));
  EXPECT_EQ(raised([&] { b->quote("069500"); }).code(), "IGW00999");
  // An unknown code without the block is a failure shown as "message (code)".
  srv.script(MARKET, "t1101", json_reply({{"rsp_cd", "03999"}, {"rsp_msg", "조회 실패"}}));
  EXPECT_EQ(std::string(raised([&] { b->quote("069500"); }).what()), "조회 실패 (03999)");
}

// What the contract suite checks of every firm's orders is not repeated here.
TEST_F(LsTest, OrderAndItsStatusAndCancel) {
  // Price, ask and bid: market buys fill at the 35005 ask.
  srv.set_quote("069500", 35000, 35005, 34995);
  auto b = make();
  const OrderHandle filled = b->order(Side::Buy, "069500", 2, std::nullopt);
  const auto sent = srv.requests(ORDER).at(0);
  // A market order sends price 0 with price type "03"; the code gets the "A" prefix.
  EXPECT_EQ(sent.body, (Json{{"CSPAT00601InBlock1",
                              {{"IsuNo", "A069500"}, {"OrdQty", 2}, {"OrdPrc", 0}, {"BnsTpCode", "2"},
                               {"OrdprcPtnCode", "03"}, {"MgntrnCode", "000"}, {"LoanDt", ""},
                               {"OrdCndiTpCode", "0"}, {"MbrNo", "KRX"}}}}));
  EXPECT_EQ(filled.odno, "30001");
  EXPECT_EQ(filled.org, "");
  EXPECT_EQ(filled.date, today_kst().ymd());

  // 2 shares at the 35005 ask give 70010.
  EXPECT_EQ(b->order_status(filled).amount, 70010);
  // The status is read first; with nothing open, cancel returns false without sending anything.
  EXPECT_FALSE(b->cancel(filled));  // nothing remains: no cancel request
  EXPECT_TRUE(of_tr(srv.requests(ORDER), "CSPAT00801").empty());

  // A sell above the bid rests.
  const OrderHandle resting = b->order(Side::Sell, "069500", 1, 36000);  // above the bid: rests
  // A limit order uses price type "00".
  EXPECT_EQ(srv.requests(ORDER).back().body["CSPAT00601InBlock1"]["OrdprcPtnCode"], "00");
  EXPECT_TRUE(b->cancel(resting));
  EXPECT_EQ(srv.requests(ORDER).back().body,
            (Json{{"CSPAT00801InBlock1", {{"OrgOrdNo", 30002}, {"IsuNo", "A069500"}, {"OrdQty", 1}}}}));
}

TEST_F(LsTest, OrderNotListedIsMissingEvenOnTheNoRowsAnswer) {
  auto b = make();
  // An order number the fake never issued.
  OrderHandle h{"777", "", "069500", Side::Buy, 3, 35000, "20250131"};
  // The firm's "조회내역이 없습니다." (00200) without a list: missing, not a changed reply.
  const OrderStatus st = b->order_status(h);
  EXPECT_TRUE(st.missing);
  EXPECT_EQ(st.remaining, 0);
  // A missing order has nothing to cancel, so cancel returns false.
  EXPECT_FALSE(b->cancel(h));
  // A list missing under a plain success code is a changed reply.
  srv.script(ACCNO, "t0425", json_reply({{"rsp_cd", "00000"}, {"rsp_msg", "조회완료"}, {"t0425OutBlock", Json::object()}}));
  EXPECT_EQ(raised([&] { b->order_status(h); }).code(), "schema");
  // A failing lookup escapes cancel.
  srv.script(ACCNO, "t0425", json_reply({{"rsp_cd", "01111"}, {"rsp_msg", "조회 오류"}}, 500));
  // cancel does not swallow a failed lookup as "nothing to cancel".
  EXPECT_THROW(b->cancel(h), BrokerError);
}

TEST_F(LsTest, OrderLookupPagesThroughTheList) {
  // Two orders a page, so five orders span three pages.
  srv.set_page_size(2);
  auto b = make();
  std::vector<OrderHandle> handles;
  // Priced well below the ask so none fills; numbers run 30001 to 30005.
  for (int i = 0; i < 5; ++i) handles.push_back(b->order(Side::Buy, "069500", 1, 30000));  // none fills
  srv.clear_requests();
  // The list comes back newest first, so the oldest is on the last page.
  const OrderStatus st = b->order_status(handles[0]);  // the oldest: on the third page
  EXPECT_EQ(st.remaining, 1);
  const auto pages = srv.requests(ACCNO);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].headers.at("tr_cont"), "N");
  EXPECT_EQ(pages[0].body["t0425InBlock"],
            (Json{{"expcode", "069500"}, {"chegb", "0"}, {"medosu", "0"}, {"sortgb", "1"}, {"cts_ordno", ""}}));
  EXPECT_EQ(pages[1].headers.at("tr_cont"), "Y");
  // The continuation key is the TR code followed by the cts_ordno value.
  EXPECT_EQ(pages[1].headers.at("tr_cont_key"), "t042530004");
  EXPECT_EQ(pages[1].body["t0425InBlock"]["cts_ordno"], "30004");
  // Paging ends on the page that holds the order.
  EXPECT_EQ(pages[2].body["t0425InBlock"]["cts_ordno"], "30002");
}

// An order whose number never came back is found in today's list of its code and side, over
// every page, oldest first, with the firm's own quantities and amounts.
TEST_F(LsTest, DayOrdersListTodaysOrdersOfTheCodeAndSide) {
  srv.set_quote("069500", 35000, 35005, 34995);
  srv.set_page_size(2);
  auto b = make();
  // Order numbers run 30001 to 30005 in this order; the sell (30002) is left out of the buy list.
  const OrderHandle first = b->order(Side::Buy, "069500", 2, std::nullopt);
  b->order(Side::Sell, "069500", 1, 36000);
  const OrderHandle second = b->order(Side::Buy, "069500", 3, std::nullopt);
  b->order(Side::Buy, "069500", 1, 30000);
  const OrderHandle resting = b->order(Side::Buy, "069500", 4, 30000);
  srv.clear_requests();

  const auto listed = b->day_orders("069500", Side::Buy, today_kst());
  ASSERT_TRUE(listed);
  // Four buys across three pages of two, listed oldest first: the resting order is at index 3.
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ(srv.requests(ACCNO).size(), 3u);
  struct Want {
    OrderHandle h;
    size_t at;
    int64_t filled;
  };
  // Each listed row must agree with the order's own status lookup.
  for (const Want& w : {Want{first, 0, 2}, Want{second, 1, 3}, Want{resting, 3, 0}}) {
    const ListedOrder& o = (*listed)[w.at];
    const OrderStatus st = b->order_status(w.h);
    EXPECT_EQ(o.odno, w.h.odno);
    EXPECT_EQ(o.qty, w.h.qty);
    EXPECT_EQ(o.status.filled, w.filled);
    EXPECT_EQ(o.status.amount, st.amount);
    EXPECT_EQ(o.status.remaining, st.remaining);
  }
  EXPECT_EQ((*listed)[0].status.amount, 70010);
  EXPECT_EQ(b->day_orders("069500", Side::Sell, today_kst())->size(), 1u);
  // An empty result for any day other than today.
  EXPECT_FALSE(b->day_orders("069500", Side::Buy, today_kst() - 1));
}

TEST_F(LsTest, BalancePagesAndFolds) {
  srv.set_page_size(1);
  // Each holding on a page of its own, so three pages.
  srv.set_holding("069500", 3, 34000, "KODEX 200");
  srv.set_holding("132030", 5, 12000, "KODEX 골드선물(H)");
  srv.set_holding("360750", 2, 14000, "TIGER 미국S&P500");
  srv.set_quote("132030", 12500, 12505, 12495);
  auto b = make();
  const Positions p = b->positions();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p.at("132030").qty, 5);
  // 5 shares at the 12500 price set below.
  EXPECT_EQ(p.at("132030").value, 62500);
  EXPECT_EQ(p.at("069500").name, "KODEX 200");
  const auto pages = srv.requests(ACCNO);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].body["t0424InBlock"],
            (Json{{"prcgb", "1"}, {"chegb", "2"}, {"dangb", "0"}, {"charge", "1"}, {"cts_expcode", ""}}));
  EXPECT_EQ(pages[1].headers.at("tr_cont"), "Y");
  // As with orders, the key is the TR code followed by the last code of the page.
  EXPECT_EQ(pages[1].headers.at("tr_cont_key"), "t0424132030");
  EXPECT_EQ(pages[1].body["t0424InBlock"]["cts_expcode"], "132030");
  EXPECT_EQ(pages[2].body["t0424InBlock"]["cts_expcode"], "360750");

  const AccountSummary s = b->account_summary();
  // The three holdings' values summed.
  EXPECT_EQ(s.stocks, 35000 * 3 + 62500 + 30000);
  EXPECT_EQ(s.total, 1'000'000 + s.stocks);
  EXPECT_EQ(s.deposit, 1'000'000);
  EXPECT_EQ(s.cash, 1'000'000);
  EXPECT_EQ(s.holdings, 3);
  // The summary fetches the cash figures with one CSPAQ22200 request.
  EXPECT_EQ(of_tr(srv.requests(ACCNO), "CSPAQ22200").size(), 1u);
}

TEST_F(LsTest, CodeOnTwoBalanceRowsIsSummed) {
  // The "A" prefix is dropped, string numbers and signed prices are read, and a zero-quantity row
  // is skipped.
  const Json rows = Json::array(
      {{{"expcode", "A069500"}, {"janqty", 3}, {"mdposqt", 3}, {"pamt", 34000}, {"price", 35000}, {"appamt", 105000}, {"hname", "KODEX 200"}},
       {{"expcode", "069500"}, {"janqty", "2"}, {"mdposqt", 1}, {"pamt", -34500}, {"price", -35000}, {"appamt", 70000}, {"hname", " KODEX 200 "}},
       {{"expcode", "360750"}, {"janqty", 0}}});
  // Queued twice: positions() and account_summary() each fetch the balance.
  srv.script(ACCNO, "t0424", json_reply({{"rsp_cd", "00000"}, {"t0424OutBlock", {{"tappamt", 175000}, {"sunamt", 0}, {"cts_expcode", ""}}}, {"t0424OutBlock1", rows}}));
  srv.script(ACCNO, "t0424", json_reply({{"rsp_cd", "00000"}, {"t0424OutBlock", {{"tappamt", 175000}, {"sunamt", 0}, {"cts_expcode", ""}}}, {"t0424OutBlock1", rows}}));
  auto b = make();
  const Position p = b->positions().at("069500");
  // 3 + 2 shares; sellable 3 + 1 = 4; value 105000 + 70000.
  EXPECT_EQ(p.qty, 5);
  EXPECT_EQ(p.sellable, 4);
  EXPECT_EQ(p.value, 175000);
  EXPECT_DOUBLE_EQ(p.avg, 34500);
  // The negative price is read as 35000, and the name is trimmed of blanks.
  EXPECT_EQ(p.price, 35000);
  EXPECT_EQ(p.name, "KODEX 200");
  const AccountSummary s = b->account_summary();
  EXPECT_EQ(s.holdings, 1);
  EXPECT_EQ(s.total, 175000 + 1'000'000);  // sunamt 0: stocks plus deposit
}

TEST_F(LsTest, BalanceWithoutItsListIsEmptyOnlyWhenNothingIsValued) {
  auto b = make();
  srv.script(ACCNO, "t0424", json_reply({{"rsp_cd", "00000"}, {"t0424OutBlock", {{"tappamt", "0"}, {"sunamt", 5}, {"cts_expcode", ""}}}}));
  // With no list and tappamt "0", the balance is empty; sunamt 5 does not change this.
  EXPECT_TRUE(b->positions().empty());
  srv.script(ACCNO, "t0424", json_reply({{"rsp_cd", "00000"}, {"t0424OutBlock", {{"tappamt", 5000}, {"sunamt", 5}, {"cts_expcode", ""}}}}));
  // A list missing while holdings are valued means the reply's shape changed.
  EXPECT_EQ(raised([&] { b->positions(); }).code(), "schema");
  // A continuation code that never ends is a changed reply, not an endless balance.
  for (int i = 0; i < 20; ++i)
    srv.script(ACCNO, "t0424", json_reply({{"rsp_cd", "00000"}, {"t0424OutBlock", {{"tappamt", 0}, {"sunamt", 0}, {"cts_expcode", "A" + std::to_string(i)}}}, {"t0424OutBlock1", Json::array()}}));
  EXPECT_EQ(raised([&] { b->positions(); }).code(), "schema");
}

TEST_F(LsTest, CashIsTheSmallerFigureAndFallsBackOnOlderServers) {
  auto b = make();
  auto block = [](Json fields) {
    return json_reply({{"rsp_cd", "00136"}, {"CSPAQ22200OutBlock2", std::move(fields)}});
  };
  // Cash is the smaller of the two order-able amounts: min(400000, 500000).
  srv.script(ACCNO, "CSPAQ22200", block({{"RcvblUablOrdAbleAmt", 400000}, {"MgnRat100pctOrdAbleAmt", 500000}}));
  EXPECT_EQ(b->cash(), 400000);
  srv.script(ACCNO, "CSPAQ22200", block({{"RcvblUablOrdAbleAmt", -3}, {"MgnRat100pctOrdAbleAmt", 500000}}));
  // A negative amount counts as 0.
  EXPECT_EQ(b->cash(), 0);
  srv.script(ACCNO, "CSPAQ22200", block({{"MgnRat100pctOrdAbleAmt", 500000}, {"Dps", 600000}}));
  // Without the receivable field, the 100% margin amount is used, not Dps.
  EXPECT_EQ(b->cash(), 500000);
  srv.script(ACCNO, "CSPAQ22200", block({{"RcvblUablOrdAbleAmt", 400000}}));
  // The 100% margin amount must be present.
  EXPECT_EQ(raised([&] { b->cash(); }).code(), "schema");
  srv.script(ACCNO, "CSPAQ22200", block({{"RcvblUablOrdAbleAmt", "N/A"}, {"MgnRat100pctOrdAbleAmt", 500000}}));
  // A non-numeric amount is a changed reply, not zero.
  EXPECT_EQ(raised([&] { b->cash(); }).code(), "schema");
  srv.set_receivable_free_field(false);
  // Against the fake with the field turned off, the adapter falls back to 1,000,000.
  EXPECT_EQ(b->cash(), 1'000'000);
  EXPECT_EQ(srv.requests(ACCNO).back().body, (Json{{"CSPAQ22200InBlock1", {{"BalCreTp", "0"}}}}));
}

TEST_F(LsTest, QuotesAndPrices) {
  auto b = make();
  // A negative price, no ask and a bid with a thousands separator.
  srv.script(MARKET, "t1101", json_reply({{"rsp_cd", "00000"}, {"t1101OutBlock", {{"price", -35000}, {"offerho1", 0}, {"bidho1", "34,995"}}}}));
  const Quote q = b->quote("069500");
  EXPECT_EQ(q.price, 35000);
  // A zero ask falls back to the price.
  EXPECT_EQ(q.ask, 35000);
  EXPECT_EQ(q.bid, 34995);

  srv.set_quote("133690", 0, 0, 0);
  srv.clear_requests();
  // The repeated code is asked for once.
  const Prices p = b->prices({"069500", "133690", "069500"});
  EXPECT_EQ(p.at("069500"), 35000);
  EXPECT_EQ(p.at("133690"), 0);
  const auto list = of_tr(srv.requests(MARKET), "t8407");
  ASSERT_EQ(list.size(), 1u);
  // The batch TR takes the count and the six-digit codes joined without separators.
  EXPECT_EQ(list[0].body, (Json{{"t8407InBlock", {{"nrec", 2}, {"shcode", "069500133690"}}}}));
  const auto quotes = of_tr(srv.requests(MARKET), "t1101");
  // A zero price in the batch is checked once more with the single quote TR, and stays 0.
  ASSERT_EQ(quotes.size(), 1u);  // the zero price asked once more
  EXPECT_EQ(quotes[0].body["t1101InBlock"]["shcode"], "133690");
}

TEST_F(LsTest, DailyClosesPageBackAndComeOutAscending) {
  // Every calendar day gets its own close, so each date's close is distinct.
  for (Date d = Date(2023, 1, 2); d <= Date(2025, 1, 31); d = d + 1) srv.set_daily_close("069500", d, 30000 + (d - Date(2023, 1, 1)));
  auto b = make();
  const DailyCloses c = b->daily_closes("069500", Date(2023, 6, 1), Date(2025, 1, 31));
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.front().first, Date(2023, 6, 1));
  EXPECT_EQ(c.back().first, Date(2025, 1, 31));
  for (size_t i = 1; i < c.size(); ++i) ASSERT_LT(c[i - 1].first, c[i].first);
  const auto pages = srv.requests("/stock/chart");
  // 500 rows per request, newest first, until the start date is covered.
  ASSERT_EQ(pages.size(), 2u);  // 500 days a page, newest first, until start is reached
  EXPECT_EQ(pages[0].body["t8410InBlock"], (Json{{"shcode", "069500"}, {"gubun", "2"}, {"qrycnt", 500}, {"sdate", ""},
                                                 {"edate", "20250131"}, {"cts_date", ""}, {"comp_yn", "N"}, {"sujung", "Y"}}));
  EXPECT_EQ(pages[1].headers.at("tr_cont"), "Y");
  EXPECT_FALSE(pages[1].body["t8410InBlock"]["cts_date"].get<std::string>().empty());

  // Rows in no particular order, some unusable.
  srv.script("/stock/chart", "t8410",
             json_reply({{"rsp_cd", "00000"}, {"t8410OutBlock", {{"cts_date", ""}}},
                    {"t8410OutBlock1", Json::array({{{"date", "20250103"}, {"close", 3}}, {{"date", "20250102"}, {"close", 2}},
                                                    {{"date", ""}, {"close", 9}}, {{"date", "20250106"}, {"close", 0}},
                                                    {{"date", "20250107"}, {"close", "4"}}})}}));
  EXPECT_EQ(b->daily_closes("069500", Date(2025, 1, 1), Date(2025, 1, 7)),
            (DailyCloses{{Date(2025, 1, 2), 2}, {Date(2025, 1, 3), 3}, {Date(2025, 1, 7), 4}}));
  // This adapter gives no answer on holidays.
  EXPECT_EQ(b->holidays(Date(2025, 1, 2)), std::nullopt);
}

}  // namespace
}  // namespace pavo
