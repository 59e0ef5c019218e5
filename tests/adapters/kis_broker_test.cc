/*
 * Exercises KisBroker against FakeKisServer, which records every request and answers from a
 * simulated account unless a reply has been scripted for a path and tr_id. Each scripted reply is
 * used by one request. KisTest opens that account in SetUp. Its make() builds a broker over the
 * kit's deps and a token store that counts saves, and raised() runs a call that must throw a
 * BrokerError. The tests cover token reuse and renewal, mock-env ids and call spacing, retries,
 * refusal texts, paging keys, the strict reading of numeric fields, and orders with their status.
 */
#include "adapters/kis_broker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "common/text.h"
#include "tests/support/fake_kis_server.h"
#include "tests/support/firm_contract.h"
#include "tests/support/firm_test_kit.h"

namespace pavo {
namespace {

using testing::FakeKisServer;
using testing::FakeReply;

// The token request must carry exactly this key even though make() pads it with blanks. The stored
// record keeps only its last six characters.
const std::string KEY = "APPKEY-123456";
const std::string SECRET = "SECRET-abcdef";
const std::string S = "/uapi/domestic-stock/v1";
const std::string ASK = S + "/quotations/inquire-asking-price-exp-ccn";
const std::string BALANCE = S + "/trading/inquire-balance";
const std::string ORDER = S + "/trading/order-cash";
const std::string CCLD = S + "/trading/inquire-daily-ccld";
const std::string PSBL = S + "/trading/inquire-psbl-order";
const std::string HOLIDAY = S + "/quotations/chk-holiday";

FakeReply reply(Json body, HttpFields headers = {}, int status = 200) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// A success envelope: rt_cd 0 plus the normal message, with the top-level keys of extra added or
// overriding.
FakeReply ok(Json extra) {
  Json j = {{"rt_cd", "0"}, {"msg_cd", "MCA00000"}, {"msg1", "정상처리 되었습니다."}};
  for (auto& [k, v] : extra.items()) j[k] = v;
  return reply(j);
}

// A refusal envelope, rt_cd 1 with code and message. The status is 500 unless given; cases pass
// 200 where a refusal comes with a success status.
FakeReply refused(const std::string& code, const std::string& msg, int status = 500) {
  return reply({{"rt_cd", "1"}, {"msg_cd", code}, {"msg1", msg}}, {}, status);
}

FakeReply cut() { return testing::cut_reply(); }

class KisTest : public ::testing::Test, protected testing::FirmTestEnv {
 protected:
  // Opens the fake account before each test. The cash and prices the tests expect come from the
  // fake after this.
  void SetUp() override { testing::open_account(srv); }

  // The kit's store, counting the saves.
  TokenStore store() {
    // Wraps the kit's save so that each call also bumps saves under mu; load passes through
    // unchanged.
    TokenStore s = FirmTestEnv::store();
    return {s.load, [this, save = s.save](const Json& j) {
              save(j);
              std::lock_guard lock(mu);
              ++saves;
            }};
  }

  AdapterDeps deps() { return FirmTestEnv::deps(srv.base()); }

  // The key is padded with blanks so every test also shows they are trimmed. env must be a name
  // env_from_text accepts, since its result is dereferenced.
  std::unique_ptr<KisBroker> make(const std::string& env = "real") {
    return std::make_unique<KisBroker>(*env_from_text(env), " " + KEY + " ", SECRET, "12345678-01", store(), 10.0,
                                       deps());
  }

  // Every error text is checked for the app key, the app secret and tokens.
  template <typename F>
  BrokerError raised(F f) {
    return FirmTestEnv::raised(f, {KEY, SECRET, std::string("tok-")});
  }

