#include "bridge/everyday.h"

#include <cstdio>

#include "bridge/everyday_internal.h"
#include "common/numeric.h"
#include "common/text.h"

namespace pavo::bridge {
namespace everyday {

double number(const Json& v, const std::string& what) {
  if (!v.is_number()) throw InvestorRefusal(what + " 값이 올바르지 않습니다.");
  return require_finite(v.get<double>(), (what + " 값이 올바르지 않습니다.").c_str());
}

bool boolean(const Json& v, const std::string& what) {
  if (!v.is_boolean()) throw InvestorRefusal(what + " 값이 올바르지 않습니다.");
  return v.get<bool>();
}

std::string text(const Json& v, const std::string& what) {
  if (v.is_null()) return "";
  if (!v.is_string()) throw InvestorRefusal(what + " 값이 올바르지 않습니다.");
  return v.get<std::string>();
}

bool confirmed(const Json& typed, const char* word) {
  return typed.is_string() && strip(typed.get<std::string>()) == word;
}

std::string hms(const DateTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour(), t.minute(), t.second());
  return buf;
}

}  // namespace everyday

void add_everyday_methods(MethodTable& table, AppView& app, Api& api) {
  everyday::add_dashboard_methods(table, app, api);
  everyday::add_action_methods(table, app);
  everyday::add_settings_methods(table, app);
  everyday::add_export_method(table, app);
}

}  // namespace pavo::bridge
