/*
 * Tests report_code, which turns a report kind and a "YYYY.MM" period into a year and an OpenDart
 * report code. Only matching pairs give one: 분기 with 03 or 09, 반기 with 06, 사업 with 12. A period
 * that does not have exactly one dot throws InvestorRefusal. A wrong month or an unknown kind only
 * gives nothing.
 */
#include "calc/surprise_math/report_code.h"

#include <gtest/gtest.h>

#include "common/numeric.h"

namespace pavo::surprise_math {
namespace {

TEST(ReportCodeTest, KindAndMonthGiveTheReport) {
  struct Case {
    const char *kind, *period, *year, *code;
  };
  const Case found[] = {
      {"분기", "2025.03", "2025", "11013"}, {"반기", "2025.06", "2025", "11012"}, {"분기", "2025.09", "2025", "11014"},
      {"사업", "2024.12", "2024", "11011"}, {"분기", ".03", "", "11013"},  // the year is passed on as it stands
  };
  for (const auto& c : found) {
    const auto r = report_code(c.kind, c.period);
    ASSERT_TRUE(r.has_value()) << c.kind << c.period;
    EXPECT_EQ(r->year, c.year);
    EXPECT_EQ(r->code, c.code);
  }
  const std::pair<const char*, const char*> none[] = {
      {"분기", "2025.06"}, {"사업", "2025.03"}, {"반기", "2025.12"},
      {"분기", "2025.3"},  {"기타", "2025.03"}, {"사업", "2024."},
  };
  // A one-digit month such as "2025.3" or an empty month such as "2024." has its one dot, so it
  // yields nothing instead of throwing.
  for (const auto& [kind, period] : none) EXPECT_EQ(report_code(kind, period), std::nullopt) << kind << period;
}

TEST(ReportCodeTest, PeriodNeedsExactlyOneDot) {
  // These have no dot, two dots, or another separator, and each throws.
  for (const char* bad : {"202503", "", "2025.03.31", "2025-03"})
    EXPECT_THROW(report_code("분기", bad), InvestorRefusal) << bad;
}

}  // namespace
}  // namespace pavo::surprise_math
