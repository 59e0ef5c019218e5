// The program's log: one line per record, written to whatever sink the program sets up
// (the daily log file in the desktop program, standard error until then). Never put a
// secret, a URL with a query, a header or a reply body into a message; the accounts and keys
// the process knows of (common/masking.h) are masked in every line all the same.
#pragma once

#include <functional>
#include <string>

namespace pavo::log {

enum class Level { Info, Warning, Error };

// Receives (level, message). Thread-safe to set; the sink itself must be thread-safe.
using Sink = std::function<void(Level, const std::string&)>;
void set_sink(Sink sink);

void info(const std::string& message);
void warning(const std::string& message);
void error(const std::string& message);

const char* level_name(Level level);

}  // namespace pavo::log
