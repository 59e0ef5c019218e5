// The program window: one GTK window holding the web view that shows the screen.
//
// The screen's files (only regular files inside the resource folder's ui/, see ui_files.h) come
// through the program's own URI scheme (pavo://app/...), never through a TCP port, each
// response with "Cache-Control: no-store" and a Content-Security-Policy that keeps every
// resource inside the app. Navigation is locked
// to the app: any other address, and every new window, is refused. The web view's storage
// lives in the data folder's webview folder and persists.
//
// The screen calls the bridge by posting {id, method, args} to a script message handler: the
// call is read on the main thread while the message is delivered, run on the worker pool, and
// its answer (JSON, any bytes that are not UTF-8 replaced) is handed back on the main loop by
// calling the page's window.pavoAnswer(id, text). A call the bridge leaves unanswered (a
// blocked name) gets no answer at all, and neither does a message without a well-formed id.
//
// No object of the page's script engine is kept past the delivery of its message. WebKit reads
// a reply's value through a script context of its own that it lets go after ten idle seconds
// (a new one, with a new script heap, is made at the next use), so a value made later in the
// message's context is read by another heap; the window crashed in the engine's allocator that
// way. The answer travels as text in the arguments of a function call instead: nothing of ours
// crosses between heaps, and an answer that arrives after a reload finds no caller of its id.
//
// Threads: construct, and use the GTK side, on the main thread only. show, restore, hide and
// destroy (WindowHandle) may be called from any thread: they are passed to the main loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "common/json.h"
#include "shell/worker_pool.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace pavo {

inline constexpr const char* APP_SCHEME = "pavo";
inline constexpr const char* APP_ORIGIN = "pavo://app/";
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'; "
    "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

// Runs `work` on the GTK main loop; any thread.
void on_main_loop(std::function<void()> work);

// True for an address inside the app: the app's scheme and host, no "..".
bool app_address(const std::string& uri);

struct WindowOptions {
  std::filesystem::path ui_dir;       // the screen's files
  std::filesystem::path storage_dir;  // the web view's storage (local storage, caches)
  std::filesystem::path cache_dir;    // the web view's caches, cleared after an update
  bool hidden = false;                // --background
  bool debug = false;                 // developer tools (a development run with --debug)
  // The bridge: (method name, positional arguments as the page's JSON text, empty when it sent
  // none) -> answer, or none for no answer. Runs on a worker thread.
  std::function<std::optional<Json>(const std::string&, const std::string&)> dispatch;
  // The closing handler: true lets the window close. Main thread.
  std::function<bool()> on_close;
  int workers = 4;
};

class Window : public WindowHandle {
 public:
  // Creates the window and starts loading the screen; throws std::runtime_error when GTK has
  // no display.
  explicit Window(WindowOptions options);
  ~Window() override;

  void show() override;
  void restore() override;
  void hide() override;
  void minimize() override;
  void destroy() override;

  // Main thread.
  WebKitWebView* web_view() const { return view_; }
  GtkWidget* widget() const { return window_; }
  bool destroyed() const { return window_ == nullptr; }
  // Number of navigations and new windows refused so far (main thread).
  int refused() const { return refused_; }

  // Called by the GTK callbacks (main thread): runs the call on a worker and answers the page's
  // call `id` on the main loop.
  void answer_later(std::string id, std::string method, std::string args);
  void note_refused() { ++refused_; }
  void forget_widget() { window_ = nullptr; view_ = nullptr; }
  bool closing() { return options_.on_close ? options_.on_close() : true; }
  const WindowOptions& options() const { return options_; }

 private:
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int refused_ = 0;
  // Calls passed to the main loop check it, so that none reaches a window already gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Declared last: destroyed first, so no job outlives the window it answers.
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace pavo
