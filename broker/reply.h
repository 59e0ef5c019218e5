// The helpers with which adapters read a firm's replies: strictly where a decision rests on
// a value (a "schema" BrokerError when it is missing or malformed), leniently elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "broker/broker.h"
#include "common/json.h"

namespace pavo {

// A decimal number, or none: null, booleans, NaN/inf, empty and non-numeric text give none.
// Text loses surrounding blanks and every ","; a leading "-" makes it negative.
std::optional<double> num(const Json& x);
// A "schema" BrokerError naming the firm and the reply field.
BrokerError schema_error(const std::string& broker, const std::string& what);
// The number in d[key]; raises schema_error when d is no object, the key is missing or
// num gives none.
double need(const Json& d, const std::string& key, const std::string& broker);
// d[key] as text without surrounding blanks; raises schema_error when empty or missing.
std::string need_code(const Json& d, const std::string& key, const std::string& broker);
// The list in j[key]; a missing or null field gives [] only when empty_ok; anything else
// that is not a list raises schema_error.
Json need_rows(const Json& j, const std::string& key, const std::string& broker, bool empty_ok = false);
// Lenient reads: the value truncated toward zero / as a double, or the default. Text with
// thousands separators is not a number here.
int64_t lenient_int(const Json& x, int64_t d = 0);
double lenient_float(const Json& x, double d = 0.0);
// The reply body as JSON: empty -> {}; unquoted keys repaired; else {"msg1": first 120
// characters of the body}. A JSON body nested deeper than MAX_JSON_DEPTH raises a "schema"
// BrokerError.
Json read_json(std::string_view body);
// A body that is not UTF-8 but JSON in the older Korean encoding (CP949), parsed after
// conversion; none for any other body. The converted body is logged.
std::optional<Json> legacy_reply(std::string_view body);

}  // namespace pavo