  // Records every request; its base URL feeds deps().
  FakeKisServer srv;
  // Bumped under mu by the wrapped save.
  int saves = 0;
};

TEST_F(KisTest, ConstructionChecksEnvAndAccountAndSendsNothing) {
  struct Case {
    std::string account;
    std::string masked;  // "" when refused
  };
  // Dashes and blanks are dropped and ten digits are required. The mask hides the first four
  // digits and keeps digits five to eight and the two-digit product code. Nine digits, or a
  // letter, is refused.
  for (const Case& c : {Case{"12345678-01", "****5678-01"}, Case{"1234567801 ", "****5678-01"},
                        Case{" 1234-5678-02", "****5678-02"}, Case{"123456789", ""}, Case{"12345678-0a", ""}}) {
    if (c.masked.empty()) {
      // The refusal has no code, because nothing was sent.
      const BrokerError e = raised([&] { KisBroker(Env::Real, KEY, SECRET, c.account, store(), 10, deps()); });
      EXPECT_EQ(std::string(e.what()), "계좌번호는 숫자 10자리(앞 8자리 + 상품코드 2자리)입니다.");
      EXPECT_EQ(e.code(), "");
    } else {
      KisBroker b(Env::Mock, KEY, SECRET, c.account, store(), 10, deps());
      EXPECT_EQ(b.account_masked(), c.masked) << c.account;
    }
  }
  try {
    // Env::Demo makes the constructor throw invalid_argument naming demo, not a BrokerError.
    KisBroker(Env::Demo, KEY, SECRET, "12345678-01");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("demo"), std::string::npos);
  }
  // No construction above, accepted or refused, reached the server.
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_EQ(kis::URL(Env::Real), "https://openapi.koreainvestment.com:9443");
  EXPECT_EQ(kis::URL(Env::Mock), "https://openapivts.koreainvestment.com:29443");
}

TEST_F(KisTest, StoredTokenIsReusedOnlyWithMoreThanAnHourLeft) {
  // The test clock starts 61 minutes before this expiry.
  srv.set_token_expiry("2025-01-31 10:01:00");
  make()->quote("069500");
  ASSERT_EQ(srv.tokens_issued(), 1);
  // The record holds the env, the key's last six characters, the token, and the expiry rewritten
  // with a T between date and time. It has no broker field.
  EXPECT_EQ(*stored, (Json{{"env", "real"}, {"key", "123456"}, {"token", "tok-1"}, {"exp", "2025-01-31T10:01:00"}}));
  EXPECT_FALSE(stored->contains("broker"));
  // The trimmed key goes out, though make() padded it.
  EXPECT_EQ(srv.requests("/oauth2/tokenP")[0].body,
            (Json{{"grant_type", "client_credentials"}, {"appkey", KEY}, {"appsecret", SECRET}}));

  make()->quote("069500");  // 61 minutes left: reused, nothing sent for it
  EXPECT_EQ(srv.tokens_issued(), 1);
  EXPECT_EQ(srv.requests(ASK).back().headers.at("authorization"), "Bearer tok-1");

  // With 59 minutes left, under the one-hour margin, a fresh token is fetched and saved.
  local = DateTime(Date(2025, 1, 31), 9, 2);  // 59 minutes left
  make()->quote("069500");
  EXPECT_EQ(srv.tokens_issued(), 2);
  EXPECT_EQ((*stored)["token"], "tok-2");

  // A record of the other env or of another key is not this adapter's.
  for (const auto& [field, value] : {std::pair{"env", "mock"}, std::pair{"key", "999999"}}) {
    (*stored)[field] = value;
    (*stored)["exp"] = "2025-02-01T09:00:00";
    // Each foreign record is ignored although its expiry is a day off. The new token's save writes
    // the right value back, so each pass costs one token: four in all.
    make()->quote("069500");
    EXPECT_EQ((*stored)[field], field == std::string("env") ? "real" : "123456");
  }
  EXPECT_EQ(srv.tokens_issued(), 4);
}

// A vault that cannot keep the token (a locked keyring) must not cost a new token per call,
// nor fail the calls: the token lives on in memory and the trouble is logged once.
TEST_F(KisTest, TokenThatCannotBeStoredIsStillUsed) {
  // Captures the broker's log messages so they can be counted and searched.
  std::vector<std::string> lines;
  log::set_sink([&](log::Level, const std::string& m) {
    std::lock_guard lock(mu);
    lines.push_back(m);
  });
  struct Case {
    bool load_fails, save_fails;
  };
  // Save failing alone, both failing, and load failing alone: in each case the token is still
  // used.
  for (const Case& c : {Case{false, true}, Case{true, true}, Case{true, false}}) {
    const int issued = srv.tokens_issued();
    lines.clear();
    int save_calls = 0;
    TokenStore broken;
    broken.load = [&]() -> std::optional<Json> {
      if (c.load_fails) throw std::runtime_error("저장된 키 정보를 읽을 수 없습니다.");
      return std::nullopt;
    };
    broken.save = [&](const Json&) {
      ++save_calls;
      if (c.save_fails) throw std::runtime_error("키 암호화에 실패했습니다");
    };
    // A fresh broker per case, so each case starts with no token in memory.
    KisBroker b(Env::Real, KEY, SECRET, "12345678-01", broken, 10, deps());
    EXPECT_EQ(b.quote("069500").price, 35000);
    EXPECT_EQ(b.cash(), 1'000'000);
    // The fake now rejects the current token, which forces one renewal during positions().
    srv.expire_tokens();  // a renewal that cannot be stored either is still used
    EXPECT_TRUE(b.positions().empty());
    EXPECT_EQ(b.cash(), 1'000'000);

    // Two tokens per case, the first fetch and the renewal; the reads in between reuse the token
    // held in memory. Both saves are attempted.
    EXPECT_EQ(srv.tokens_issued() - issued, 2);
    EXPECT_EQ(save_calls, 2);
    const auto last = srv.requests(PSBL).back();
    // The last cash call used the renewed token, numbered two past the count before the case.
    EXPECT_EQ(last.headers.at("authorization"), "Bearer tok-" + std::to_string(issued + 2));
    std::lock_guard lock(mu);
    // Only one line per case, however many loads or saves fail.
    EXPECT_EQ(lines.size(), 1u) << c.load_fails << c.save_fails;
    for (const auto& line : lines)
      for (const std::string& secret : {KEY, SECRET, std::string("tok-")})
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  // Removes the capturing sink, which refers to this test's locals.
  log::set_sink(nullptr);
}

// A refused fetch fails only the caller that made it: whoever waited on it takes the fetch
// over, and the callers that follow share that one token, whatever the interleaving.
TEST_F(KisTest, RefusedFirstFetchIsTakenOverByTheWaiters) {
  // Only the first token request gets this refusal; later ones get a normal token.
  srv.script("/oauth2/tokenP", "", reply({{"error_code", "EGW00103"}, {"error_description", "유효하지 않은 AppKey입니다."}}, {}, 403));
  auto b = make();
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      try {
        b->quote("069500");
      } catch (const BrokerError&) {
        ++failed;
      }
    });
  for (auto& t : threads) t.join();
  // One thread sees the refusal; the other five share one token and each sends its quote.
  EXPECT_EQ(failed.load(), 1);
  EXPECT_EQ(srv.tokens_issued(), 1);
  EXPECT_EQ(srv.requests(ASK).size(), 5u);
}

TEST_F(KisTest, TokenCodeRenewsTheTokenAndRetries) {
  auto b = make();
  b->quote("069500");
  // The fake now rejects tok-1 with a token code.
  srv.expire_tokens();
  EXPECT_EQ(b->quote("069500").price, 35000);
  EXPECT_EQ(srv.tokens_issued(), 2);
  EXPECT_EQ((*stored)["token"], "tok-2");
  const auto asks = srv.requests(ASK);
  // Three quotes: the first with tok-1, the rejected second with tok-1, and the repeat with tok-2.
  ASSERT_EQ(asks.size(), 3u);
  EXPECT_EQ(asks[1].headers.at("authorization"), "Bearer tok-1");
  EXPECT_EQ(asks[2].headers.at("authorization"), "Bearer tok-2");
}

TEST_F(KisTest, TokenRefusalsAndTransportFailure) {
  srv.script("/oauth2/tokenP", "", reply({{"error_code", "EGW00103"}, {"error_description", "유효하지 않은 AppKey입니다."}}, {}, 403));
  // A refusal in the error_code form is mapped to a sentence of its own and keeps the code.
  BrokerError e = raised([&] { make()->cash(); });
  EXPECT_EQ(std::string(e.what()), "APP KEY가 올바르지 않습니다.");
  EXPECT_EQ(e.code(), "EGW00103");

  FakeReply page;
  page.status = 502;
  page.raw = "<html>Bad Gateway</html>";
  // A gateway page that is not JSON yields only the status, with no code.
  srv.script("/oauth2/tokenP", "", page);
  e = raised([&] { make()->cash(); });
  EXPECT_EQ(std::string(e.what()), "토큰 발급 실패(http 502)");
  EXPECT_EQ(e.code(), "");

  // The once-a-minute limit on tokens is mapped to a sentence of its own.
  srv.script("/oauth2/tokenP", "", reply({{"rt_cd", "1"}, {"msg_cd", "EGW00133"}, {"msg1", "접근토큰 발급 잠시 후 다시 시도하세요(1분당 1회)"}}, {}, 403));
  e = raised([&] { make()->cash(); });
  EXPECT_EQ(std::string(e.what()), "토큰 발급은 1분에 한 번만 됩니다. 잠시 뒤 다시 시도해 주세요.");

  auto b = make();
  // b exists but has fetched no token yet, so its first connection is the one refused.
  srv.stop();
  e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), "증권사 서버에 연결할 수 없습니다. 인터넷 연결을 확인해 주세요. (연결 거부)");
  EXPECT_EQ(e.code(), "");
  // None of the calls above stored a token.
  EXPECT_EQ(saves, 0);
}

