/*
 * Checks dec_window, which gives the dates c, x and end of a December season for a year, and
 * rotation_for, which tells whether a date falls within a season and gives that season's window.
 * Both are run on the test calendars, including one that never opens, to show that their walks
 * end.
 */
#include "calc/harvest_math/year_end.h"

#include <gtest/gtest.h>

#include "common/numeric.h"
#include "tests/calc/harvest_math/test_calendars.h"

namespace pavo::harvest_math {
namespace {

Date D(const char* iso) { return Date::parse_iso(iso); }

// The expected c, x and end of one season, as ISO text.
struct Season {
  int year;
  const char *c, *x, *end;
};

// Compares each field as ISO text and tags a failure with its year.
void expect_window(const OpenDays& cal, const Season& e) {
  const DecWindow w = dec_window(cal, e.year);
  EXPECT_EQ(w.c.iso(), e.c) << e.year;
  EXPECT_EQ(w.x.iso(), e.x) << e.year;
  EXPECT_EQ(w.end.iso(), e.end) << e.year;
}

TEST(HarvestYearEndTest, DecemberWindowWorkedExamples) {
  const test::YearEndDays bare;
  const Season examples[] = {{2025, "2025-12-26", "2025-12-29", "2026-01-07"},
                             {2024, "2024-12-26", "2024-12-27", "2025-01-07"}};
  for (const auto& e : examples) expect_window(bare, e);
  // On the exchange's own closures; 2027-12-31 and a weekend New Year shape the last one.
  const test::KrxDays krx;
  const Season seasons[] = {{2025, "2025-12-26", "2025-12-29", "2026-01-07"},
                            {2026, "2026-12-28", "2026-12-29", "2027-01-07"},
                            {2027, "2027-12-28", "2027-12-29", "2028-01-06"}};
  for (const auto& e : seasons) expect_window(krx, e);
}

TEST(HarvestYearEndTest, RotationIncludesCAndExcludesEnd) {
  const test::YearEndDays cal;
  struct Case {
    const char* d;
    bool in;
  };
  // The season runs from c inclusive up to end exclusive. A January date belongs to the season of
  // the year before.
  const Case cases[] =
      {
          {"2025-12-24", false}, {"2025-12-25", false}, {"2025-12-26", true},  {"2025-12-31", true},
          {"2026-01-01", true},  {"2026-01-06", true},  {"2026-01-07", false}, {"2026-01-20", false},
          {"2025-01-06", true},  // January belongs to the season of the year before (2024's ends 01-07)
          {"2025-01-07", false}, {"2026-02-02", false}, {"2026-06-15", false}, {"2026-11-30", false},
      };
  for (const auto& c : cases) {
    const auto r = rotation_for(cal, D(c.d));
    ASSERT_EQ(r.has_value(), c.in) << c.d;
    if (!r) continue;
    // Only dates inside a season reach this point, and those fall in December or January, so the
    // season year is either this year or the one before.
    const int season = D(c.d).month() == 12 ? D(c.d).year() : D(c.d).year() - 1;
    EXPECT_EQ(r->c, dec_window(cal, season).c) << c.d;
    EXPECT_EQ(r->end, dec_window(cal, season).end) << c.d;
  }
  const auto r = rotation_for(cal, D("2026-01-06"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->c.iso(), "2025-12-26");
  EXPECT_EQ(r->end.iso(), "2026-01-07");
}

// On a calendar that never opens, every walk is refused instead of looping. A June date returns no
// value without touching the calendar. Year 0 and year 9999 are refused, and so is 0001-01-05,
// whose season would be year 0.
TEST(HarvestYearEndTest, WalksAreBounded) {
  const test::NeverOpen closed;
  EXPECT_THROW(dec_window(closed, 2025), InvestorRefusal);
  EXPECT_THROW(rotation_for(closed, D("2025-12-20")), InvestorRefusal);
  EXPECT_EQ(rotation_for(closed, D("2025-06-20")), std::nullopt);  // outside the season nothing is asked
  const test::YearEndDays cal;
  EXPECT_THROW(dec_window(cal, 0), InvestorRefusal);
  EXPECT_THROW(dec_window(cal, 9999), InvestorRefusal);
  EXPECT_THROW(rotation_for(cal, D("0001-01-05")), InvestorRefusal);
}

}  // namespace
}  // namespace pavo::harvest_math
