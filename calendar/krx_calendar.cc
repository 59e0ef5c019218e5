/*
 * Answers whether the Korea Exchange is open on a day. Answers from the API, kept in an immutable
 * map behind a shared pointer, take precedence; otherwise weekends are closed and the built-in
 * holiday list decides. merge_api builds a new map, swaps it in under mu_ and, when there is a
 * cache path, writes it to disk, from where the constructor reloads it.
 */
#include "calendar/krx_calendar.h"

#include "common/atomic_file.h"
#include "common/json.h"

namespace pavo {

const std::set<Date>& KrxCalendar::holidays_table() {
  // Built once on first use; the function-local static makes that one-time initialization
  // thread-safe.
  static const std::set<Date> days = [] {
    const char* list[] = {
        "2025-01-01", "2025-01-27", "2025-01-28", "2025-01-29", "2025-01-30", "2025-03-03", "2025-05-01",
        "2025-05-05", "2025-05-06", "2025-06-03", "2025-06-06", "2025-08-15", "2025-10-03", "2025-10-06",
        "2025-10-07", "2025-10-08", "2025-10-09", "2025-12-25", "2025-12-31",
        "2026-01-01", "2026-02-16", "2026-02-17", "2026-02-18", "2026-03-02", "2026-05-01", "2026-05-05",
        "2026-05-25", "2026-06-03", "2026-08-17", "2026-09-24", "2026-09-25", "2026-10-05", "2026-10-09",
        "2026-12-25", "2026-12-31",
        "2027-01-01", "2027-02-08", "2027-02-09", "2027-03-01", "2027-05-05", "2027-05-13", "2027-08-16",
        "2027-09-14", "2027-09-15", "2027-09-16", "2027-10-04", "2027-10-11", "2027-12-27", "2027-12-31",
    };
    std::set<Date> s;
    // A weekday outside the listed years counts as open unless the API says otherwise.
    for (const char* d : list) s.insert(Date::parse_iso(d));
    return s;
  }();
  return days;
}

KrxCalendar::KrxCalendar(std::filesystem::path cache_path, std::function<Date()> today)
    : path_(std::move(cache_path)), today_(std::move(today)), api_(std::make_shared<OpenDayAnswers>()) {
  // With no path there is no writer and no cache; answers live only in memory.
  if (path_.empty()) return;
  writer_ = std::make_unique<TicketedWriter>(path_);
  try {
    if (!std::filesystem::exists(path_)) return;
    const Json j = parse_json(read_file(path_));
    if (!j.is_object()) return;
    auto loaded = std::make_shared<OpenDayAnswers>();
    for (const auto& [key, open] : j.items()) {
      auto d = Date::try_parse_iso(key);
      // Keys that are not ISO dates and values that are not booleans are skipped one by one; the
      // rest load.
      if (d && open.is_boolean()) (*loaded)[*d] = open.get<bool>();
    }
    // Only a fully read cache replaces the empty map; a parse failure leaves the empty one.
    api_ = std::move(loaded);
  } catch (const std::exception&) {
    // A cache that cannot be read is an empty cache.
  }
}

// Copying the pointer under the lock lets readers use the map without holding it; a published map
// is never changed.
std::shared_ptr<const OpenDayAnswers> KrxCalendar::snapshot() const {
  MutexLock lock(mu_);
  return api_;
}

bool KrxCalendar::is_open(Date d) const {
  const auto api = snapshot();
  // An API answer overrides both the weekend rule and the holiday list.
  if (auto it = api->find(d); it != api->end()) return it->second;
  // Monday is 0, so 5 and 6 are Saturday and Sunday.
  if (d.weekday() >= 5) return false;
  return !holidays_table().contains(d);
}

OpenDayAnswers KrxCalendar::api() const { return *snapshot(); }

void KrxCalendar::merge_api(const std::optional<OpenDayAnswers>& rows) {
  if (!rows || rows->empty()) return;
  // merge_mu_ serializes merges so that two concurrent merges cannot each start from the same old
  // map and drop the other's rows.
  MutexLock merge_lock(merge_mu_);
  auto merged = std::make_shared<OpenDayAnswers>(*snapshot());
  for (const auto& [d, open] : *rows) (*merged)[d] = open;
  // Answers older than KEEP_DAYS before today are dropped, which also bounds the cache file.
  const Date oldest = today_() - KEEP_DAYS;
  std::erase_if(*merged, [&](const auto& kv) { return kv.first < oldest; });
  {
    MutexLock lock(mu_);
    // Readers holding the old snapshot keep it; new calls see the merged map.
    api_ = merged;
  }
  // Without a path writer_ is null, so this return guards the write below.
  if (path_.empty()) return;
  Json j = Json::object();
  for (const auto& [d, open] : *merged) j[d.iso()] = open;
  // The file is written after mu_ is released, so reads of is_open are not held up by the disk.
  writer_->write(dump_compact(j), writer_->take());
}

}  // namespace pavo