TEST_F(KisTest, MockEnvRenamesTradingIdsAndSpacesCalls) {
  auto b = make("mock");
  // Mock spaces its calls 1.05 apart; real uses 0.07.
  EXPECT_EQ(b->gap(), 1.05);
  b->quote("069500");
  b->positions();
  b->order(Side::Buy, "069500", 1, 35005);
  EXPECT_EQ(b->holidays(Date(2025, 1, 2)), std::nullopt);

  std::vector<std::string> ids;
  for (const auto& r : srv.requests())
    if (r.path != "/oauth2/tokenP") ids.push_back(r.tr_id);
  // In mock, trading ids replace the leading T with V, while the quote id stays the same.
  // holidays() returns nullopt and sends nothing.
  EXPECT_EQ(ids, (std::vector<std::string>{"FHKST01010200", "VTTC8434R", "VTTC0012U"}));
  EXPECT_TRUE(srv.requests(HOLIDAY).empty());
  // Three calls after the token give two waits of the mock gap.
  ASSERT_EQ(sleeps_taken().size(), 2u);
  for (double s : sleeps_taken()) EXPECT_NEAR(s, 1.05, 1e-9);

  auto real = make("real");
  EXPECT_EQ(real->gap(), 0.07);
  // set_gap overrides the env's default, so the second quote waits 0.1.
  real->set_gap(0.1);
  real->quote("069500");
  real->quote("069500");
  EXPECT_NEAR(sleeps_taken().back(), 0.1, 1e-9);
}

