// The earnings-surprise sleeve: every evening it reads the day's periodic reports from OpenDART
// with the investor's own key, queues the companies whose quarterly operating profit rose
// strongly against their market value, and keeps its own cash, queue, positions and hedge in
// surprise.json, never touching the all-weather ledger.
//
// Thread safety: every member may be called from any thread. The typed state and the effective
// parameters are guarded by the sleeve's own mutex and re-read from the file (which the engine
// also writes) at the start of each change; the file is saved outside that lock, and no lock is
// held across a request to OpenDART or the broker.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/dart.h"
#include "common/mutex.h"
#include "engine/sleeve.h"
#include "profile/sleeve_files.h"
#include "sleeves/surprise/surprise_records.h"

namespace pavo::surprise {

// When the evening scan may run: from 18:30 on, every day.
inline constexpr HourMinute SCAN_AT{18, 30};
// The scan's warning and the activity kind of everything the sleeve writes.
inline const std::string KIND = "surprise";
inline const std::string SCAN_FAILED = "DART 공시를 읽지 못했습니다";
// After an OpenDART failure the scan waits this long before it asks again (its daily limit:
// until the next day).
inline constexpr double SCAN_BACKOFF_S = 30 * 60;

class Surprise final : public SurpriseSleeve {
 public:
  // Its file's stem: the owner its order runs book into.
  static constexpr const char* OWNER = "surprise";
  // Builds an OpenDART client on the vault's key (trimmed by the client); raises DartError.
  using DartMaker = std::function<std::unique_ptr<Dart>(const std::string& key)>;

  Surprise(SleeveHost& host, const std::filesystem::path& path, DartMaker dart);
  // The program's way to build it; `built` receives the sleeve (tests).
  static SleeveFactory<SurpriseSleeve> factory(DartMaker dart, Surprise** built = nullptr);

  // A copy of what the sleeve holds. Throws RecordError when the file's records cannot be read.
  struct Info {
    SurpriseFile file;
    Effective p;
    std::vector<QueueRecord> queue;
    std::vector<PositionRecord> positions;
  };
  Info info() const EXCLUDES(mu_);

  bool enabled() const override EXCLUDES(mu_);
  // Switches the sleeve on with `amount` won (see the overload).
  void setup(int64_t amount) override { setup(amount, std::nullopt); }
  // Switches it on: principal = amount, the scan starts with today. Without positions or
  // hedge the cash becomes the amount; while it holds some the amount is added to its cash
  // and principal, so money already in shares is not counted twice. Given non-empty params,
  // they replace the stored overrides; without, a wind-down's "closing" and slot cap are
  // dropped so that the sleeve buys again. Saves; throws what the save throws.
  void setup(int64_t amount, const std::optional<Json>& params) EXCLUDES(mu_);
  // Slots left: k minus the positions held (0 or below when none is free).
  int free_slots() const EXCLUDES(mu_);

  // Scans every day after last_scan up to today, saving after each; returns the records
  // queued. DartError and broker errors pass on; the days completed stay done.
  int scan(Date today) EXCLUDES(mu_);
  // One disclosure day; returns the queue records filed on it.
  int scan_day(Date day, Date today) EXCLUDES(mu_);

  void tick(const DateTime& now, Date today, bool trading, bool allow_new) override EXCLUDES(mu_);
  void close(Date today, bool final) override EXCLUDES(mu_);
  JsonFile& state_file() override { return file_; }

 private:
  // Reads the file into the typed state, runs f on it and writes back what f changed; the
  // caller saves.
  void change(const std::function<void(SurpriseFile&)>& f) EXCLUDES(mu_);
  SurpriseFile load() const EXCLUDES(mu_);
  // The evening scan with its failure handling (back-off, one warning per text a day).
  void evening_scan(const DateTime& now, Date today) EXCLUDES(mu_);

  SleeveHost& host_;
  DartMaker dart_;
  JsonFile file_;
  mutable Mutex mu_;
  mutable SurpriseFile st_ GUARDED_BY(mu_);
  Effective p_ GUARDED_BY(mu_);
  std::optional<DateTime> scan_retry_ GUARDED_BY(mu_);  // no OpenDART request before this
  std::map<std::string, Date> warned_ GUARDED_BY(mu_);  // warning text -> day it was written
};

}  // namespace pavo::surprise
