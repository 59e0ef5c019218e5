#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/numeric.h"
#include "strategy/tables.h"
#include "strategy/targets.h"

namespace pavo::strategy {
namespace {

// The month's weights used throughout: every value exact in binary.
const Weights W = {{"k200", 0.25}, {"ktb10", 0.25}, {"gold", 0.125}, {"usd", 0.125}, {"spx", 0.125}, {"ndx", 0.125}};

struct Part {
  std::string code;
  double value;
  std::string role;
  std::string asset;  // "" for none
};

std::vector<Part> parts_of(const TargetPlan& p) {
  std::vector<Part> out;
  for (const auto& x : p.parts) out.push_back({x.code, x.value, x.role, x.asset.value_or("")});
  return out;
}

void expect_parts(const TargetPlan& plan, const std::vector<Part>& want) {
  const auto got = parts_of(plan);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].code, want[i].code) << i;
    EXPECT_EQ(got[i].value, want[i].value) << i << " " << want[i].code;
    EXPECT_EQ(got[i].role, want[i].role) << i;
    EXPECT_EQ(got[i].asset, want[i].asset) << i;
  }
}

std::vector<Part> operator+(std::vector<Part> a, const std::vector<Part>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TargetsTest, WorkedExamples) {
  struct Case {
    const char* label;
    Weights w;
    double m;
    bool booster;
    double capital;
    std::optional<std::string_view> event;
    std::vector<Part> parts;
  };
  // At 1.0 the reserve of 0.25 takes all of the 2x-capable exposure into two-times ETFs.
  const std::vector<Part> all_x2 = {{"122630", 1e6, "base2x", "k200"}, {"148070", 2e6, "base", "ktb10"},
                                    {"132030", 1e6, "base", "gold"},   {"261250", 5e5, "base2x", "usd"},
                                    {"219480", 1e6, "base", "spx"},    {"418660", 5e5, "base2x", "ndx"}};
  // At 0.5 the idle half funds the reserve: one-times ETFs only.
  const std::vector<Part> half = {{"278530", 1e6, "base", "k200"}, {"148070", 1e6, "base", "ktb10"},
                                  {"132030", 5e5, "base", "gold"}, {"261240", 5e5, "base", "usd"},
                                  {"219480", 5e5, "base", "spx"},  {"379810", 5e5, "base", "ndx"}};
  const std::vector<Part> cash_and_reserve = {{"357870", 2e6, "safe_cash", ""}, {"357870", 2e6, "reserve", ""}};
  const Weights paused = {{"k200", 0.25}, {"ktb10", 0.25}, {"gold", 0.0}, {"usd", 0.125}, {"spx", 0.0}, {"ndx", 0.125}};
  const std::vector<Case> cases = {
      {"1.0 holiday", W, 1.0, true, 8e6, "holiday", all_x2 + std::vector<Part>{{"122630", 2e6, "event", ""}}},
      {"1.0 both", W, 1.0, true, 8e6, "both",
       all_x2 + std::vector<Part>{{"122630", 1e6, "event", ""}, {"233740", 1e6, "event", ""}}},
      {"0.5 no event", W, 0.5, true, 8e6, std::nullopt, half + cash_and_reserve},
      {"0.5 unknown event", W, 0.5, true, 8e6, "chuseok", half + cash_and_reserve},
      {"0.5 booster off ignores the event", W, 0.5, false, 8e6, "holiday",
       half + std::vector<Part>{{"357870", 4e6, "safe_cash", ""}}},
      {"0.75 yearend",
       W,
       0.75,
       true,
       8e6,
       "yearend",
       {{"278530", 1.5e6, "base", "k200"},
        {"148070", 1.5e6, "base", "ktb10"},
        {"132030", 7.5e5, "base", "gold"},
        {"261240", 7.5e5, "base", "usd"},
        {"219480", 7.5e5, "base", "spx"},
        {"379810", 7.5e5, "base", "ndx"},
        {"233740", 2e6, "event", ""}}},
      {"1.5 both",
       W,
       1.5,
       true,
       8e6,
       "both",
       {{"278530", 1e6, "base", "k200"},
        {"122630", 1e6, "base2x", "k200"},
        {"148070", 2e6, "base", "ktb10"},
        {"132030", 1e6, "base", "gold"},
        {"261240", 5e5, "base", "usd"},
        {"261250", 5e5, "base2x", "usd"},
        {"219480", 1e6, "base", "spx"},
        {"379810", 5e5, "base", "ndx"},
        {"418660", 5e5, "base2x", "ndx"}}},
      {"3.0 clamped",
       W,
       3.0,
       true,
       8e6,
       "holiday",
       {{"122630", 2e6, "base2x", "k200"},
        {"148070", 2e6, "base", "ktb10"},
        {"132030", 1e6, "base", "gold"},
        {"261250", 1e6, "base2x", "usd"},
        {"219480", 1e6, "base", "spx"},
        {"418660", 1e6, "base2x", "ndx"}}},
      {"paused gold and spx",
       paused,
       1.0,
       true,
       8e6,
       std::nullopt,
       {{"278530", 2e6, "base", "k200"},
        {"148070", 2e6, "base", "ktb10"},
        {"261240", 1e6, "base", "usd"},
        {"379810", 1e6, "base", "ndx"},
        {"357870", 2e6, "reserve", ""}}},
      {"no weights yearend",
       Weights{},
       1.0,
       true,
       1e7,
       "yearend",
       {{"357870", 7.85e6, "safe_cash", ""}, {"233740", 2.15e6, "event", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_parts(targets(c.w, c.m, c.booster, c.capital, c.event), c.parts);
  }
}

TEST(TargetsTest, ValuesAreSummedPerCodeInFirstAddedOrder) {
  const auto holiday = targets(W, 1.0, true, 8e6, "holiday");
  EXPECT_EQ(
      holiday.out,
      (ValueMap{{"122630", 3e6}, {"148070", 2e6}, {"132030", 1e6}, {"261250", 5e5}, {"219480", 1e6}, {"418660", 5e5}}));
  EXPECT_FALSE(holiday.out.contains("278530"));
  EXPECT_FALSE(holiday.out.contains(CASH.code));
  EXPECT_EQ(holiday.parts[0].name, "KODEX 레버리지");
  EXPECT_EQ(holiday.parts.back().name, "KODEX 레버리지");
  EXPECT_FALSE(holiday.parts.back().asset.has_value());
  EXPECT_EQ(to_json(holiday.parts[1]).dump(),
            R"({"code":"148070","name":"KIWOOM 국고채10년","value":2000000.0,"role":"base","asset":"ktb10"})");
  EXPECT_EQ(to_json(holiday.parts.back())["asset"], nullptr);

  const auto half = targets(W, 0.5, true, 8e6);
  EXPECT_EQ(half.out.get(CASH.code), 4e6);
  EXPECT_EQ(half.out.size(), 7u);
}

// Every strength spends the capital, the booster reserve included (at most 0.00005 of it
// over), and gives each asset m x weight x capital of exposure; above 1.0 only the
// 2x-capable assets can go beyond their weight.
TEST(TargetsTest, ExposureAndMoneyBalanceAtEveryStrength) {
  const Weights w = {{"k200", 0.21}, {"ktb10", 0.29}, {"gold", 0.13}, {"usd", 0.17}, {"spx", 0.11}, {"ndx", 0.09}};
  const double capital = 123456789.0;
  for (double m : STRENGTHS) {
    for (std::optional<std::string_view> ev :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"both"}}) {
      SCOPED_TRACE(testing::Message() << "m " << m << " event " << ev.value_or("none"));
      const auto plan = targets(w, m, true, capital, ev);
      double total = 0, booster = 0;
      ValueMap exposure;
      for (const auto& p : plan.parts) {
        EXPECT_GT(p.value, 0.0);
        total += p.value;
        if (p.role == "base") exposure.add(*p.asset, p.value);
        if (p.role == "base2x") exposure.add(*p.asset, 2 * p.value);
        if (p.role == "event" || p.role == "reserve") booster += p.value;
      }
      for (const auto& a : ASSETS) {
        const double lever = m <= 1.0 || a.x2 ? m : 1.0;
        EXPECT_NEAR(exposure.get(a.id), lever * w.get(a.id) * capital, 1e-6) << a.id;
      }
      EXPECT_NEAR(booster, reserve_ratio(m, true, w) * capital, 1e-6);
      EXPECT_GE(total, capital - 1e-6);
      EXPECT_LE(total, capital * 1.00005 + 1e-6);
      if (m > 1.0) {
        EXPECT_EQ(booster, 0.0);
      } else if (ev) {
        EXPECT_TRUE(plan.out.contains("233740"));
      }
    }
  }
}

TEST(TargetsTest, StrengthIsClampedIntoHalfToTwo) {
  expect_parts(targets(W, 0.3, true, 8e6, "holiday"), parts_of(targets(W, 0.5, true, 8e6, "holiday")));
  expect_parts(targets(W, 7.0, true, 8e6, "holiday"), parts_of(targets(W, 2.0, true, 8e6, "holiday")));
}

TEST(TargetsTest, ReserveRatio) {
  struct Case {
    double m;
    bool booster;
    Weights w;
    double expected;
  };
  const Case cases[] = {
      {1.0, true, {}, 0.215},
      {0.75, true, {}, 0.25},
      {0.5, true, {}, 0.25},
      {1.5, true, {}, 0.0},
      {1.0, false, {}, 0.0},
      {1.0, true, W, 0.25},
      {0.99, true, {}, 0.2228},                            // 0.22285 stored below the tie
      {1.0, true, {{"ktb10", 1.5}}, 0.0},                  // nothing left: clamped up to 0
      {1.0, true, {{"k200", 0.3}, {"ktb10", 0.6}}, 0.25},  // 0.1 idle + 0.15 freed
      {1.0, true, {{"k200", 0.2}, {"ktb10", 0.7}}, 0.2},
  };
  for (const auto& c : cases) {
    const double r = reserve_ratio(c.m, c.booster, c.w);
    EXPECT_EQ(r, c.expected) << c.m;
    EXPECT_FALSE(std::signbit(r));
  }
  // Booster in force exactly at the strengths up to 1.0.
  for (double m : STRENGTHS) EXPECT_EQ(reserve_ratio(m, true) > 0, m <= 1.0) << m;
}

TEST(TargetsTest, NonFiniteInputsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(targets(W, nan, true, 8e6), InvestorRefusal);
  EXPECT_THROW(targets(W, 1.0, true, inf), InvestorRefusal);
  EXPECT_THROW(targets({{"k200", nan}}, 1.0, false, 8e6), InvestorRefusal);
  EXPECT_THROW(reserve_ratio(nan, true), InvestorRefusal);
}

}  // namespace
}  // namespace pavo::strategy
