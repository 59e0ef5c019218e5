// The desktop program's one application object: app.json, the two profiles "main" and
// "demo", the active profile's engine and the thread that runs it, autostart, and the
// window's show and quit.
//
// Threads: load, switch_to and reset_profile run on a screen-bridge thread or the update
// thread and are serialised by the application's own load lock, which is held while the old
// engine is stopped and waited for (at most `stop_wait` seconds) so that two engines never
// work on one profile folder; it is never held across a broker call. show and quit may run
// on any thread (show thread, tray, bridge). Readers of engine() get either the old or the
// new engine. Every other member may be called from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/engine_thread.h"
#include "common/json.h"
#include "common/mutex.h"
#include "engine/engine.h"
#include "profile/json_file.h"

namespace pavo {

class PriceBook;

// The program window as the application sees it; the desktop shell's window implements it.
// Calls may come from any thread: the implementation passes them to its own event loop.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual void show() = 0;
  // Brings the window back from a minimised state.
  virtual void restore() = 0;
  virtual void hide() = 0;
  // Minimises the window: it stays on the desktop's task bar.
  virtual void minimize() = 0;
  // Ends the window, and with it the event loop of the program's main.
  virtual void destroy() = 0;
};

// The investor's two profiles; any other name is refused.
inline constexpr const char* MAIN_PROFILE = "main";
inline constexpr const char* DEMO_PROFILE = "demo";
// The refusal of any other profile name (it would become a folder that a reset deletes).
inline constexpr const char* UNKNOWN_PROFILE = "알 수 없는 프로필입니다";

struct AppOptions {
  // The data folder; empty: data_dir().
  std::filesystem::path home;
  // The resource folder's pavo/ folder (presets.json, demo_book.json, demo_seed/); empty:
  // resource("pavo").
  std::filesystem::path pavo_dir;
  Notifier notifier;  // empty: notifications do nothing
  bool company = false;
  // Longest wait for an old engine's threads (its loop and any order run) before another
  // engine may touch its folder.
  double stop_wait = 120;
  // Completes the options of each new engine after the application filled in its own
  // (notifier, trial account, firms' registry, keep-awake); tests give a simulated clock here.
  std::function<void(EngineOptions&, const std::string& profile)> engine_options;
  // Start at login; empty: the operating system's (platform/).
  std::function<bool()> autostart_enabled;
  std::function<void(bool on, const std::string& command)> set_autostart;
};

class App {
 public:
  // Reads app.json (defaults {profile: "main"}) and presets.json, deletes what a killed reset
  // left aside, then loads app.json's profile. A profile other than "main" or "demo" in
  // app.json counts as "main": a warning is logged and the file's bytes are kept as
  // app.json.unreadable. Throws when presets.json cannot be read or parsed, and whatever load
  // throws.
  explicit App(AppOptions options = {});
  // Stops the engine and waits for it (at most stop_wait seconds).
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // app.json's profile.
  std::string profile() const;
  // The parsed pavo/demo_book.json, read at the first call and kept. Throws when it cannot be
  // read or is not a price book.
  std::shared_ptr<const PriceBook> demo_book() EXCLUDES(book_mu_);
  // Calls the notifier; a failure is logged as "알림 실패" and never reaches the caller.
  void notify(const std::string& title, const std::string& body) const noexcept;
  // Stops the old engine and waits for its threads, seeds a new trial profile, builds and
  // starts the new engine, records the profile in app.json (a failed save is logged, not
  // thrown: the engine reports its own folder's troubles). Throws InvestorRefusal(UNKNOWN_PROFILE)
  // for another name, InvestorRefusal when the old engine did not stop within stop_wait, and
  // whatever building the engine throws; on every refusal the old engine keeps running.
  void load(const std::string& profile) EXCLUDES(load_mu_);
  // The same as load ("switch" is a keyword).
  void switch_to(const std::string& profile) { load(profile); }
  // Stops the active engine and waits for it, moves its profile folder aside in one rename,
  // removes its stored keys, deletes the moved folder (what resists is left to the next start)
  // and loads "main". All or nothing: throws InvestorRefusal(RESET_MOVE_FAILED) when the folder
  // cannot be moved and VaultError(VAULT_CLEAR_FAILED) when the keys stay stored, leaving the
  // profile as it was and its engine running; otherwise throws as load.
  void reset_profile() EXCLUDES(load_mu_);

  // Whether start at login is registered.
  bool autostart_enabled() const;
  // Registers or removes start at login with autostart_command(exe_path()). Throws
  // std::system_error when the entry cannot be written or removed.
  void set_autostart(bool on);

  // If a window exists: visible, shown and restored.
  void show();
  // Quitting for good: the engine is told to stop and the window (if any) destroyed.
  void quit();

  std::shared_ptr<Engine> engine() const EXCLUDES(state_mu_);
  const std::filesystem::path& home() const { return home_; }
  bool company() const { return company_; }
  JsonFile& cfg() { return cfg_; }
  const Json& presets() const { return presets_; }
  bool quitting() const { return quitting_.load(); }
  bool visible() const { return visible_.load(); }
  void set_visible(bool v) { visible_.store(v); }
  std::shared_ptr<WindowHandle> window() const EXCLUDES(state_mu_);
  void set_window(std::shared_ptr<WindowHandle> w) EXCLUDES(state_mu_);

  // Stops the active engine and waits for its threads: its loop, an order run on the loop or
  // on a thread of its own, and screen calls under way; false when `seconds` passed first.
  bool wait_engine(double seconds) EXCLUDES(state_mu_);

 private:
  // Stops the active engine and waits for it; false (engine kept) when it did not stop.
  bool retire_engine() REQUIRES(load_mu_);
  // Stops the active engine and waits for it, returning it (none when no loop ran). When it
  // does not stop within stop_wait it is resumed and InvestorRefusal(ENGINE_STILL_RUNNING) raised.
  std::shared_ptr<Engine> retire_or_refuse() REQUIRES(load_mu_);
  // Starts the loop of a retired engine again after a refused change (none: nothing to do).
  void revive(const std::shared_ptr<Engine>& e) REQUIRES(load_mu_);
  void load_locked(const std::string& profile) REQUIRES(load_mu_);
  // Seeds, builds and starts the profile's engine and records the profile in app.json.
  void start_profile(const std::string& profile) REQUIRES(load_mu_);

  AppOptions options_;
  std::filesystem::path home_;
  std::filesystem::path pavo_dir_;
  bool company_;
  JsonFile cfg_;
  Json presets_;
  std::atomic<bool> quitting_{false};
  std::atomic<bool> visible_{false};

  Mutex load_mu_;  // one profile change at a time

  mutable Mutex state_mu_;
  std::shared_ptr<Engine> engine_ GUARDED_BY(state_mu_);
  std::shared_ptr<EngineThread> thread_ GUARDED_BY(state_mu_);
  std::shared_ptr<WindowHandle> window_ GUARDED_BY(state_mu_);

  Mutex book_mu_;
  std::shared_ptr<const PriceBook> book_ GUARDED_BY(book_mu_);
};

// The start-at-login command: `exe` in double quotes unless it already begins with one, a
// blank and --background.
std::string autostart_command(const std::string& exe);

}  // namespace pavo
