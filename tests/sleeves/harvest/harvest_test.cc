/*
 * Checks that register_names adds exactly one entry, 161510 as "PLUS 고배당주", to the shared strategy
 * names, and that a second call returns false and adds nothing.
 */
#include "sleeves/harvest/harvest.h"

#include <gtest/gtest.h>

#include "strategy/names.h"

namespace pavo::harvest {
namespace {

TEST(HarvestTest, RegistersItsEtfOnce) {
  const size_t before = strategy::names().size();
  EXPECT_TRUE(register_names());
  EXPECT_EQ(strategy::names().find("161510"), "PLUS 고배당주");
  EXPECT_EQ(strategy::names().size(), before + 1);
  EXPECT_FALSE(register_names());
  EXPECT_EQ(strategy::names().size(), before + 1);
}

}  // namespace
}  // namespace pavo::harvest
