// The Korea Exchange's open days. The firm's own answers come first (kept in calendar.json
// of the profile folder); where the firm said nothing, weekends are closed and a fixed list
// of weekday closures decides. The stepping questions (next open day, rebalance day, holiday
// eves, ...) come from OpenDays.
//
// Thread safety: any thread may ask; merge_api swaps the whole answer map at once, so a
// reader sees either the old or the new answers, never a half-changed map. Every calendar on
// one cache file in this process writes it under one shared lock through a temporary file of
// its own, so two of them never tear it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "common/atomic_file.h"
#include "common/mutex.h"
#include "common/open_days.h"
#include "broker/broker.h"

namespace pavo {

class KrxCalendar : public OpenDays {
 public:
  // Weekday closures without a firm's answer (2025 to 2027). Later years have only the
  // weekend rule and the firm's answers.
  static const std::set<Date>& holidays_table();
  // Answers older than this many days are dropped at each merge.
  static constexpr int KEEP_DAYS = 400;

  // An empty path keeps nothing on disk. `today` dates the pruning; tests pass their own.
  explicit KrxCalendar(std::filesystem::path cache_path = {}, std::function<Date()> today = today_kst);

  bool is_open(Date d) const override;

  // Merges the firm's answers (none or empty: nothing happens, nothing is written), drops
  // answers older than 400 days and rewrites the cache file. Throws std::system_error when
  // the file cannot be written; the answers in memory are kept all the same.
  void merge_api(const std::optional<OpenDayAnswers>& rows) EXCLUDES(merge_mu_, mu_);

  // A copy of the firm's answers.
  OpenDayAnswers api() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::shared_ptr<const OpenDayAnswers> snapshot() const EXCLUDES(mu_);

  std::filesystem::path path_;
  std::function<Date()> today_;
  mutable Mutex mu_;
  // Guarded is the pointer, not the map it points to: a map once published is never changed.
  std::shared_ptr<const OpenDayAnswers> api_ GUARDED_BY(mu_);
  Mutex merge_mu_;                            // one merge at a time, so none is lost
  std::unique_ptr<TicketedWriter> writer_;    // shares the file's lock with every other calendar on it
};

}  // namespace pavo
