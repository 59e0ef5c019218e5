/*
 * Checks the second securities adapter against its own local fake: hardware address selection,
 * token handling, what counts as success, order warnings and outcomes, and paging of holdings and
 * order history. MeritzTest mixes the test kit into a plain gtest fixture: SetUp seeds cash and a
 * quote, make() builds a real-environment broker with blanks around the key, and srv queues
 * per-path replies and records every request. Unlike the first adapter, every call after the token
 * carries the machine's hardware address, and one spacing covers all of a broker's requests.
 */
#include "adapters/meritz_broker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "adapters/curl_http_client.h"
#include "adapters/hardware_address.h"
#include "tests/support/fake_meritz_server.h"
#include "tests/support/firm_test_kit.h"
#include "tests/support/recording_transport.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

using testing::FakeMeritzServer;
using testing::FakeReply;
using testing::cut_reply;
using testing::json_reply;
using testing::raw_reply;
using testing::ReceivedRequest;

const std::string KEY = "MZAPPKEY-654321";
const std::string SECRET = "MZSECRET-abcdef";
const std::string HOLDINGS = "/accounts/v1/me/holdings";
const std::string HISTORY = "/trading/v1/orders/history";
const std::string BUY = "/trading/v1/orders/buy";
const std::string CANCEL = "/trading/v1/orders/cancel";

// An order answer with a given warning class and number; warning class "0" marks plain acceptance.
FakeReply order_reply(const std::string& kind, const std::string& number, const std::string& msg = "") {
  return json_reply({{"rsp_cd", "0001"}, {"rsp_msg", "주문이 완료되었습니다."},
                {"data", {{"oder_no", number}, {"warn_cls_code", kind}, {"warn_msg", msg}}}});
}

class MeritzTest : public ::testing::Test, public testing::FirmTestEnv {
 protected:
  void SetUp() override {
    srv.set_cash(1'000'000);
    srv.set_quote("069500", 35000, 35005, 34995);
  }

  AdapterDeps deps() { return FirmTestEnv::deps(srv.base()); }

  std::unique_ptr<MeritzBroker> make() {
    // Blanks around the key check that it is trimmed before it is used anywhere.
    return std::make_unique<MeritzBroker>(Env::Real, " " + KEY + " ", SECRET, "123-45-678901", store(), 10.0, deps());
  }

  template <typename F>
  BrokerError raised(F f) {
    // Passes the key, secret and token prefix to the shared raised() helper along with the
    // callable.
    return FirmTestEnv::raised(f, {KEY, SECRET, std::string("mztok-")});
  }

  FakeMeritzServer srv;
};

TEST_F(MeritzTest, ConstructionRefusesMockAndShortAccountsAndSendsNothing) {
  BrokerError e = raised([&] { MeritzBroker(Env::Mock, KEY, SECRET, "12345678", store(), 10, deps()); });
  // This firm has no mock environment, so Env::Mock is refused at construction with an empty code.
  EXPECT_EQ(std::string(e.what()), "메리츠증권은 모의투자 API가 없습니다. 실전 계좌로 시작하거나 체험 모드를 써 주세요.");
  EXPECT_EQ(e.code(), "");
  e = raised([&] { MeritzBroker(Env::Real, KEY, SECRET, "1234-567", store(), 10, deps()); });
  EXPECT_EQ(std::string(e.what()), "계좌번호를 넣어 주세요(Open API를 신청한 계좌).");
  EXPECT_EQ(e.code(), "");
  auto b = make();
  EXPECT_EQ(b->account_masked(), "****8901");
  EXPECT_EQ(b->env(), Env::Real);
  // The address of a real interface of this computer, as the firm wants it.
  EXPECT_EQ(b->mac(), hardware_address());
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_EQ(meritz::BASE(), "https://openapi.imeritz.com:9443");
}

