#include <algorithm>
#include <cctype>
#include <cmath>

#include "bridge/sleeve_methods.h"
#include "common/investor_refusal.h"
#include "common/masking.h"
#include "common/numeric.h"
#include "common/text.h"
#include "profile/settings.h"

namespace pavo::bridge {
namespace sleeve {

double amount(const Json& v, const std::string& what, bool signed_ok, bool empty_zero) {
  const std::string not_number = what + "은(는) 숫자로 넣어 주세요.";
  double x = 0;
  if (v.is_null() || (v.is_string() && strip(v.get<std::string>()).empty())) {
    if (empty_zero) return 0;
    throw InvestorRefusal(not_number);
  }
  if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    const std::optional<double> parsed = parse_decimal(strip(v.get<std::string>()));
    if (!parsed) throw InvestorRefusal(not_number);
    x = *parsed;
  } else {
    throw InvestorRefusal(not_number);
  }
  if (!std::isfinite(x)) throw InvestorRefusal(not_number);
  if (std::fabs(x) > MAX_AMOUNT) throw InvestorRefusal(what + "이(가) 너무 큽니다.");
  if (x < 0 && !signed_ok) throw InvestorRefusal(what + "은(는) 0 이상이어야 합니다.");
  return x;
}

int64_t whole_won(const Json& v, const std::string& what, bool signed_ok, bool empty_zero) {
  return trunc_int(amount(v, what, signed_ok, empty_zero));
}

bool flag(const Json& v, bool fallback, const std::string& what) {
  if (v.is_null()) return fallback;
  if (!v.is_boolean()) throw InvestorRefusal(what + " 값이 올바르지 않습니다.");
  return v.get<bool>();
}

std::string text(const Json& v, const std::string& what) {
  if (v.is_null()) return "";
  if (!v.is_string()) throw InvestorRefusal(what + " 값이 올바르지 않습니다.");
  return v.get<std::string>();
}

bool confirmed_off(const Json& typed) { return typed.is_string() && strip(typed.get<std::string>()) == CONFIRM_OFF; }

Account account(Engine& e) {
  const Settings s = e.reading().settings;
  return Account{s.env.value_or(""), s.broker.empty() ? "kis" : s.broker};
}

int64_t free_money(Engine& e) {
  e.connect();
  return e.free_cash();
}

std::string free_money_refusal(int64_t free) {
  return "PAVO 다른 상품 몫을 뺀 주문 가능 금액(" + won(std::max<int64_t>(0, free)) + "원) 안에서 정해 주세요.";
}

void log_setting(Engine& e, const std::string& title, const std::string& body) {
  e.log_activity("setting", title, body, "info");
}

std::string clean_account(const std::string& typed) {
  std::string out = typed;
  std::erase(out, '-');
  return std::string(strip(out));
}

bool account_form(const std::string& clean, const std::string& product) {
  const bool ok = clean.size() == 10 &&
                  std::all_of(clean.begin(), clean.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) &&
                  clean.substr(8) == product;
  // Masked from here on: a firm's refusal may repeat it before it is stored. A number that failed
  // the check is no account of the investor's and stays readable.
  if (ok) remember_account(clean);
  return ok;
}

std::string plain_number(double x) { return format_double(x); }

}  // namespace sleeve

void add_sleeve_methods(MethodTable& table, AppView& app, Api& api) {
  sleeve::add_surprise_methods(table, app, api);
  sleeve::add_harvest_methods(table, app, api);
  sleeve::add_pick_methods(table, app, api);
  sleeve::add_futures_methods(table, app);
  sleeve::add_overlay_methods(table, app, api);
}

}  // namespace pavo::bridge
