/*
 * Masks, in place, the values found by walking each dotted key one part at a time, so a row's
 * write redacts only the parts its checks mark as outside text.
 */
#include "profile/field_table.h"

#include <string_view>

namespace pavo {
namespace {

void mask_at(Json& j, std::string_view key) {
  if (key.empty()) {
    if (j.is_string()) {
      std::string masked = redact(j.get_ref<const std::string&>());
      // Assigned only when redact changed the text, so an unmasked value keeps its stored JSON.
      if (masked != j.get_ref<const std::string&>()) j = std::move(masked);
    } else if (j.is_object() || j.is_array()) {
      Json masked = redact(j);
      if (masked != j) j = std::move(masked);
    }
    return;
  }
  const size_t dot = key.find('.');
  const std::string part(key.substr(0, dot));
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  // "*" applies the rest of the key to every member or element, e.g. "x.*.msg" reaches msg in each
  // of x's entries.
  if (part == "*" && (j.is_object() || j.is_array())) {
    for (auto& v : j) mask_at(v, rest);
    return;
  }
  // A key part on a value that is not an object is passed over.
  if (!j.is_object()) return;
  if (auto it = j.find(part); it != j.end()) mask_at(*it, rest);
}

}  // namespace

void mask_outside_text(Json& slot, const std::vector<std::string>& keys) {
  for (const auto& key : keys) mask_at(slot, key);
}

}  // namespace pavo
