// Drives the window's bridge the way the stress test does, in rounds, and prints per round how
// long the round's burst of calls took and the memory after it: the UI process's heap in use
// and resident size, and the resident size of each web-view process. Whatever grows from round
// to round shows as a trend in these columns. WebKit has no way to read the page's script heap;
// the web process's resident size stands for it.
//
// Needs an X server (run it under scripts/run-under-xvfb.sh):
//   scripts/run-under-xvfb.sh build/bench/window/bridge_rounds_bench [rounds, default 10]
//                             [calls a burst, default 1200] [reload between rounds: 0 or 1, default 0]
// Without reloads the page stays as a window left open all day keeps it.
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bridge/api.h"
#include "bridge/app_view.h"
#include "common/log.h"
#include "shell/web_cache.h"
#include "shell/window.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The bridge calls of every kind the page makes; each round awaits them all.
constexpr const char* BURST =
    "const quick = [['market'], ['bootstrap'], ['mdd_consent', 1.5], ['watch', null], ['qr_svg', 'nope']];"
    " const calls = [];"
    " for (let i = 0; i < CALLS; ++i) calls.push(window.pavo.call(...quick[i % quick.length]));"
    " return (await Promise.all(calls)).length;";

long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// "name rss_mb" of each process whose parent is this one (the web view's processes).
std::string children_rss() {
  std::string out;
  for (const auto& d : fs::directory_iterator("/proc")) {
    const std::string n = d.path().filename();
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream st(d.path() / "stat");
    const std::string all((std::istreambuf_iterator<char>(st)), {});
    const size_t open = all.find('('), close = all.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(all.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != getpid()) continue;
    char cell[64];
    std::snprintf(cell, sizeof cell, "  %s %5.1f", all.substr(open + 1, close - open - 1).c_str(),
                  rss_kb(std::stoi(n)) / 1024.0);
    out += cell;
  }
  return out;
}

void pump_until(const std::function<bool()>& done) {
  while (!done())
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

struct JsResult {
  bool done = false;
  std::string json;
};

// The page's answer to `body`, as JSON text (empty on an error).
std::string run_js(WebKitWebView* view, const std::string& body) {
  auto r = std::make_shared<JsResult>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        const std::unique_ptr<std::shared_ptr<JsResult>> held(static_cast<std::shared_ptr<JsResult>*>(data));
        JsResult& out = **held;
        if (JSCValue* v =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, nullptr)) {
          char* text = jsc_value_to_json(v, 0);
          out.json = text ? text : "";
          g_free(text);
          g_object_unref(v);
        }
        out.done = true;
      },
      new std::shared_ptr<JsResult>(r));
  pump_until([&] { return r->done; });
  return r->json;
}

bool page_ready(WebKitWebView* view) {
  pump_until([&] { return !webkit_web_view_is_loading(view); });
  for (int i = 0; i < 6000; ++i) {
    if (run_js(view, "return document.body.dataset.ready || null;") == "\"1\"") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pavo;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 1200;
  const bool reload = argc > 3 && std::atoi(argv[3]) != 0;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no X display (run under scripts/run-under-xvfb.sh)\n");
    return 1;
  }
  const fs::path home = fs::temp_directory_path() / ("pavo-bridge-bench-" + std::to_string(getpid()));
  fs::create_directories(home);
  std::ofstream(home / "app.json") << R"({"profile": "demo"})";
  log::set_sink([](log::Level, const std::string&) {});  // the refused calls would fill the screen
  {
    AppOptions o;
    o.home = home;
    o.pavo_dir = PAVO_RESOURCES_DIR;
    o.autostart_enabled = [] { return false; };
    o.set_autostart = [](bool, const std::string&) {};
    App app(std::move(o));
    bridge::AppBridgeView view(app);
    bridge::Api api(view);
    WindowOptions wo;
    wo.ui_dir = PAVO_UI_DIR;
    wo.storage_dir = webview_dir(home);
    wo.cache_dir = webview_cache_dir(home);
    wo.dispatch = [&api](const std::string& name, const std::string& args) { return api.call_json(name, args); };
    auto window = std::make_shared<Window>(std::move(wo));
    app.set_window(window);
    WebKitWebView* v = window->web_view();
    if (!page_ready(v)) {
      std::fprintf(stderr, "the page did not come up\n");
      return 1;
    }
    std::string burst = BURST;
    burst.replace(burst.find("CALLS"), 5, std::to_string(calls));
    std::printf("round  burst_s  heap_in_use_mb  ui_rss_mb  web-view processes' rss_mb\n");
    for (int round = 0; round < rounds; ++round) {
      const auto t = Steady::now();
      if (run_js(v, burst) != std::to_string(calls)) {
        std::fprintf(stderr, "round %d: not every call was answered\n", round);
        return 1;
      }
      const double took = std::chrono::duration<double>(Steady::now() - t).count();
      std::printf("%5d  %7.2f  %14.1f  %9.1f%s\n", round, took, mallinfo2().uordblks / 1048576.0,
                  rss_kb(getpid()) / 1024.0, children_rss().c_str());
      std::fflush(stdout);
      if (reload) {
        webkit_web_view_reload(v);
        if (!page_ready(v)) return 1;
      }
    }
    app.quit();
    pump_until([&] { return window->destroyed(); });
    app.set_window(nullptr);
  }
  fs::remove_all(home);
  return 0;
}
