// The window under a real X server (Xvfb) and a private session bus: the screen loads from the
// app's scheme, a bridge call round-trips, blocked names get no answer, the bridge stands
// thousands of calls across reloads and quiet spells, navigation away is refused, the closing handler hides the window with its one-time hint, the tray's pause item
// follows the state, and a screenshot of the page is written.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "bridge/api.h"
#include "bridge/app_view.h"
#include "common/log.h"
#include "engine/drawdown_consent.h"
#include "shell/close_hint.h"
#include "shell/tray.h"
#include "shell/web_cache.h"
#include "shell/window.h"
#include "tests/app/app_fixture.h"
#include "tests/support/helpers.h"
#include "tests/support/sim_engine.h"

namespace pavo {
namespace {

const std::filesystem::path SOURCE = PAVO_SOURCE_DIR;
// A trailing argument, which the methods do not read, that marks the calls a test leaves in
// flight when the page goes, so that their answers can be told from the new page's own.
constexpr const char* LEFT_BEHIND = "left behind";

// Runs the main loop until `done` holds. A wait gives up (false) only when the work stands still
// for HANG_SECONDS: `progress` is a count that moves while the work is under way (answers the
// bridge made, say), so a slow machine, however long it takes, never trips the wait; a hang does.
template <class Pred, class Progress>
bool pump_until(Pred done, Progress progress) {
  auto seen = progress();
  auto moved = std::chrono::steady_clock::now();
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (const auto count = progress(); count != seen) {
      seen = count;
      moved = now;
    } else if (now - moved > std::chrono::duration<double>(testing::HANG_SECONDS)) {
      return false;
    }
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// For work with no count of its own to watch: HANG_SECONDS in all.
template <class Pred>
bool pump_until(Pred done) {
  return pump_until(done, [] { return 0; });
}

// WebKit keeps the address it is given until its answer comes, which may be after a wait gave
// up: the callback owns a share of what it writes into, never the waiting frame's stack.
template <class T>
gpointer share_with_callback(const std::shared_ptr<T>& target) {
  return new std::shared_ptr<T>(target);
}
template <class T>
std::shared_ptr<T> take_share(gpointer data) {
  const std::unique_ptr<std::shared_ptr<T>> held(static_cast<std::shared_ptr<T>*>(data));
  return *held;
}

struct JsResult {
  bool done = false;
  std::string json;
  std::string error;
};

void js_finished(GObject* source, GAsyncResult* res, gpointer data) {
  const std::shared_ptr<JsResult> r = take_share<JsResult>(data);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (v) {
    char* text = jsc_value_to_json(v, 0);
    r->json = text ? text : "null";
    g_free(text);
    g_object_unref(v);
  } else {
    r->error = error ? error->message : "no value";
    g_clear_error(&error);
  }
  r->done = true;
}

// Runs an async function body in the page and returns its value as JSON; `progress` as in
// pump_until, for a body that waits on many answers.
template <class Progress>
Json run_js(WebKitWebView* view, const std::string& body, Progress progress) {
  const auto r = std::make_shared<JsResult>();
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 js_finished, share_with_callback(r));
  EXPECT_TRUE(pump_until([&] { return r->done; }, progress)) << body;
  EXPECT_EQ(r->error, "") << body;
  return r->json.empty() ? Json() : Json::parse(r->json);
}

Json run_js(WebKitWebView* view, const std::string& body) {
  return run_js(view, body, [] { return 0; });
}

struct Snapshot {
  bool done = false;
  cairo_surface_t* surface = nullptr;
};

void snapshot_finished(GObject* source, GAsyncResult* res, gpointer data) {
  const std::shared_ptr<Snapshot> s = take_share<Snapshot>(data);
  s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
  s->done = true;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display"; }

  void SetUp() override {
    log::set_sink([this](log::Level level, const std::string& m) {
      std::lock_guard l(mu);
      logs += std::string(log::level_name(level)) + " " + m + "\n";
    });
    backtest::set_presets_path(SOURCE / "resources/pavo/presets.json");
    AppOptions o = fx.options();
    o.notifier = [this](const std::string& title, const std::string& body) {
      std::lock_guard l(mu);
      notices.push_back(title + "|" + body);
    };
    app = std::make_unique<App>(std::move(o));
    view = std::make_unique<bridge::AppBridgeView>(*app);
    api = std::make_unique<bridge::Api>(*view);
    WindowOptions wo;
    wo.ui_dir = SOURCE / "resources/ui";
    wo.storage_dir = webview_dir(fx.home);
    wo.cache_dir = webview_cache_dir(fx.home);
    wo.dispatch = [this](const std::string& name, const std::string& args) -> std::optional<Json> {
      // An answer carrying bytes of another encoding, as a folder name or an old record may.
      if (name == "odd_bytes") return Json{{"ok", true}, {"text", "폴더 \xff\xfe끝"}};
      std::optional<Json> answer = api->call_json(name, args);
      if (answer) ++answers_made;
      if (answer && args.find(LEFT_BEHIND) != std::string::npos) ++left_behind_answered;
      return answer;
    };
    wo.on_close = [this] { return on_window_close(*app, tray_shown); };
    window = std::make_shared<Window>(std::move(wo));
    app->set_window(window);
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(window->web_view()) &&
                                        webkit_web_view_get_uri(window->web_view()) != nullptr; }));
  }

  void TearDown() override {
    app->quit();
    pump_until([&] { return window->destroyed(); });
    // The window's workers may still be answering the page's own first call: the window goes
    // (its workers joined) before the application they call into.
    app->set_window(nullptr);
    window.reset();
    app.reset();
    log::set_sink(nullptr);
  }

  std::string log_text() {
    std::lock_guard l(mu);
    return logs;
  }
  size_t notice_count() {
    std::lock_guard l(mu);
    return notices.size();
  }
  size_t log_count(const std::string& line) {
    const std::string text = log_text();
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }

  // The page drawn from the program's first answers (its ready mark), however long they take.
  bool page_ready() {
    WebKitWebView* v = window->web_view();
    const auto answers = [this] { return answers_made.load(); };
    return pump_until([&] { return !webkit_web_view_is_loading(v); }, answers) &&
           pump_until([&] { return run_js(v, "return document.body.dataset.ready || null;") == "1"; }, answers);
  }

  testing::AppFixture fx;
  std::mutex mu;
  std::string logs;
  std::vector<std::string> notices;
  bool tray_shown = true;  // what the closing handler is told of the tray icon
  std::atomic<int> answers_made{0};  // answers the bridge gave the window to hand to the page
  std::atomic<int> left_behind_answered{0};  // of those, to calls that carried LEFT_BEHIND
  std::unique_ptr<App> app;
  std::unique_ptr<bridge::AppBridgeView> view;
  std::unique_ptr<bridge::Api> api;
  std::shared_ptr<Window> window;
};

