#include "engine/drawdown_consent.h"

#include <gtest/gtest.h>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "common/numeric.h"
#include "tests/support/sandbox.h"

namespace pavo::backtest {
namespace {

TEST(BacktestTest, CombinationKeys) {
  struct Case {
    double m;
    bool b, s;
    const char* key;
  };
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
  EXPECT_EQ(mdd_text(-23.45),
            "\xE2\x88\x92"
            "23.4%");
  EXPECT_EQ(mdd_text(12.25), "12.2%");
  EXPECT_EQ(mdd_text(0), "0.0%");
  EXPECT_EQ(mdd_text(-31.26),
            "\xE2\x88\x92"
            "31.3%");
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
  EXPECT_EQ(c.text.rfind("선택한 강도 2배 + 안전판의 백테스트 최대 낙폭은 \xE2\x88\x92"
                         "31.3%입니다.",
                         0),
            0u);
  EXPECT_EQ(consent(3.0, true, false).text.rfind("선택한 공격형 3배(선물) + 안전판의", 0), 0u);
  EXPECT_FALSE(combo(1.0, true, true));
  EXPECT_THROW(consent(1.0, true, true), InvestorRefusal);
}

TEST(BacktestTest, MissingFileFailsOnUse) {
  testing::Sandbox box;
  set_presets_path(box / "none.json");
  EXPECT_THROW(presets(), std::runtime_error);
}

// Tests and the program point at another presets.json while engines read it: a reader must
// see the old or the new file, never freed memory.
TEST(BacktestTest, ReadersSurviveAChangeOfFile) {
  testing::Sandbox box;
  // Many rows make each look-up walk the table long enough for the change to land inside it.
  auto write_presets = [&](const char* name, double mdd) {
    Json combos = Json::object();
    for (int i = 0; i < 2000; ++i) combos["filler_" + std::to_string(i)] = Json{{"mdd", 0.0}};
    combos["m2_b0_s1"] = Json{{"mdd", mdd}};
    std::ofstream(box / name) << Json{{"combos", combos}}.dump();
  };
  write_presets("a.json", -10.0);
  write_presets("b.json", -20.0);
  set_presets_path(box / "a.json");

  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      for (; !done.load(); ++reads) {
        const auto row = combo(2.0, false, true);
        const double mdd = row ? row->value("mdd", 0.0) : 0.0;
        if (mdd != -10.0 && mdd != -20.0) ++odd;
      }
    });
  for (int i = 0; i < 100; ++i) {
    // Each kept copy lives for a few of the readers' look-ups before the next change drops it.
    for (const int seen = reads.load(); reads.load() < seen + 6;) std::this_thread::yield();
    set_presets_path(box / (i % 2 ? "a.json" : "b.json"));
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd.load(), 0);
}

}  // namespace
}  // namespace pavo::backtest
