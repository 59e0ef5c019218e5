// The engine's time and fee constants and the defaults of a profile's settings.json and
// state.json.
#pragma once

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "common/json.h"
#include "common/kst_time.h"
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
// Two-times ETFs and both booster ETFs: refused buys of these raise the leverage notice.
const std::set<std::string>& lev_codes();

// Defaults of settings.json, keys in order.
const Json& settings_defaults();
// Defaults of state.json, keys in order.
const Json& state_defaults();

// What load accepts in each key of settings.json and state.json, the inner keys the engine
// reckons with included. A value outside its rule makes the file damaged (JsonFile).
const FieldTable& settings_fields();
const FieldTable& state_fields();
// Largest amount of won a state file may hold: far inside int64, so no sum of them overflows.
inline constexpr double MAX_MONEY = 1e15;

// Copies the files of seed_dir into profile_dir (made when missing; files already there are
// kept) and stamps settings.json's created_at with the clock's time when it is null, so a
// profile seeded from the shipped trial set starts its history when it was made. Throws
// std::system_error when a file cannot be copied or written.
void seed_profile(const std::filesystem::path& profile_dir, const std::filesystem::path& seed_dir, const Clock& clock);

}  // namespace pavo
