// Small readers for values the engine keeps in its JSON state and settings. Internal to the
// engine's own files.
#pragma once

#include <cstdio>
#include <string>

#include "common/json.h"
#include "common/kst_time.h"
#include "common/numeric.h"
#include "common/text.h"

namespace pavo::engine_detail {

// j holds exactly the text s.
inline bool is_text(const Json& j, const std::string& s) { return j.is_string() && j.get_ref<const std::string&>() == s; }

// A number stored as a number or as its text; fallback otherwise.
inline double number_of(const Json& j, double fallback) {
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) {
    if (auto v = parse_decimal(strip(j.get_ref<const std::string&>()))) return *v;
  }
  return fallback;
}

// "14:42"
inline std::string hhmm(const DateTime& t) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour(), t.minute());
  return buf;
}

}  // namespace pavo::engine_detail
