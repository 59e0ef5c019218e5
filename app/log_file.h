// The daily log file: the data folder's logs/pavo.log, rotated at local midnight into
// pavo.log.YYYY-MM-DD (the day it holds), the newest 90 dated files kept.
//
// Line form: "2025-01-31 09:10:00,123 INFO message" in local time. Every module writes
// through common/log (the updater too: its records share the file and the line form, so it
// needs no logger of its own); the threshold is INFO, so every level common/log has is written.
// The files are the owner's alone (0600) and hold valid UTF-8: bytes of another encoding in a
// message (an exception's text, a path) are written as U+FFFD.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "common/kst_time.h"
#include "common/log.h"
#include "common/mutex.h"

namespace pavo {

// The local wall-clock time now (the computer's zone, not Korean time).
DateTime local_now();

// One log file with its rotation. Thread-safe: write() may be called from any thread.
class LogFile {
 public:
  static constexpr const char* NAME = "pavo.log";
  static constexpr int KEEP = 90;

  // Removes numbered backups of an earlier scheme (pavo.log.1) and opens logs/pavo.log for
  // appending. `clock` gives the local time (tests move it past midnight). Throws
  // std::system_error when the file cannot be opened.
  LogFile(std::filesystem::path logs, std::function<DateTime()> clock = local_now);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes one record (a message of several lines keeps them). Never throws: a record that
  // cannot be written is lost, not the program.
  void write(log::Level level, const std::string& message) noexcept EXCLUDES(mu_);

  // The line as written, without its newline.
  static std::string line(const DateTime& t, log::Level level, const std::string& message);

 private:
  void rotate(Date held) REQUIRES(mu_);
  void open() REQUIRES(mu_);

  std::filesystem::path logs_;
  std::function<DateTime()> clock_;
  Mutex mu_;
  std::FILE* file_ GUARDED_BY(mu_) = nullptr;
  Date held_ GUARDED_BY(mu_);  // the day the open file holds
};

// Opens home/logs/pavo.log and makes it common/log's sink for the rest of the process.
// Throws as LogFile.
void setup_logging(const std::filesystem::path& home, std::function<DateTime()> clock = local_now);

}  // namespace pavo
