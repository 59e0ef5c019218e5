#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "bridge/method_table.h"
#include "common/log.h"
#include "shell/ui_files.h"

namespace pavo {
namespace fs = std::filesystem;
namespace {

constexpr int WIDTH = 1280, HEIGHT = 840, MIN_WIDTH = 1080, MIN_HEIGHT = 720;
constexpr const char* BACKGROUND = "#F4F5F7";
constexpr const char* HANDLER = "pavo";
// Text selection is off on the screen, except where the investor types.
constexpr const char* NO_SELECTION =
    "html, body { -webkit-user-select: none; user-select: none; }"
    " input, textarea { -webkit-user-select: text; user-select: text; }";

gboolean run_idle(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  delete work;
  return G_SOURCE_REMOVE;
}

std::string content_type(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},       {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".png", "image/png"},      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},     {".ico", "image/x-icon"}};
  auto it = types.find(p.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

void fail_request(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// pavo://app/<path>: a file below ui/, nothing else.
void serve_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto* ui_dir = static_cast<const fs::path*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!app_address(uri)) return fail_request(request, "outside the app");
  std::string path = uri.substr(std::string(APP_ORIGIN).size());
  path = path.substr(0, path.find_first_of("?#"));
  const std::optional<fs::path> file = ui_file(*ui_dir, path);
  if (!file) return fail_request(request, "no such file");
  std::ifstream in(*file, std::ios::binary);
  if (!in) return fail_request(request, "no such file");
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string body = buf.str();
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, content_type(*file).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Security-Policy", CONTENT_SECURITY_POLICY);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && app_address(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The address is not logged: it may carry a query.
  log::warning("navigation refused");
  self->note_refused();
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
  log::warning("new window refused");
  static_cast<Window*>(data)->note_refused();
  return nullptr;
}

// The page's answer function, called with the call's id and the answer's JSON text as its
// arguments (never spliced into the script's text).
constexpr const char* ANSWER_CALL = "if (typeof window.pavoAnswer === 'function') window.pavoAnswer(id, text);";
// A call's id as the screen makes it (a random token of the page's load and a counter): the
// id travels back into the page, so only a short word of letters, digits and dashes is accepted.
constexpr size_t MAX_CALL_ID = 64;

bool call_id(const std::string& id) {
  if (id.empty() || id.size() > MAX_CALL_ID) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

// The message's property `name`, or none when it is absent (undefined).
JSCValue* message_part(JSCValue* message, const char* name) {
  JSCValue* part = jsc_value_object_get_property(message, name);
  if (part && jsc_value_is_undefined(part)) g_clear_object(&part);
  return part;
}

std::string string_part(JSCValue* message, const char* name) {
  std::string out;
  if (JSCValue* v = message_part(message, name)) {
    if (jsc_value_is_string(v)) {
      char* text = jsc_value_to_string(v);
      out = text ? text : "";
      g_free(text);
    }
    g_object_unref(v);
  }
  return out;
}

// Everything is read here, while WebKit delivers the message: its value lives in the engine's
// shared context, which may be gone once this returns.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(value)) return log::warning("bridge message that is no call dropped");
  std::string id = string_part(value, "id");
  if (!call_id(id)) return log::warning("bridge call without a valid id dropped");
  // The arguments stay text here: the bridge measures their depth before it parses them.
  std::string args;
  if (JSCValue* a = message_part(value, "args")) {
    char* text = jsc_value_to_json(a, 0);
    // Arguments that cannot be written as JSON are sent unreadable, so they are refused.
    args = text ? text : "?";
    g_free(text);
    g_object_unref(a);
  }
  // A message that names no method is refused by the guard.
  self->answer_later(std::move(id), string_part(value, "method"), std::move(args));
}

void deliver_answer(WebKitWebView* view, const std::string& id, const std::string& text) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_string(id.c_str()));
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text.c_str()));
  // WebKit reads the arguments but does not take the new value's floating reference: left
  // floating, the value and the answer's text in it were never freed, a few kilobytes a call.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  // No callback: the page's answer function returns nothing, and a page that has gone since
  // (a reload) simply has no such call waiting.
  webkit_web_view_call_async_javascript_function(view, ANSWER_CALL, -1, arguments, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  g_variant_unref(arguments);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // TRUE keeps the window.
  return static_cast<Window*>(data)->closing() ? FALSE : TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  static_cast<Window*>(data)->forget_widget();
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace

void on_main_loop(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_idle, new std::function<void()>(std::move(work)), nullptr);
}

bool app_address(const std::string& uri) {
  const std::string origin = APP_ORIGIN;
  return uri.rfind(origin, 0) == 0 && uri.find("..") == std::string::npos && uri.find('\\') == std::string::npos;
}

Window::Window(WindowOptions options) : options_(std::move(options)) {
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("화면(디스플레이)을 열 수 없습니다.");
  pool_ = std::make_unique<WorkerPool>(options_.workers);

  std::error_code ec;
  fs::create_directories(options_.storage_dir, ec);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options_.storage_dir.c_str(), "base-cache-directory", options_.cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Lives as long as the context, which the window keeps until the program ends.
  auto* ui_dir = new fs::path(options_.ui_dir);
  webkit_web_context_register_uri_scheme(context, APP_SCHEME, serve_file, ui_dir,
                                         [](gpointer p) { delete static_cast<fs::path*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, HANDLER);
  g_signal_connect(content, "script-message-received::pavo", G_CALLBACK(on_message), this);
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(NO_SELECTION, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       nullptr));
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, options_.debug ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A screen of text and small charts: software drawing keeps the web process far smaller
  // than a GPU context and costs nothing visible.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  GdkRGBA bg;
  gdk_rgba_parse(&bg, BACKGROUND);
  webkit_web_view_set_background_color(view_, &bg);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(refuse_new_window), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "PAVO");
  gtk_window_set_default_size(GTK_WINDOW(window_), WIDTH, HEIGHT);
  GdkGeometry hints{};
  hints.min_width = MIN_WIDTH;
  hints.min_height = MIN_HEIGHT;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  webkit_web_view_load_uri(view_, (std::string(APP_ORIGIN) + "index.html").c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  if (!options_.hidden) gtk_widget_show(window_);
}

Window::~Window() {
  pool_.reset();
  if (window_) gtk_widget_destroy(window_);
}

void Window::answer_later(std::string id, std::string method, std::string args) {
  pool_->post([this, alive = std::weak_ptr<int>(alive_), dispatch = options_.dispatch, id = std::move(id),
               method = std::move(method), args = std::move(args)] {
    std::optional<Json> answer = dispatch ? dispatch(method, args) : std::nullopt;
    // Without an answer the screen's call never settles, as a call that was never made.
    if (!answer) return;
    on_main_loop([this, alive, id, text = bridge::answer_text(*answer)] {
      if (!alive.expired() && view_) deliver_answer(view_, id, text);
    });
  });
}

void Window::show() {
  on_main_loop([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired() && window_) gtk_window_present(GTK_WINDOW(window_));
  });
}

void Window::restore() {
  on_main_loop([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired() && window_) gtk_window_deiconify(GTK_WINDOW(window_));
  });
}

void Window::hide() {
  on_main_loop([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired() && window_) gtk_widget_hide(window_);
  });
}

void Window::minimize() {
  on_main_loop([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired() && window_) gtk_window_iconify(GTK_WINDOW(window_));
  });
}

void Window::destroy() {
  on_main_loop([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired() && window_) gtk_widget_destroy(window_);
  });
}

}  // namespace pavo