TEST_F(WindowTest, ScreenLoadsAndTheBridgeRoundTrips) {
  WebKitWebView* v = window->web_view();
  EXPECT_STREQ(webkit_web_view_get_uri(v), "pavo://app/index.html");
  // The screen's own first call (bootstrap) was answered and painted.
  ASSERT_TRUE(page_ready());
  EXPECT_EQ(run_js(v, "return document.title;"), "PAVO");

  const Json boot = run_js(v, "return await window.pavo.call('bootstrap');");
  EXPECT_EQ(boot["ok"], true) << boot.dump();
  EXPECT_EQ(boot["status"], "setup");
  EXPECT_EQ(boot["profile"], "main");
  const Json qr = run_js(v, "return await window.pavo.call('qr_svg', 'kis_app_android');");
  EXPECT_EQ(qr["ok"], true);
  EXPECT_EQ(qr["svg"].get<std::string>().rfind("<svg", 0), 0u);
  const Json refused = run_js(v, "return await window.pavo.call('qr_svg', 'https://example.com/');");
  EXPECT_EQ(refused["ok"], false);  // key order is the page's, not ours
  EXPECT_EQ(refused["error"], "알 수 없는 링크입니다.");

  // Several calls at once all come back, each with its own answer.
  const Json many = run_js(v, "return await Promise.all([1.0, 1.5, 2.0].map(m => window.pavo.call('mdd_consent', m)));");
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(many[0]["key"], "m1_b0_s0");
  EXPECT_EQ(many[2]["key"], "m2_b0_s0");
}