TEST(HardwareAddressTest, ComesFromARealInterfaceOrAKoreanError) {
  testing::Sandbox box;
  // Lays out one interface directory: address and flags files, plus a device subdirectory when
  // asked.
  auto add = [&](const std::string& dir, const std::string& name, const std::string& address, const std::string& flags,
                 bool device) {
    const auto p = box.dir() / dir / name;
    std::filesystem::create_directories(p);
    std::ofstream(p / "address") << address << "\n";
    std::ofstream(p / "flags") << flags << "\n";
    if (device) std::filesystem::create_directories(p / "device");
  };
  struct Case {
    const char* what;
    std::string dir;
    std::string want;  // "" : none
  };
  // Each case directory is a separate set of interfaces.
  add("lo_only", "lo", "00:00:00:00:00:00", "0x9", false);
  add("zero", "lo", "00:00:00:00:00:00", "0x9", false);
  add("zero", "dummy0", "00:00:00:00:00:00", "0x1003", false);
  // With no device directory anywhere, the first name in sort order wins: eth0 before veth1.
  add("virtual_first_by_name", "veth1", "b6:73:7b:97:51:23", "0x1003", false);
  add("virtual_first_by_name", "eth0", "02:fc:00:00:00:01", "0x1003", false);
  // An interface with a device directory wins over one that sorts earlier.
  add("physical_wins", "br0", "aa:aa:aa:aa:aa:aa", "0x1003", false);
  add("physical_wins", "wlp2s0", "3c:a9:f4:0b:1c:2d", "0x1003", true);
  // A 20-byte address and an empty one are both not 48 bits, so nothing is chosen.
  add("not_48_bits", "ib0", "80:00:02:08:fe:80:00:00:00:00", "0x1003", true);
  add("not_48_bits", "tun0", "", "0x1091", false);
  for (const Case& c : {Case{"loopback only", "lo_only", ""}, Case{"all-zero skipped", "zero", ""},
                        Case{"by name", "virtual_first_by_name", "02FC00000001"},
                        Case{"physical first", "physical_wins", "3CA9F40B1C2D"}, Case{"no 48-bit address", "not_48_bits", ""}}) {
    const auto got = pick_hardware_address(interfaces_in(box.dir() / c.dir));
    // Addresses come back as twelve upper-case hex digits without separators.
    EXPECT_EQ(got.value_or(""), c.want) << c.what;
    if (c.want.empty()) {
      try {
        // With nothing to choose, the error has an empty code and the text names MAC.
        hardware_address(box.dir() / c.dir);
        ADD_FAILURE() << c.what;
      } catch (const BrokerError& e) {
        EXPECT_EQ(e.code(), "");
        EXPECT_NE(std::string(e.what()).find("MAC"), std::string::npos);
      }
    } else {
      EXPECT_EQ(hardware_address(box.dir() / c.dir), c.want);
    }
  }
  // The machine running the tests must itself have an address to choose.
  const std::string mine = hardware_address();
  ASSERT_EQ(mine.size(), 12u);
  for (char ch : mine) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << mine;
  EXPECT_NE(mine, "000000000000");
}

TEST_F(MeritzTest, TokenCallCarriesNoAddressEveryOtherCallDoes) {
  auto b = make();
  b->quote("069500");
  b->positions();
  b->cash();
  b->order(Side::Buy, "069500", 1, std::nullopt);
  const auto all = srv.requests();
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(all[0].path, "/oauth2/token");
  // The token request alone goes without the address header.
  EXPECT_EQ(all[0].headers.count("mac_address"), 0u);
  EXPECT_EQ(all[0].headers.at("content-type"), "application/x-www-form-urlencoded");
  // Unlike the first adapter, the key travels as client_id and the secret as client_secret,
  // trimmed of the blanks make() added.
  EXPECT_EQ(all[0].raw_body, "grant_type=client_credentials&client_id=" + KEY + "&client_secret=" + SECRET + "&scope=login");
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_EQ(all[i].headers.at("mac_address"), b->mac()) << all[i].path;
    EXPECT_EQ(all[i].headers.at("authorization"), "Bearer mztok-1") << all[i].path;
  }
  // Orders are JSON with a lower-case charset.
  EXPECT_EQ(srv.requests(BUY).at(0).headers.at("content-type"), "application/json; charset=utf-8");
}

