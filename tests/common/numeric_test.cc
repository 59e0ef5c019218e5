/*
 * Checks the numeric helpers against fixed tables: four rules for turning a double into an int64,
 * rounding to a number of decimals, floor division and modulo, and the strict parsers. Conversions
 * must throw InvestorRefusal for a value that is not finite or falls outside int64. A zero divisor
 * must throw std::domain_error, and rejected text must parse to an empty optional.
 */
#include "common/numeric.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace pavo {
namespace {

// Each row answers one input under all four rules; -2.5 goes to -2 by half-even, to -3 by floor,
// and to -2 by half-up, which sends ties toward positive infinity.
TEST(NumericTest, RoundHalfEvenAndOtherWholeNumberRules) {
  struct Case {
    double x;
    int64_t even, trunc, floor, half_up;
  };
  const Case cases[] = {
      {2.5, 2, 2, 2, 3},   {3.5, 4, 3, 3, 4},    {-2.5, -2, -2, -3, -2},
      {-0.5, 0, 0, -1, 0}, {1.4999, 1, 1, 1, 1}, {-12.9, -13, -12, -13, -13},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_half_even(c.x), c.even) << c.x;
    EXPECT_EQ(trunc_int(c.x), c.trunc) << c.x;
    EXPECT_EQ(floor_int(c.x), c.floor) << c.x;
    EXPECT_EQ(round_half_up(c.x), c.half_up) << c.x;
  }
}

// Expected values follow the binary value each literal holds, so only ties that are exact in
// binary, such as 0.125 and 12.25, go to the even digit.
TEST(NumericTest, DecimalRoundingUsesTheExactDouble) {
  EXPECT_EQ(round_to(2.675, 2), 2.67);  // stored as 2.67499999...
  EXPECT_EQ(round_to(0.125, 2), 0.12);  // exact tie goes to even
  EXPECT_EQ(round_to(0.375, 2), 0.38);
  EXPECT_EQ(round_to(-23.45, 1), -23.4);  // stored just above -23.45
  EXPECT_EQ(round_to(12.25, 1), 12.2);
  EXPECT_EQ(round_to(0.123456, 4), 0.1235);
  EXPECT_EQ(round_to(1e300, 1), 1e300);
}

TEST(NumericTest, NonFiniteNeverBecomesAnInteger) {
  // -1e300 is finite, yet far outside int64, so it is refused just like NaN and infinity.
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(), -1e300};
  for (double x : bad) {
    EXPECT_THROW(round_half_even(x), InvestorRefusal);
    EXPECT_THROW(trunc_int(x), InvestorRefusal);
  }
  EXPECT_THROW(round_to(std::nan(""), 2), InvestorRefusal);
}

TEST(NumericTest, FloorDivisionAndModulo) {
  EXPECT_EQ(floor_div(7, 2), 3);
  EXPECT_EQ(floor_div(-7, 2), -4);
  // The remainder takes the divisor's sign: -7 floors to -4 halves, leaving -7 + 8 = 1.
  EXPECT_EQ(floor_mod(-7, 2), 1);
  EXPECT_EQ(floor_mod(-1, 7), 6);
  EXPECT_EQ(floor_mod(7, -2), -1);
}

TEST(NumericTest, FloorDivisionAndModuloAtTheEdgesOfInt64) {
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t a, b, div, mod;
  };
  // Worked row: MIN is -MAX-1, so MIN/MAX lies just below -1 and floors to -2, leaving MIN +
  // 2*MAX, which is MAX-1.
  const Case cases[] = {
      {MIN, 1, MIN, 0}, {MIN, 2, MIN / 2, 0},  {MIN, MAX, -2, MAX - 1}, {MAX, -2, MIN / 2, -1}, {MAX, MIN, -1, -1},
      {MIN, MIN, 1, 0}, {MIN + 1, -1, MAX, 0}, {MAX, -1, -MAX, 0},      {-1, MIN, 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floor_div(c.a, c.b), c.div) << c.a << " // " << c.b;
    EXPECT_EQ(floor_mod(c.a, c.b), c.mod) << c.a << " % " << c.b;
  }
  // The one quotient int64 cannot hold: a clear error, not a crash of the process.
  EXPECT_THROW(floor_div(MIN, -1), InvestorRefusal);
  // The remainder here is 0 and fits in int64, so only the division refuses this pair.
  EXPECT_EQ(floor_mod(MIN, -1), 0);
  EXPECT_THROW(floor_div(1, 0), std::domain_error);
  EXPECT_THROW(floor_mod(1, 0), std::domain_error);
}

TEST(NumericTest, WholeNumbersOutsideInt64AreRefused) {
  // 2^63 is the first double above the range; the largest double below it still fits.
  const double below = std::nextafter(9223372036854775808.0, 0.0);
  EXPECT_EQ(trunc_int(below), int64_t(below));
  EXPECT_EQ(trunc_int(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  // -9223372036854777856.0 is the next double below -2^63, so it is the first value past the lower
  // edge.
  for (double x : {9223372036854775808.0, -9223372036854777856.0, 1e300, -1e19}) {
    EXPECT_THROW(round_half_even(x), InvestorRefusal) << x;
    EXPECT_THROW(trunc_int(x), InvestorRefusal) << x;
    EXPECT_THROW(floor_int(x), InvestorRefusal) << x;
    EXPECT_THROW(round_half_up(x), InvestorRefusal) << x;
  }
}

TEST(NumericTest, StrictGrammar) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // A sign, a bare leading or trailing point and an exponent are accepted; hex, words, separators,
  // whitespace, empty text and a dangling exponent are not, and underflow gives 0 while overflow
  // is refused.
  const Case cases[] = {
      {"12", 12},  {"-0.5", -0.5}, {"+3", 3},  {"1e3", 1000}, {".5", 0.5}, {"5.", 5},   {"0x10", {}},  {"inf", {}},
      {"nan", {}}, {"1,000", {}},  {" 1", {}}, {"", {}},      {"1e", {}},  {"--1", {}}, {"1e999", {}}, {"1e-999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
  // Out of range is told apart by where the first non-zero digit stands, not by the
  // exponent's sign alone: about 1e399 is too large, about 1e-401 reads as zero.
  const std::string zeros(400, '0');
  // Worked values: e800 lifts the tiny form to about 1e399 and is refused, while e-800 brings
  // 1e400 down to about 1e-400, which reads as zero.
  const std::pair<std::string, std::optional<double>> far[] = {
      {"1" + zeros + "e-1", {}},    {"-1" + zeros, {}},         {"0." + zeros + "1", 0},
      {"0." + zeros + "1e800", {}}, {"1" + zeros + "e-800", 0}, {"1e99999999999999999999", {}},
  };
  for (const auto& [text, value] : far) EXPECT_EQ(parse_decimal(text), value) << text.size();
  // Leading zeros are accepted; a point is refused even with a zero fraction, and a value past
  // int64 is refused.
  EXPECT_EQ(parse_integer("-000196888"), -196888);
  EXPECT_EQ(parse_integer("12.0"), std::nullopt);
  EXPECT_EQ(parse_integer("99999999999999999999"), std::nullopt);
}

}  // namespace
}  // namespace pavo