TEST_F(WindowTest, BlockedNamesGetNoAnswer) {
  WebKitWebView* v = window->web_view();
  const std::string race =
      "return await Promise.race([window.pavo.call(NAME).then(() => 'answered'),"
      " new Promise(r => setTimeout(() => r('no answer'), 1500))]);";
  for (const char* name : {"'_status'", "'engine.settings'", "'__proto__'"}) {
    std::string body = race;
    body.replace(body.find("NAME"), 4, name);
    EXPECT_EQ(run_js(v, body), "no answer") << name;
  }
  // A message that names no method at all is refused the same way; one without a well-formed
  // id, which could not be answered, is dropped before it reaches the bridge.
  const std::string raw =
      "const seen = []; const own = window.pavoAnswer;"
      " window.pavoAnswer = (id, text) => { seen.push(id); own(id, text); };"
      " const post = (m) => { try { window.webkit.messageHandlers.pavo.postMessage(m); } catch (e) {} };"
      " post({id: 'raw-1'}); post(42); post({method: 'market'}); post({id: '<b>x</b>', method: 'market'});"
      " post({id: 'x'.repeat(65), method: 'market'});"
      " await new Promise(r => setTimeout(r, 1500)); window.pavoAnswer = own; return seen;";
  EXPECT_EQ(run_js(v, raw), Json::array());
  // The blocked calls are logged by the workers that take them, whenever they get to them.
  const char* blocked = "WARNING blocked bridge call";
  const char* bad_id = "WARNING bridge call without a valid id dropped";
  EXPECT_TRUE(pump_until([&] { return log_count(blocked) >= 4 && log_count(bad_id) >= 3; })) << log_text();
  EXPECT_EQ(log_count("WARNING bridge message that is no call dropped"), 1u) << log_text();
  EXPECT_EQ(log_count(bad_id), 3u) << log_text();
  EXPECT_EQ(log_count(blocked), 4u) << log_text();
  // The page still works afterwards.
  EXPECT_EQ(run_js(v, "return (await window.pavo.call('my_ip')).ok;"), true);
}

// The bridge driven hard, as a window left open all day drives it in slow motion: thousands of
// calls, watches that are answered only after a reload or a navigation, calls that are never
// answered, and quiet spells in which WebKit lets its shared script context go (after ten idle
// seconds; its own timer, which no test can shift). Answering from a script context kept since
// the message crashed the window in the script engine within a few such rounds.
TEST_F(WindowTest, TheBridgeStandsThousandsOfCallsAcrossReloadsAndQuietSpells) {
  app->load(DEMO_PROFILE);  // the trial profile comes set up: the page follows it with watches
  WebKitWebView* v = window->web_view();
  // A burst takes as long as the machine needs: the waits give up only when no answer comes.
  const auto answers = [this] { return answers_made.load(); };
  webkit_web_view_reload(v);
  ASSERT_TRUE(page_ready());

  // Quick calls of every kind the page makes, together with names that are never answered and
  // messages without an id; the page awaits only what is answered.
  const std::string burst =
      "const quick = [['market'], ['bootstrap'], ['mdd_consent', 1.5], ['watch', null], ['qr_svg', 'nope']];"
      " const calls = [];"
      " for (let i = 0; i < 1200; ++i) { const q = quick[i % quick.length]; calls.push(window.pavo.call(...q)); }"
      " for (let i = 0; i < 20; ++i) window.pavo.call('_status');"
      " for (let i = 0; i < 20; ++i) try { window.webkit.messageHandlers.pavo.postMessage({method: 'market'}); }"
      " catch (e) {}"
      " const answers = await Promise.all(calls);"
      " return answers.filter((a, i) => i % quick.length === 4 ? a.ok === false : a.ok === true).length;";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(run_js(v, burst, answers), 1200);

    // Two watches that wait for a change the trial account does not make, and more calls in
    // flight, when the page goes away under them.
    const Json change = run_js(v, "return (await window.pavo.call('watch', null)).change;");
    ASSERT_TRUE(change.is_number_unsigned()) << change.dump();
    const int before = left_behind_answered.load();
    const std::string left = Json(LEFT_BEHIND).dump();
    run_js(v, "for (let i = 0; i < 2; ++i) window.pavo.call('watch', " + change.dump() + ", " + left +
                  ");"
                  " for (let i = 0; i < 300; ++i) window.pavo.call('mdd_consent', 1.0, false, false, " +
                  left + "); return 1;");
    if (round == 1)
      webkit_web_view_load_uri(v, "pavo://app/index.html?again");
    else
      webkit_web_view_reload(v);
    ASSERT_TRUE(page_ready());
    // The old page's calls are all answered into the new page, the watches last: in between
    // nothing is asked long enough for WebKit to let its script context go. Counted apart from
    // the new page's own calls; until the watches are answered they hold workers, and the next
    // burst would find fewer.
    ASSERT_TRUE(pump_until([&] { return left_behind_answered.load() >= before + 302; }, answers));
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }
  // Still answering, each call with its own answer.
  const Json many = run_js(v, "return await Promise.all([1.0, 2.0].map(m => window.pavo.call('mdd_consent', m)));");
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(many[0]["key"], "m1_b0_s0");
  EXPECT_EQ(many[1]["key"], "m2_b0_s0");
}