TEST_F(KisTest, HeadersOfEveryCall) {
  make()->quote("069500");
  const auto r = srv.requests(ASK).at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.headers.at("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.headers.at("appkey"), KEY);
  EXPECT_EQ(r.headers.at("appsecret"), SECRET);
  EXPECT_EQ(r.headers.at("custtype"), "P");
  // The first request carries tr_cont with an empty value.
  EXPECT_EQ(r.tr_cont, "");
  EXPECT_EQ(r.headers.at("tr_id"), "FHKST01010200");
  EXPECT_EQ(r.query, (std::map<std::string, std::string>{{"FID_COND_MRKT_DIV_CODE", "J"}, {"FID_INPUT_ISCD", "069500"}}));
}

TEST_F(KisTest, ThrottlingRetriesAndEndsBusy) {
  auto b = make();
  // One throttling refusal costs one 1-second wait and a retry that succeeds.
  srv.script(ASK, "FHKST01010200", refused("EGW00201", "초당 거래건수를 초과하였습니다."));
  EXPECT_EQ(b->quote("069500").price, 35000);
  EXPECT_EQ(sleeps_taken(), (std::vector<double>{1.0}));

  // The two throttling codes count toward one limit. Six in a row give six waits and then code
  // busy, with the tr_id in the text.
  for (int i = 0; i < 6; ++i) srv.script(ASK, "FHKST01010200", refused(i % 2 ? "EGW00215" : "EGW00201", "초과"));
  later();
  const BrokerError e = raised([&] { b->quote("069500"); });
  EXPECT_EQ(std::string(e.what()), "FHKST01010200 재시도 초과");
  EXPECT_EQ(e.code(), "busy");
  EXPECT_EQ(sleeps_taken(), std::vector<double>(6, 1.0));
}

TEST_F(KisTest, ReadRetriesTransportFailuresButAnOrderIsNeverResent) {
  auto b = make();
  b->cash();
  // Forgets the first cash call and its token request, so the counts below start at zero.
  srv.clear_requests();
  later();
  // Six cut replies to a read give six requests and waits growing from 1 to 6 seconds, then the
  // transport message with no code.
  for (int i = 0; i < 6; ++i) srv.script(PSBL, "TTTC8908R", cut());
  BrokerError e = raised([&] { b->cash(); });
  EXPECT_EQ(std::string(e.what()), "증권사 서버 응답 없음(응답이 중간에 끊김)");
  EXPECT_EQ(e.code(), "");
  EXPECT_EQ(srv.requests(PSBL).size(), 6u);
  EXPECT_EQ(sleeps_taken(), (std::vector<double>{1, 2, 3, 4, 5, 6}));

  // An order cut short is sent only once and fails at once.
  srv.script(ORDER, "TTTC0012U", cut());
  later();
  e = raised([&] { b->order(Side::Buy, "069500", 1, 35005); });
  EXPECT_EQ(std::string(e.what()), "증권사 서버 응답 없음(응답이 중간에 끊김)");
  EXPECT_EQ(e.code(), "");
  EXPECT_EQ(srv.requests(ORDER).size(), 1u);
  EXPECT_TRUE(sleeps_taken().empty());  // no wait, no second attempt
}

TEST_F(KisTest, RefusalTexts) {
  auto b = make();
  FakeReply empty500;
  empty500.status = 500;
  // A 500 with no body at all.
  empty500.empty = true;
  FakeReply html;
  html.status = 502;
  html.raw = "<html>Bad Gateway</html>";
  // The firm's refusal in the older Korean encoding (CP949), not UTF-8: "계좌 조회 불가".
  FakeReply legacy;
  legacy.raw = "{\"rt_cd\":\"1\",\"msg_cd\":\"OPSQ2001\",\"msg1\":\"\xb0\xe8\xc1\xc2 \xc1\xb6\xc8\xb8 \xba\xd2\xb0\xa1\"}";
  FakeReply legacy_known = legacy;  // a code with a sentence of its own
  legacy_known.raw.replace(legacy_known.raw.find("OPSQ2001"), 8, "OPSQ2000");
  // The same, cut after the lead byte of its last character; and a UTF-8 reply cut likewise.
  FakeReply legacy_cut = legacy;
  legacy_cut.raw.erase(legacy_cut.raw.rfind("\xa1"), 1);
  FakeReply legacy_cut_known = legacy_known;
  legacy_cut_known.raw.erase(legacy_cut_known.raw.rfind("\xa1"), 1);
  FakeReply utf8_cut;
  utf8_cut.raw = "{\"rt_cd\":\"1\",\"msg_cd\":\"OPSQ2001\",\"msg1\":\"계좌 조회 불\xea\"}";
  struct Case {
    FakeReply reply;
    bool order;
    std::string text;
    std::string code;
  };
  // An unmapped code gives msg1 followed by the code in brackets, and a mapped code gives its own
  // sentence. A reply with no body or no JSON gives its raw body or a fixed phrase, followed by
  // the status and no code. The order refused under a 500 carries no code. A broken last character
  // becomes U+FFFD whatever the encoding.
  const std::vector<Case> cases = {
      {refused("ABCD1234", "알 수 없는 오류입니다", 200), false, "알 수 없는 오류입니다 (ABCD1234)", "ABCD1234"},
      {refused("OPSQ2000", "ERROR : INPUT INVALID_CHECK_ACNO", 200), false, "계좌번호를 확인해 주세요.", "OPSQ2000"},
      {empty500, false, "요청 실패 (500)", ""},
      {html, false, "<html>Bad Gateway</html> (502)", ""},
      {refused("EGW00999", "SUB거래소 시세 미신청", 200), false,
       "한국투자증권에서 해외선물 시세 신청이 필요합니다: SUB거래소 시세 미신청 (EGW00999)", "EGW00999"},
      {refused("EGW00301", "게이트웨이 처리 지연", 500), true, "게이트웨이 처리 지연 (EGW00301)", ""},
      {refused("APBK0919", "장운영시간이 아닙니다", 200), true, "장 운영 시간이 아닙니다.", "APBK0919"},
      {legacy, false, "계좌 조회 불가 (OPSQ2001)", "OPSQ2001"},
      {legacy_known, false, "계좌번호를 확인해 주세요.", "OPSQ2000"},
      {legacy_cut, false, "계좌 조회 불\uFFFD (OPSQ2001)", "OPSQ2001"},
      {legacy_cut_known, false, "계좌번호를 확인해 주세요.", "OPSQ2000"},
      {utf8_cut, false, "계좌 조회 불\uFFFD (OPSQ2001)", "OPSQ2001"},
  };
  for (const auto& c : cases) {
    // Order cases go to the order path under the sell tr_id; the rest go to the orderable-cash
    // read.
    srv.script(c.order ? ORDER : PSBL, c.order ? "TTTC0011U" : "TTTC8908R", c.reply);
    const BrokerError e =
        raised([&] { c.order ? (void)b->order(Side::Sell, "069500", 1, std::nullopt) : (void)b->cash(); });
    EXPECT_EQ(std::string(e.what()), c.text);
    EXPECT_EQ(e.code(), c.code) << c.text;
  }
}

// The firm refuses a buy beyond the orderable cash with its own code; callers stop early on
// the contract's code for lack of money, so that is the code they get, with the firm's text.
TEST_F(KisTest, LackOfMoneyCarriesTheContractCode) {
  auto b = make();
  struct Case {
    std::optional<FakeReply> reply;  // none: the simulated account's own refusal
    std::string text;
  };
  // With no script, the fake account refuses 1000 shares at 35005, that is 35,005,000, against its
  // 1,000,000 cash.
  const std::vector<Case> cases = {
      {std::nullopt, "주문가능금액을 초과 했습니다 (APBK0952)"},
      {refused("APBK0952", "주문가능금액을 초과 했습니다", 200), "주문가능금액을 초과 했습니다 (APBK0952)"},
      {refused("APBK0013", "주문가능금액이 부족합니다", 200), "주문 가능 금액이 부족합니다."},
  };
  for (const auto& c : cases) {
    if (c.reply) srv.script(ORDER, "TTTC0012U", *c.reply);
    const BrokerError e = raised([&] { b->order(Side::Buy, "069500", 1000, 35005); });
    EXPECT_EQ(std::string(e.what()), c.text);
    // Both firm codes come back as APBK0013 with kind NoMoney.
    EXPECT_EQ(e.code(), "APBK0013") << c.text;
    EXPECT_EQ(e.kind(), BrokerErrorKind::NoMoney) << c.text;
    // The firm's own code stays for messages and support.
    EXPECT_EQ(e.firm_code(), c.text.find("APBK0952") != std::string::npos ? "APBK0952" : "APBK0013") << c.text;
  }
  // No refused order was booked.
  EXPECT_TRUE(srv.orders().empty());
}

TEST_F(KisTest, BalancePagesFollowTheContinuationKeys) {
  for (const char* code : {"069500", "360750", "133690", "132030", "148070"}) srv.set_holding(code, 3, 1000.5, "ETF");
  // Five holdings at two per page give three pages.
  srv.set_page_size(2);
  const Positions p = make()->positions();
  EXPECT_EQ(p.size(), 5u);
  const auto pages = srv.requests(BALANCE);
  ASSERT_EQ(pages.size(), 3u);
  // The first page sends an empty tr_cont and later pages send N, each with the keys the previous
  // reply gave.
  EXPECT_EQ(pages[0].tr_cont, "");
  EXPECT_EQ(pages[1].tr_cont, "N");
  EXPECT_EQ(pages[0].query.at("CTX_AREA_NK100"), "");
  EXPECT_EQ(pages[1].query.at("CTX_AREA_NK100"), "P1");
  EXPECT_EQ(pages[2].query.at("CTX_AREA_NK100"), "P2");
  EXPECT_EQ(pages[2].query.at("CTX_AREA_FK100"), "F");
  EXPECT_EQ(pages[0].query.at("INQR_DVSN"), "01");
  EXPECT_EQ(pages[0].query.at("CANO"), "12345678");
  EXPECT_EQ(pages[0].query.at("ACNT_PRDT_CD"), "01");
}

TEST_F(KisTest, PagingStopsAfterTwentyPages) {
  auto b = make();
  for (int i = 0; i < 25; ++i) {
    const Json page = ok({{"output", {{{"bass_dt", (Date(2025, 1, 1) + i).ymd()}, {"opnd_yn", "Y"}}}},
                          {"ctx_area_fk", "F"},
                          {"ctx_area_nk", "K" + std::to_string(i)}})
                          .body;
    // Every scripted page says more follows (tr_cont M) and gives a new key, 25 pages in all.
    srv.script(HOLIDAY, "CTCA0903R", reply(page, {{"tr_cont", "M"}}));
  }
  const auto days = b->holidays(Date(2025, 1, 1));
  ASSERT_TRUE(days);
  // The broker stops at 20 pages and returns what it has rather than failing.
  EXPECT_EQ(days->size(), 20u);
  const auto pages = srv.requests(HOLIDAY);
  EXPECT_EQ(pages.size(), 20u);
  // The second request carries the keys of the first reply.
  EXPECT_EQ(pages[1].query.at("CTX_AREA_NK"), "K0");
  EXPECT_EQ(pages[1].query.at("CTX_AREA_FK"), "F");
}

// The firm pads its continuation keys with blanks and expects them back as they came.
TEST_F(KisTest, PagingKeysGoBackExactlyAsReceived) {
  auto b = make();
  const OrderHandle h{"0000000001", "91252", "069500", Side::Buy, 10, 35000, "20250131"};
  const Json summary = {{{"scts_evlu_amt", "0"}, {"tot_evlu_amt", "0"}}};
  struct Case {
    std::string path, tr_id, list, fk, nk;  // fk/nk: the request's names; the reply's are lower case
    std::function<void()> op;
  };
  const std::vector<Case> cases = {
      {BALANCE, "TTTC8434R", "output1", "CTX_AREA_FK100", "CTX_AREA_NK100", [&] { b->positions(); }},
      {HOLIDAY, "CTCA0903R", "output", "CTX_AREA_FK", "CTX_AREA_NK", [&] { b->holidays(Date(2025, 1, 1)); }},
      {CCLD, "TTTC0081R", "output1", "CTX_AREA_FK100", "CTX_AREA_NK100", [&] { b->order_status(h); }},
  };
  // These keys are 100 characters long with trailing blanks (13 plus 87, and 4 plus 96). They must
  // go back untrimmed.
  const std::string fk1 = "12345678^01^^" + std::string(87, ' ');
  const std::string nk1 = "  K0" + std::string(96, ' ');
  for (const auto& c : cases) {
    srv.clear_requests();
    auto page = [&](const std::string& fk, const std::string& nk, const char* flag) {
      const Json body = ok({{c.list, Json::array()}, {"output2", summary}, {lower_ascii(c.fk), fk}, {lower_ascii(c.nk), nk}}).body;
      srv.script(c.path, c.tr_id, reply(body, {{"tr_cont", flag}}));
    };
    page(fk1, nk1, "M");
    page("   ", "K1 ", "F");  // a key of blanks only is an empty key
    // D ends the paging, so each case makes three requests.
    page("", "", "D");
    c.op();
    const auto pages = srv.requests(c.path);
    ASSERT_EQ(pages.size(), 3u) << c.path;
    EXPECT_EQ(pages[1].query.at(c.fk), fk1) << c.path;
    EXPECT_EQ(pages[1].query.at(c.nk), nk1) << c.path;
    EXPECT_EQ(pages[2].query.at(c.fk), "") << c.path;
    // nk keeps its trailing blank even though the blank fk was emptied.
    EXPECT_EQ(pages[2].query.at(c.nk), "K1 ") << c.path;
  }
}

TEST_F(KisTest, HolidaysInTheRealEnv) {
  srv.set_open_day(Date(2025, 1, 1), false);
  srv.set_open_day(Date(2025, 1, 2), true);
  srv.set_open_day(Date(2024, 12, 31), false);
  const auto days = make()->holidays(Date(2025, 1, 1));
  // Only the asked date and later come back; the earlier closed day is left out.
  EXPECT_EQ(days, (OpenDayAnswers{{Date(2025, 1, 1), false}, {Date(2025, 1, 2), true}}));
  // BASS_DT is the asked date in yyyymmdd form.
  EXPECT_EQ(srv.requests(HOLIDAY).at(0).query.at("BASS_DT"), "20250101");
}

TEST_F(KisTest, BalanceWithoutItsListIsEmptyOnlyWhenStocksAreWorthNothing) {
  auto b = make();
  auto page = [](const char* stocks) {
    return ok({{"output2", {{{"scts_evlu_amt", stocks}, {"tot_evlu_amt", "500000"}, {"dnca_tot_amt", "500000"}}}}});
  };
  // With no output1 list, a stock value of zero means there are no holdings.
  srv.script(BALANCE, "TTTC8434R", page("0"));
  EXPECT_TRUE(b->positions().empty());
  srv.script(BALANCE, "TTTC8434R", page("125000"));
  // A missing list while stocks are worth 125000 is a schema error that names output1.
  const BrokerError e = raised([&] { b->positions(); });
  EXPECT_EQ(e.code(), "schema");
  EXPECT_NE(std::string(e.what()).find("'output1'"), std::string::npos);
}

TEST_F(KisTest, PositionsFoldRowsOfOneCode) {
  srv.script(BALANCE, "TTTC8434R",
             ok({{"output1",
                  {{{"pdno", "069500"}, {"hldg_qty", "3"}, {"ord_psbl_qty", "3"}, {"pchs_avg_pric", "35000.5"},
                    {"prpr", "35100"}, {"evlu_amt", "105300"}, {"prdt_name", "KODEX 200"}},
                   {{"pdno", "069500"}, {"hldg_qty", "2"}, {"ord_psbl_qty", "1"}, {"pchs_avg_pric", "35010.25"},
                    {"prpr", "35200"}, {"evlu_amt", "70400"}, {"prdt_name", "KODEX200"}},
                   {{"pdno", "360750"}, {"hldg_qty", "0"}}}},
                 {"output2", {{{"scts_evlu_amt", "175700"}, {"tot_evlu_amt", "1175700"}}}}}));
  // The 069500 rows are summed in quantity (3+2), sellable (3+1) and value (105300+70400).
  // Average, price and name come from the later row, not a weighted mean, which would be 35004.4.
  // The 360750 row with nothing held is dropped.
  const Positions p = make()->positions();
  ASSERT_EQ(p.size(), 1u);
  const Position& k = p.at("069500");
  EXPECT_EQ(k.qty, 5);
  EXPECT_EQ(k.sellable, 4);
  EXPECT_EQ(k.value, 175700);
  EXPECT_EQ(k.avg, 35010.25);
  EXPECT_EQ(k.price, 35200);
  EXPECT_EQ(k.name, "KODEX200");
}

TEST_F(KisTest, MissingStrictFieldRaisesSchema) {
  auto b = make();
  const Json summary = {{{"scts_evlu_amt", "1"}, {"tot_evlu_amt", "1"}}};
  struct Case {
    std::string path, tr_id;
    FakeReply reply;
    std::function<void()> op;
    std::string field;
  };
  const OrderHandle h{"0000000001", "91252", "069500", Side::Buy, 10, 35000, "20250131"};
  // The cases are a quantity that is no number, a blank code, a summary without tot_evlu_amt, cash
  // without nrcvb_buy_amt, a status row without tot_ccld_qty, and a status reply without output1.
  const std::vector<Case> cases = {
      {BALANCE, "TTTC8434R", ok({{"output1", {{{"pdno", "069500"}, {"hldg_qty", "N/A"}}}}, {"output2", summary}}),
       [&] { b->positions(); }, "hldg_qty"},
      {BALANCE, "TTTC8434R", ok({{"output1", {{{"pdno", " "}, {"hldg_qty", "4"}}}}, {"output2", summary}}),
       [&] { b->positions(); }, "pdno"},
      {BALANCE, "TTTC8434R", ok({{"output1", Json::array()}, {"output2", {{{"scts_evlu_amt", "0"}}}}}),
       [&] { b->account_summary(); }, "tot_evlu_amt"},
      {PSBL, "TTTC8908R", ok({{"output", {{"ord_psbl_cash", "100"}}}}), [&] { b->cash(); }, "nrcvb_buy_amt"},
      {CCLD, "TTTC0081R", ok({{"output1", {{{"odno", "1"}, {"ord_qty", "10"}}}}}), [&] { b->order_status(h); },
       "tot_ccld_qty"},
      {CCLD, "TTTC0081R", ok({{"output2", Json::object()}}), [&] { b->order_status(h); }, "output1"},
  };
  for (const auto& c : cases) {
    srv.script(c.path, c.tr_id, c.reply);
    const BrokerError e = raised(c.op);
    EXPECT_EQ(e.code(), "schema") << c.field;
    EXPECT_EQ(std::string(e.what()),
              SCHEMA_MSG + " (한국투자증권 응답에 '" + c.field + "' 항목이 없거나 숫자가 아닙니다)");
  }
}

// A figure that reads as a number but no whole number can hold (or that is NaN or infinite)
// must stop new orders like a missing one, never escape as some other error.
TEST_F(KisTest, FigureOutsideWholeNumbersRaisesSchema) {
  auto b = make();
  const Json summary = {{{"scts_evlu_amt", "1"}, {"tot_evlu_amt", "1"}}};
  auto holding = [](const char* qty) { return Json{{"pdno", "069500"}, {"hldg_qty", qty}}; };
  const OrderHandle h{"0000000001", "91252", "069500", Side::Buy, 10, 35000, "20250131"};
  struct Case {
    std::string path, tr_id;
    FakeReply reply;
    std::function<void()> op;
    std::string field;
  };
  // 1e300 and -9.3e18 lie outside int64 (about ±9.22e18), and two rows of 5e18 overflow only when
  // folded. The summaries get 1e19 and inf, and cash gets the JSON number 1e300 and the string
  // NaN. 9223372036854775808 is one above the int64 maximum. ord_qty 9e18 and rjct_qty -9e18 each
  // fit, but 9e18 - 4 + 9e18 does not, and the error names ord_qty.
  const std::vector<Case> cases = {
      {BALANCE, "TTTC8434R", ok({{"output1", {holding("1e300")}}, {"output2", summary}}), [&] { b->positions(); },
       "hldg_qty"},
      {BALANCE, "TTTC8434R", ok({{"output1", {holding("-9.3e18")}}, {"output2", summary}}),
       [&] { b->account_summary(); }, "hldg_qty"},
      {BALANCE, "TTTC8434R", ok({{"output1", {holding("5e18"), holding("5e18")}}, {"output2", summary}}),
       [&] { b->positions(); }, "hldg_qty"},
      {BALANCE, "TTTC8434R", ok({{"output1", Json::array()}, {"output2", {{{"scts_evlu_amt", "0"}, {"tot_evlu_amt", "1e19"}}}}}),
       [&] { b->account_summary(); }, "tot_evlu_amt"},
      {BALANCE, "TTTC8434R", ok({{"output1", Json::array()}, {"output2", {{{"scts_evlu_amt", "inf"}, {"tot_evlu_amt", "1"}}}}}),
       [&] { b->account_summary(); }, "scts_evlu_amt"},
      {PSBL, "TTTC8908R", ok({{"output", {{"nrcvb_buy_amt", 1e300}}}}), [&] { b->cash(); }, "nrcvb_buy_amt"},
      {PSBL, "TTTC8908R", ok({{"output", {{"nrcvb_buy_amt", "NaN"}}}}), [&] { b->cash(); }, "nrcvb_buy_amt"},
      {CCLD, "TTTC0081R", ok({{"output1", {{{"odno", "1"}, {"tot_ccld_qty", "9223372036854775808"}}}}}),
       [&] { b->order_status(h); }, "tot_ccld_qty"},
      {CCLD, "TTTC0081R",
       ok({{"output1", {{{"odno", "1"}, {"tot_ccld_qty", "4"}, {"ord_qty", "9e18"}, {"rjct_qty", "-9e18"}}}}}),
       [&] { b->order_status(h); }, "ord_qty"},
  };
  for (const auto& c : cases) {
    srv.script(c.path, c.tr_id, c.reply);
    const BrokerError e = raised(c.op);
    EXPECT_EQ(e.code(), "schema") << c.reply.body.dump();
    EXPECT_EQ(std::string(e.what()),
              SCHEMA_MSG + " (한국투자증권 응답에 '" + c.field + "' 항목이 없거나 숫자가 아닙니다)");
  }
}

TEST_F(KisTest, QuoteFallsBackToThePriceCall) {
  auto b = make();
  const Quote q = b->quote("069500");
  EXPECT_EQ(q.price, 35000);
  EXPECT_EQ(q.ask, 35005);
  EXPECT_EQ(q.bid, 34995);

  // An ask of 0, an empty bid and a price of 0 count as no quote. The broker then asks the price
  // call and uses its 15000 for price, ask and bid.
  srv.script(ASK, "FHKST01010200",
             ok({{"output1", {{"askp1", "0"}, {"bidp1", ""}}}, {"output2", {{"stck_prpr", "0"}}}}));
  const Quote fallback = b->quote("360750");
  EXPECT_EQ(fallback.price, 15000);
  EXPECT_EQ(fallback.ask, 15000);
  EXPECT_EQ(fallback.bid, 15000);
  EXPECT_EQ(srv.requests(S + "/quotations/inquire-price").at(0).tr_id, "FHKST01010100");
}

TEST_F(KisTest, PricesGoThirtyToACallAndFallBackToQuotes) {
  const auto codes =
      testing::quoted_codes(35, [&](const std::string& code, int64_t p) { srv.set_quote(code, p, 0, 0); });
  auto b = make();
  // 35 codes take two calls, one of 30 codes and one of 5.
  EXPECT_EQ(b->prices(codes).size(), 35u);
  const auto calls = srv.requests(S + "/quotations/intstock-multprice");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tr_id, "FHKST11300006");
  EXPECT_EQ(calls[0].query.at("FID_INPUT_ISCD_30"), "100029");
  EXPECT_EQ(calls[0].query.at("FID_COND_MRKT_DIV_CODE_30"), "J");
  // Five codes with two parameters each.
  EXPECT_EQ(calls[1].query.size(), 10u);

  // When the batch call is refused, the broker falls back to one quote per code.
  srv.script(S + "/quotations/intstock-multprice", "FHKST11300006", refused("OPSQ0001", "조회 실패", 200));
  const Prices fallback = b->prices({"069500", "360750"});
  EXPECT_EQ(fallback, (Prices{{"069500", 35000}, {"360750", 15000}}));
}

