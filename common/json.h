// JSON as the program's files and replies use it. Key order is part of every file and
// reply, so everything is an ordered_json.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pavo {

using Json = nlohmann::ordered_json;

// State files: indent 1, one member per line, non-ASCII kept as it is.
std::string dump_pretty(const Json& j);
// Small files rewritten whole (calendar cache, trial account, vault record): one line with
// ", " and ": " between items, non-ASCII escaped as \uXXXX, or kept as it is when
// escape_non_ascii is false (payload columns of the record store).
std::string dump_compact(const Json& j, bool escape_non_ascii = true);
// Deepest nesting of arrays and objects that parse_json accepts. Every later copy, merge and
// dump of a value recurses once per level, so text from outside (state files, the firms'
// replies) nested deeper would overflow the stack; no file or reply of ours comes near this.
inline constexpr int MAX_JSON_DEPTH = 64;

// Deepest nesting of arrays and objects in text (brackets inside strings do not count). Stops
// counting once past `limit`.
int json_depth(std::string_view text, int limit = MAX_JSON_DEPTH);

// Most members one object may hold, and most elements one array may hold, in text that
// parse_json accepts. Far beyond anything the program writes (its largest object, the
// calendar's cache of asked days, gains about 250 members a year; its largest array, the
// earnings-surprise sleeve's seen filings, a few ten thousand), and an object stays small
// enough that the look-ups of the ordered objects, which are linear, stay quick.
inline constexpr size_t MAX_JSON_OBJECT_MEMBERS = 20'000;
inline constexpr size_t MAX_JSON_ARRAY_ELEMENTS = 1'000'000;

// The one parser of outside JSON, linear in the length of the text. Throws
// nlohmann::json::parse_error on malformed input, on nesting deeper than MAX_JSON_DEPTH, on a
// key given twice in one object (which of two values would count is a guess: a file holding
// one has been tampered with or damaged) and on a collection beyond the bounds above. Accepts
// NaN, Infinity and -Infinity where a number stands (older files hold them) as null.
Json parse_json(std::string_view text);

}  // namespace pavo
