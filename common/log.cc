#include "common/log.h"

#include <iostream>
#include <memory>

#include "common/mutex.h"

namespace pavo::log {
namespace {

Mutex mu;
std::shared_ptr<const Sink> sink GUARDED_BY(mu);

void emit(Level level, const std::string& message) {
  std::shared_ptr<const Sink> s;
  {
    MutexLock l(mu);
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

void info(const std::string& m) { emit(Level::INFO, m); }
void warning(const std::string& m) { emit(Level::WARNING, m); }
void error(const std::string& m) { emit(Level::ERROR, m); }

const char* level_name(Level level) {
  switch (level) {
    case Level::INFO: return "INFO";
    case Level::WARNING: return "WARNING";
    case Level::ERROR: return "ERROR";
  }
  return "INFO";
}

}  // namespace pavo::log
