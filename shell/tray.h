// The tray icon (ayatana-appindicator) with its menu, and desktop notifications (libnotify).
// Both only log when the desktop has no tray or notification service (no icon is made then);
// neither ever stops the program.
//
// Threads: construct, stop and the menu's callbacks on the main thread. notify may be called
// from any thread: it is passed to the main loop.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "shell/worker_pool.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace pavo {

inline constexpr const char* MENU_OPEN = "PAVO 열기";
inline constexpr const char* MENU_PAUSE = "자동 운용 멈추기";
inline constexpr const char* MENU_RESUME = "자동 운용 다시 켜기";
inline constexpr const char* MENU_QUIT = "종료";

// The pause item's label for the profile's paused state.
const char* pause_label(bool paused);

// Shows a desktop notification on the main loop; a failure is logged ("알림 실패"). Any thread.
void show_notification(const std::string& title, const std::string& body);

class Tray {
 public:
  // `icon` is the tray image (ui/img/tray.png). The pause item's action runs on `pool`, since
  // set_paused waits for the engine's lock, which an order run may hold for minutes.
  Tray(App& app, const std::filesystem::path& icon, WorkerPool& pool);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Hides the icon; main thread.
  void stop();
  // Whether the icon is on the desktop: a tray service took it and has not gone away since.
  // Main thread.
  bool shown() const { return indicator_ != nullptr && connected_ && !stopped_; }
  void set_connected(bool connected) { connected_ = connected; }
  // Sets the pause item's label from the engine's state; main thread. Called after the item's
  // own action and after every screen call (the only other ways the state changes), so that
  // nothing polls while the program idles.
  void refresh();
  // For tests: the menu items, top to bottom.
  GtkWidget* menu() const { return menu_; }
  App& app() { return app_; }
  // Expires with the tray: work handed to other threads checks it before touching the tray.
  std::weak_ptr<int> alive() const { return alive_; }
  WorkerPool& pool() { return pool_; }

 private:
  App& app_;
  WorkerPool& pool_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* pause_item_ = nullptr;
  bool connected_ = true;  // the tray service holds the icon
  bool stopped_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace pavo
