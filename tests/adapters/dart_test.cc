#include "adapters/dart.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/log.h"
#include "tests/support/adapter_time.h"
#include "tests/support/fake_dart_server.h"

namespace pavo {
namespace {

using testing::AdapterTime;
using testing::FakeDartServer;
using testing::FakeReply;

// Recognisable in any text it leaks into.
const std::string KEY = "KEYSECRETxx0123456789abcdef0123456789ZZ";
// Added with true in SetUp; the key-check test expects a check with it to fail with the code
// "sample".
const std::string SAMPLE_KEY = "SAMPLEKEYxx0123456789abcdef0123456789YY";

// Wraps a JSON value as a scripted reply body; the reply's other fields keep their defaults.
FakeReply body(Json j) {
  FakeReply r;
  r.body = std::move(j);
  return r;
}

// A reply with only a status code and a message, the shape the status tests script.
FakeReply status(const std::string& code, const std::string& message = "") {
  return body({{"status", code}, {"message", message}});
}

// rcept_no is the day followed by a fixed serial, so all filings of one day share it, as the
// paging test expects.
Json filing(const std::string& report, const std::string& stock, const std::string& corp,
            const std::string& day = "20250515") {
  return {{"corp_code", corp},   {"corp_name", "회사" + corp}, {"stock_code", stock},
          {"report_nm", report}, {"rcept_no", day + "000001"}, {"rcept_dt", day}};
}

// An 8-digit company code, or a 6-digit listing code, numbered i.
std::string numbered(int i, int width) {
  // Left-pads with zeros to the width; numbered(7, 8) is "00000007" and numbered(1010, 6) is
  // "001010".
  std::string s = std::to_string(i);
  return std::string(static_cast<size_t>(width) - s.size(), '0') + s;
}

class DartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.add_key(KEY);
    srv.add_key(SAMPLE_KEY, true);
    // Lines are appended under mu, the same lock log_lines takes to copy them.
    log::set_sink([this](log::Level, const std::string& m) {
      std::lock_guard lock(mu);
      lines.push_back(m);
    });
  }
  void TearDown() override {
    // Clearing the sink first stops new lines from being added while the captured ones are
    // checked.
    log::set_sink(nullptr);
    // Whatever a test provoked, the key never reached the program's log.
    for (const auto& line : log_lines()) {
      EXPECT_EQ(line.find(KEY), std::string::npos) << line;
    }
  }

  // The spacing test shows 0.15 to be the least gap, in seconds, between the starts of one
  // object's calls.
  Dart make(const std::string& key = KEY) { return Dart(key, 20, 0.15, time.deps(srv.api())); }

  // Runs f, which must raise a DartError, and returns it; its text must not hold the key.
  template <typename F>
  DartError raised(F f) {
    // Every path returns a DartError so callers can read what() and code(); the empty ones are
    // returned only after a failure has been recorded.
    try {
      f();
    } catch (const DartError& e) {
      EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos) << e.what();
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a DartError: " << e.what();
      return DartError("");
    }
    ADD_FAILURE() << "no DartError";
    return DartError("");
  }

  std::vector<std::string> log_lines() {
    std::lock_guard lock(mu);
    return lines;
  }

  FakeDartServer srv;
  AdapterTime time;
  std::mutex mu;
  std::vector<std::string> lines;
};

// A 19-character key, with or without blanks around it, is refused locally with an empty code
// before the server sees any request.
TEST_F(DartTest, ShortKeyIsRefusedBeforeAnyRequestAndBlanksAreTrimmed) {
  const DartError e = raised([&] { make(KEY.substr(0, 19)); });
  EXPECT_STREQ(e.what(), "DART 인증키(40자리)를 넣어 주세요.");
  EXPECT_EQ(e.code(), "");
  EXPECT_EQ(raised([&] { make("   " + KEY.substr(0, 19) + "   "); }).code(), "");
  EXPECT_TRUE(srv.requests().empty());

  // Blanks and a tab around the full key are trimmed: the single company.json query carries KEY
  // exactly.
  EXPECT_TRUE(make("  " + KEY + "\t").check());
  const auto sent = srv.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/api/company.json");
  EXPECT_EQ(sent[0].query.at("crtfc_key"), KEY);
  EXPECT_EQ(sent[0].query.at("corp_code"), "00164779");
  EXPECT_EQ(dart::API(), "https://opendart.fss.or.kr/api/");
}

