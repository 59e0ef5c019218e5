// Small readers of firm replies that every adapter needs beside the contract's helpers:
// a field as text, a list read leniently, a body that must be a JSON object.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace pavo {

// j[key] as text without surrounding blanks: a string as it is, a number in its plain
// form; "" when j is no object, the key is missing or holds anything else.
std::string text_field(const Json& j, const std::string& key);
// The list in j[key], or an empty list when it is missing or not a list.
Json lenient_rows(const Json& j, const std::string& key);
// The body parsed as a JSON object; an empty object for an empty body, a body that is
// not JSON, or JSON that is not an object.
Json json_object(std::string_view body);

}  // namespace pavo
