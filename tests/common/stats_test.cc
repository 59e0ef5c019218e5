#include "common/stats.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "common/numeric.h"

namespace pavo {
namespace {

TEST(StatsTest, CompensatedSumFollowsNeumaier) {
  const std::vector<double> sixths(6, 1.0 / 6);
  EXPECT_EQ(compensated_sum(sixths), 1.0);
  double plain = 0;
  for (double x : sixths) plain += x;
  EXPECT_NE(plain, 1.0);  // the case the compensation exists for
  const std::vector<double> cancel = {1e100, 1.0, -1e100};
  EXPECT_EQ(compensated_sum(cancel), 1.0);
  EXPECT_EQ(compensated_sum({}), 0.0);
  const std::vector<double> neg_zero = {-0.0};
  EXPECT_EQ(compensated_sum(neg_zero), 0.0);
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> overflow = {1e308, 1e308};
  EXPECT_EQ(compensated_sum(overflow), inf);  // not NaN
}

// Closes from a fixed 64-bit generator, turned into daily returns as the weight rule does.
std::vector<double> lcg_returns(uint64_t seed) {
  std::vector<double> c;
  uint64_t x = seed;
  for (int i = 0; i < 61; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    c.push_back(10000 + static_cast<double>((x >> 40) % 5000) / 7.0);
  }
  std::vector<double> r;
  for (size_t i = 1; i < c.size(); ++i) r.push_back(c[i] / c[i - 1] - 1);
  return r;
}

double naive_stdev(const std::vector<double>& r) {
  double s = 0;
  for (double v : r) s += v;
  const double m = s / r.size();
  double ss = 0;
  for (double v : r) ss += (v - m) * (v - m);
  return std::sqrt(ss / (r.size() - 1));
}

TEST(StatsTest, SampleStdevIsTheExactDeviationRoundedOnce) {
  // Expected values: the square root of the exact sample variance, correctly rounded.
  // A plain two-pass computation misses each of these in the last bit.
  struct Case {
    uint64_t seed;
    double expected;
  };
  const Case cases[] = {{3, 0.02664709033583102}, {5, 0.026127836753276932}, {6, 0.02990174793472717}};
  for (const auto& c : cases) {
    const auto r = lcg_returns(c.seed);
    EXPECT_EQ(sample_stdev(r), c.expected) << c.seed;
    EXPECT_NE(naive_stdev(r), c.expected) << c.seed;
  }
  // Nearly equal values around a large mean keep their spread.
  std::vector<double> near;
  for (int i = 0; i < 10; ++i) near.push_back(1e6 + i * 1e-7);
  EXPECT_EQ(sample_stdev(near), 3.02767340812104e-07);
  const std::vector<double> big = {1e12, 1e12 + 1, 1e12 + 2};
  EXPECT_EQ(sample_stdev(big), 1.0);
  const std::vector<double> flat(60, 0.25);
  EXPECT_EQ(sample_stdev(flat), 0.0);
}

TEST(StatsTest, SampleStdevRefusesWhatItCannotMeasure) {
  const std::vector<double> one = {1.0};
  EXPECT_THROW(sample_stdev(one), std::invalid_argument);
  const std::vector<double> nan = {1.0, std::nan("")};
  EXPECT_THROW(sample_stdev(nan), InvestorRefusal);
}

}  // namespace
}  // namespace pavo
