/*
 * Maps a filing kind and a "YYYY.MM" period to the business year and OpenDART report code through
 * the REPRT table.
 */
#include "calc/surprise_math/report_code.h"

#include "common/numeric.h"

namespace pavo::surprise_math {

std::optional<ReportCode> report_code(std::string_view kind, std::string_view period) {
  const auto dot = period.find('.');
  // Zero or several dots refuse; "2024.09" splits into "2024" and "09".
  if (dot == std::string_view::npos || period.find('.', dot + 1) != std::string_view::npos)
    throw InvestorRefusal("보고 기간 형식이 올바르지 않습니다: " + std::string(period));
  const auto year = period.substr(0, dot);
  const auto month = period.substr(dot + 1);
  // Kind and month must both match: ("분기", "09") gives 11014, and ("분기", "9") gives none.
  for (const auto& r : REPRT)
    if (r.kind == kind && r.month == month) return ReportCode{std::string(year), std::string(r.code)};
  return std::nullopt;
}

}  // namespace pavo::surprise_math
