/*
 * Tests how operating income and its change are read from rows shaped like OpenDart's, through the
 * helpers figure and pick_row and the entry op_change. figure turns one amount into a finite
 * number or nothing. pick_row chooses one income-statement row in won for the account 영업이익.
 * op_change subtracts the previous amount from the current one on that row. For the annual code
 * 11011 it first takes away the matching third-quarter cumulative row, so the result is the fourth
 * quarter alone.
 */
#include "calc/surprise_math/op_change.h"

#include <gtest/gtest.h>
#include <vector>

namespace pavo::surprise_math {
namespace {

// Builds an income-statement row in won holding the current (thstrm) and previous (frmtrm) amounts
// as text, just as OpenDart sends them.
Json row(const char* name, const char* fs, const char* cur, const char* prev) {
  Json r = {{"account_nm", name}, {"sj_div", "IS"}, {"fs_div", fs}, {"currency", "KRW"}};
  r["thstrm_amount"] = cur;
  r["frmtrm_amount"] = prev;
  return r;
}

Json q3row(const char* fs, const char* cur9, const char* prev9) {
  // The plain amounts are set to 1, so only a read of the cumulative add_amount fields gives the
  // figures the annual tests expect.
  Json r = row("영업이익", fs, "1", "1");
  r["thstrm_add_amount"] = cur9;
  r["frmtrm_add_amount"] = prev9;
  return r;
}

TEST(OpChangeTest, ReadsOpenDartAmounts) {
  const std::pair<Json, std::optional<double>> cases[] = {
      {Json(), std::nullopt},           {"", std::nullopt},          {"   ", std::nullopt},
      {"-", std::nullopt},              {" - ", std::nullopt},       {"0", 0.0},
      {"1,234", 1234.0},                {"-1,234", -1234.0},         {"(1,234)", std::nullopt},
      {" 12,345,678 ", 12345678.0},     {"1.5e3", 1500.0},           {"inf", std::nullopt},
      {"nan", std::nullopt},            {"1e400", std::nullopt},     {"1,2,3,4", 1234.0},
      {"12 34", std::nullopt},          {Json(1234), 1234.0},        {Json(-5.5), -5.5},
      {Json(true), std::nullopt},       {"abc", std::nullopt},
  };
  // Commas are dropped wherever they stand, so "1,2,3,4" reads as 1234. Outer blanks are trimmed,
  // but an inner blank, parentheses, a bool, text, or a non-finite or overflowing value gives
  // nothing.
  for (const auto& [x, want] : cases) EXPECT_EQ(detail::figure(x), want) << x.dump();
}

TEST(OpChangeTest, PicksConsolidatedThenExactName) {
  const Json ofs = row("영업이익", "OFS", "1", "1");
  const Json cfs_loss = row("영업이익(손실)", "CFS", "2", "2");
  const Json cfs = row("영업이익", "CFS", "3", "3");
  std::vector<Json> rows = {ofs, cfs_loss};
  // The consolidated (CFS) row beats the separate (OFS) one, even though its name carries a
  // suffix.
  EXPECT_EQ(*detail::pick_row(rows), cfs_loss);
  rows = {cfs_loss, cfs};
  // Among rows with the same fs_div, the exact name beats the suffixed one.
  EXPECT_EQ(*detail::pick_row(rows), cfs);
  rows = {row("영업이익(손실)", "OFS", "4", "4"), ofs};
  EXPECT_EQ(*detail::pick_row(rows), ofs);
  // Equal keys keep the given order.
  const Json cfs2 = row("영업이익", "CFS", "9", "9");
  rows = {cfs2, cfs};
  EXPECT_EQ(*detail::pick_row(rows), cfs2);

  Json bs = cfs, usd = cfs, other = cfs, spaced = cfs;
  bs["sj_div"] = "BS";
  usd["currency"] = "USD";
  other["account_nm"] = "영업수익";
  spaced["account_nm"] = "영업이익 ";
  rows = {bs, usd, other, spaced, Json::array(), Json("text")};
  // None qualify: a balance-sheet row, a USD row, another account, a name with a trailing blank,
  // and two entries that are not objects.
  EXPECT_EQ(detail::pick_row(rows), nullptr);
  // Absent or empty statement and currency count as the income statement in won.
  Json bare = {{"account_nm", "영업이익"}, {"sj_div", ""}};
  Json nulls = {{"account_nm", "영업이익"}, {"sj_div", nullptr}, {"currency", ""}};
  rows = {bs, bare};
  EXPECT_EQ(*detail::pick_row(rows), bare);
  rows = {nulls};
  EXPECT_EQ(*detail::pick_row(rows), nulls);
  // An empty list gives nullptr rather than a row.
  EXPECT_EQ(detail::pick_row({}), nullptr);
}

TEST(OpChangeTest, QuarterlyReportUsesItsOwnPeriod) {
  for (const char* rc : {"11013", "11012", "11014"}) {
    const std::vector<Json> rows = {row("영업이익", "CFS", "1,500", "1,000")};
    // Each quarterly code reads the row's own amounts, with no third-quarter rows needed: 1,500 −
    // 1,000 = 500.
    const auto c = op_change(rows, rc);
    ASSERT_TRUE(c.has_value()) << rc;
    EXPECT_EQ(c->current, 1500.0);
    EXPECT_EQ(c->previous, 1000.0);
    EXPECT_EQ(c->change, 500.0);
    EXPECT_EQ(c->fs_div, "CFS");
  }
  const std::vector<Json> ofs = {row("영업이익", "OFS", "-200", "100")};
  const auto c = op_change(ofs, "11013");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->change, -300.0);
  EXPECT_EQ(c->fs_div, "OFS");
  Json no_fs = {{"account_nm", "영업이익"}, {"thstrm_amount", "5"}, {"frmtrm_amount", "3"}};
  const std::vector<Json> bare = {no_fs};
  // A row without fs_div yields a result whose fs_div is empty.
  EXPECT_EQ(op_change(bare, "11012")->fs_div, std::nullopt);
}

TEST(OpChangeTest, AnnualReportBecomesTheFourthQuarter) {
  const std::vector<Json> year = {row("영업이익", "OFS", "900", "800"), row("영업이익", "CFS", "10,000", "8,000")};
  const std::vector<Json> q3 = {q3row("OFS", "1", "1"), q3row("CFS", "7,000", "6,500")};
  const auto c = op_change(year, "11011", q3);
  ASSERT_TRUE(c.has_value());
  // The annual CFS row minus the third-quarter CFS cumulative figures: 10,000 − 7,000 = 3,000 now,
  // and 8,000 − 6,500 = 1,500 before. The change is 1,500.
  EXPECT_EQ(c->current, 3000.0);
  EXPECT_EQ(c->previous, 1500.0);
  EXPECT_EQ(c->change, 1500.0);
  EXPECT_EQ(c->fs_div, "CFS");

  const std::vector<Json> separate_only = {q3row("OFS", "7,000", "6,500")};
  // The year picks CFS, but the third quarter only has OFS, so no pair matches and nothing is
  // returned.
  EXPECT_EQ(op_change(year, "11011", separate_only), std::nullopt);
  // An annual report without third-quarter rows cannot give a fourth quarter.
  EXPECT_EQ(op_change(year, "11011"), std::nullopt);
  const std::vector<Json> q3_missing = {q3row("CFS", "7,000", "-")};
  // A "-" in the third-quarter previous amount makes the whole result empty.
  EXPECT_EQ(op_change(year, "11011", q3_missing), std::nullopt);

  // A row without fs_div is matched by a third-quarter row without one.
  Json y = {{"account_nm", "영업이익"}, {"thstrm_amount", "100"}, {"frmtrm_amount", "90"}};
  Json q = {{"account_nm", "영업이익"}, {"thstrm_add_amount", "70"}, {"frmtrm_add_amount", "60"}};
  const std::vector<Json> y_rows = {y}, q_rows = {q3row("CFS", "1", "1"), q};
  // The CFS third-quarter row is skipped for fs_div mismatch. Against q: 100 − 70 = 30 and 90 − 60
  // = 30, so the change is 0.
  const auto d = op_change(y_rows, "11011", q_rows);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->current, 30.0);
  EXPECT_EQ(d->previous, 30.0);
  EXPECT_EQ(d->change, 0.0);
  EXPECT_EQ(d->fs_div, std::nullopt);
}

TEST(OpChangeTest, MissingFiguresGiveNone) {
  const std::vector<Json> dash = {row("영업이익", "CFS", "1,500", "-")};
  EXPECT_EQ(op_change(dash, "11013"), std::nullopt);
  const std::vector<Json> empty_cur = {row("영업이익", "CFS", "", "1,000")};
  EXPECT_EQ(op_change(empty_cur, "11014"), std::nullopt);
  EXPECT_EQ(op_change({}, "11013"), std::nullopt);
  // The lambda builds the same row, but marked as a balance-sheet row, which pick_row refuses.
  const std::vector<Json> balance = {[] { Json r = row("영업이익", "CFS", "1", "1"); r["sj_div"] = "BS"; return r; }()};
  EXPECT_EQ(op_change(balance, "11013"), std::nullopt);
  // Figures that overflow are not a surprise of infinite size.
  const std::vector<Json> huge = {row("영업이익", "CFS", "1e308", "-1e308")};
  // 1e308 − (−1e308) overflows to infinity, and that result is refused.
  EXPECT_EQ(op_change(huge, "11013"), std::nullopt);
}

}  // namespace
}  // namespace pavo::surprise_math