// The service answers a well-formed key it does not own with status 000 and its sample
// company: only the company code that comes back tells the key is no good.
TEST_F(DartTest, KeyCheckCatchesTheSampleAnswerAndRefusedKeys) {
  EXPECT_TRUE(make().check());

  const DartError sample = raised([&] { make(SAMPLE_KEY).check(); });
  EXPECT_STREQ(sample.what(), "DART 인증키가 올바르지 않습니다. OpenDART에서 받은 40자리 키를 확인해 주세요.");
  EXPECT_EQ(sample.code(), "sample");

  const DartError unknown = raised([&] { make("UNKNOWNxxx0123456789abcdef0123456789").check(); });
  EXPECT_STREQ(unknown.what(), "등록되지 않은 DART 인증키입니다.");
  EXPECT_EQ(unknown.code(), "010");
}

TEST_F(DartTest, StatusesGiveTheirTextsRetriesAndCodes) {
  struct Case {
    const char* label;
    std::vector<std::string> replies;  // statuses in order; the last one settles the call
    std::string text;                  // "" when the call succeeds
    std::vector<double> waits;
  };
  // Replies of 800 or 900 are retried with waits of 5, 10 and 15, and a fourth failure gives up
  // with that status's text; 020, 021 and 901 fail at the first reply without waiting, even after
  // an earlier 800.
  const std::vector<Case> cases = {
      {"000 at once", {"000"}, "", {}},
      {"800 three times, then 000", {"800", "800", "800", "000"}, "", {5, 10, 15}},
      {"900 once, then 000", {"900", "000"}, "", {5}},
      {"800 four times", {"800", "800", "800", "800"}, "DART 시스템 점검 중입니다.", {5, 10, 15}},
      {"900 four times", {"900", "900", "900", "900"}, "DART에서 알 수 없는 오류가 났습니다.", {5, 10, 15}},
      {"020 is not retried", {"020"}, "오늘 DART 조회 한도를 다 썼습니다. 내일 이어서 합니다.", {}},
      {"021", {"021"}, "한 번에 조회할 수 있는 회사 수(100개)를 넘었습니다.", {}},
      {"901", {"901"}, "DART 계정의 개인정보 보유기간이 끝났습니다. OpenDART에 다시 로그인해 주세요.", {}},
      {"800 then 020", {"800", "020"}, "오늘 DART 조회 한도를 다 썼습니다. 내일 이어서 합니다.", {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& s : c.replies) srv.script("company.json", status(s, "x"));
    time.later();
    // Counting from the requests already made lets each case check that exactly one request went
    // out per scripted reply.
    const size_t before = srv.requests().size();
    Dart d = make();
    if (c.text.empty()) {
      // A successful call returns the service's JSON with its status included.
      EXPECT_EQ(d.get("company.json", {{"corp_code", "00164779"}})["status"], "000");
    } else {
      const DartError e = raised([&] { d.get("company.json"); });
      EXPECT_EQ(e.what(), c.text);
      // The code is the status of the last reply; for "800 then 020" it is 020.
      EXPECT_EQ(e.code(), c.replies.back());
    }
    EXPECT_EQ(srv.requests().size() - before, c.replies.size());
    EXPECT_EQ(time.sleeps(), c.waits);
  }
}

// Status 999 matches no known text, so the message is the generic prefix with the code and the
// service's own message.
TEST_F(DartTest, UnlistedStatusShowsTheServiceMessageWithTheKeyMasked) {
  srv.script("company.json", status("999", "x"));
  DartError e = raised([&] { make().get("company.json"); });
  EXPECT_STREQ(e.what(), "DART 오류(999) x");
  EXPECT_EQ(e.code(), "999");

  // A reply that echoes the query must not carry the key into the text.
  srv.script("company.json", status("998", "bad key " + KEY + "."));
  e = raised([&] { make().get("company.json"); });
  // The key inside the message becomes four asterisks, and the text around it is kept.
  EXPECT_STREQ(e.what(), "DART 오류(998) bad key ****.");

  srv.script("company.json", body({{"message", "no status"}}));
  e = raised([&] { make().get("company.json"); });
  // A reply without any status still fails, with empty parentheses and an empty code.
  EXPECT_STREQ(e.what(), "DART 오류() no status");
  EXPECT_EQ(e.code(), "");
}

// Status 013 means no data: the result is empty even though the reply carries an item.
TEST_F(DartTest, NoDataIsAnEmptyListNotAnError) {
  srv.script("list.json", body({{"status", "013"},
                                {"message", "조회된 데이타가 없습니다."},
                                {"list", {filing("분기보고서 (2025.03)", "005930", "00126380")}}}));
  EXPECT_TRUE(make().filings(Date(2025, 5, 15)).empty());
  EXPECT_EQ(make().get("list.json")["list"], Json::array());  // the stand-in's own 013
}

// A cut connection, an HTML page and a JSON array instead of an object all count as transport
// failures: four attempts with waits of 2, 4 and 6, then one connection error with an empty code.
TEST_F(DartTest, TransportFailuresAndUnreadableRepliesAreTriedFourTimes) {
  FakeReply cut;
  cut.cut = true;
  FakeReply html;
  html.raw = "<html>점검</html>";
  FakeReply array;
  array.raw = "[1, 2]";
  for (const FakeReply& bad : {cut, html, array}) {
    time.later();
    for (int i = 0; i < 4; ++i) srv.script("list.json", bad);
    const DartError e = raised([&] { make().filings(Date(2025, 5, 15)); });
    EXPECT_TRUE(std::string(e.what()).starts_with("DART 서버에 연결할 수 없습니다(")) << e.what();
    EXPECT_TRUE(std::string(e.what()).ends_with(").")) << e.what();
    EXPECT_EQ(e.code(), "");
    EXPECT_EQ(time.sleeps(), (std::vector<double>{2, 4, 6}));
  }

  // Three failures and then an answer: the answer counts.
  time.later();
  for (int i = 0; i < 3; ++i) srv.script("company.json", cut);
  EXPECT_TRUE(make().check());
  EXPECT_EQ(time.sleeps(), (std::vector<double>{2, 4, 6}));

  // With the server stopped, every attempt fails in the same way.
  srv.stop();
  time.later();
  const DartError down = raised([&] { make().check(); });
  EXPECT_TRUE(std::string(down.what()).starts_with("DART 서버에 연결할 수 없습니다(")) << down.what();
  EXPECT_EQ(down.code(), "");
  EXPECT_EQ(time.sleeps(), (std::vector<double>{2, 4, 6}));
}

TEST_F(DartTest, CallsOfOneObjectStartAtLeastTheGapApart) {
  Dart d = make();
  d.check();
  d.check();
  ASSERT_EQ(time.sleeps().size(), 1u);
  EXPECT_NEAR(time.sleeps()[0], 0.15, 1e-6);
  time.advance(0.1);
  d.check();
  ASSERT_EQ(time.sleeps().size(), 2u);
  EXPECT_NEAR(time.sleeps()[1], 0.05, 1e-6);
  time.advance(1);
  d.check();
  EXPECT_EQ(time.sleeps().size(), 2u);
  // Another object keeps its own spacing.
  make().check();
  EXPECT_EQ(time.sleeps().size(), 2u);
}

// Only 분기, 반기 or 사업보고서 followed by a parenthesised four-digit year, a dot and a two-digit month
// match, with blanks allowed around the name and before the parenthesis. A prefix tag, trailing
// text, a short year or month, another report kind or missing parentheses all fail.
TEST_F(DartTest, ReportNamesMatchOnlyThePlainPeriodicReports) {
  struct Case {
    std::string name;
    bool match;
  };
  for (const Case& c :
       {Case{"분기보고서 (2025.03)", true}, Case{"반기보고서(2025.06)", true}, Case{" 사업보고서  (2024.12) ", true},
        Case{"[기재정정]분기보고서 (2025.03)", false}, Case{"[첨부추가]사업보고서 (2024.12)", false},
        Case{"분기보고서 (2025.3)", false}, Case{"분기보고서 (2025.03) 외", false}, Case{"분기보고서 (25.03)", false},
        Case{"주요사항보고서(2025.03)", false}, Case{"분기보고서 2025.03", false}})
    EXPECT_EQ(dart::report_name_matches(c.name), c.match) << c.name;
}

// 120 filings on the asked day need two pages of 100, so exactly two requests go out; the filing
// of the next day is left out, and kind and period come from the report name.
TEST_F(DartTest, FilingsOfADayOverEveryPage) {
  for (int i = 0; i < 120; ++i)
    srv.add_filing(
        filing(i % 2 ? "반기보고서 (2025.06)" : "분기보고서 (2025.03)", numbered(i * 10, 6), numbered(i, 8)));
  srv.add_filing(filing("분기보고서 (2025.03)", "005930", "00126380", "20250516"));  // another day
  const auto got = make().filings(Date(2025, 5, 15));
  ASSERT_EQ(got.size(), 120u);
  EXPECT_EQ(got[0].corp_code, "00000000");
  EXPECT_EQ(got[0].kind, "분기");
  EXPECT_EQ(got[0].period, "2025.03");
  // Odd i give 반기 reports, so index 101 is a 반기 report with stock code numbered(1010, 6).
  EXPECT_EQ(got[101].corp_code, "00000101");
  EXPECT_EQ(got[101].stock_code, "001010");
  EXPECT_EQ(got[101].name, "회사00000101");
  EXPECT_EQ(got[101].kind, "반기");
  EXPECT_EQ(got[101].period, "2025.06");
  EXPECT_EQ(got[101].rcept_no, "20250515000001");
  EXPECT_EQ(got[101].rcept_dt, "20250515");

  const auto sent = srv.requests();
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].path, "/api/list.json");
    EXPECT_EQ(sent[i].query.at("bgn_de"), "20250515");
    EXPECT_EQ(sent[i].query.at("end_de"), "20250515");
    EXPECT_EQ(sent[i].query.at("pblntf_ty"), "A");
    EXPECT_EQ(sent[i].query.at("page_count"), "100");
    EXPECT_EQ(sent[i].query.at("page_no"), std::to_string(i + 1));
  }
}

