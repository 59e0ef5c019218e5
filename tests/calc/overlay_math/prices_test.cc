/*
 * Checks norm_price, which turns a raw JSON value into a price or no value, and unit, which gives
 * the value of one contract in won.
 */
#include "calc/overlay_math/prices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace pavo::overlay_math {
namespace {

const double INF = std::numeric_limits<double>::infinity();

TEST(OverlayPricesTest, NormPriceRestoresTheUnit) {
  struct Case { const char* asset; Json raw; double want; };
  const Case cases[] = {
      {"spx", 589012, 5890.12},                     // decimal point lost: k = 2
      {"ndx", "2100075", 21000.75},                 // as text
      {"spx", 5890.25, 5890.25},                    // already right: k = 0
      {"spx", "5890.25", 5890.25},
      {"spx", 14000, 14000.0},                      // upper bound inclusive
      {"spx", 1500, 1500.0},                        // lower bound inclusive
      {"ndx", 49000, 49000.0},
      {"spx", 140000000, 14000.0},                  // k = 4 still tried
      {"k200", 350.1234567, 350.123457},            // domestic: unchanged, 6 places
      {"usd", 1e12, 1e12},
      // Decimal rounding of the exact double: x * 1e6 rounded would give ...842 and ...83.
      {"spx", "4032.2848415", 4032.284841},
      {"spx", 9652.1748305, 9652.174831},
  };
  // An overseas value is divided by a power of ten, from 10^0 up to 10^4, until it lands in the
  // asset's range, both bounds included. For example, 589012 / 10^2 = 5890.12 falls within
  // 1500..14000. Domestic values keep their scale and are rounded to 6 places.
  for (const auto& c : cases) {
    const auto got = norm_price(c.asset, c.raw);
    ASSERT_TRUE(got.has_value()) << c.asset << " " << c.raw.dump();
    EXPECT_EQ(*got, c.want) << c.asset << " " << c.raw.dump();
  }
}

TEST(OverlayPricesTest, NormPriceGivesNoValueForWhatIsNoPrice) {
  struct Case { const char* asset; Json raw; };
  const Case cases[] = {
      {"spx", int64_t{0}}, {"spx", -5890.25},      {"spx", nullptr},       {"spx", "abc"},
      {"spx", ""},         {"ndx", "2,100,075"},   {"spx", " 5890.25"},    {"spx", "nan"},
      {"spx", "inf"},      {"spx", true},          {"spx", Json::array()}, {"k200", nullptr},
      {"k200", "-1"},      {"k200", 0.0},
      {"spx", 14000.5},    // above the range, and 1400.05 below it
      {"ndx", 4999},       // below at every scale
      {"spx", 1500000000}, // still above after 10^4
      {"spx", std::nan("")}, {"spx", INF}, {"k200", INF}, {"k200", std::nan("")},
  };
  // Zero, negatives, null, booleans, arrays, non-numeric or padded text, thousands separators,
  // NaN, infinities, and values that miss the range at every scale all give no value.
  for (const auto& c : cases)
    EXPECT_FALSE(norm_price(c.asset, c.raw).has_value()) << c.asset << " " << c.raw.dump();
  // An unknown asset raises std::out_of_range rather than giving no value.
  EXPECT_THROW(norm_price("gold", 1.0), std::out_of_range);
}

TEST(OverlayPricesTest, ContractValueInWon) {
  struct Case { const char* asset; double price, usdkrw, want; };
  const Case cases[] = {
      {"k200", 350.0, 1400.0, 17500000.0},   {"ktb10", 115.5, 1400.0, 115500000.0},
      {"usd", 1400.0, 1400.0, 14000000.0},   {"spx", 5890.25, 1400.0, 41231750.0},
      {"ndx", 21000.75, 1400.0, 58802100.0}, {"k200", 350.0, 0.0, 17500000.0},
      {"ktb10", 115.5, 99.0, 115500000.0},   {"spx", 5890.25, 0.0, 0.0},
  };
  // A domestic value is price × mult, so 350 × 50000 = 17,500,000, and the dollar rate is ignored.
  // An overseas value is price × mult × rate, so 5890.25 × 5 × 1400 = 41,231,750, and a rate of 0
  // gives 0.
  for (const auto& c : cases) EXPECT_EQ(unit(c.asset, c.price, c.usdkrw), c.want) << c.asset;
  EXPECT_THROW(unit("gold", 1.0, 1.0), std::out_of_range);
}

}  // namespace
}  // namespace pavo::overlay_math
