#include "shell/desktop_hooks.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <memory>

#include "app/paths.h"
#include "app/updater_app.h"
#include "bridge/api.h"
#include "bridge/app_view.h"
#include "common/log.h"
#include "common/version.h"
#include "engine/company_settings.h"
#include "shell/close_hint.h"
#include "shell/tray.h"
#include "shell/ui_files.h"
#include "shell/web_cache.h"
#include "shell/window.h"

namespace pavo {
namespace {

// The desktop pieces of one run, built on the main thread by open_window and taken down in
// the reverse order at shutdown.
struct Desktop {
  std::unique_ptr<bridge::AppBridgeView> view;
  std::unique_ptr<bridge::Api> api;
  std::unique_ptr<WorkerPool> tray_pool;
  std::unique_ptr<Tray> tray;
};

}  // namespace

StartHooks desktop_hooks() {
  auto d = std::make_shared<Desktop>();
  StartHooks h;
  // The bridge's one dispatcher (bridge::MethodTable) refuses blocked names itself; it exists
  // before any window, so there is nothing further to install here.
  h.prepare_web_view = [](App& app) { reset_web_cache(app.home(), app.cfg(), VERSION); };
  h.open_window = [d](App& app, IconSlot& icon, bool background, bool debug) {
    d->view = std::make_unique<bridge::AppBridgeView>(app);
    d->api = std::make_unique<bridge::Api>(*d->view, shipped_api_options());
    WindowOptions wo;
    wo.ui_dir = resource({"ui"});
    wo.storage_dir = webview_dir(app.home());
    wo.cache_dir = webview_cache_dir(app.home());
    wo.hidden = background;
    wo.debug = debug;
    bridge::Api* api = d->api.get();
    Desktop* desktop = d.get();
    wo.dispatch = [api, desktop](const std::string& name, const std::string& args) {
      auto answer = api->call_json(name, args);
      // A pause, a sale of everything or another profile chosen on the screen shows in the
      // tray's menu without the tray polling the state.
      on_main_loop([desktop] {
        if (desktop->tray) desktop->tray->refresh();
      });
      return answer;
    };
    // Without a tray icon a hidden window could not be brought back.
    wo.on_close = [&app, desktop = std::weak_ptr<Desktop>(d)] {
      auto held = desktop.lock();
      return on_window_close(app, held && held->tray && held->tray->shown());
    };
    app.set_window(std::make_shared<Window>(std::move(wo)));
    d->tray_pool = std::make_unique<WorkerPool>(1);
    d->tray = std::make_unique<Tray>(app, resource({"ui", "img", "tray.png"}), *d->tray_pool);
    icon.fill(show_notification);
    // The web view's threads do not all keep SIGINT and SIGTERM blocked, so one of them may take
    // the signal: a handler of the main loop makes it quit the program in order, as the start-up's
    // own signal thread does.
    for (int sig : {SIGINT, SIGTERM}) {
      g_unix_signal_add(sig, [](gpointer a) -> gboolean {
        static_cast<App*>(a)->quit();
        return G_SOURCE_CONTINUE;
      }, &app);
    }
  };
  h.run_event_loop = [](App& app) {
    if (!app.quitting()) gtk_main();
  };
  h.stop_tray = [d](IconSlot& icon) {
    icon.clear();
    if (d->tray) d->tray->stop();
  };
  if (updater_runs_here()) {
    auto thread = std::make_shared<UpdateThread>();
    h.start_updater = [thread](App& app) {
      try {
        auto host = std::make_shared<AppUpdaterHost>(app);
        thread->start(std::make_shared<Updater>(*host, app.home(), build::SERVICE_URL), host);
      } catch (const std::exception& e) {
        // A program that cannot update itself still trades.
        log::warning(std::string("자동 업데이트: ") + e.what());
      }
    };
    h.stop_updater = [thread] { thread->stop(); };
  }
  return h;
}

}  // namespace pavo
