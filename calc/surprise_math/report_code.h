// Which OpenDART report a periodic filing is: its business year and report code.
// Pure; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pavo::surprise_math {

struct ReportKind {
  std::string_view kind;   // filing kind: "분기", "반기", "사업"
  std::string_view month;  // month of the period, two digits
  std::string_view code;   // OpenDART report code
};

inline constexpr std::array<ReportKind, 4> REPRT{{
    {"분기", "03", "11013"},  // first quarter
    {"반기", "06", "11012"},  // half year
    {"분기", "09", "11014"},  // third quarter
    {"사업", "12", "11011"},  // business year
}};

struct ReportCode {
  std::string year;  // the period's text before the dot, as given
  std::string code;
};

// The report of a filing of the given kind for the period "YYYY.MM"; none for a kind and
// month outside REPRT. Raises InvestorRefusal when the period does not have exactly one dot.
std::optional<ReportCode> report_code(std::string_view kind, std::string_view period);

}  // namespace pavo::surprise_math