TEST_F(MeritzTest, TokenLivesAtMostTwelveHoursAndIsReusedWithTenMinutesLeft) {
  struct Case {
    int64_t lifetime;
    std::string exp;
  };
  // Tokens fetched at 09:00 last at most twelve hours, to 21:00; a lifetime of 0 also gives 21:00,
  // and 3600 s gives 10:00.
  for (const Case& c : {Case{86400, "2025-01-31T21:00:00"}, Case{0, "2025-01-31T21:00:00"}, Case{3600, "2025-01-31T10:00:00"}}) {
    stored.reset();
    srv.set_token_lifetime(c.lifetime);
    make()->cash();
    EXPECT_EQ(*stored, (Json{{"broker", "meritz"}, {"env", "real"}, {"key", "654321"},
                             {"token", "mztok-" + std::to_string(srv.tokens_issued())}, {"exp", c.exp}}));
  }
  // 11 minutes left and a record naming another env: still this firm's token.
  (*stored)["env"] = "mock";
  local = DateTime(Date(2025, 1, 31), 9, 49);
  srv.clear_requests();
  // 10:00 expiry at 09:49 leaves 11 minutes, so no token request.
  make()->cash();
  EXPECT_TRUE(srv.requests("/oauth2/token").empty());
  local = DateTime(Date(2025, 1, 31), 9, 51);  // 9 minutes left
  make()->cash();
  EXPECT_EQ(srv.requests("/oauth2/token").size(), 1u);
  (*stored)["broker"] = "ls";
  local = DateTime(Date(2025, 1, 31), 10, 0);
  make()->cash();
  EXPECT_EQ(srv.requests("/oauth2/token").size(), 2u);
}

TEST_F(MeritzTest, TokenCodesRenewAndRefusalsAreShown) {
  auto b = make();
  b->cash();
  srv.expire_tokens();
  EXPECT_EQ(b->cash(), 1'000'000);
  // One initial token and one renewal after expiry.
  EXPECT_EQ(srv.tokens_issued(), 2);
  srv.script("/oauth2/token", "", json_reply({{"rsp_cd", "EGW00103"}, {"rsp_msg", "유효하지 않은 client_id입니다."}}, 403));
  // Clears the record so the new broker asks for a token and meets the refusal.
  stored.reset();
  const BrokerError e = raised([&] { make()->cash(); });
  EXPECT_EQ(std::string(e.what()), meritz::KEY_BAD);
  EXPECT_EQ(e.code(), "EGW00103");
}

TEST_F(MeritzTest, WhatCountsAsSuccess) {
  auto b = make();
  // Fetches the token first, so the scripts below are the only deposit answers.
  b->cash();
  struct Case {
    const char* what;
    FakeReply firm;
    bool ok;
    std::string text;
  };
  const Json data = {{"tfam", 5}, {"oder_able_cash_amt", 5}, {"d2_aft_tfam", 5}};
  for (const Case& c : {
           // Code 0000 is success even at HTTP 500.
           Case{"HTTP 500 with 0000", json_reply({{"rsp_cd", "0000"}, {"data", data}}, 500), true, ""},
           Case{"no code, data", json_reply({{"data", data}}), true, ""},
           Case{"mangled code, data", json_reply({{"rsp_cd", "\x01?"}, {"data", data}}), true, ""},
           Case{"four digits outside the list", json_reply({{"rsp_cd", "7936"}, {"rsp_msg", "해당데이터가 없습니다."}, {"data", data}}), false,
                "해당데이터가 없습니다. (7936)"},
           Case{"no code, no data", json_reply({{"rsp_msg", ""}}), false, "요청 실패 (200)"},
           Case{"maintenance page", raw_reply("<html>점검</html>", 503), false, "메리츠증권 서버 응답을 읽지 못했습니다(http 503)."},
           Case{"missing address", json_reply({{"rsp_cd", "IGW50024"}, {"rsp_msg", "x"}}, 500), false,
                "mac_address 헤더가 빠졌습니다(프로그램 문제). 고객센터에 알려 주세요."},
       }) {
    srv.script("/accounts/v1/me/deposit", "", c.firm);
    if (c.ok) {
      EXPECT_EQ(b->cash(), 5) << c.what;
    } else {
      EXPECT_EQ(std::string(raised([&] { b->cash(); }).what()), c.text) << c.what;
    }
  }
  // A POST needs a code of the list: HTTP 200 and no code is no accepted order.
  srv.script(BUY, "", json_reply({{"data", {{"oder_no", "5"}, {"warn_cls_code", "0"}}}}));
  const BrokerError e = raised([&] { b->order(Side::Buy, "069500", 1, 35000); });
  EXPECT_EQ(std::string(e.what()), "요청 실패 (200)");
  EXPECT_FALSE(e.definite());
}

