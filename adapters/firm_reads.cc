#include "adapters/firm_reads.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "adapters/reply_text.h"
#include "broker/reply.h"
#include "common/numeric.h"
#include "common/text.h"

namespace pavo {
namespace {

int64_t whole_below_guard(double v) {
  if (!(std::fabs(v) < 9.2e18)) return 0;
  return trunc_int(v);
}

std::string without_market_letter(std::string c) {
  if (c.size() == 7 && std::isalpha(static_cast<unsigned char>(c[0]))) c.erase(0, 1);
  return c;
}

}  // namespace

double figure(const Json& x) { return num(x).value_or(0.0); }

int64_t whole_figure(const Json& x) {
  try {
    return trunc_int(figure(x));
  } catch (const InvestorRefusal&) {
    return 0;
  }
}

int64_t lenient_whole(const Json& x) { return whole_below_guard(figure(x)); }

double signed_number(const Json& x) {
  if (x.is_number()) {
    const double v = x.get<double>();
    return std::isfinite(v) ? v : 0.0;
  }
  if (!x.is_string()) return 0.0;
  std::string t(strip(x.get_ref<const std::string&>()));
  std::erase(t, ',');
  const bool negative = !t.empty() && t[0] == '-';
  size_t signs = 0;
  while (signs < t.size() && (t[signs] == '+' || t[signs] == '-')) ++signs;
  const auto v = parse_decimal(std::string_view(t).substr(signs));
  if (!v || !std::isfinite(*v)) return 0.0;
  return negative ? -*v : *v;
}

int64_t signed_whole(const Json& x) { return whole_below_guard(signed_number(x)); }

int64_t unsigned_price(const Json& x) {
  const int64_t v = signed_whole(x);
  return v < 0 ? -v : v;
}

std::string short_code(const Json& x) {
  return without_market_letter(x.is_string() ? std::string(strip(x.get_ref<const std::string&>()))
                                             : text_field(Json{{"c", x}}, "c"));
}

std::string stock_code(const Json& x) {
  if (x.is_string()) return without_market_letter(std::string(strip(x.get_ref<const std::string&>())));
  if (x.is_number_integer() || x.is_number_unsigned()) return without_market_letter(x.dump());
  return "";
}

int64_t add_figures(int64_t a, int64_t b, const std::string& broker, const std::string& field) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) throw schema_error(broker, field);
  return out;
}

std::optional<Date> ymd_or_none(const std::string& s) {
  try {
    return Date::parse_ymd(s);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::vector<std::string> unique_in_order(const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  for (const auto& c : codes)
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  return out;
}

bool contains_any(const std::string& text, std::initializer_list<const char*> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](const char* p) { return text.find(p) != std::string::npos; });
}

OrderStatus listed_order_status(int64_t filled, double avg, int64_t remaining) {
  OrderStatus st;
  st.filled = filled;
  st.avg = avg;
  st.amount = round_half_even(static_cast<double>(filled) * avg);
  st.remaining = remaining;
  return st;
}

OrderStatus unlisted_order_status() {
  OrderStatus st;
  st.missing = true;
  return st;
}

std::vector<Json> follow_pages(const std::function<std::pair<Json, std::string>(const std::string&)>& page,
                               int max_pages) {
  std::vector<Json> out;
  std::string next;
  for (int n = 0; n < max_pages; ++n) {
    auto [j, key] = page(next);
    out.push_back(std::move(j));
    if (key.empty()) break;
    next = std::move(key);
  }
  return out;
}

}  // namespace pavo
