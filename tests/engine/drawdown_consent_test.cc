#include "engine/drawdown_consent.h"

#include <fstream>
#include <gtest/gtest.h>

#include "common/numeric.h"
#include "tests/support/sandbox.h"

namespace pavo::backtest {
namespace {

TEST(BacktestTest, CombinationKeys) {
  struct Case { double m; bool b, s; const char* key; };
  const Case cases[] = {
      {0.75, true, false, "m0.75_b1_s0"}, {1.5, true, true, "m1.5_b0_s1"}, {4.0, true, false, "m4_b0_s1"},
      {1.0, false, false, "m1_b0_s0"},    {0.5, true, true, "m0.5_b1_s1"}, {2.0, false, true, "m2_b0_s1"},
  };
  for (const auto& c : cases) EXPECT_EQ(key(c.m, c.b, c.s), c.key);
}

TEST(BacktestTest, ConsentNeededFromStrengthTwo) {
  EXPECT_FALSE(needs_consent(1.5));
  EXPECT_TRUE(needs_consent(2.0));
  EXPECT_TRUE(needs_consent(3.0));
}

TEST(BacktestTest, DrawdownText) {
  EXPECT_EQ(mdd_text(-23.45), "\xE2\x88\x92" "23.4%");
  EXPECT_EQ(mdd_text(12.25), "12.2%");
  EXPECT_EQ(mdd_text(0), "0.0%");
  EXPECT_EQ(mdd_text(-31.26), "\xE2\x88\x92" "31.3%");
}

TEST(BacktestTest, ConsentRecordFromPresets) {
  testing::Sandbox box;
  std::ofstream(box / "presets.json")
      << R"({"combos": {"m2_b0_s1": {"mdd": -31.26, "worst_year": -12.5, "worst_year_at": "2022", "cagr": 9.1},
                        "m3_b0_s1": {"mdd": -40.0, "worst_year": -20, "worst_year_at": "2022", "cagr": 12}}})";
  set_presets_path(box / "presets.json");
  const Consent c = consent(2.0, false, true);
  EXPECT_TRUE(c.required);
  EXPECT_EQ(c.key, "m2_b0_s1");
  EXPECT_EQ(c.version, "mdd-1.1");
  EXPECT_EQ(c.text.rfind("선택한 강도 2배 + 안전판의 백테스트 최대 낙폭은 \xE2\x88\x92" "31.3%입니다.", 0), 0u);
  EXPECT_EQ(consent(3.0, true, false).text.rfind("선택한 공격형 3배(선물) + 안전판의", 0), 0u);
  EXPECT_FALSE(combo(1.0, true, true));
  EXPECT_THROW(consent(1.0, true, true), ValueError);
}

TEST(BacktestTest, MissingFileFailsOnUse) {
  testing::Sandbox box;
  set_presets_path(box / "none.json");
  EXPECT_THROW(presets(), std::runtime_error);
}

}  // namespace
}  // namespace pavo::backtest