TEST_F(KisTest, DailyClosesInWindowsOf131Days) {
  // Each day closes at 30000 plus its day of the month, except the 15th, which closes at 0.
  for (Date d(2024, 1, 1); d <= Date(2024, 10, 26); d = d + 1) srv.set_daily_close("069500", d, d.day() == 15 ? 0 : 30000 + d.day());
  const DailyCloses closes = make()->daily_closes("069500", Date(2024, 1, 1), Date(2024, 10, 26));
  const auto calls = srv.requests(S + "/quotations/inquire-daily-itemchartprice");
  // The 300 days split into windows of 131, 131 and 38 days.
  ASSERT_EQ(calls.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> windows = {
      {"20240101", "20240510"}, {"20240511", "20240918"}, {"20240919", "20241026"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].query.at("FID_INPUT_DATE_1"), windows[i].first);
    EXPECT_EQ(calls[i].query.at("FID_INPUT_DATE_2"), windows[i].second);
    EXPECT_EQ(calls[i].query.at("FID_ORG_ADJ_PRC"), "0");
    EXPECT_EQ(calls[i].query.at("FID_PERIOD_DIV_CODE"), "D");
  }
  EXPECT_EQ(closes.size(), 300u - 10u);  // the 15th of each month closed at 0
  EXPECT_EQ(closes.front(), (std::pair<Date, double>{Date(2024, 1, 1), 30001}));
  EXPECT_EQ(closes.back(), (std::pair<Date, double>{Date(2024, 10, 26), 30026}));
  // Closes come back in date order.
  EXPECT_TRUE(std::is_sorted(closes.begin(), closes.end()));
}