// Only a plain periodic report of a company with a usable six-character listing code is a
// filing; a code of another length must never reach an order.
TEST_F(DartTest, FilingsSkipWhatIsNoListedPeriodicReport) {
  // Only the first and last items pass: the second has a correction tag, and the third to fifth
  // have listing codes of 0, 5 and 7 characters. The blanks around the first item's code are
  // trimmed.
  Json items = Json::array({
      filing("분기보고서 (2025.03)", " 005930 ", "00126380"),
      filing("[기재정정]분기보고서 (2025.03)", "000660", "00164779"),
      filing("분기보고서 (2025.03)", "", "00000001"),
      filing("분기보고서 (2025.03)", "12345", "00000002"),
      filing("분기보고서 (2025.03)", "1234567", "00000003"),
      filing("사업보고서 (2024.12)", "035720", "00258801"),
  });
  // The last item loses corp_name and rcept_no, which come back empty, and rcept_dt, which falls
  // back to the asked day.
  items[5].erase("corp_name");
  items[5].erase("rcept_no");
  items[5].erase("rcept_dt");
  srv.script("list.json", body({{"status", "000"}, {"list", items}}));  // no total_page: one page
  const auto got = make().filings(Date(2025, 5, 15));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].stock_code, "005930");
  EXPECT_EQ(got[1].corp_code, "00258801");
  EXPECT_EQ(got[1].kind, "사업");
  EXPECT_EQ(got[1].period, "2024.12");
  EXPECT_EQ(got[1].name, "");
  EXPECT_EQ(got[1].rcept_no, "");
  EXPECT_EQ(got[1].rcept_dt, "20250515");
  EXPECT_EQ(srv.requests().size(), 1u);

  // A matching item that cannot be followed up ends the call.
  Json lost = filing("반기보고서 (2025.06)", "005930", "x");
  lost.erase("corp_code");
  srv.script("list.json", body({{"status", "000"}, {"list", {lost}}}));
  const DartError e = raised([&] { make().filings(Date(2025, 5, 15)); });
  EXPECT_STREQ(e.what(), "DART 공시 목록에 회사 코드(corp_code)가 없습니다.");
  EXPECT_EQ(e.code(), "");
  // One that is skipped anyway does not; an empty total_page reads as one page.
  lost["report_nm"] = "[기재정정]반기보고서 (2025.06)";
  srv.script("list.json", body({{"status", "000"}, {"list", {lost}}, {"total_page", ""}}));
  EXPECT_TRUE(make().filings(Date(2025, 5, 15)).empty());
}

