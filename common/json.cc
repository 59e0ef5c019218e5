#include "common/json.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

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

// Builds the value as nlohmann's own DOM parser does, with two differences: an object's
// member is appended to its list straight away (the ordered object's own insert looks for the
// key first, one comparison per member already there, which makes a large object quadratic),
// its keys being checked against a hash set instead; and a repeated key or an oversized
// collection ends the parse.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json root;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    if (!put(Json::object())) return false;
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) {
    auto& seen = keys_.back();
    if (seen.size() >= MAX_JSON_OBJECT_MEMBERS)
      return fail("an object with more than " + std::to_string(MAX_JSON_OBJECT_MEMBERS) + " members");
    if (!seen.insert(k).second) return fail("key \"" + k + "\" given twice");
    auto& members = static_cast<Json::object_t::Container&>(open_.back()->get_ref<Json::object_t&>());
    members.emplace_back(std::move(k), nullptr);
    slot_ = &members.back().second;
    return true;
  }
  bool end_object() {
    keys_.pop_back();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return put(Json::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  // The reason the parse stopped, for the exception; empty when it did not.
  const std::string& error() const { return error_; }

 private:
  // Places v where the text has reached: the root, the member whose key came last, or the
  // end of the open array. Objects and arrays are opened for what follows.
  bool put(Json v) {
    Json* at = nullptr;
    if (open_.empty()) {
      root = std::move(v);
      at = &root;
    } else if (open_.back()->is_array()) {
      auto& items = open_.back()->get_ref<Json::array_t&>();
      if (items.size() >= MAX_JSON_ARRAY_ELEMENTS)
        return fail("an array with more than " + std::to_string(MAX_JSON_ARRAY_ELEMENTS) + " elements");
      items.push_back(std::move(v));
      at = &items.back();
    } else {
      *slot_ = std::move(v);
      at = slot_;
    }
    // A value inside a collection is the last of its parent's list, so the pointers kept to
    // the open collections stay valid until each is closed.
    if (at->is_object() || at->is_array()) open_.push_back(at);
    return true;
  }
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  std::vector<Json*> open_;
  std::vector<std::unordered_set<std::string>> keys_;
  Json* slot_ = nullptr;
  std::string error_;
};

Json build(std::string_view text) {
  Builder b;
  if (!Json::sax_parse(text, &b)) throw Json::parse_error::create(101, 0, b.error(), nullptr);
  return std::move(b.root);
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
    return build(text);
  } catch (const nlohmann::json::parse_error&) {
    if (text.find("NaN") == std::string_view::npos && text.find("Infinity") == std::string_view::npos) throw;
    return build(without_non_finite(text));
  }
}

}  // namespace pavo