TEST_F(KisTest, CashByEnv) {
  struct Case {
    std::string env;
    Json output;
    int64_t cash;
  };
  // In real, nrcvb_buy_amt is used alone, with a negative clamped to 0 and the fraction cut
  // (1234.9 gives 1234). In mock, ord_psbl_cash is used when nrcvb_buy_amt is 0.
  for (const Case& c : {Case{"real", {{"nrcvb_buy_amt", "-5000"}, {"ord_psbl_cash", "777"}}, 0},
                        Case{"real", {{"nrcvb_buy_amt", "1234.9"}}, 1234},
                        Case{"mock", {{"nrcvb_buy_amt", "0"}, {"ord_psbl_cash", "777"}}, 777},
                        Case{"mock", {{"nrcvb_buy_amt", "500"}, {"ord_psbl_cash", "777"}}, 500}}) {
    auto b = make(c.env);
    srv.script(PSBL, c.env == "mock" ? "VTTC8908R" : "TTTC8908R", ok({{"output", c.output}}));
    EXPECT_EQ(b->cash(), c.cash) << c.output.dump();
  }
  // The orderable-cash query names 069500 as its code.
  EXPECT_EQ(srv.requests(PSBL).at(0).query.at("PDNO"), "069500");
}

TEST_F(KisTest, AccountSummaryReadsBalanceThenCash) {
  srv.set_holding("069500", 10, 34000, "KODEX 200");
  srv.set_holding("360750", 4, 14000, "TIGER 미국S&P500");
  const AccountSummary s = make()->account_summary();
  // Stocks are valued at the fake's prices, not at purchase averages: 10 × 35000 + 4 × 15000 =
  // 410000.
  EXPECT_EQ(s.stocks, 10 * 35000 + 4 * 15000);
  EXPECT_EQ(s.deposit, 1'000'000);
  EXPECT_EQ(s.total, 1'000'000 + 410000);
  EXPECT_EQ(s.cash, 1'000'000);
  EXPECT_EQ(s.holdings, 2);
  const auto log = srv.requests();
  // The balance is read before the cash, as the last two requests show.
  EXPECT_EQ(log.at(log.size() - 2).path, BALANCE);
  EXPECT_EQ(log.back().path, PSBL);
}

