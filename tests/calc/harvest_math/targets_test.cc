/*
 * Checks how targets splits capital across four codes for a chosen asset and multiple, and checks
 * the SIG lookup. Amounts are compared as exact doubles.
 */
#include "calc/harvest_math/targets.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

#include "calc/harvest_math/tables.h"
#include "common/numeric.h"

namespace pavo::harvest_math {
namespace {

TEST(HarvestTargetsTest, SplitsCapitalBetweenAssetAndCash) {
  using T = TargetValues;
  struct Case {
    const char* asset;
    double m;
    T want;
  };
  // For hd, the first code gets m times the capital and the third gets the rest; m = 2 puts
  // everything in the first. For idx, m = 0.1 splits like 0.5, while 1.0 puts everything in the
  // second code. For cash, everything goes to the third code whatever m is. The fourth code is 0
  // in every case.
  const Case cases[] = {
      {"hd", 0.75, T{{"161510", 7500000.0}, {"278530", 0.0}, {"357870", 2500000.0}, {"069500", 0.0}}},
      {"cash", 0.75, T{{"161510", 0.0}, {"278530", 0.0}, {"357870", 10000000.0}, {"069500", 0.0}}},
      {"idx", 0.5, T{{"161510", 0.0}, {"278530", 5000000.0}, {"357870", 5000000.0}, {"069500", 0.0}}},
      {"hd", 2.0, T{{"161510", 10000000.0}, {"278530", 0.0}, {"357870", 0.0}, {"069500", 0.0}}},
      {"idx", 0.1, T{{"161510", 0.0}, {"278530", 5000000.0}, {"357870", 5000000.0}, {"069500", 0.0}}},
      {"idx", 1.0, T{{"161510", 0.0}, {"278530", 10000000.0}, {"357870", 0.0}, {"069500", 0.0}}},
      {"cash", 0.1, T{{"161510", 0.0}, {"278530", 0.0}, {"357870", 10000000.0}, {"069500", 0.0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(targets(c.asset, c.m, 10000000), c.want) << c.asset << " " << c.m;
  // Not rounded to won.
  const T odd = targets("hd", 0.75, 1234567.89);
  // Each amount is the plain product, with no rounding to won.
  EXPECT_EQ(odd[0].second, 0.75 * 1234567.89);
  EXPECT_EQ(odd[2].second, (1 - 0.75) * 1234567.89);
}

TEST(HarvestTargetsTest, RefusesUnknownAssetsAndBrokenNumbers) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // The asset name must match exactly, case included, and an empty name is refused. A NaN or
  // infinite multiple or capital is also refused with InvestorRefusal.
  EXPECT_THROW(targets("gold", 1.0, 1e7), InvestorRefusal);
  EXPECT_THROW(targets("", 1.0, 1e7), InvestorRefusal);
  EXPECT_THROW(targets("HD", 1.0, 1e7), InvestorRefusal);
  EXPECT_THROW(targets("hd", nan, 1e7), InvestorRefusal);
  EXPECT_THROW(targets("cash", 1.0, nan), InvestorRefusal);
  EXPECT_THROW(targets("idx", inf, 1e7), InvestorRefusal);
}

TEST(HarvestTablesTest, IndexSignalIsTheOldEtf) {
  EXPECT_EQ(lookup(SIG, "idx"), "069500");  // longer history than the traded 278530
  // cash has no signal code, so the lookup gives no value.
  EXPECT_EQ(lookup(SIG, "cash"), std::nullopt);
}

}  // namespace
}  // namespace pavo::harvest_math
