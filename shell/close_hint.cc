#include "shell/close_hint.h"

#include "common/log.h"

namespace pavo {

bool on_window_close(App& app, bool tray_shown) {
  if (app.quitting()) return true;
  if (tray_shown) {
    if (auto w = app.window()) w->hide();
    app.set_visible(false);
  } else if (auto w = app.window()) {
    w->minimize();
  }
  const Json shown = app.cfg().get("tray_hint");
  if (!(shown.is_boolean() && shown.get<bool>())) {
    app.notify(CLOSE_HINT_TITLE, tray_shown ? CLOSE_HINT_BODY : CLOSE_HINT_NO_TRAY_BODY);
    app.cfg().set("tray_hint", true);
    try {
      app.cfg().save();
    } catch (const std::exception& e) {
      log::error(std::string("app.json: ") + e.what());
    }
  }
  return false;
}

}  // namespace pavo
