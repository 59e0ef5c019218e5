#include "adapters/reply_text.h"

#include <stdexcept>

#include "broker/broker.h"
#include "broker/reply.h"
#include "common/numeric.h"
#include "common/text.h"

namespace pavo {

std::string text_field(const Json& j, const std::string& key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  if (it == j.end()) return "";
  if (it->is_string()) return std::string(strip(it->get_ref<const std::string&>()));
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  if (it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
  if (it->is_number_float()) return format_double(it->get<double>());
  return "";
}

Json lenient_rows(const Json& j, const std::string& key) {
  if (j.is_object()) {
    auto it = j.find(key);
    if (it != j.end() && it->is_array()) return *it;
  }
  return Json::array();
}

int64_t need_whole(const Json& d, const std::string& key, const std::string& broker) {
  const double v = need(d, key, broker);
  try {
    return trunc_int(v);
  } catch (const InvestorRefusal&) {
    throw schema_error(broker, key);
  }
}

std::string paging_key(const Json& j, const std::string& key) {
  if (j.is_object()) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) {
      const std::string& raw = it->get_ref<const std::string&>();
      return strip(raw).empty() ? "" : raw;
    }
  }
  return text_field(j, key);
}

const Json& member(const Json& j, const std::string& key) {
  static const Json none;
  if (!j.is_object()) return none;
  auto it = j.find(key);
  return it == j.end() ? none : *it;
}

std::string without_leading_zeros(const std::string& s) {
  const size_t first = s.find_first_not_of('0');
  return first == std::string::npos ? "" : s.substr(first);
}

std::optional<Date> ymd_date(const std::string& s) {
  try {
    return Date::parse_ymd(s);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

Json json_object(std::string_view body) {
  Json j;
  try {
    j = parse_json(body);
  } catch (const nlohmann::json::exception&) {
    if (auto legacy = legacy_reply(body)) j = std::move(*legacy);
  }
  return j.is_object() ? j : Json::object();
}

}  // namespace pavo
