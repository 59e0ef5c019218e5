/*
 * Checks the built-in name and asset tables. A fresh NameTable lists sixteen codes in a fixed
 * order that UNIVERSE must match. Adding appends a new code once and never renames an existing
 * one, and register_name reaches the shared names() table. Retired codes keep names and prices but
 * belong to no asset, signal codes pair with assets by index, and the strength helpers match exact
 * values only.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "strategy/names.h"
#include "strategy/tables.h"

namespace pavo::strategy {
namespace {

// The expected order of both a fresh table and UNIVERSE. Changing either one alone fails the first
// test.
const std::vector<std::string> BUILTIN_ORDER = {
    "357870", "167860", "225130", "225040", "069500", "133690", "278530", "122630",
    "148070", "132030", "261240", "261250", "219480", "379810", "418660", "233740"};

// Keeps each entry's code, in table order.
std::vector<std::string> codes_of(const std::vector<NameTable::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.first);
  return out;
}

TEST(TablesTest, NamesStartWithTheSixteenBuiltInCodesInOrder) {
  const NameTable fresh;
  EXPECT_EQ(codes_of(fresh.entries()), BUILTIN_ORDER);
  // 122630 is both k200's two-times ETF and the holiday booster: listed once, where the
  // asset put it.
  EXPECT_EQ(fresh.find("122630"), "KODEX 레버리지");
  EXPECT_EQ(fresh.find("357870"), "TIGER CD금리투자KIS(합성)");
  EXPECT_EQ(fresh.find("418660"), "TIGER 미국나스닥100레버리지(합성)");
  EXPECT_EQ(fresh.name_or_code("999999"), "999999");

  std::vector<std::string> universe(UNIVERSE.begin(), UNIVERSE.end());
  EXPECT_EQ(universe, BUILTIN_ORDER);
  // The program's table is the same until a module registers its own ETF.
  const auto global = codes_of(names().entries());
  // Compares only the first sixteen codes, since another test may already have registered codes in
  // the shared table.
  EXPECT_TRUE(std::equal(BUILTIN_ORDER.begin(), BUILTIN_ORDER.end(), global.begin()));
}

TEST(TablesTest, ARegisteredEtfFollowsTheBuiltInsAndStaysOutOfTheUniverse) {
  NameTable t;
  // add returns true only for a code not yet listed. Later adds of the same code keep the first
  // name.
  EXPECT_TRUE(t.add("161510", "PLUS 고배당주"));
  EXPECT_FALSE(t.add("161510", "다른 이름"));  // a second load changes nothing
  EXPECT_FALSE(t.add("122630", "다른 이름"));  // nor may a module rename a built-in ETF
  ASSERT_EQ(t.size(), 17u);
  EXPECT_EQ(t.entries().back(), (NameTable::Entry{"161510", "PLUS 고배당주"}));
  EXPECT_EQ(t.find("122630"), "KODEX 레버리지");

  // The program-wide call reaches the table every reader shares.
  register_name("161510", "PLUS 고배당주");
  EXPECT_EQ(names().find("161510"), "PLUS 고배당주");
  // Seventeen assumes the shared table held only the built-ins before this registration.
  EXPECT_EQ(names().size(), 17u);
  EXPECT_EQ(names().entries().back().first, "161510");
  EXPECT_FALSE(register_name("161510", "PLUS 고배당주"));
  EXPECT_EQ(UNIVERSE.size(), 16u);
  EXPECT_EQ(std::count(UNIVERSE.begin(), UNIVERSE.end(), "161510"), 0);
}

// Each retired code must be named, be in UNIVERSE and match no asset's codes. Its LEGACY_ASSET
// entry must name an asset that find_asset finds.
TEST(TablesTest, RetiredCodesAreNamedAndPricedButBelongToNoAsset) {
  ASSERT_EQ(LEGACY.size(), LEGACY_ASSET.size());
  for (size_t i = 0; i < LEGACY.size(); ++i) {
    const auto code = LEGACY[i].code;
    EXPECT_EQ(LEGACY_ASSET[i].code, code);
    EXPECT_EQ(names().find(code), std::string(LEGACY[i].name));
    EXPECT_NE(std::find(UNIVERSE.begin(), UNIVERSE.end(), code), UNIVERSE.end()) << code;
    for (const auto& a : ASSETS) {
      EXPECT_NE(a.x1.code, code);
      EXPECT_TRUE(!a.x2 || a.x2->code != code);
    }
    EXPECT_NE(find_asset(LEGACY_ASSET[i].asset), nullptr);
  }
}

TEST(TablesTest, SignalCodesAreTheOneTimesEtfs) {
  // SIGNAL_CODES runs parallel to ASSETS: same length, with the same id and code at each index.
  ASSERT_EQ(SIGNAL_CODES.size(), ASSETS.size());
  for (size_t i = 0; i < ASSETS.size(); ++i) {
    EXPECT_EQ(SIGNAL_CODES[i].first, ASSETS[i].id);
    EXPECT_EQ(SIGNAL_CODES[i].second, ASSETS[i].x1.code);
  }
  EXPECT_EQ(SIGNAL_CODES[0].second, "278530");  // not the retired 069500
  // Only k200, usd and ndx have a two-times ETF.
  std::vector<std::string> capable;
  for (const auto& a : ASSETS)
    if (a.x2) capable.emplace_back(a.id);
  EXPECT_EQ(capable, (std::vector<std::string>{"k200", "usd", "ndx"}));
  EXPECT_EQ(std::string(ASSETS[2].sub), "골드선물 \xC2\xB7 환헤지");  // U+00B7 between blanks
}

TEST(TablesTest, StockStrengthOfAggressiveLevelsIsOne) {
  struct Case { double m, expected; };
  // 3, 4 and 5 map to 1.0. Every other value, including 3.5, passes through unchanged.
  const Case cases[] = {{3, 1.0}, {4.0, 1.0}, {5.0, 1.0}, {2.0, 2.0}, {0.5, 0.5}, {3.5, 3.5}, {1.0, 1.0}};
  for (const auto& c : cases) EXPECT_EQ(stock_m(c.m), c.expected) << c.m;
}

TEST(TablesTest, StrengthsAndAggressiveLevelsAreExactMembers) {
  struct Case {
    double m;
    bool strength, aggressive;
  };
  // Exact matches only: 2.5 lies between two strengths and 3.0000001 sits beside an aggressive
  // level, yet both count as neither.
  const Case cases[] = {{0.5, true, false},  {2.0, true, false},        {3.0, false, true},  {5.0, false, true},
                        {2.5, false, false}, {3.0000001, false, false}, {0.0, false, false}, {6.0, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_strength(c.m), c.strength) << c.m;
    EXPECT_EQ(is_aggressive(c.m), c.aggressive) << c.m;
  }
}

}  // namespace
}  // namespace pavo::strategy
