// The engine's time and fee constants and the defaults of a profile's settings.json and
// state.json.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <type_traits>

#include "common/json.h"
#include "common/kst_time.h"
#include "profile/field_table.h"
#include "profile/json_file.h"

namespace pavo {

// Korean time: a fixed UTC+9, no daylight saving. Every engine time, record and state date
// is Korean wall-clock time.
inline constexpr std::chrono::hours KST{9};
// Fee rate charged against the all-weather ledger cash on every traded won.
inline constexpr double FEE = 0.00015;
// The trading window on open days, both instants included.
struct TradingWindow {
  HourMinute open;
  HourMinute close;
};
inline constexpr TradingWindow WINDOW{{9, 10}, {15, 12}};
// Base of the day's execution time; each account adds 0 to 15 minutes.
inline constexpr HourMinute EXEC_BASE{14, 40};
// From this minute on the order executor places market orders only.
inline constexpr HourMinute CUTOFF{15, 14};
// From this minute the day's closing prices are final: the day's snapshot is taken, and weights
// may be reckoned on the day's closes.
inline constexpr HourMinute CLOSES_FINAL{15, 40};
// Two-times ETFs and both booster ETFs: refused buys of these raise the leverage notice.
const std::set<std::string>& lev_codes();

// Largest amount of won a state file may hold: far inside int64, so no sum of them overflows.
inline constexpr double MAX_MONEY = 1e15;

// settings.json's "strategy": the strength and the two switches.
struct StrategySettings {
  double m = 1.0;
  bool booster = false;
  bool safe = false;
  static const FieldList<StrategySettings>& fields();
  bool operator==(const StrategySettings&) const = default;
};

// settings.json's "notify".
struct NotifySettings {
  bool trades = true;
  bool reminders = true;
  bool daily = false;  // shown and changed by the screen; no engine behaviour reads it
  static const FieldList<NotifySettings>& fields();
  bool operator==(const NotifySettings&) const = default;
};

// A profile's settings.json. Member initialisers are the defaults.
struct Settings {
  bool configured = false;
  std::optional<std::string> env;  // "real", "mock" or "demo"
  std::string broker = "kis";
  std::string account_masked;
  StrategySettings strategy;
  NotifySettings notify;
  bool autostart = true;
  std::optional<std::string> created_at;
  std::optional<bool> dm_to_aw;  // absent from the file until first set
  static const FieldList<Settings>& fields();
  bool operator==(const Settings&) const = default;
};

// state.json's "schema": the record of a halt of new orders (a reply that could not be read,
// or an order whose outcome is unknown). A member the stored record lacks stays absent.
struct HaltRecord {
  std::optional<std::string> msg;      // the firm's error as read
  std::optional<std::string> at;       // date-time the halt began
  std::optional<std::string> version;  // the program version that last checked it
  std::optional<Date> checked;         // the day it was last checked
  std::optional<std::string> kind;     // "unsure"; absent for a reply that could not be read
  std::optional<Date> until;           // an "unsure" halt is not lifted before this day
  static const FieldList<HaltRecord>& fields();
  bool operator==(const HaltRecord&) const = default;
};

// A profile's state.json. Member initialisers are the defaults; money is whole won.
struct State {
  int64_t ledger_cash = 0;
  int64_t principal = 0;
  KeyedList<int64_t> own;        // code → shares of the all-weather core
  KeyedList<double> weights;     // asset id → weight of the month
  std::optional<Date> weights_asof;
  Json weights_info = Json::object();
  std::optional<std::string> last_rebalance;     // year-month
  std::optional<std::string> last_rebalance_at;  // date-time
  std::optional<std::string> pending;
  std::optional<Date> pending_since;
  std::optional<std::string> pending_after;  // asked while a liquidation waited; pending once it has run
  int64_t retries = 0;
  std::optional<std::string> event;
  std::optional<Date> event_checked;
  bool paused = false;
  std::optional<Date> start_after;
  std::optional<Date> last_snapshot;
  std::optional<Date> reminded;
  std::string broker_error;
  std::optional<Date> last_calendar;
  Json last_targets = Json::object();
  std::optional<HaltRecord> schema;  // null while no halt stands
  Json lev_block;  // the leverage notice, or null; its msg is the firm's refusal, masked as written
  std::optional<bool> pair_now;  // absent from the file until first set
  // A liquidation was booked and the sleeves it closes are not all told yet; absent otherwise.
  std::optional<bool> close_sleeves;
  // The journal run whose fills the ledger (own, ledger_cash) last booked, written in the same
  // save: a run left open is booked already exactly when its file names it. Absent until the
  // first booking.
  std::optional<std::string> booked_run;
  static const FieldList<State>& fields();
  bool operator==(const State&) const = default;
};

// The records state.json keeps whole, as the screen shows them: the targets of the last run,
// the leverage notice, and the strategy's figures beside the month's weights (with the
// safety-net switch they were computed for).
Json targets_record(int64_t capital, const Json& event, const Json& parts, const Json& weights, const std::string& at);
Json leverage_notice(const std::string& at, const std::string& names, int64_t amount, const std::string& msg);
Json weights_info_for(Json info, bool safe);
// Whether info (state.json's weights_info) was computed with the safety net `safe`.
bool weights_info_is_for(const Json& info, bool safe);

// Defaults of settings.json and state.json, keys in order (the structs' initial values).
const Json& settings_defaults();
const Json& state_defaults();

// What load accepts in each key of settings.json and state.json, the inner keys the engine
// reckons with included (the structs' tables). A value outside its rule makes the file damaged
// (JsonFile).
const FieldTable& settings_fields();
const FieldTable& state_fields();

// The typed views of a file's data. Reading happens under the file's lock; change_* runs f
// on the typed view under the lock and writes back only what f changed (the caller saves).
Settings settings_of(const JsonFile& f);
State state_of(const JsonFile& f);
// Runs f on the typed view S of d and writes back into d only the members f changed; returns
// what f returns.
template <class S, class F>
auto apply_fields(Json& d, F&& f) {
  const S before = read_fields<S>(d);
  S s = before;
  if constexpr (std::is_void_v<decltype(f(s))>) {
    f(s);
    write_changes(before, s, d);
  } else {
    auto r = f(s);
    write_changes(before, s, d);
    return r;
  }
}
// change_fields<S> runs f on the typed view S of the file's data under the file's lock and
// writes back only the members f changed (the caller saves); it returns what f returns.
template <class S, class F>
auto change_fields(JsonFile& file, F&& f) {
  return file.change([&](Json& d) { return apply_fields<S>(d, f); });
}
// commit_fields<S> is change_fields<S> through JsonFile::commit: the change is saved before memory
// holds it, and a save that throws leaves memory as the file is.
template <class S, class F>
auto commit_fields(JsonFile& file, F&& f) {
  return file.commit([&](Json& d) { return apply_fields<S>(d, f); });
}
template <class F>
auto change_state(JsonFile& file, F&& f) {
  return change_fields<State>(file, std::forward<F>(f));
}
template <class F>
auto change_settings(JsonFile& file, F&& f) {
  return change_fields<Settings>(file, std::forward<F>(f));
}

// Copies the files of seed_dir into profile_dir (made when missing; files already there are
// kept) and stamps settings.json's created_at with the clock's time when it is null, so a
// profile seeded from the shipped trial set starts its history when it was made. Throws
// std::system_error when a file cannot be copied or written.
void seed_profile(const std::filesystem::path& profile_dir, const std::filesystem::path& seed_dir, const Clock& clock);

}  // namespace pavo