TEST_F(WindowTest, AnAnswerWithBytesThatAreNotUtf8ArrivesWithThemReplaced) {
  WebKitWebView* v = window->web_view();
  const Json r = run_js(v, "return await window.pavo.call('odd_bytes');");
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["text"], "폴더 \uFFFD\uFFFD끝");
  EXPECT_EQ(run_js(v, "return (await window.pavo.call('my_ip')).ok;"), true);
}

TEST_F(WindowTest, DeeplyNestedArgumentsAreRefusedWithAnAnswer) {
  WebKitWebView* v = window->web_view();
  const std::string nest =
      "let a = 1; for (let i = 0; i < LEVELS; ++i) a = [a];"
      " return await Promise.race([window.pavo.call('mdd_consent', a),"
      " new Promise(r => setTimeout(() => r('no answer'), 5000))]);";
  for (const char* levels : {"40000", "20"}) {
    std::string body = nest;
    body.replace(body.find("LEVELS"), 6, levels);
    const Json r = run_js(v, body);
    EXPECT_EQ(r["ok"], false) << levels << ": " << r.dump();
    EXPECT_EQ(r["error"], bridge::ARGS_TOO_DEEP) << levels << ": " << r.dump();
  }
  // A page that posts past the screen's own way in meets the bridge's refusal.
  const Json raw = run_js(v,
                          "let a = 1; for (let i = 0; i < 20000; ++i) a = [a];"
                          " return JSON.parse(await new Promise(r => { const own = window.pavoAnswer;"
                          " window.pavoAnswer = (id, text) => id === 'raw-deep' ? r(text) : own(id, text);"
                          " window.webkit.messageHandlers.pavo.postMessage({id: 'raw-deep', method: 'mdd_consent',"
                          " args: [a]}); }));");
  EXPECT_EQ(raw["ok"], false) << raw.dump();
  EXPECT_EQ(raw["error"], bridge::ARGS_TOO_DEEP) << raw.dump();
  // A request object of the screen's own depth is read as before.
  const Json setup =
      run_js(v, "return await window.pavo.call('finish_setup', {env: 'nope', strategy: {m: 1, more: {a: [1]}}});");
  EXPECT_EQ(setup["ok"], false);
  EXPECT_EQ(setup["error"], "계좌 종류(실전·모의·체험)를 골라 주세요.") << setup.dump();
  EXPECT_EQ(run_js(v, "return (await window.pavo.call('my_ip')).ok;"), true);
}

