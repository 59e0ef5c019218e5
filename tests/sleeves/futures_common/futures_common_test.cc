#include "sleeves/futures_common/futures_common.h"

#include <gtest/gtest.h>

#include <string>

namespace pavo::futures_common {
namespace {

DateTime kst(std::string_view iso_day, int h, int m) { return DateTime(Date::parse_iso(iso_day), h, m); }

TEST(FuturesCommonTest, TimeOfDayClearsSecondsAndFraction) {
  const DateTime t(Date::parse_iso("2026-07-06"), 10, 41, 17, 250000);
  EXPECT_EQ(hm(t, {15, 12}), DateTime(Date::parse_iso("2026-07-06"), 15, 12));
}

TEST(FuturesCommonTest, AccountsAreCleanedAndMasked) {
  struct Case {
    std::string typed, clean, masked;
  };
  const Case cases[] = {
      {"12345678-03", "1234567803", "****5678-03"},
      {"1234567803", "1234567803", "****5678-03"},
      {"1234-5678-03", "1234567803", "****5678-03"},
      {"", "", ""},
      {"123456789", "123456789", ""},
      {" 1234567803 ", "1234567803", "****5678-03"},  // cleaning strips the ends
      {"1234 5678 03", "1234 5678 03", ""},           // inner blanks stay and do not mask
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_account(c.typed), c.clean) << c.typed;
    EXPECT_EQ(mask(clean_account(c.typed)), c.masked) << c.typed;
  }
  // Masking alone removes hyphens only: a blank before ten digits makes eleven characters.
  EXPECT_EQ(mask(" 1234567803"), "");
}

TEST(FuturesCommonTest, OwnCountIsClippedToTheAccount) {
  struct Case {
    int64_t own, actual, want;
  };
  const Case cases[] = {{3, 1, 1}, {-2, -5, -2}, {2, -1, 0}, {0, 4, 0}, {4, 0, 0}, {-3, -3, -3}, {-4, 2, 0}, {5, 9, 5}};
  for (const auto& c : cases) EXPECT_EQ(clip(c.own, c.actual), c.want) << c.own << " " << c.actual;
}

TEST(FuturesCommonTest, CmeHoursFollowEasternTimeOfTheKoreanDate) {
  struct Case {
    DateTime n;
    bool open;
  };
  const Case cases[] = {
      // US summer time: Eastern = Korean - 13 h.
      {kst("2026-07-06", 7, 0), true},    // Monday: Sunday 18:00
      {kst("2026-07-06", 6, 59), false},  // Sunday 17:59
      {kst("2026-07-11", 5, 59), true},   // Saturday: Friday 16:59
      {kst("2026-07-11", 6, 0), false},   // Friday 17:00
      {kst("2026-07-08", 6, 30), false},  // Tuesday 17:30, the daily pause
      {kst("2026-07-08", 7, 0), true},
      {kst("2026-07-12", 12, 0), false},  // Saturday all day
      // US winter time: Eastern = Korean - 14 h.
      {kst("2026-12-07", 8, 0), true},
      {kst("2026-12-07", 7, 59), false},
      {kst("2026-12-12", 7, 0), false},
      {kst("2026-12-12", 6, 59), true},
      // The Monday after the second Sunday of March already counts as summer time.
      {kst("2026-03-09", 7, 0), true},
  };
  for (const auto& c : cases) EXPECT_EQ(cme_open(c.n), c.open) << c.n.iso();
}

}  // namespace
}  // namespace pavo::futures_common