TEST_F(MeritzTest, OneSpacingForEveryRequestOfTheObject) {
  auto b = make();
  b->cash();
  b->cash();
  // Every path shares one spacing, so both the second cash and the quote wait 0.11 s.
  b->quote("069500");  // another path: the same spacing
  const auto s = sleeps_taken();
  ASSERT_EQ(s.size(), 2u);
  for (double gap : s) EXPECT_NEAR(gap, 0.11, 1e-6);
}

TEST_F(MeritzTest, ThrottlingAndTransportFailures) {
  auto b = make();
  b->cash();
  later();
  for (int i = 0; i < 6; ++i) srv.script("/accounts/v1/me/deposit", "", json_reply({{"rsp_cd", "EGW00201"}, {"rsp_msg", "초당 거래건수를 초과하였습니다."}}, 500));
  BrokerError e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), "/accounts/v1/me/deposit 재시도 초과");
  EXPECT_EQ(e.code(), "busy");
  // Throttle waits grow by 0.5 s from 1 s, not by doubling.
  EXPECT_EQ(backoffs(), (std::vector<double>{1, 1.5, 2, 2.5, 3, 3.5}));

  later();
  for (int i = 0; i < 6; ++i) srv.script("/accounts/v1/me/deposit", "", cut_reply());
  e = raised([&] { b->cash(); });
  EXPECT_TRUE(std::string(e.what()).starts_with("증권사 서버 응답 없음("));
  // Transport failures wait 1 s to 6 s, as in the first adapter.
  EXPECT_EQ(backoffs(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

// Only the firm's "not accepted" may read as a refusal (which allows sending it again); an
// answer that leaves the order's fate open is uncertain.
TEST_F(MeritzTest, OrderWarningsAndOutcomes) {
  struct Case {
    const char* what;
    std::vector<FakeReply> firm;
    std::string code;  // "" : uncertain; "ok" : a handle
    std::string text;
    std::vector<std::string> confirmations;
  };
  auto refusal = [](const char* code, const char* msg) { return json_reply({{"rsp_cd", code}, {"rsp_msg", msg}}, 500); };
  for (const Case& c : {
           // The first send always has warn_cnfr_yn "N"; a confirmable warning is sent once more
           // with "A". "0000000042" is read as "42".
           Case{"accepted", {order_reply("0", "0000000042")}, "ok", "42", {"N"}},
           Case{"confirmable warning, then accepted", {order_reply("1", "0", "단일가 매매 종목입니다."), order_reply("0", "43")}, "ok", "43", {"N", "A"}},
           Case{"warning that cannot be confirmed", {order_reply("2", "0", "주문이 보류되었습니다.")}, "warn", "주문이 보류되었습니다.", {"N"}},
           Case{"warning again after confirming", {order_reply("a", "0", "경고"), order_reply("c", "0", "")}, "warn", "주문이 접수되지 않았습니다.", {"N", "A"}},
           Case{"accepted without a number", {order_reply("0", "")}, "", "주문번호 없는 응답을 받아 주문 결과를 확인하지 못했습니다.", {"N"}},
           Case{"confirmed, then no number", {order_reply("3", "0"), order_reply("0", "0")}, "", "주문번호 없는 응답을 받아 주문 결과를 확인하지 못했습니다.", {"N", "A"}},
           Case{"transport failure", {cut_reply()}, "", "", {"N"}},
           Case{"maintenance page", {raw_reply("<html>Bad Gateway</html>", 502)}, "", "메리츠증권 서버 응답을 읽지 못했습니다(http 502).", {"N"}},
           Case{"no money", {refusal("7781", "주문가능금액을 초과하였습니다.")}, "APBK0013", "주문가능금액을 초과하였습니다. (7781)", {"N"}},
           Case{"no shares", {refusal("7782", "매도가능수량이 부족합니다.")}, "APBK1664", "매도가능수량이 부족합니다. (7782)", {"N"}},
           Case{"closed", {refusal("7783", "장종료 후 주문입니다.")}, "APBK0919", "장종료 후 주문입니다. (7783)", {"N"}},
           Case{"other", {refusal("8337", "호가단위 오류입니다.")}, "8337", "호가단위 오류입니다. (8337)", {"N"}},
           Case{"gateway time-out", {refusal("IGW50011", "Connection 타임아웃 오류입니다.")}, "", "Connection 타임아웃 오류입니다. (IGW50011)", {"N"}},
           Case{"gateway line", {refusal("IGW50005", "MCI 통신 중 오류가 발생하였습니다.")}, "", "MCI 통신 중 오류가 발생하였습니다. (IGW50005)", {"N"}},
       }) {
    srv.clear_requests();
    // Queued before make(): each reply answers one send in order.
    for (const auto& r : c.firm) srv.script(BUY, "", r);
    auto b = make();
    if (c.code == "ok") {
      EXPECT_EQ(b->order(Side::Buy, "069500", 1, 35000).odno, c.text) << c.what;
    } else {
      const BrokerError e = raised([&] { b->order(Side::Buy, "069500", 1, 35000); });
      EXPECT_EQ(e.code(), c.code) << c.what;
      EXPECT_EQ(e.definite(), !c.code.empty()) << c.what;
      if (!c.text.empty()) {
        EXPECT_EQ(std::string(e.what()), c.text) << c.what;
      }
    }
    std::vector<std::string> sent;
    for (const auto& r : srv.requests(BUY)) sent.push_back(r.body["warn_cnfr_yn"]);
    // The confirmations show each send's flag in order, so a missing or extra resend fails.
    EXPECT_EQ(sent, c.confirmations) << c.what;
  }
  // The last case's only send: a limit order, class "01", with no original order number.
  EXPECT_EQ(srv.requests(BUY).at(0).body,
            (Json{{"iscd", "A069500"}, {"oder_unpr", 35000}, {"odqt", 1}, {"oder_cls_code", "01"},
                  {"oder_cond_cls_code", "0"}, {"orgl_oder_no", 0}, {"whol_rctf_cncl_yn", "N"},
                  {"warn_cnfr_yn", "N"}, {"exch_kind_code", "01"}}));
}

// A cancel behind which the gateway failed may have gone through: never a refusal, and sent
// once.
TEST_F(MeritzTest, GatewayFailureLeavesACancelUncertain) {
  auto b = make();
  const OrderHandle resting = b->order(Side::Buy, "069500", 3, 30000);
  const FakeReply timeout =
      json_reply({{"rsp_cd", "IGW50011"}, {"rsp_msg", "Connection 타임아웃 오류입니다."}}, 500);
  srv.script(CANCEL, "", timeout);
  const BrokerError e = raised([&] { b->call("POST", CANCEL, {}, {{"orgl_oder_no", 1001}, {"odqt", 3}}); });
  EXPECT_FALSE(e.definite());
  EXPECT_EQ(std::string(e.what()), "Connection 타임아웃 오류입니다. (IGW50011)");
  srv.clear_requests();
  srv.script(CANCEL, "", timeout);
  EXPECT_FALSE(b->cancel(resting));
  EXPECT_EQ(srv.requests(CANCEL).size(), 1u);
}

TEST_F(MeritzTest, OrderStatusAndCancel) {
  auto b = make();
  const OrderHandle filled = b->order(Side::Buy, "069500", 2, std::nullopt);
  // A market order uses class "05".
  EXPECT_EQ(srv.requests(BUY).back().body["oder_cls_code"], "05");
  OrderStatus st = b->order_status(filled);
  // 2 shares at the 35005 ask.
  EXPECT_EQ(st.amount, 70010);
  EXPECT_FALSE(b->cancel(filled));
  EXPECT_TRUE(srv.requests(CANCEL).empty());
  const auto q = srv.requests(HISTORY).at(0).query;
  // Today's history for the code with its "A" prefix.
  EXPECT_EQ(q, (std::map<std::string, std::string>{{"oder_date", today_kst().ymd()}, {"deal_cls_code", "2"},
                                                   {"cntg_cls_code", "0"}, {"sort_stnd_code", "2"}, {"iscd", "A069500"}}));

  const OrderHandle resting = b->order(Side::Buy, "069500", 3, 30000);
  // A cancel names the original order number as a number and asks for the whole remainder ("Y").
  EXPECT_TRUE(b->cancel(resting));
  EXPECT_EQ(srv.requests(CANCEL).at(0).body,
            (Json{{"iscd", "A069500"}, {"orgl_oder_no", 1002}, {"odqt", 3}, {"oder_cond_cls_code", "0"},
                  {"whol_rctf_cncl_yn", "Y"}, {"warn_cnfr_yn", "N"}, {"exch_kind_code", "01"}}));

  // Done at the firm: nothing remains whatever the open quantities say.
  const Json row = {{"oder_no", "0000001002"}, {"rctf_cncl_cls_code", "1"}, {"total_cntg_qty", "1"},
                    {"cntg_unpr", "35000.5"}, {"ncnt_qty", "2"}, {"oder_able_qty", "0"}, {"oder_pros_stat_cls_code", "3"}};
  srv.script(HISTORY, "", json_reply({{"rsp_cd", "0000"}, {"data", Json::array({row})}}));
  st = b->order_status(resting);
  EXPECT_EQ(st.remaining, 0);
  EXPECT_EQ(st.amount, 35000);  // 35,000.5 to the even neighbour
  // A cancel row of the same number is not the order; no row at all is missing.
  Json cancel_row = row;
  // Class "3" marks a cancel row; one sharing the order's number does not count as the order.
  cancel_row["rctf_cncl_cls_code"] = "3";
  srv.script(HISTORY, "", json_reply({{"rsp_cd", "0000"}, {"data", Json::array({cancel_row})}}));
  st = b->order_status(resting);
  EXPECT_TRUE(st.missing);
  EXPECT_EQ(st.remaining, 0);
  // Both no-data codes read as a missing order.
  for (const char* empty : {"5820", "5822"}) {
    srv.script(HISTORY, "", json_reply({{"rsp_cd", empty}, {"rsp_msg", "조회할 자료가 없습니다."}}));
    EXPECT_TRUE(b->order_status(resting).missing) << empty;
  }
  // A data field that is not a list is a changed reply.
  srv.script(HISTORY, "", json_reply({{"rsp_cd", "0000"}, {"rsp_msg", "정상"}, {"data", "x"}}));
  EXPECT_EQ(raised([&] { b->order_status(resting); }).code(), "schema");
  // The cancel's own warning: confirmed once, then judged.
  const OrderHandle again = b->order(Side::Buy, "069500", 1, 30000);
  // The cancel's first answer is confirmable and is sent again; the second cannot be confirmed, so
  // cancel returns false.
  srv.script(CANCEL, "", order_reply("1", "0"));
  srv.script(CANCEL, "", order_reply("2", "0"));
  EXPECT_FALSE(b->cancel(again));
  srv.clear_requests();
  // A 500 without data fails even under code 0000, and cancel lets the error through.
  srv.script(HISTORY, "", json_reply({{"rsp_cd", "0000"}, {"rsp_msg", "오류"}}, 500));
  EXPECT_THROW(b->cancel(again), BrokerError);
}

TEST_F(MeritzTest, HoldingsPageWithThePaddedKeyAndStopOnARepeatedOne) {
  srv.set_page_size(1);
  srv.set_holding("069500", 3, 34000, "KODEX 200");
  srv.set_holding("132030", 5, 12000, "KODEX 골드선물(H)");
  srv.set_holding("360750", 2, 14000, "TIGER 미국S&P500");
  // What leaves the adapter, before any HTTP stack trims a header value's trailing blanks.
  auto sent = std::make_shared<testing::RecordingTransport>();
  AdapterDeps d = deps();
  d.http = sent;
  // Built directly, without make(), to put the recording transport in place.
  auto b = std::make_unique<MeritzBroker>(Env::Real, KEY, SECRET, "12345678", store(), 10.0, d);
  const Positions p = b->positions();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p.at("069500").qty, 3);
  EXPECT_EQ(p.at("069500").sellable, 3);
  EXPECT_EQ(p.at("132030").name, "KODEX 골드선물(H)");
  const auto pages = srv.requests(HOLDINGS);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].query, (std::map<std::string, std::string>{{"nthn_rmnd_incu_yn", "N"}}));
  // The first page sends no tr_cont header.
  EXPECT_EQ(pages[0].headers.count("tr_cont"), 0u);
  EXPECT_EQ(pages[1].headers.at("tr_cont"), "1");
  EXPECT_EQ(pages[1].headers.at("tr_cont_key"), "P1");
  // Sent request 2 is the second page (request 0 is the token); the padded key from the reply goes
  // back unchanged.
  EXPECT_EQ(sent->header_of(2, "tr_cont_key"), "P1                  ");  // as the firm padded it
  EXPECT_EQ(pages[1].query, pages[0].query);

  // The firm hands back a key it already gave: the page it names was counted once.
  const Json row = {{"iscd", "A069500"}, {"pros_trgt_cls_code", "1"}, {"rmnd_qty", "3"}, {"vltn_amt", "105000"}};
  // Every answer repeats the key "K1   " and holds one row of 3 shares.
  const Json more = {{"rsp_cd", "5762"}, {"tr_cont", "1"}, {"tr_cont_key", "K1   "}, {"data", Json::array({row})}};
  for (int i = 0; i < 3; ++i) srv.script(HOLDINGS, "", json_reply(more));
  srv.clear_requests();
  // The second answer repeats a key already used, so paging stops after two requests; both rows
  // count, giving 6.
  EXPECT_EQ(b->positions().at("069500").qty, 6);
  EXPECT_EQ(srv.requests(HOLDINGS).size(), 2u);
}