TEST_F(WindowTest, TheAppSchemeServesOnlyFilesInsideTheUiFolder) {
  WebKitWebView* v = window->web_view();
  const std::filesystem::path outside = fx.box.dir() / "outside.js";
  std::ofstream(outside) << "window.leaked = 1;";
  std::ofstream(fx.box.dir() / "outside.json") << R"({"secret": 1})";
  const std::string load =
      "window.leaked = 0; return await new Promise(r => { const s = document.createElement('script');"
      " s.onload = () => r(window.leaked === 1 ? 'leaked' : 'loaded'); s.onerror = () => r('refused');"
      " s.src = SRC; document.body.appendChild(s); });";
  for (const std::string& src : {"pavo://app/" + outside.string(), "pavo://app//" + outside.string(),
                                 "pavo://app/%2F" + outside.string().substr(1)}) {
    std::string body = load;
    body.replace(body.find("SRC"), 3, Json(src).dump());
    EXPECT_EQ(run_js(v, body), "refused") << src;
  }
  const std::string json_import = "try { await import(" +
                                  Json("pavo://app/" + (fx.box.dir() / "outside.json").string()).dump() +
                                  ", {with: {type: 'json'}}); return 'read'; } catch (e) { return 'refused'; }";
  EXPECT_EQ(run_js(v, json_import), "refused");
  // The screen's own files still load.
  std::string own = load;
  own.replace(own.find("SRC"), 3, "'pavo://app/js/transport.js'");
  EXPECT_EQ(run_js(v, own), "loaded");
}

TEST_F(WindowTest, NavigationAwayAndNewWindowsAreRefused) {
  WebKitWebView* v = window->web_view();
  const int before = window->refused();
  run_js(v, "location.href = 'https://example.com/'; return 1;");
  ASSERT_TRUE(pump_until([&] { return window->refused() > before; }));
  EXPECT_STREQ(webkit_web_view_get_uri(v), "pavo://app/index.html");
  EXPECT_EQ(run_js(v, "return location.href;"), "pavo://app/index.html");

  EXPECT_EQ(run_js(v, "return window.open('https://example.com/') === null;"), true);
  run_js(v, "const a = document.createElement('a'); a.href = 'https://example.com/'; a.target = '_blank';"
            " document.body.appendChild(a); a.click(); return 1;");
  ASSERT_TRUE(pump_until([&] { return window->refused() > before + 1; }));
  EXPECT_EQ(run_js(v, "return location.href;"), "pavo://app/index.html");
  // Climbing out of the ui folder through the app's own scheme finds nothing.
  EXPECT_EQ(run_js(v, "return await new Promise(r => { const s = document.createElement('script');"
                      " s.onload = () => r('loaded'); s.onerror = () => r('refused');"
                      " s.src = 'pavo://app/../pavo/presets.json'; document.body.appendChild(s); });"),
            "refused");
  EXPECT_NE(log_text().find("navigation refused"), std::string::npos);
}

TEST_F(WindowTest, TheScreensContentSecurityPolicyIsInForce) {
  WebKitWebView* v = window->web_view();
  // The policy travels only in the scheme's response header: a script the page did not ship
  // as a file, or an outside stylesheet, never runs.
  EXPECT_EQ(run_js(v, "const s = document.createElement('script'); s.textContent = 'window.injected = 1;';"
                      " document.body.appendChild(s); return window.injected === undefined;"),
            true);
  EXPECT_EQ(run_js(v, "return await new Promise(r => { const s = document.createElement('script');"
                      " s.onload = () => r('loaded'); s.onerror = () => r('refused');"
                      " s.src = 'data:text/javascript,window.injected=2'; document.body.appendChild(s); });"),
            "refused");
  EXPECT_EQ(run_js(v, "return await new Promise(r => { const l = document.createElement('link'); l.rel = 'stylesheet';"
                      " l.onload = () => r('loaded'); l.onerror = () => r('refused');"
                      " l.href = 'http://127.0.0.1:9/x.css'; document.head.appendChild(l); });"),
            "refused");
}

TEST_F(WindowTest, ClosingHidesTheWindowAndHintsOnce) {
  gtk_widget_show(window->widget());
  pump_until([&] { return gtk_widget_get_visible(window->widget()); });
  app->set_visible(true);
  gtk_window_close(GTK_WINDOW(window->widget()));
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(window->widget()); }));
  EXPECT_FALSE(window->destroyed());
  EXPECT_FALSE(app->visible());
  ASSERT_EQ(notice_count(), 1u);
  EXPECT_EQ(notices[0], std::string(CLOSE_HINT_TITLE) + "|" + CLOSE_HINT_BODY);
  EXPECT_EQ(app->cfg().get("tray_hint"), true);

  app->show();
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(window->widget()); }));
  gtk_window_close(GTK_WINDOW(window->widget()));
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(window->widget()); }));
  EXPECT_EQ(notice_count(), 1u);  // the hint is shown once

  // Quitting lets the window go.
  app->quit();
  EXPECT_TRUE(pump_until([&] { return window->destroyed(); }));
}