// What the contract suite checks of every firm's orders is not repeated here.
TEST_F(KisTest, OrdersFillPollAndCancelInTheSimulatedAccount) {
  srv.set_holding("360750", 5, 14000, "TIGER 미국S&P500");
  auto b = make();

  // A limit buy of 3 at 35005 that fills takes 105015 off the cash.
  const OrderHandle buy = b->order(Side::Buy, "069500", 3, 35005);
  EXPECT_EQ(buy.odno, "0000000001");
  EXPECT_EQ(buy.org, "91252");
  EXPECT_EQ(buy.date, today_kst().ymd());
  EXPECT_EQ(srv.requests(ORDER).at(0).body,
            (Json{{"CANO", "12345678"}, {"ACNT_PRDT_CD", "01"}, {"PDNO", "069500"}, {"ORD_DVSN", "00"},
                  {"ORD_QTY", "3"}, {"ORD_UNPR", "35005"}, {"EXCG_ID_DVSN_CD", "KRX"}, {"SLL_TYPE", ""},
                  {"CNDT_PRIC", ""}}));
  EXPECT_EQ(b->order_status(buy).filled, 3);
  EXPECT_EQ(b->positions().at("069500").qty, 3);
  EXPECT_EQ(srv.cash(), 1'000'000 - 105015);
  const auto poll = srv.requests(CCLD).at(0);
  EXPECT_EQ(poll.query.at("ODNO"), "0000000001");
  // 02 marks a buy in the poll, which starts on the order's date.
  EXPECT_EQ(poll.query.at("SLL_BUY_DVSN_CD"), "02");
  EXPECT_EQ(poll.query.at("INQR_STRT_DT"), buy.date);

  // A sell with no price or with price 0 goes out as a market order (ORD_DVSN 01, price 0,
  // SLL_TYPE 01), and its handle carries no price.
  for (auto price : {std::optional<int64_t>{}, std::optional<int64_t>{0}}) {
    const OrderHandle sell = b->order(Side::Sell, "360750", 1, price);
    EXPECT_EQ(sell.price, std::nullopt);
    const Json body = srv.requests(ORDER).back().body;
    EXPECT_EQ(body["ORD_DVSN"], "01");
    EXPECT_EQ(body["ORD_UNPR"], "0");
    EXPECT_EQ(body["SLL_TYPE"], "01");
    EXPECT_EQ(srv.requests(ORDER).back().tr_id, "TTTC0011U");
  }
  // Two 1-share sells out of the 5 held leave 3.
  EXPECT_EQ(srv.held("360750"), 3);

  const OrderHandle resting = b->order(Side::Buy, "069500", 2, 34000);
  // The cancel asks for the whole remaining quantity (QTY_ALL_ORD_YN Y, ORD_QTY 0), naming the
  // order's branch and number.
  EXPECT_TRUE(b->cancel(resting));
  EXPECT_EQ(srv.requests(S + "/trading/order-rvsecncl").back().body, (Json{{"CANO", "12345678"},
                                                                           {"ACNT_PRDT_CD", "01"},
                                                                           {"KRX_FWDG_ORD_ORGNO", "91252"},
                                                                           {"ORGN_ODNO", resting.odno},
                                                                           {"ORD_DVSN", "00"},
                                                                           {"RVSE_CNCL_DVSN_CD", "02"},
                                                                           {"ORD_QTY", "0"},
                                                                           {"ORD_UNPR", "0"},
                                                                           {"QTY_ALL_ORD_YN", "Y"},
                                                                           {"EXCG_ID_DVSN_CD", "KRX"}}));
}