TEST_F(MeritzTest, HoldingsFoldsAndSummary) {
  // Rows with and without the "A" prefix fold together; the foreign code with class "J" and the
  // zero-quantity row are left out.
  const Json rows = Json::array(
      {{{"iscd", "A069500"}, {"pros_trgt_cls_code", "1"}, {"rmnd_qty", "3"}, {"byng_unpr", "34000"}, {"psnt_prc", "35000"}, {"vltn_amt", "105,000"}, {"isnm", "KODEX 200"}},
       {{"iscd", "069500"}, {"rmnd_qty", "2"}, {"byng_unpr", "34500"}, {"psnt_prc", "35000"}, {"vltn_amt", "70000"}, {"isnm", " KODEX 200 "}},
       {{"iscd", "AAPL.OQ"}, {"pros_trgt_cls_code", "J"}, {"rmnd_qty", "3"}, {"vltn_amt", "1"}},
       {{"iscd", "A360750"}, {"pros_trgt_cls_code", "1"}, {"rmnd_qty", "0"}, {"vltn_amt", "0"}}});
  // Queued twice: positions() and account_summary() each fetch holdings.
  for (int i = 0; i < 2; ++i) srv.script(HOLDINGS, "", json_reply({{"rsp_cd", "5766"}, {"data", rows}}));
  auto b = make();
  const Positions p = b->positions();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p.at("069500").qty, 5);
  EXPECT_EQ(p.at("069500").sellable, 5);
  // 105000, written with a thousands separator, plus 70000.
  EXPECT_EQ(p.at("069500").value, 175000);
  EXPECT_DOUBLE_EQ(p.at("069500").avg, 34500);
  const AccountSummary s = b->account_summary();
  EXPECT_EQ(s.stocks, 175000);
  EXPECT_EQ(s.deposit, 1'000'000);
  EXPECT_EQ(s.total, 1'175'000);
  EXPECT_EQ(s.cash, 1'000'000);
  EXPECT_EQ(s.holdings, 1);

  // The no-data code gives an empty holding list.
  srv.script(HOLDINGS, "", json_reply({{"rsp_cd", "5820"}, {"rsp_msg", "조회할 자료가 없습니다."}}));
  EXPECT_TRUE(b->positions().empty());
  srv.script(HOLDINGS, "", json_reply({{"rsp_cd", "0000"}, {"rsp_msg", "정상"}, {"data", Json::array({{{"iscd", "A069500"}, {"rmnd_qty", "N/A"}}})}}));
  EXPECT_EQ(raised([&] { b->positions(); }).code(), "schema");
  // Cash is the smaller of the two figures, and a negative one counts as 0.
  srv.script("/accounts/v1/me/deposit", "", json_reply({{"rsp_cd", "0000"}, {"data", {{"oder_able_cash_amt", "700"}, {"d2_aft_tfam", "-5"}}}}));
  EXPECT_EQ(b->cash(), 0);
  srv.script("/accounts/v1/me/deposit", "", json_reply({{"rsp_cd", "0000"}, {"data", {{"oder_able_cash_amt", "700"}}}}));
  EXPECT_EQ(raised([&] { b->cash(); }).code(), "schema");
}

