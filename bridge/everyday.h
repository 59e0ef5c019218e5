// The main screens' bridge methods (dashboard, portfolio, strategy, calendar, the manual
// actions, the activity and order lists, settings) and the log export for support.
//
// They follow the frame of method_table.h: positional arguments, refusals answered as
// {"ok": false, "error": ...}, anything raised turned into the error answer by the wrapper.
// Every call reads the current engine's settings, state, store and sleeves afresh and keeps
// nothing between calls.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/api.h"
#include "common/masking.h"
#include "common/json.h"
#include "common/kst_time.h"
#include "engine/engine.h"

namespace pavo::bridge {

// Days of records a log export holds.
inline constexpr int LOG_DAYS = 90;
// Activity entries a log export looks at, newest first.
inline constexpr int64_t LOG_ACTIVITY_ROWS = 20000;

// The confirm words of the two actions that cannot be undone.
inline constexpr const char* CONFIRM_LIQUIDATE = "전량매도";
inline constexpr const char* CONFIRM_RESET = "초기화";
inline constexpr const char* CONFIRM_MISMATCH = "확인 문구가 맞지 않습니다.";
// The answer to a change that needs a profile already set up.
inline constexpr const char* SETUP_FIRST = "먼저 처음 설정을 마쳐 주세요.";
// Longest address open_url hands to the browser: far above any link the screen shows, far
// below what the opener's argument list can carry.
inline constexpr size_t MAX_URL_LENGTH = 2048;

// Registers the methods of the main screens and export_logs on the bridge's table.
void add_everyday_methods(MethodTable& table, AppView& app, Api& api);

// --- pieces the methods share, declared here so that tests can reach them ---------------

// ETF code -> (asset id, "1배"/"2배" or a retired ETF's label with " · 정리 예정").
struct CodeAsset {
  std::string asset;
  std::string label;
};
std::optional<CodeAsset> code_asset(const std::string& code);
// Asset id (the six assets, "booster", "cash") -> {name, sub}; null for any other id.
Json asset_meta(const std::string& id);

// The weights every page shows: those the next run on the month's weights trades with (the
// waiting first purchase's before anything is bought), reckoned by the engine's own calculation.
struct ShownWeights {
  Json weights = Json::object();  // {asset: weight}; empty when none could be had
  Json info = Json::object();     // {asset: {vol, mom, paused}}
  std::optional<Date> asof;       // the signal day whose closes they come from
  bool planned = false;           // nothing bought yet: the first purchase buys them
  Date run_day;                   // the day of the next run on them
  // Set when that run reckons on a signal day whose closes are not final yet: the weights
  // shown are this month's, and the run weighs again on this day's closes.
  std::optional<Date> run_asof;
  std::string error;  // why none could be reckoned, empty when they were
};
// Without `reckon` nothing is weighed or fetched: the weights kept from the last run stand.
ShownWeights shown_weights(Engine& e, bool reckon = true);
// What the screen tells of them: {asof, run_day, run_asof, error} (dates ISO or null).
Json shown_weights_json(const ShownWeights& w);

// The target parts shown for a current value (each {code, name, value, role, asset}).
Json display_parts(Engine& e, double value);
Json display_parts(Engine& e, const ShownWeights& w, double value);
// Each display key's share of the parts' total in percent, one decimal: an asset's parts count
// for the asset, the booster parts for "booster", the rest for "cash". Keys without parts are
// absent. The dashboard and the strategy page show these same figures.
std::map<std::string, double> target_pcts(const Json& parts);
// The shown weights (asset id -> weight), else presets.json's current weights, else an empty
// object.
Json display_weights(Engine& e);
// The key of the first one-click preset that matches the profile's settings, else null.
Json current_pick(Engine& e, const Api& api);
// The dashboard's and settings screen's notice, or null.
Json notice(Engine& e);

// The user's Downloads folder below home: XDG_DOWNLOAD_DIR of the user-dirs.dirs file in
// config_home (e.g. ~/다운로드), else home/Downloads. Not checked to exist.
std::filesystem::path downloads_dir(const std::filesystem::path& home, const std::filesystem::path& config_home);
// Where the support ZIP goes: the downloads folder, made when it is missing, else the home
// folder; note tells the investor which when it is not the downloads folder as it was.
// Raises when neither can hold the file.
struct ExportFolder {
  std::filesystem::path dir;
  std::string note;
};
ExportFolder export_folder(const std::filesystem::path& downloads, const std::filesystem::path& home);
// Writes the support ZIP of the engine's profile into out_dir, named by local_now; the log
// files come from logs_dir. Returns the file's path. Raises when out_dir is missing or a file
// cannot be read or written.
std::filesystem::path export_logs(Engine& e, const std::filesystem::path& logs_dir,
                                  const std::filesystem::path& out_dir, DateTime local_now);

}  // namespace pavo::bridge
