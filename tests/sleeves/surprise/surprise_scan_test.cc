// The evening disclosure scan against OpenDART's stand-in: paging, report kinds, the filters
// in their order, one candidate per company, the exact requests of a day, and what the tick
// does when OpenDART refuses, is over its daily limit or keeps failing.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "common/atomic_file.h"
#include "common/log.h"
#include "tests/sleeves/surprise/surprise_rig.h"

namespace pavo {
namespace {

using testing::FakeReply;
using testing::SurpriseRig;

Json filing(const std::string& report, const std::string& stock, const std::string& corp, const std::string& day,
            const std::string& name = "") {
  return {{"corp_code", corp},      {"corp_name", name.empty() ? "회사" + corp : name},
          {"stock_code", stock},    {"report_nm", report},
          {"rcept_no", day + corp}, {"rcept_dt", day}};
}

// Operating profit of a report: this term and the same term a year before, with the
// cumulative amounts that an annual report's fourth quarter is worked out from.
Json op_row(const std::string& corp, const std::string& year, const std::string& report, double now, double before,
            double now_cum = 0, double before_cum = 0) {
  auto won = [](double v) { return std::to_string(int64_t(v)); };
  return {{"corp_code", corp},
          {"bsns_year", year},
          {"reprt_code", report},
          {"fs_div", "CFS"},
          {"sj_div", "IS"},
          {"account_nm", "영업이익"},
          {"thstrm_amount", won(now)},
          {"frmtrm_amount", won(before)},
          {"thstrm_add_amount", won(now_cum)},
          {"frmtrm_add_amount", won(before_cum)}};
}

Json shares(const std::string& corp, const std::string& year, const std::string& report, int64_t n) {
  return {{"corp_code", corp},
          {"bsns_year", year},
          {"reprt_code", report},
          {"se", "보통주"},
          {"istc_totqy", std::to_string(n)}};
}

FakeReply status(const std::string& code, const std::string& message) {
  FakeReply r;
  r.body = {{"status", code}, {"message", message}};
  return r;
}

// Thursday 15 May 2025: two pages of filings, then one more on Friday.
void lay_down_filings(SurpriseRig& r) {
  for (int i = 0; i < 100; ++i)  // the first page: other kinds of disclosure
    r.dart.add_filing(
        filing("주요사항보고서(자기주식취득결정)", "300010", "9" + std::to_string(1000000 + i), "20250515"));
  const char* Q1 = "분기보고서 (2025.03)";
  const char* FY = "사업보고서 (2024.12)";
  r.dart.add_filing(filing(Q1, "100010", "00000001", "20250515"));  // ratio exactly the threshold
  r.dart.add_filing(filing(Q1, "100020", "00000002", "20250515"));  // files twice today
  r.dart.add_filing(filing(FY, "100020", "00000002", "20250515"));
  r.dart.add_filing(filing(Q1, "100010", "00000001", "20250515"));                 // listed twice (shifting pages)
  r.dart.add_filing(filing(Q1, "100015", "00000003", "20250515"));                 // preferred share
  r.dart.add_filing(filing(Q1, "100030", "00000004", "20250515", "가나스팩7호"));  // SPAC
  r.dart.add_filing(filing("[기재정정]분기보고서 (2025.03)", "100040", "00000005", "20250515"));
  r.dart.add_filing(filing(Q1, "", "00000006", "20250515"));                            // not listed
  r.dart.add_filing(filing(Q1, "ab0000", "00000007", "20250515"));                      // no listing code
  r.dart.add_filing(filing("사업보고서 (2025.03)", "100050", "00000008", "20250515"));  // no December year end
  r.dart.add_filing(filing(FY, "100060", "00000009", "20250515"));                      // annual with its third quarter
  r.dart.add_filing(filing(FY, "100070", "00000010", "20250515"));                      // annual without it
  r.dart.add_filing(filing(Q1, "100080", "00000011", "20250515"));                      // seen before
  r.dart.add_filing(filing(Q1, "100090", "00000012", "20250515"));                      // profit down
  r.dart.add_filing(filing(Q1, "100100", "00000013", "20250515"));                      // too small
  r.dart.add_filing(filing(Q1, "100110", "00000014", "20250516"));                      // Friday, below the threshold

  r.dart.add_account_row(op_row("00000001", "2025", "11013", 10e9, 5e9));
  r.dart.add_account_row(op_row("00000002", "2025", "11013", 20e9, 12e9));
  r.dart.add_account_row(op_row("00000002", "2024", "11011", 50e9, 10e9));
  r.dart.add_account_row(op_row("00000002", "2024", "11014", 0, 0, 30e9, 8e9));
  r.dart.add_account_row(op_row("00000007", "2025", "11013", 90e9, 5e9));
  r.dart.add_account_row(op_row("00000009", "2024", "11011", 40e9, 20e9));
  r.dart.add_account_row(op_row("00000009", "2024", "11014", 0, 0, 25e9, 15e9));  // fourth quarter: 15 against 5
  r.dart.add_account_row(op_row("00000010", "2024", "11011", 40e9, 20e9));
  r.dart.add_account_row(op_row("00000012", "2025", "11013", 5e9, 6e9));
  r.dart.add_account_row(op_row("00000013", "2025", "11013", 9e9, 1e9));
  r.dart.add_account_row(op_row("00000014", "2025", "11013", 2e9, 1e9));
  for (const char* corp : {"00000001", "00000002", "00000007", "00000013"})
    r.dart.add_share_row(shares(corp, "2025", "11013", 10'000'000));
  r.dart.add_share_row(shares("00000009", "2024", "11011", 10'000'000));
  r.dart.add_share_row(shares("00000014", "2025", "11013", 10'000'000));
  // Market values: 100 billion won, except the small one (40 billion).
  r.broker->px = {{"100010", 10'000}, {"100020", 10'000}, {"ab0000", 10'000},
                  {"100060", 10'000}, {"100100", 4'000},  {"100110", 10'000}};
}

TEST(SurpriseScanTest, ScansEachDayOnceWithItsFiltersInOrder) {
  SurpriseRig r("2025-05-15T10:00:00");
  r.s->setup(50'000'000, Json{{"thresh", 0.05}});
  r.s->state_file().set("seen", Json::array({"00000011:2025.03", "00000099:2023.12", "00000098:2024.09"}));
  lay_down_filings(r);

  r.fx.clock.set(r.at("2025-05-16T19:00:00"));
  r.s->tick(r.at("2025-05-16T19:00:00"), Date(2025, 5, 16), true, true);

  const Json f = r.file();
  EXPECT_EQ(f["last_scan"], "2025-05-16");
  Json codes = Json::array();
  for (const auto& q : f["queue"]) codes.push_back(q["code"]);
  EXPECT_EQ(codes, (Json{"100010", "100020", "100060"}));
  const Json& first = f["queue"][0];
  EXPECT_EQ(first["s1"], 0.05);
  EXPECT_EQ(first["filed"], "2025-05-15");
  EXPECT_EQ(first["entry"], "2025-05-16");
  EXPECT_EQ(first["period"], "2025.03");
  EXPECT_EQ(first["cap"], 100'000'000'000);
  EXPECT_EQ(f["queue"][1]["s1"], 0.08);
  EXPECT_EQ(f["queue"][2]["s1"], 0.1) << "an annual report counts its fourth quarter";
  EXPECT_EQ(f["seen"],
            (Json{"00000001:2025.03", "00000002:2024.12", "00000002:2025.03", "00000009:2024.12", "00000010:2024.12",
                  "00000011:2025.03", "00000012:2025.03", "00000013:2025.03", "00000014:2025.03", "00000098:2024.09"}));

  // Thursday's requests, in order, then Friday's.
  std::vector<std::string> asked = r.asked();
  EXPECT_EQ(asked, (std::vector<std::string>{"list.json", "list.json", "fnlttMultiAcnt.json", "fnlttMultiAcnt.json",
                                             "fnlttMultiAcnt.json", "stockTotqySttus.json", "stockTotqySttus.json",
                                             "stockTotqySttus.json", "stockTotqySttus.json", "list.json",
                                             "fnlttMultiAcnt.json", "stockTotqySttus.json"}));
  const auto req = r.dart.requests();
  EXPECT_EQ(req[2].query.at("reprt_code"), "11013");
  EXPECT_EQ(req[2].query.at("bsns_year"), "2025");
  EXPECT_EQ(req[2].query.at("corp_code"), "00000001,00000002,00000012,00000013");
  EXPECT_EQ(req[3].query.at("reprt_code"), "11011");
  EXPECT_EQ(req[4].query.at("reprt_code"), "11014");
  EXPECT_EQ(req[3].query.at("corp_code"), req[4].query.at("corp_code"));

  const auto entries = r.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "실적 서프라이즈 3건을 찾았습니다");
  EXPECT_EQ(entries[0].body, "5월 15일 공시 · 다음 개장일 아침에 삽니다");

  // The day is done: a later pass asks nothing.
  r.dart.clear_requests();
  r.s->tick(r.at("2025-05-16T21:00:00"), Date(2025, 5, 16), true, true);
  EXPECT_TRUE(r.dart.requests().empty());
}

TEST(SurpriseScanTest, PassesDaysOverWithoutAThresholdOrWhileWindingDown) {
  for (const Json& params : {Json::object(), Json{{"thresh", 0.05}, {"k", 0}, {"closing", true}}}) {
    SurpriseRig r("2025-05-13T10:00:00");
    r.s->setup(50'000'000, params);
    r.e->vault().update(Json{{"dart_key", ""}});  // no client can be built: none is
    r.fx.clock.set(r.at("2025-05-16T18:29:59"));
    r.s->tick(r.at("2025-05-16T18:29:59"), Date(2025, 5, 16), true, true);
    EXPECT_EQ(r.file()["last_scan"], "2025-05-12");
    r.s->tick(r.at("2025-05-16T18:30:00"), Date(2025, 5, 16), true, true);
    EXPECT_EQ(r.file()["last_scan"], "2025-05-16") << params.dump();
    EXPECT_TRUE(r.dart.requests().empty());
    EXPECT_TRUE(r.entries().empty());
  }
}

TEST(SurpriseScanTest, AMissingMarketValueNeverDividesByZero) {
  SurpriseRig r("2025-05-15T10:00:00");
  r.s->setup(50'000'000, Json{{"thresh", 0.05}, {"min_cap", 0}});
  r.dart.add_filing(filing("분기보고서 (2025.03)", "100010", "00000001", "20250515"));
  r.dart.add_account_row(op_row("00000001", "2025", "11013", 10e9, 5e9));
  r.broker->px = {{"100010", 10'000}};  // no share count: a market value of 0
  r.s->tick(r.at("2025-05-15T19:00:00"), Date(2025, 5, 15), true, true);
  EXPECT_EQ(r.file()["queue"], Json::array());
  EXPECT_EQ(r.file()["last_scan"], "2025-05-15");
}

struct Failure {
  const char* status;
  int replies;  // how many times OpenDART answers so
  double wait;  // seconds after which the scan asks again
};

TEST(SurpriseScanTest, OpenDartFailuresBackOffWarnOnceADayAndClearOnceAScanCompletes) {
  const Failure cases[] = {
      {"020", 1, 0},        // the daily limit: not again until the next day
      {"800", 4, 30 * 60},  // the service busy through every attempt
      {"900", 4, 30 * 60},  // an undefined failure through every attempt
      {"010", 1, 30 * 60},  // a key the service does not know
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    SurpriseRig r("2025-05-15T10:00:00");
    r.s->setup(50'000'000, Json{{"thresh", 0.05}});
    for (int i = 0; i < c.replies; ++i) r.dart.script("list.json", status(c.status, "안내"));
    DateTime t = r.at("2025-05-15T19:00:00");
    r.s->tick(t, Date(2025, 5, 15), true, true);
    const auto first = r.entries();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].title, "DART 공시를 읽지 못했습니다");
    EXPECT_EQ(first[0].level, "warn");
    EXPECT_EQ(r.file()["last_scan_error"], first[0].body);
    EXPECT_EQ(r.file()["last_scan"], "2025-05-14");

    // Passes every 20 seconds until the day ends ask nothing more and warn no more.
    r.dart.clear_requests();
    for (int i = 0; i < 3; ++i) {
      t = t.plus_seconds(20);
      r.s->tick(t, Date(2025, 5, 15), true, true);
    }
    EXPECT_TRUE(r.dart.requests().empty());
    EXPECT_EQ(r.entries().size(), 1u);

    // The service answers again: the scan completes and the old error goes.
    const DateTime again = c.wait > 0 ? r.at("2025-05-15T19:00:00").plus_seconds(c.wait) : r.at("2025-05-16T19:00:00");
    r.s->tick(again, again.date(), true, true);
    EXPECT_FALSE(r.dart.requests().empty());
    EXPECT_EQ(r.file()["last_scan"], again.date().iso());
    EXPECT_FALSE(r.file().contains("last_scan_error"));
    EXPECT_EQ(r.entries().size(), 1u);
  }
}

// OpenDART answers with a status that repeats the key: the failure is kept and told as usual,
// with the key hidden in the file, the day's entry, pavo.db and the log.
TEST(SurpriseScanTest, AKeyRepeatedByOpenDartIsWrittenNowhere) {
  std::mutex mu;
  std::vector<std::string> lines;
  log::set_sink([&](log::Level, const std::string& m) {
    std::lock_guard l(mu);
    lines.push_back(m);
  });
  SurpriseRig r("2025-05-15T10:00:00");
  r.s->setup(50'000'000, Json{{"thresh", 0.05}});
  r.dart.script("list.json", status(testing::DART_KEY, "인증키 " + testing::DART_KEY + " 확인"));
  r.s->tick(r.at("2025-05-15T19:00:00"), Date(2025, 5, 15), true, true);
  log::set_sink(nullptr);

  const auto home = r.fx.box.dir() / "demo";
  std::string entries;
  for (const auto& a : r.entries()) entries += a.title + " " + a.body + "\n";
  std::string db;
  for (const char* f : {"pavo.db", "pavo.db-wal"})
    if (std::filesystem::exists(home / f)) db += read_file(home / f);
  std::string log_text;
  for (const auto& l : lines) log_text += l + "\n";
  const std::pair<const char*, std::string> places[] = {
      {"surprise.json", read_file(home / "surprise.json")},
      {"activity", entries},
      {"pavo.db", db},
      {"log", log_text + "[비공개]"},  // whether the log tells it at all is the scan's own affair
  };
  ASSERT_TRUE(r.file().contains("last_scan_error"));
  for (const auto& [where, text] : places) {
    EXPECT_EQ(text.find(testing::DART_KEY), std::string::npos) << where << ": " << text.substr(0, 2000);
    EXPECT_NE(text.find("[비공개]"), std::string::npos) << where;
  }
}

}  // namespace
}  // namespace pavo
