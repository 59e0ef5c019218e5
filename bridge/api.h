// The screen bridge `Api`: the public methods the screen's script calls, kept in one table
// (method_table.h), and the shared rules several screens use (the status line, kdate, the
// one-click presets of picks.json).
//
// The bridge holds no state of its own beyond the presets it read once: every call reads the
// current engine's settings, state and sleeves afresh, so after a profile switch calls reach
// the new engine. Calls arrive on the shell's worker threads, several at once; the bridge
// takes no lock of its own (the engine's configuration changes take the engine's lock).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/adapter_deps.h"
#include "adapters/http_client.h"
#include "bridge/method_table.h"
#include "common/json.h"
#include "common/kst_time.h"
#include "engine/engine.h"

namespace pavo::bridge {

// What the bridge needs of the application: its current engine and profile, and the switch
// between the main and the trial profile. Implemented by the application (or a test).
class AppView {
 public:
  virtual ~AppView() = default;
  // The engine of the current profile; never null while the program runs.
  virtual std::shared_ptr<Engine> engine() = 0;
  // "main" or "demo".
  virtual std::string profile() = 0;
  // Loads the named profile (its engine replaces the current one). Raises on failure.
  virtual void switch_profile(const std::string& name) = 0;
  // The settings screen's actions on the application. The defaults are the operating
  // system's (start at login, xdg-open) and refuse a reset or quit without an application.
  virtual bool autostart_enabled();
  virtual void set_autostart(bool on);
  virtual void reset_profile();
  virtual void quit();
  // Opens a folder in the file browser, or an address in the default web browser; the
  // address goes to the opener as one argument, never through a shell.
  virtual void open_folder(const std::filesystem::path& path);
  virtual void open_address(const std::string& url);
};

struct ApiOptions {
  std::shared_ptr<HttpClient> http;            // my_ip's client; the default HTTPS client when null
  std::string maker_base;                      // the maker's service; the build's address when empty
  std::filesystem::path picks_path;            // picks.json; none: no presets
  std::filesystem::path harvest_presets_path;  // harvest_presets.json; none: no presets
  AdapterDeps dart;                            // the disclosure client's transport (tests: a local stand-in)
};

inline constexpr const char* WD = "월화수목금토일";

// "3월 5일(수)", with the year "2025년 3월 5일(수)".
std::string kdate(Date d, bool with_year = false);

// Link key -> https address: the bridge's own keys, then the broker registry's (which
// replace one of the same name).
const Json& links();

class Api {
 public:
  explicit Api(AppView& app, ApiOptions options = {});

  // The guard and the wrapper in front of the method table (see MethodTable::call).
  std::optional<Json> call(const std::string& name, const Json& args) const { return table_.call(name, args); }
  std::optional<Json> call_json(const std::string& name, std::string_view args_json) const {
    return table_.call_json(name, args_json);
  }
  const MethodTable& table() const { return table_; }

  // The status code and text on the engine's view (or none).
  struct Status {
    std::string code;
    std::string text;
    bool operator==(const Status&) const = default;
  };
  static Status status(Engine& e, bool have_view);

  // The whole picks.json, or null when it could not be read (read once, never retried).
  Json picks() const;
  // The preset with this key ("allweather" first, then "max"), or null.
  Json find_pick(const std::string& key) const;
  // The group ("allweather" or "max") of the preset with this key, empty when none.
  std::string pick_group(const std::string& key) const;
  // The drawdown consent of a preset's all-weather settings with the preset's own figures, key
  // "pick:{key}" and its first sentence naming the preset. InvestorRefusal for settings
  // without a backtest row.
  // When the preset pairs a dividend-momentum half that cannot run here (the trial account, or
  // a program without the sleeve), the consent is that of what does run, the all-weather
  // settings alone with their own figures, and says so first.
  enum class DmHalf { Runs, Trial, NotBuilt };
  static DmHalf dm_half(bool trial, bool built) {
    return trial ? DmHalf::Trial : built ? DmHalf::Runs : DmHalf::NotBuilt;
  }
  Json pick_consent(const Json& preset, DmHalf dm = DmHalf::Runs) const;
  // The body of the activity entry that records a preset being chosen: its description, or,
  // when its dividend-momentum half cannot run here, what runs instead with its figures.
  static std::string pick_note(const Json& preset, DmHalf dm);
  // The whole harvest_presets.json, or null when it could not be read (read once, never retried).
  Json harvest_presets() const;

  // --- the setup screen's methods ---------------------------------------------------------
  Json bootstrap();
  // The side bar's lines that move with the clock: market_open, next_open_k, next_rebalance,
  // next_rebalance_k (as bootstrap has them).
  Json market();
  Json test_connection(const Json& args);
  Json test_dart(const Json& args);
  Json my_ip();
  Json qr_svg(const Json& args);
  Json mdd_consent(const Json& args);
  Json finish_setup(const Json& args);
  Json start_demo();
  Json leave_demo();

 private:
  void add_setup_methods();
  AppView& app_;
  ApiOptions options_;
  MethodTable table_;
  mutable std::once_flag picks_once_;
  mutable Json picks_;
  mutable std::once_flag harvest_presets_once_;
  mutable Json harvest_presets_;
};

}  // namespace pavo::bridge
