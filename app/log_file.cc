#include "app/log_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "common/private_file.h"
#include "common/text.h"

namespace pavo {
namespace fs = std::filesystem;
namespace {

DateTime local_of(std::chrono::system_clock::time_point tp) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(tp.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1'000'000);
  int micro = static_cast<int>(us % 1'000'000);
  if (micro < 0) {
    micro += 1'000'000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  return DateTime(Date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), tm.tm_hour, tm.tm_min, tm.tm_sec, micro);
}

// "pavo.log." followed by digits only: the numbered backups of an earlier scheme.
bool numbered_backup(const std::string& name) {
  const std::string prefix = std::string(LogFile::NAME) + ".";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "pavo.log.2025-01-31".
bool dated_backup(const std::string& name) {
  const std::string prefix = std::string(LogFile::NAME) + ".";
  if (name.size() != prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return Date::try_parse_iso(std::string_view(name).substr(prefix.size())).has_value();
}

}  // namespace

DateTime local_now() { return local_of(std::chrono::system_clock::now()); }

LogFile::LogFile(fs::path logs, std::function<DateTime()> clock) : logs_(std::move(logs)), clock_(std::move(clock)) {
  std::error_code ec;
  for (fs::directory_iterator it(logs_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (numbered_backup(name)) {
      std::error_code rm;
      fs::remove(it->path(), rm);  // one that vanished meanwhile is no error
    } else if (dated_backup(name)) {
      make_private(it->path());  // an earlier version left them readable by every user
    }
  }
  MutexLock l(mu_);
  const fs::path path = logs_ / NAME;
  std::error_code mt;
  const auto written = fs::last_write_time(path, mt);
  // A file left from an earlier day is rotated under that day's date at the first record.
  held_ = mt ? clock_().date() : local_of(std::chrono::file_clock::to_sys(written)).date();
  open();
}

LogFile::~LogFile() {
  MutexLock l(mu_);
  if (file_) std::fclose(file_);
}

void LogFile::open() {
  const fs::path path = logs_ / NAME;
  const int fd = open_private_append(path);
  if (fd >= 0) file_ = ::fdopen(fd, "a");
  if (!file_) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    throw std::system_error(err, std::generic_category(), "cannot open " + path.string());
  }
}

std::string LogFile::line(const DateTime& t, log::Level level, const std::string& message) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%s %02d:%02d:%02d,%03d", t.date().iso().c_str(), t.hour(), t.minute(),
                t.second(), t.micro() / 1000);
  return std::string(stamp) + " " + log::level_name(level) + " " + message;
}

void LogFile::write(log::Level level, const std::string& message) noexcept {
  try {
    const DateTime now = clock_();
    MutexLock l(mu_);
    if (now.date() > held_) {
      rotate(held_);
      held_ = now.date();
    }
    if (!file_) open();  // throws when it still cannot: this record is lost, the next tries again
    const std::string text = line(now, level, utf8_sanitize(message)) + "\n";
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
  } catch (...) {
    // A log line is never worth the program.
  }
}

void LogFile::rotate(Date held) {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  const fs::path path = logs_ / NAME;
  const fs::path dated = logs_ / (std::string(NAME) + "." + held.iso());
  std::error_code ec;
  if (fs::exists(dated, ec)) {
    // A clock set back may meet a day already rotated: its lines are added, never written over.
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(dated, std::ios::binary | std::ios::app);
    if (in && out) out << in.rdbuf();
    if (out) fs::remove(path, ec);
  } else {
    fs::rename(path, dated, ec);
  }

  std::vector<std::string> kept;
  for (fs::directory_iterator it(logs_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (dated_backup(name)) kept.push_back(name);
  }
  std::sort(kept.begin(), kept.end());
  for (size_t i = 0; i + KEEP < kept.size(); ++i) {
    std::error_code rm;
    fs::remove(logs_ / kept[i], rm);
  }
}

void setup_logging(const fs::path& home, std::function<DateTime()> clock) {
  fs::create_directories(home / "logs");
  auto file = std::make_shared<LogFile>(home / "logs", std::move(clock));
  log::set_sink([file](log::Level level, const std::string& message) { file->write(level, message); });
}

}  // namespace pavo
