#include "shell/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include "common/log.h"
#include "profile/settings.h"
#include "shell/window.h"

namespace pavo {
namespace {

bool engine_paused(App& app) {
  auto e = app.engine();
  return e && e->reading().state.paused;
}

// Whether a session-bus service owns the name; false without a session bus.
bool bus_has(const char* name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  bool has = false;
  if (r) {
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return has;
}

void on_open(GtkMenuItem*, gpointer data) { static_cast<Tray*>(data)->app().show(); }

void on_pause(GtkMenuItem*, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  App& app = tray->app();
  tray->pool().post([&app, tray, alive = tray->alive()] {
    auto e = app.engine();
    if (!e) return;
    try {
      e->set_paused(!e->reading().state.paused);
    } catch (const std::exception& ex) {
      log::error(std::string("tray pause: ") + ex.what());
    }
    on_main_loop([tray, alive] {
      if (!alive.expired()) tray->refresh();
    });
  });
}

void on_quit(GtkMenuItem*, gpointer data) { static_cast<Tray*>(data)->app().quit(); }

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  static_cast<Tray*>(data)->set_connected(connected);
}

GtkWidget* add_item(GtkWidget* menu, const char* label, GCallback action, gpointer data) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", action, data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

}  // namespace

const char* pause_label(bool paused) { return paused ? MENU_RESUME : MENU_PAUSE; }

void show_notification(const std::string& title, const std::string& body) {
  on_main_loop([title, body] {
    if (!notify_is_initted()) notify_init("PAVO");
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(n, &error)) {
      log::warning(std::string("알림 실패: ") + (error ? error->message : "notification service"));
    }
    g_clear_error(&error);
    g_object_unref(n);
  });
}

Tray::Tray(App& app, const std::filesystem::path& icon, WorkerPool& pool) : app_(app), pool_(pool) {
  const bool has_tray = bus_has("org.kde.StatusNotifierWatcher");
  if (!has_tray) log::info("트레이 서비스가 없어 트레이 아이콘이 보이지 않습니다");
  if (!bus_has("org.freedesktop.Notifications")) log::info("알림 서비스가 없어 알림이 보이지 않습니다");

  menu_ = gtk_menu_new();
  add_item(menu_, MENU_OPEN, G_CALLBACK(on_open), this);
  pause_item_ = add_item(menu_, pause_label(engine_paused(app_)), G_CALLBACK(on_pause), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
  add_item(menu_, MENU_QUIT, G_CALLBACK(on_quit), this);
  gtk_widget_show_all(menu_);

  // Without a tray service the indicator falls back to a GtkStatusIcon, which nothing shows
  // on today's desktops and whose code reads past the icon theme's search path: log only.
  if (!has_tray) return;
  indicator_ = app_indicator_new_with_path("pavo", icon.stem().c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon.parent_path().c_str());
  app_indicator_set_title(indicator_, "PAVO");
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  // The default item: a middle click on the icon opens the window.
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu_));
  app_indicator_set_secondary_activate_target(indicator_, GTK_WIDGET(items->data));
  g_list_free(items);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed), this);
}

Tray::~Tray() {
  if (indicator_) {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
  }
}

void Tray::stop() {
  stopped_ = true;
  if (indicator_) app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
}

void Tray::refresh() {
  const char* want = pause_label(engine_paused(app_));
  if (g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(pause_item_)), want) != 0)
    gtk_menu_item_set_label(GTK_MENU_ITEM(pause_item_), want);
}

}  // namespace pavo