TEST_F(KisTest, OrderReplyWithoutNumberLeavesTheOutcomeUncertain) {
  // The reply is a success but the order number is empty.
  srv.script(ORDER, "TTTC0012U", ok({{"output", {{"KRX_FWDG_ORD_ORGNO", "91252"}, {"ODNO", ""}}}}));
  const BrokerError e = raised([&] { make()->order(Side::Buy, "069500", 1, 35005); });
  EXPECT_EQ(e.code(), "");
  EXPECT_EQ(std::string(e.what()), "주문번호 없는 응답을 받아 주문 결과를 확인하지 못했습니다.");
}

TEST_F(KisTest, OrderStatusRowReading) {
  auto b = make();
  // The handle's 123 matches the row's 0000123 once leading zeros are set aside; the 0000999 row
  // is skipped.
  const OrderHandle h{"123", "91252", "069500", Side::Sell, 10, 35000, "20250131"};
  auto row = [](Json extra) {
    Json r = {{"odno", "0000123"}, {"ord_qty", "10"}, {"tot_ccld_qty", "4"}, {"tot_ccld_amt", "140000"},
              {"avg_prvs", "35000.0"}, {"rjct_qty", "1"}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
  };
  struct Case {
    Json row;
    int64_t remaining;
  };
  // remaining is rmn_qty when that is given (5). Otherwise it is ord_qty minus filled, cancelled
  // and rejected, with cancelled read under either spelling: 10-4-3-1 = 2. 10-4-9-1 falls below
  // zero and gives 0. An rmn_qty of 1e300 is ignored and the difference used.
  for (const Case& c : {Case{row({{"rmn_qty", "5"}}), 5}, Case{row({{"cncl_cfrm_qty", "3"}}), 2},
                        Case{row({{"cnc_cfrm_qty", "3"}}), 2}, Case{row({{"cnc_cfrm_qty", "9"}}), 0},
                        Case{row({{"rmn_qty", "1e300"}, {"cncl_cfrm_qty", "3"}}), 2}}) {
    srv.script(CCLD, "TTTC0081R", ok({{"output1", {{{"odno", "0000999"}, {"tot_ccld_qty", "1"}}, c.row}}}));
    const OrderStatus st = b->order_status(h);
    EXPECT_EQ(st.filled, 4);
    EXPECT_EQ(st.amount, 140000);
    EXPECT_EQ(st.avg, 35000.0);
    EXPECT_EQ(st.remaining, c.remaining) << c.row.dump();
    EXPECT_FALSE(st.missing);
  }
  // 01 marks a sell.
  EXPECT_EQ(srv.requests(CCLD).back().query.at("SLL_BUY_DVSN_CD"), "01");

  // With no matching row the status is missing: nothing filled, and the handle's whole quantity
  // remaining.
  srv.script(CCLD, "TTTC0081R", ok({{"output1", Json::array()}}));
  const OrderStatus missing = b->order_status(h);
  EXPECT_TRUE(missing.missing);
  EXPECT_EQ(missing.remaining, 10);
  EXPECT_EQ(missing.filled, 0);
}

// An order whose number never came back is found in the day's list of its code and side,
// asked without a number, with the firm's own quantities and amounts.
TEST_F(KisTest, DayOrdersListTheCodesOrdersWithoutANumber) {
  srv.set_holding("360750", 10, 14000, "TIGER 미국S&P500");
  auto b = make();
  // Two sells and a buy of 360750, plus one buy of 069500.
  const OrderHandle first = b->order(Side::Sell, "360750", 3, std::nullopt);
  const OrderHandle second = b->order(Side::Sell, "360750", 4, std::nullopt);
  b->order(Side::Buy, "360750", 1, std::nullopt);
  b->order(Side::Buy, "069500", 1, std::nullopt);
  const Date today = Date::parse_ymd(first.date);

  const auto listed = b->day_orders("360750", Side::Sell, today);
  ASSERT_TRUE(listed);
  // Only the two sells of 360750 come back, in the order they were placed.
  ASSERT_EQ(listed->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const OrderHandle& h = i == 0 ? first : second;
    const OrderStatus st = b->order_status(h);
    EXPECT_EQ((*listed)[i].odno, h.odno);
    EXPECT_EQ((*listed)[i].qty, h.qty);
    EXPECT_EQ((*listed)[i].status.filled, h.qty);
    EXPECT_EQ((*listed)[i].status.amount, st.amount);
    EXPECT_GT(st.amount, 0);
  }
  const auto ask = srv.requests(CCLD).at(0);
  // The day is asked without an order number, for the code, side 01 and the order date.
  EXPECT_EQ(ask.query.at("ODNO"), "");
  EXPECT_EQ(ask.query.at("PDNO"), "360750");
  EXPECT_EQ(ask.query.at("SLL_BUY_DVSN_CD"), "01");
  EXPECT_EQ(ask.query.at("INQR_STRT_DT"), today.ymd());
  EXPECT_EQ(ask.query.at("INQR_DVSN"), "01");
  // The 069500 buy is not in the list for 360750.
  EXPECT_EQ(b->day_orders("360750", Side::Buy, today)->size(), 1u);

  // Rows as the firm may send them: each is read as the order's status is; one that names
  // another code or side is left out.
  struct Case {
    Json row;
    bool listed;
    int64_t qty, filled, amount, remaining;
  };
  auto row = [](Json extra) {
    Json r = {{"odno", "0000123"}, {"ord_qty", "10"}, {"tot_ccld_qty", "4"}, {"tot_ccld_amt", "140000"}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
  };
  // A row with rmn_qty 6 keeps it. One with cnc_cfrm_qty 6 and no rjct_qty gives 10-4-6 = 0. A row
  // without pdno or side is listed.
  for (const Case& c : {Case{row({{"rmn_qty", "6"}}), true, 10, 4, 140000, 6},
                        Case{row({{"cnc_cfrm_qty", "6"}, {"pdno", "069500"}, {"sll_buy_dvsn_cd", "02"}}), true, 10,
                             4, 140000, 0},
                        Case{row({{"pdno", "360750"}}), false, 0, 0, 0, 0},
                        Case{row({{"sll_buy_dvsn_cd", "01"}}), false, 0, 0, 0, 0}}) {
    srv.script(CCLD, "TTTC0081R", ok({{"output1", {c.row}}}));
    const auto got = b->day_orders("069500", Side::Buy, today);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), c.listed ? 1u : 0u) << c.row.dump();
    if (!c.listed) continue;
    EXPECT_EQ(got->front().odno, "0000123");
    EXPECT_EQ(got->front().qty, c.qty);
    EXPECT_EQ(got->front().status.filled, c.filled);
    EXPECT_EQ(got->front().status.amount, c.amount);
    EXPECT_EQ(got->front().status.remaining, c.remaining);
  }
  // One unreadable quantity fails the whole listing as schema.
  srv.script(CCLD, "TTTC0081R", ok({{"output1", {row({{"ord_qty", "N/A"}})}}}));
  EXPECT_EQ(raised([&] { b->day_orders("069500", Side::Buy, today); }).code(), "schema");
}

}  // namespace
}  // namespace pavo
