/*
 * Masks each record with redact, then hands it to the sink set by set_sink, or writes it to
 * standard error when no sink is set or the one set is empty.
 */
#include "common/log.h"

#include <iostream>
#include <memory>

#include "common/masking.h"
#include "common/mutex.h"

namespace pavo::log {
namespace {

Mutex mu;
std::shared_ptr<const Sink> sink GUARDED_BY(mu);

void emit(Level level, const std::string& text) {
  const std::string message = redact(text);
  std::shared_ptr<const Sink> s;
  {
    MutexLock l(mu);
    // The pointer is copied under the lock so the sink runs unlocked, and set_sink may replace it
    // meanwhile without freeing the one in use.
    s = sink;
  }
  if (s && *s) {
    (*s)(level, message);
    return;
  }
  static Mutex err_mu;  // one line at a time on stderr
  MutexLock l(err_mu);
  std::cerr << level_name(level) << ' ' << message << '\n';
}

}  // namespace

void set_sink(Sink s) {
  MutexLock l(mu);
  sink = std::make_shared<const Sink>(std::move(s));
}

void info(const std::string& m) { emit(Level::Info, m); }
void warning(const std::string& m) { emit(Level::Warning, m); }
void error(const std::string& m) { emit(Level::Error, m); }

const char* level_name(Level level) {
  switch (level) {
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
  }
  // Reached only for a value outside the three named levels.
  return "INFO";
}

}  // namespace pavo::log
