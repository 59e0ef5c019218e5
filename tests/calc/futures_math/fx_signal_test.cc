/*
 * Exercises the signal and sizing math in fx_signal.h. fx_z scores the newest of the last sixty
 * values against their sample deviation. fx_dir turns that score into -1, 0 or 1 at magnitude 1.
 * fx_slot_qty sizes a position with half-to-even rounding. usd_code, third_monday and
 * usd_contract_for choose a contract month through a LastTradeDay callback the caller supplies,
 * and non-finite input surfaces as InvestorRefusal instead of a number.
 */
#include "calc/futures_math/fx_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "common/numeric.h"
#include "common/open_days.h"

namespace pavo::futures_math {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Builds n copies of v; a constant window is the no-signal case.
std::vector<double> repeat(double v, int n) { return std::vector<double>(static_cast<size_t>(n), v); }

// Fewer than 40 values gives no score. With 100 values only the newest sixty, 41 to 100, count.
TEST(FxZTest, NeedsFortyValuesAndUsesOnlyTheNewestSixty) {
  std::vector<double> v;
  for (int i = 1; i <= 39; ++i) v.push_back(i);
  EXPECT_EQ(fx_z(v), std::nullopt);
  v.push_back(40);
  EXPECT_TRUE(fx_z(v).has_value());

  std::vector<double> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(i);
  // 41..100: sample variance 305 exactly, so the deviation is the correctly rounded root.
  EXPECT_EQ(*fx_z(hundred), 100 / std::sqrt(305.0));
  EXPECT_NEAR(*fx_z(hundred), 5.726, 5e-4);

  // A wild value just outside the window changes nothing.
  auto window = repeat(3.0, 60);
  // The 1e9 sits one place before sixty equal values, so the window is constant and there is no
  // score.
  window.insert(window.begin(), 1e9);
  EXPECT_EQ(fx_z(window), std::nullopt);
}

TEST(FxZTest, NewestValueOverDeviationWithoutTheMean) {
  // Thirty-nine 100s and a 101 have mean 100.025 and squared deviations summing to 0.975. 0.975 /
  // 39 = 0.025, so z = 101 / sqrt(0.025) ≈ 638.78.
  auto v = repeat(100, 39);
  v.push_back(101);
  ASSERT_TRUE(fx_z(v));
  EXPECT_NEAR(*fx_z(v), 101 / std::sqrt(0.025), 1e-9);
  EXPECT_NEAR(*fx_z(v), 638.78, 0.01);  // a mean-subtracted score would be about 6.17

  std::vector<double> alt;
  // Forty alternating ±1 values have mean 0 and sample variance 40/39. The newest is -1, so z ≈
  // -0.9874, below magnitude 1, and the direction is 0.
  for (int i = 0; i < 40; ++i) alt.push_back(i % 2 == 0 ? 1 : -1);
  ASSERT_TRUE(fx_z(alt));
  EXPECT_NEAR(*fx_z(alt), -1 / std::sqrt(40.0 / 39), 1e-12);
  EXPECT_NEAR(*fx_z(alt), -0.9874, 1e-4);
  EXPECT_EQ(fx_dir(fx_z(alt)), 0);
}

// Lengths 40, 60 and 75 all hold one repeated value, including 1e300 and the subnormal 5e-324, and
// each must give nullopt.
TEST(FxZTest, EqualValuesHaveNoSignalExactly) {
  // A rounded mean of these is not the value itself, so a plain two-pass deviation would
  // be about 1e-17 and the signal enormous.
  for (double x : {0.1, 1.0 / 3, 1e15 + 0.3, -7.77, 0.0, 1e300, 5e-324})
    for (int n : {40, 60, 75}) EXPECT_EQ(fx_z(repeat(x, n)), std::nullopt) << x << " x" << n;
}

TEST(FxZTest, KeepsFullPrecisionAtAnyMagnitude) {
  // Squares of these would overflow or vanish without scaling.
  for (double scale : {1e-200, 1e200, 1e300}) {
    std::vector<double> v;
    // Scaling every value by one factor leaves z unchanged, so 100 / sqrt(305) must hold at each
    // scale.
    for (int i = 1; i <= 100; ++i) v.push_back(i * scale);
    ASSERT_TRUE(fx_z(v)) << scale;
    EXPECT_NEAR(*fx_z(v), 100 / std::sqrt(305.0), 1e-12) << scale;
  }
  // One value a hair off the rest is a real, if tiny, spread.
  auto v = repeat(0.1, 59);
  // The newest value is the next double above 0.1. Its tiny spread still counts, giving z above
  // 1e14; near-equal values are not treated as equal.
  v.push_back(std::nextafter(0.1, 1.0));
  ASSERT_TRUE(fx_z(v));
  EXPECT_GT(*fx_z(v), 1e14);
}

// NaN or ±infinity throws whether it is the newest value or the oldest in the window, but not one
// place before it.
TEST(FxZTest, NonFiniteValueInTheWindowRaises) {
  for (double bad : {std::nan(""), INF, -INF}) {
    auto v = repeat(1.0, 59);
    v.push_back(bad);
    EXPECT_THROW(fx_z(v), InvestorRefusal);
    v = repeat(2.0, 60);
    v[0] = bad;
    EXPECT_THROW(fx_z(v), InvestorRefusal);
    v = repeat(2.0, 60);
    v.insert(v.begin(), bad);  // just outside the window: ignored
    EXPECT_EQ(fx_z(v), std::nullopt);
  }
}

// The direction has the opposite sign to the score: 1.0 gives -1 and -1.0 gives 1. Magnitudes
// below 1, zero and no score give 0.
TEST(FxDirTest, ThresholdAndSign) {
  struct Case {
    std::optional<double> z;
    int dir;
  };
  const Case cases[] = {{1.0, -1},         {-1.0, 1},   {0.999, 0}, {-0.999, 0},
                        {std::nullopt, 0}, {638.0, -1}, {-5.0, 1},  {0.0, 0}};
  for (const auto& c : cases) EXPECT_EQ(fx_dir(c.z), c.dir) << c.z.value_or(-999);
  // NaN would slip past both comparisons and read as a long position.
  EXPECT_THROW(fx_dir(std::nan("")), InvestorRefusal);
  EXPECT_THROW(fx_dir(INF), InvestorRefusal);
}

// Exact halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. A zero or negative price,
// or a zero amount, gives 0 instead of throwing.
TEST(FxSlotQtyTest, RoundsHalfToEven) {
  struct Case {
    double amount, m, price;
    int64_t qty;
  };
  const Case cases[] = {
      {35'000'000, 1.0, 1400.0, 2},  // exactly 2.5
      {49'000'000, 1.0, 1400.0, 4},  // exactly 3.5
      {20'000'000, 1.0, 1400.0, 1},  {50'000'000, 2.0, 1385.5, 7}, {20'000'000, 1.0, 0.0, 0},
      {20'000'000, 1.0, -1400.0, 0}, {0, 1.0, 1400.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(fx_slot_qty(c.amount, c.m, c.price), c.qty) << c.amount << " " << c.price;
}

TEST(FxSlotQtyTest, NonFiniteOrHugeRaisesInsteadOfACount) {
  EXPECT_THROW(fx_slot_qty(std::nan(""), 1.0, 1400.0), InvestorRefusal);
  EXPECT_THROW(fx_slot_qty(20e6, INF, 1400.0), InvestorRefusal);
  EXPECT_THROW(fx_slot_qty(20e6, 1.0, std::nan("")), InvestorRefusal);
  EXPECT_THROW(fx_slot_qty(20e6, 1.0, INF), InvestorRefusal);
  // A quotient that overflows to infinity throws like a non-finite input.
  EXPECT_THROW(fx_slot_qty(1e300, 1.0, 1e-300), InvestorRefusal);
  try {
    fx_slot_qty(std::nan(""), 1.0, 1400.0);
  } catch (const InvestorRefusal& e) {
    EXPECT_STREQ(e.what(), "달러선물 수량 계산에 쓸 값이 올바르지 않습니다.");
  }
}

TEST(ContractCodeTest, UsdCodeAndThirdMonday) {
  // The code is A75, then the year's last digit, then a two-digit month, e.g. 2029-01 gives
  // A75901.
  EXPECT_EQ(usd_code(2026, 3), "A75603");
  EXPECT_EQ(usd_code(2030, 12), "A75012");
  EXPECT_EQ(usd_code(2029, 1), "A75901");

  struct Case {
    int y, m;
    Date d;
  };
  // Each expected day is the first Monday on or after the 15th; weekday 0 is Monday.
  const Case cases[] = {
      {2026, 3, Date(2026, 3, 16)},  // the 15th is a Sunday
      {2026, 6, Date(2026, 6, 15)},  // the 15th is a Monday
      {2026, 4, Date(2026, 4, 20)},  // the 15th is a Wednesday
      {2027, 1, Date(2027, 1, 18)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(third_monday(c.y, c.m), c.d) << c.y << "-" << c.m;
    EXPECT_EQ(third_monday(c.y, c.m).weekday(), 0);
  }
  // Months outside 1 to 12 throw invalid_argument.
  EXPECT_THROW(third_monday(2026, 13), std::invalid_argument);
  EXPECT_THROW(third_monday(2026, 0), std::invalid_argument);
}

// A month qualifies only if its last trading day falls after the given day. On 2026-03-16, March's
// own last day, April is chosen; on 03-13 March still holds. 2026-12-31 rolls to January 2027.
TEST(ContractCodeTest, ContractMonthMustTradePastTheExitDay) {
  const LastTradeDay tm = [](int y, int m) { return third_monday(y, m); };
  EXPECT_EQ(usd_contract_for(Date(2026, 3, 16), tm), (UsdContract{"A75604", 2026, 4}));
  EXPECT_EQ(usd_contract_for(Date(2026, 3, 13), tm), (UsdContract{"A75603", 2026, 3}));
  EXPECT_EQ(usd_contract_for(Date(2026, 12, 31), tm), (UsdContract{"A75701", 2027, 1}));
}

// The callback is asked about the given month and the next two, in order. When all three fail, the
// call throws InvestorRefusal.
TEST(ContractCodeTest, GivesUpAfterThreeMonths) {
  std::vector<std::pair<int, int>> asked;
  const LastTradeDay never = [&](int y, int m) {
    asked.emplace_back(y, m);
    return Date(2000, 1, 1);
  };
  try {
    usd_contract_for(Date(2026, 11, 20), never);
    FAIL() << "no contract month should qualify";
  } catch (const InvestorRefusal& e) {
    EXPECT_STREQ(e.what(), "월물을 찾지 못했습니다");
  }
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{2026, 11}, {2026, 12}, {2027, 1}}));
}

TEST(ContractCodeTest, CalendarFailurePassesThroughAndNeverHangs) {
  struct Shut final : OpenDays {
    bool is_open(Date) const override { return false; }
  } shut;
  const LastTradeDay on_open_day = [&](int y, int m) {
    const Date d = third_monday(y, m);
    return shut.is_open(d) ? d : shut.prev_open(d);
  };
  // With no day ever open, the call must end in InvestorRefusal instead of searching without end.
  EXPECT_THROW(usd_contract_for(Date(2026, 3, 2), on_open_day), InvestorRefusal);

  const LastTradeDay boom = [](int, int) -> Date { throw std::runtime_error("calendar"); };
  // An exception from the callback passes through unchanged.
  EXPECT_THROW(usd_contract_for(Date(2026, 3, 2), boom), std::runtime_error);
}

}  // namespace
}  // namespace pavo::futures_math