// 151 codes with one repeat give 150 companies, sent as 100 and then 50 (99 and 49 commas). Rows
// are grouped by corp_code with the repeated company's two rows kept in order, and the row of
// 99999999, which was never asked for, is dropped.
TEST_F(DartTest, AccountsAskEachCompanyOnceAtMostAHundredARequest) {
  std::vector<std::string> codes;
  for (int i = 0; i < 150; ++i) codes.push_back(numbered(i, 8));
  codes.push_back("00000007");  // asked once
  for (const std::string corp : {"00000007", "00000120", "00000007"})
    srv.add_account_row(
        {{"corp_code", corp}, {"account_nm", "영업이익"}, {"thstrm_amount", "1,000"}, {"fs_div", corp}});
  srv.add_account_row({{"corp_code", "99999999"}, {"account_nm", "매출액"}});

  const DartAccounts got = make().accounts(codes, 2025, "11013");
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got.at("00000007").size(), 2u);
  EXPECT_EQ(
      got.at("00000007")[0],
      (Json{
          {"corp_code", "00000007"}, {"account_nm", "영업이익"}, {"thstrm_amount", "1,000"}, {"fs_div", "00000007"}}));
  EXPECT_EQ(got.at("00000120").size(), 1u);

  const auto sent = srv.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/api/fnlttMultiAcnt.json");
  EXPECT_EQ(std::count(sent[0].query.at("corp_code").begin(), sent[0].query.at("corp_code").end(), ','), 99);
  EXPECT_TRUE(sent[0].query.at("corp_code").starts_with("00000000,00000001,"));
  EXPECT_EQ(std::count(sent[1].query.at("corp_code").begin(), sent[1].query.at("corp_code").end(), ','), 49);
  EXPECT_EQ(sent[1].query.at("bsns_year"), "2025");
  EXPECT_EQ(sent[1].query.at("reprt_code"), "11013");

  // A row of a company not asked in that request is not taken.
  srv.script("fnlttMultiAcnt.json",
             body({{"status", "000"}, {"list", {{{"corp_code", "00000001"}}, {{"corp_code", "00000002"}}}}}));
  // The scripted reply has rows for 00000001 and 00000002, but only the asked-for 00000001 is
  // kept.
  const DartAccounts one = make().accounts({"00000001"}, 2024, "11011");
  EXPECT_EQ(one.size(), 1u);
  EXPECT_TRUE(make().accounts({"55555555"}, 2024, "11011").empty());  // 013
  EXPECT_TRUE(make().accounts({}, 2024, "11011").empty());
}

