#include "shell/startup.h"

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "app/log_file.h"
#include "app/paths.h"
#include "common/log.h"
#include "common/version.h"
#include "platform/oscompat.h"

namespace pavo {
namespace {

// SIGINT and SIGTERM end the program like the tray's quit: blocked in every thread (those
// started later inherit the mask) and taken by one waiting thread.
class QuitOnSignal {
 public:
  QuitOnSignal() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGUSR1);  // our own wake-up at shutdown
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void start(App& app) {
    thread_ = std::thread([this, &app] {
      pthread_setname_np(pthread_self(), "signal");
      int sig = 0;
      sigwait(&set_, &sig);
      if (sig != SIGUSR1) app.quit();
    });
  }
  ~QuitOnSignal() { stop(); }
  // Ends the waiting thread; after this no signal reaches the application.
  void stop() {
    if (thread_.joinable()) {
      pthread_kill(thread_.native_handle(), SIGUSR1);
      thread_.join();
    }
  }

 private:
  sigset_t set_;
  std::thread thread_;
};

// Start at login is registered once, at the first start; a failure is tried again next time.
void first_start_autostart(App& app) {
  // A test or development run with its own data folder never registers itself.
  if (const char* pavo_home = std::getenv("PAVO_HOME"); pavo_home && *pavo_home) return;
  try {
    if (app.cfg().get("autostart_set") == Json(true)) return;
    app.set_autostart(true);
    app.cfg().set("autostart_set", true);
    app.cfg().save();
  } catch (...) {
  }
}

}  // namespace

void IconSlot::fill(Notifier show_notification) {
  MutexLock l(mu_);
  show_ = std::move(show_notification);
}

void IconSlot::clear() {
  MutexLock l(mu_);
  show_ = nullptr;
}

bool IconSlot::filled() const {
  MutexLock l(mu_);
  return static_cast<bool>(show_);
}

void IconSlot::notify(const std::string& title, const std::string& body) const {
  Notifier show;
  {
    MutexLock l(mu_);
    show = show_;
  }
  if (show) show(title, body);
}

namespace {

// The start from logging on, and the shutdown.
int run_logged(const LaunchOptions& options, const StartHooks& hooks, const std::filesystem::path& home,
               const std::function<bool()>& wait_show) {
  const bool background = options.background;
  // Shared with the notifier, which an engine past its bounded wait at the end may still hold.
  auto icon_slot = std::make_shared<IconSlot>();
  IconSlot& icon = *icon_slot;
  Notifier notifier = [icon_slot](const std::string& title, const std::string& body) {
    icon_slot->notify(title, body);
  };
  std::vector<std::string> args;  // the company switch reads only the flag, already parsed
  if (options.company_mode) args.push_back("--company-mode");
  const bool company = enabled_by_launch(args, std::getenv("PAVO_COMPANY"));
  if (company) log::info("회사 실계좌 모드 켜짐(실행 인자·환경 변수)");

  QuitOnSignal signals;  // before the engine thread exists, so that it inherits the mask
  AppOptions ao;
  ao.home = home;
  ao.notifier = notifier;
  ao.company = company;
  App app(std::move(ao));
  app.set_visible(!background);
  signals.start(app);

  if (hooks.prepare_web_view) hooks.prepare_web_view(app);
  // Developer tools would let anyone at the keyboard run script inside the page that holds the
  // account: the installed program never opens them, and says so to whoever typed the option.
  const bool debug = options.debug && !packaged_build();
  if (options.debug && !debug) {
    const std::string refused = "설치된 프로그램에서는 --debug(개발자 도구)를 쓸 수 없어 무시합니다";
    log::warning(refused);
    std::cerr << "PAVO: " << refused << std::endl;
  }
  if (hooks.open_window) hooks.open_window(app, icon, background, debug);
  // Only a program that came up (its window and tray are there) starts itself at login: one
  // that failed to start would only fail again at every login.
  first_start_autostart(app);
  if (hooks.start_updater) hooks.start_updater(app);

  std::atomic<bool> ending{false};
  std::thread show_thread([&] {
    pthread_setname_np(pthread_self(), "show");
    while (!app.quitting() && !ending.load()) {
      if (wait_show()) app.show();
    }
  });

  if (hooks.run_event_loop) {
    hooks.run_event_loop(app);
  } else {
    while (!app.quitting()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // Shutdown: the updater, the engine, the tray; then the engine's loop and any order run in
  // progress are waited for, so that no placed order goes unrecorded.
  if (hooks.stop_updater) hooks.stop_updater();
  if (auto e = app.engine()) e->stop();
  if (hooks.stop_tray) hooks.stop_tray(icon);
  ending.store(true);
  oscompat::stop_show_wait();
  show_thread.join();
  if (!app.wait_engine(SHUTDOWN_WAIT)) log::warning("엔진이 제때 멈추지 않은 채 종료합니다");
  signals.stop();
  return 0;
}

}  // namespace

int run_program(const LaunchOptions& options, const StartHooks& hooks) {
  if (hooks.guard_bridge) hooks.guard_bridge();
  const auto home = data_dir();
  auto wait_show = oscompat::single_instance(home);
  if (!wait_show) return 0;  // the running instance was asked to show itself
  const bool background = options.background;
  try {
    setup_logging(home);
  } catch (const std::exception& e) {
    // A data folder that cannot be written: the program still starts, halted, and its window
    // says why; only the log is lost.
    std::cerr << "PAVO: 로그 파일을 열 수 없어 로그 없이 시작합니다 (" << e.what() << ")" << std::endl;
  }
  log::info(std::string("PAVO ") + VERSION + " 시작 (background=" + (background ? "True" : "False") + ")");

  try {
    return run_logged(options, hooks, home, *wait_show);
  } catch (const std::exception& e) {
    // The terminal is gone when the program was started from the desktop: the log is where
    // the reason can be found afterwards.
    log::error(std::string("PAVO를 시작하지 못했습니다: ") + e.what());
    throw;
  }
}

}  // namespace pavo
