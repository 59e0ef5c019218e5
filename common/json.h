// JSON as the program's files and replies use it. Key order is part of every file and
// reply, so everything is an ordered_json.
#pragma once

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
// Parses text; throws nlohmann::json::exception on malformed input. Accepts NaN,
// Infinity and -Infinity where a number stands (older files hold them) as null.
Json parse_json(std::string_view text);

}  // namespace pavo