// Only a row of the asked company whose se reads 보통주 after trimming gives a count. Commas are
// dropped and any fraction is cut, so " 12,345.9 " gives 12345, while "-" or no such row gives
// nullopt.
TEST_F(DartTest, CommonSharesReadTheCommonStockRowOfTheAskedCompany) {
  struct Case {
    const char* label;
    Json rows;
    std::optional<int64_t> shares;
  };
  const Json common = {{"corp_code", "00126380"}, {"se", " 보통주 "}, {"istc_totqy", "1,234,567"}};
  Json dash = common;
  dash["istc_totqy"] = "-";
  Json fraction = common;
  fraction["istc_totqy"] = " 12,345.9 ";
  Json other_corp = common;
  other_corp["corp_code"] = "00000001";
  const Json preferred = {{"corp_code", "00126380"}, {"se", "우선주"}, {"istc_totqy", "5"}};
  const std::vector<Case> cases = {
      // Json::array: a braced single row would be a copy of the row for one compiler and an
      // array of it for another.
      {"commas removed", Json::array({preferred, common}), 1234567},
      {"a dash is no figure", Json::array({dash}), std::nullopt},
      {"cut to a whole number", Json::array({fraction}), 12345},
      {"another company's row", Json::array({other_corp}), std::nullopt},
      {"no common row", Json::array({preferred}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case scripts one reply and builds a fresh client, so the cases share neither replies
    // nor spacing.
    srv.script("stockTotqySttus.json", body({{"status", "000"}, {"list", c.rows}}));
    EXPECT_EQ(make().common_shares("00126380", 2024, "11011"), c.shares);
  }
  EXPECT_EQ(make().common_shares("00126380", 2024, "11011"), std::nullopt);  // 013
  const auto last = srv.requests().back();
  EXPECT_EQ(last.path, "/api/stockTotqySttus.json");
  EXPECT_EQ(last.query.at("corp_code"), "00126380");
  EXPECT_EQ(last.query.at("bsns_year"), "2024");
  EXPECT_EQ(last.query.at("reprt_code"), "11011");
}

}  // namespace
}  // namespace pavo