// The test's private session bus has no tray service: the tray makes no icon, and closing the
// window must leave it within reach.
TEST_F(WindowTest, WithoutATrayServiceClosingLeavesTheWindowReachable) {
  WorkerPool pool(1);
  Tray tray(*app, SOURCE / "resources/ui/img/tray.png", pool);
  tray_shown = tray.shown();
  EXPECT_FALSE(tray_shown);
  gtk_widget_show(window->widget());
  pump_until([&] { return gtk_widget_get_visible(window->widget()); });
  app->set_visible(true);
  gtk_window_close(GTK_WINDOW(window->widget()));
  ASSERT_TRUE(pump_until([&] { return notice_count() == 1; }));
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);  // the window's part done
  EXPECT_TRUE(gtk_widget_get_visible(window->widget()));
  EXPECT_FALSE(window->destroyed());
  EXPECT_TRUE(app->visible());
  EXPECT_EQ(notices[0], std::string(CLOSE_HINT_TITLE) + "|" + CLOSE_HINT_NO_TRAY_BODY);
}

TEST_F(WindowTest, TrayPauseItemFollowsTheStateAndFlipsIt) {
  app->load(DEMO_PROFILE);
  auto e = app->engine();
  ASSERT_TRUE(e->settings().get("configured").get<bool>());  // the trial profile comes set up
  WorkerPool pool(1);
  Tray tray(*app, SOURCE / "resources/ui/img/tray.png", pool);
  // Nothing wakes the idle program to look at the state.
  EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, &tray), nullptr);
  GList* items = gtk_container_get_children(GTK_CONTAINER(tray.menu()));
  ASSERT_EQ(g_list_length(items), 4u);
  auto label = [&](int i) {
    GtkWidget* w = GTK_WIDGET(g_list_nth_data(items, i));
    return GTK_IS_SEPARATOR_MENU_ITEM(w) ? std::string("-") : std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(w)));
  };
  EXPECT_EQ(label(0), "PAVO 열기");
  EXPECT_EQ(label(1), "자동 운용 멈추기");
  EXPECT_EQ(label(2), "-");
  EXPECT_EQ(label(3), "종료");

  // Choosing it pauses the engine; the label then offers the resume.
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 1)));
  ASSERT_TRUE(pump_until([&] { return label(1) == "자동 운용 다시 켜기"; }));
  EXPECT_EQ(e->state().get("paused"), true);
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 1)));
  ASSERT_TRUE(pump_until([&] { return label(1) == "자동 운용 멈추기"; }));
  EXPECT_EQ(e->state().get("paused"), false);
  // A change made elsewhere (the screen) shows too.
  e->set_paused(true);
  tray.refresh();
  EXPECT_EQ(label(1), "자동 운용 다시 켜기");

  // "종료" quits the program even with the window hidden.
  window->hide();
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 3)));
  EXPECT_TRUE(app->quitting());
  EXPECT_TRUE(pump_until([&] { return window->destroyed(); }));
  g_list_free(items);
  tray.stop();
}

TEST_F(WindowTest, ScreenshotOfThePageIsWritten) {
  gtk_widget_show(window->widget());
  WebKitWebView* v = window->web_view();
  ASSERT_TRUE(page_ready());
  const auto s = std::make_shared<Snapshot>();
  webkit_web_view_get_snapshot(v, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               snapshot_finished, share_with_callback(s));
  ASSERT_TRUE(pump_until([&] { return s->done; }));
  ASSERT_NE(s->surface, nullptr);
  EXPECT_GE(cairo_image_surface_get_width(s->surface), 1080);
  const std::string path = PAVO_SCREENSHOT;
  ASSERT_EQ(cairo_surface_write_to_png(s->surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s->surface);
  std::ifstream in(path, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_GT(std::filesystem::file_size(path), 2000u);
}

}  // namespace
}  // namespace pavo