TEST_F(MeritzTest, QuotesPricesClosesAndOpenDays) {
  auto b = make();
  // A zero price in the order book is fetched with a separate price request; a zero bid then falls
  // back to that price.
  srv.script("/market/v1/orderbook", "", json_reply({{"rsp_cd", "0000"}, {"data", {{"stck_prpr", "0"}, {"askp", "35005"}, {"bidp", "0"}}}}));
  const Quote q = b->quote("069500");
  EXPECT_EQ(q.price, 35000);  // from the price request
  EXPECT_EQ(q.ask, 35005);
  EXPECT_EQ(q.bid, 35000);
  const BrokerError e = raised([&] { b->prices({"069500", "999999"}); });
  // One code without a price fails the whole batch, with an empty code.
  EXPECT_EQ(std::string(e.what()), "999999 시세를 받지 못했습니다.");
  EXPECT_EQ(e.code(), "");

  for (Date d = Date(2024, 1, 1); d <= Date(2025, 1, 31); d = d + 1) srv.set_daily_close("069500", d, 1000 + (d - Date(2024, 1, 1)));
  srv.clear_requests();
  const DailyCloses c = b->daily_closes("069500", Date(2024, 1, 10), Date(2025, 1, 31));
  EXPECT_EQ(c.front().first, Date(2024, 1, 10));
  EXPECT_EQ(c.back().first, Date(2025, 1, 31));
  // The fake has a close for every calendar day, so one row per day from start to end.
  EXPECT_EQ(c.size(), size_t(Date(2025, 1, 31) - Date(2024, 1, 10) + 1));
  const auto windows = srv.requests("/market/v1/candles/days");
  // Two windows back from the end date: the second ends the day before the first began and is cut
  // at the start date.
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].query, (std::map<std::string, std::string>{{"mrkt_div_code", "TJ"}, {"iscd", "069500"}, {"mod_stpr_cls_code", "0"},
                                                                  {"exch_use_yn", "Y"}, {"from", "20240206"}, {"to", "20250131"}}));
  EXPECT_EQ(windows[1].query.at("from"), "20240110");
  EXPECT_EQ(windows[1].query.at("to"), "20240205");

  struct Case {
    Date today, next, base;
    std::optional<OpenDayAnswers> want;
  };
  const Date fri(2025, 1, 24);
  // From a Friday whose next open day is the following Monday: Friday open, the weekend closed,
  // Monday open.
  for (const Case& k : {Case{fri, fri + 3, fri, OpenDayAnswers{{fri, true}, {fri + 1, false}, {fri + 2, false}, {fri + 3, true}}},
                        Case{fri, fri + 3, fri + 1, OpenDayAnswers{{fri + 3, true}}},
                        Case{fri, fri + 3, fri + 3, std::nullopt}}) {
    srv.set_market_days(k.today, k.next);
    EXPECT_EQ(b->holidays(k.base), k.want) << k.base.iso();
  }
  // A date written with dashes is not read, so there is no answer.
  srv.script("/reference/v1/market-days", "", json_reply({{"rsp_cd", "0000"}, {"data", {{"tday_bsdy", "2025-01-24"}, {"nx_bsdy", "20250127"}}}}));
  EXPECT_EQ(b->holidays(fri), std::nullopt);
}

}  // namespace
}  // namespace pavo
