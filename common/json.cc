#include "common/json.h"

#include <algorithm>
#include <string>

namespace pavo {
namespace {

using nlohmann::detail::error_handler_t;

void write_compact(const Json& j, bool ascii, std::string& out) {
  if (j.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : j.items()) {
      if (!first) out += ", ";
      first = false;
      out += Json(k).dump(-1, ' ', ascii, error_handler_t::replace);
      out += ": ";
      write_compact(v, ascii, out);
    }
    out += '}';
  } else if (j.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& v : j) {
      if (!first) out += ", ";
      first = false;
      write_compact(v, ascii, out);
    }
    out += ']';
  } else {
    out += j.dump(-1, ' ', ascii, error_handler_t::replace);
  }
}

// Replaces the bare words NaN, Infinity and -Infinity outside strings by null, so that a
// file an older build wrote with them still reads.
std::string without_non_finite(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) out += text[++i];
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
      continue;
    }
    for (std::string_view word : {"-Infinity", "Infinity", "NaN"}) {
      if (text.substr(i, word.size()) == word) {
        out += "null";
        i += word.size() - 1;
        goto next;
      }
    }
    out += c;
  next:;
  }
  return out;
}

}  // namespace

std::string dump_pretty(const Json& j) { return j.dump(1, ' ', false, error_handler_t::replace); }

std::string dump_compact(const Json& j, bool escape_non_ascii) {
  std::string out;
  write_compact(j, escape_non_ascii, out);
  return out;
}

int json_depth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

Json parse_json(std::string_view text) {
  if (json_depth(text) > MAX_JSON_DEPTH)
    throw Json::parse_error::create(101, 0, "nesting deeper than " + std::to_string(MAX_JSON_DEPTH), nullptr);
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::parse_error&) {
    if (text.find("NaN") == std::string_view::npos && text.find("Infinity") == std::string_view::npos) throw;
    return Json::parse(without_non_finite(text));
  }
}

}  // namespace pavo
