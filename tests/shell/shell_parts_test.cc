// The window's pieces that need no display: the web-cache reset after an update, the closing
// handler's one-time hint and the worker pool that runs the bridge calls.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>
#include <atomic>
#include <fstream>
#include <iostream>
#include <mutex>

#include "bridge/api.h"
#include "bridge/app_view.h"
#include "common/log.h"
#include "engine/drawdown_consent.h"
#include "shell/close_hint.h"
#include "shell/selftest.h"
#include "shell/startup.h"
#include "shell/ui_files.h"
#include "shell/web_cache.h"
#include "shell/worker_pool.h"
#include "store/sqlite_db.h"
#include "tests/app/app_fixture.h"
#include "tests/support/helpers.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {
namespace fs = std::filesystem;

// Parses the file as it now stands on disk, so an assertion sees what was saved rather than what
// an object holds in memory.
Json read_json(const fs::path& p) {
  std::ifstream in(p);
  return Json::parse(in);
}

// A file the deletion cannot remove: a read-only folder for an ordinary user, the immutable
// attribute for root (which ignores folder permissions).
bool make_undeletable(const fs::path& file) {
  // An ordinary user loses the folder's write bit, which keeps its entries from being unlinked.
  // This branch reports success without checking. Root ignores that bit, so it needs the immutable
  // attribute instead.
  if (geteuid() != 0) {
    fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    return true;
  }
  // Only the command's exit status decides. A nonzero one, as from a filesystem without the
  // attribute, makes the caller skip its case.
  return std::system(("chattr +i '" + file.string() + "' 2>/dev/null").c_str()) == 0;
}
// Undoes make_undeletable by the same branch on the effective user, so the file can be removed
// again.
void make_deletable(const fs::path& file) {
  if (geteuid() != 0) {
    fs::permissions(file.parent_path(), fs::perms::owner_all);
  } else {
    (void)std::system(("chattr -i '" + file.string() + "' 2>/dev/null").c_str());
  }
}

TEST(WebCacheTest, ResetRunsOnceAfterAVersionChangeAndRetriesAFailure) {
  // One row per start, with the ui_version stored beforehand and the one expected afterwards, both
  // checked against the running version 1.2.0.
  struct Case {
    const char* label;
    Json stored;        // app.json's ui_version before
    bool cache_blocked;  // the cache folder cannot be removed
    // True when the whole cache folder must be gone after the reset.
    bool cache_gone;
    Json after;
  };
  // For example, "older version" stores 1.1.9 and runs 1.2.0, so the cache is removed and 1.2.0 is
  // saved. In the blocked row the deletion fails, 1.1.9 stays, and the next start tries again.
  const std::vector<Case> cases = {
      {"first start", nullptr, false, true, "1.2.0"},
      {"older version", "1.1.9", false, true, "1.2.0"},
      {"same version keeps the cache", "1.2.0", false, false, "1.2.0"},
      {"a failed deletion leaves the version for the next start", "1.1.9", true, false, "1.1.9"},
  };
  for (const auto& c : cases) {
    testing::Sandbox box;
    const fs::path home = box.dir();
    // The cached file sits two levels down, so only a recursive removal clears the folder.
    fs::create_directories(webview_cache_dir(home) / "WebKitCache");
    const fs::path old = webview_cache_dir(home) / "WebKitCache" / "old.bin";
    std::ofstream(old) << "old screen";
    // Storage beside the cache, which the reset must leave in place.
    std::ofstream(webview_dir(home) / "localstorage.db") << "kept";
    if (c.cache_blocked && !make_undeletable(old)) {
      std::cout << "skipped case: " << c.label << " (no way to make a file undeletable here)\n";
      continue;
    }
    {
      // Scoped so the first handle saves before the second one reads the file afresh.
      JsonFile cfg(home / "app.json", Json::object());
      // A null row writes no key at all, as on a first start.
      if (!c.stored.is_null()) cfg.set("ui_version", c.stored);
      cfg.save();
    }
    JsonFile cfg(home / "app.json", Json::object());
    reset_web_cache(home, cfg, "1.2.0");
    EXPECT_EQ(fs::exists(webview_cache_dir(home)), !c.cache_gone) << c.label;
    // value() turns a missing key into null, which matches the rows whose expected version is
    // null.
    EXPECT_EQ(read_json(home / "app.json").value("ui_version", Json()), c.after) << c.label;
    EXPECT_TRUE(fs::exists(webview_dir(home) / "localstorage.db")) << c.label;
    // Restored inside the loop, while this case's sandbox still exists.
    if (c.cache_blocked) make_deletable(old);
  }
}

// Collects each notification as "title|body" under the mutex, which allows the notifier to be
// called from any thread.
class CloseHintTest : public ::testing::Test {
 protected:
  // Every application built here shares the fixture's home, so a second one stands for a restart
  // that reads what the first one saved.
  std::unique_ptr<App> make_app() {
    AppOptions o = fx.options();
    o.notifier = [this](const std::string& title, const std::string& body) {
      std::lock_guard l(mu);
      notices.push_back(title + "|" + body);
    };
    return std::make_unique<App>(std::move(o));
  }
  size_t count() {
    std::lock_guard l(mu);
    return notices.size();
  }
  testing::AppFixture fx;
  std::mutex mu;
  std::vector<std::string> notices;
};

TEST_F(CloseHintTest, FirstCloseHintsOnceAlsoAcrossRestartsAndQuittingCloses) {
  {
    auto app = make_app();
    app->set_visible(true);
    // A false return keeps the window, which is hidden here because a tray icon exists. Only the
    // first close adds a notice.
    EXPECT_FALSE(on_window_close(*app, true));
    EXPECT_FALSE(app->visible());
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(notices[0], "PAVO는 계속 실행 중입니다|" + std::string(CLOSE_HINT_BODY));
    EXPECT_FALSE(on_window_close(*app, true));
    EXPECT_EQ(count(), 1u);
  }
  // A restart: the saved tray_hint flag keeps the hint from coming back.
  auto again = make_app();
  EXPECT_FALSE(on_window_close(*again, true));
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(read_json(fx.home / "app.json")["tray_hint"], true);
  again->quit();
  // Once the application is quitting, the handler lets the close go ahead.
  EXPECT_TRUE(on_window_close(*again, true));
}

// Without a tray icon nothing could bring a hidden window back: it is minimised, stays visible,
// and the hint says how to end the program.
TEST_F(CloseHintTest, WithoutATrayTheWindowIsMinimisedAndTheHintSaysHowToQuit) {
  // A window that only records which actions the handler asks of it.
  struct Window : WindowHandle {
    std::vector<std::string> calls;
    void show() override { calls.push_back("show"); }
    void restore() override { calls.push_back("restore"); }
    void hide() override { calls.push_back("hide"); }
    void minimize() override { calls.push_back("minimize"); }
    void destroy() override { calls.push_back("destroy"); }
  };
  auto app = make_app();
  auto w = std::make_shared<Window>();
  app->set_window(w);
  app->set_visible(true);
  // With no tray, each close minimises the window and the window counts as visible. The hint
  // carries the no-tray body and is still given only once.
  EXPECT_FALSE(on_window_close(*app, false));
  EXPECT_FALSE(on_window_close(*app, false));
  EXPECT_EQ(w->calls, (std::vector<std::string>{"minimize", "minimize"}));
  EXPECT_TRUE(app->visible());
  ASSERT_EQ(count(), 1u);
  EXPECT_EQ(notices[0], std::string(CLOSE_HINT_TITLE) + "|" + CLOSE_HINT_NO_TRAY_BODY);
  // Detaches the recording window from the application before both go.
  app->set_window(nullptr);
}

TEST_F(CloseHintTest, AFailedNotificationStillCountsAsShown) {
  AppOptions o = fx.options();
  // A notifier that throws, yet the close is still handled and the flag is still saved, so later
  // closes do not try the hint again.
  o.notifier = [](const std::string&, const std::string&) { throw std::runtime_error("no notification service"); };
  App app(std::move(o));
  EXPECT_FALSE(on_window_close(app, true));
  EXPECT_EQ(app.cfg().get("tray_hint"), true);
}

TEST_F(CloseHintTest, TheScreensDrawdownConsentReadsTheApplicationsPresets) {
  // With the presets file pointing at nothing, the bridge still answers ok with the key for 2.0.
  backtest::set_presets_path(fx.box.dir() / "nowhere.json");
  auto app = make_app();
  bridge::AppBridgeView view(*app);
  bridge::Api api(view);
  // call returns an optional; this name must produce an answer.
  const auto answer = api.call("mdd_consent", Json::array({2.0}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["ok"], true) << answer->dump();
  EXPECT_EQ((*answer)["key"], "m2_b0_s0");
}

TEST(UiFileTest, OnlyRegularFilesInsideTheUiFolderAreNamed) {
  testing::Sandbox box;
  namespace fs = std::filesystem;
  // Canonical, so the expected paths compare equal to resolved results even when the temporary
  // folder lies behind a link.
  const fs::path ui = fs::canonical(box.dir()) / "ui";
  fs::create_directories(ui / "js");
  std::ofstream(ui / "index.html") << "<html>";
  std::ofstream(ui / "js" / "app.js") << "1";
  std::ofstream(box.dir() / "secret.json") << "{}";
  fs::create_directories(box.dir() / "uix");
  std::ofstream(box.dir() / "uix" / "a.js") << "1";
  // Three links: one to a file outside, one to the parent folder, and one to a file inside.
  fs::create_symlink(box.dir() / "secret.json", ui / "link.json");
  fs::create_symlink(box.dir(), ui / "up");
  fs::create_symlink(ui / "js" / "app.js", ui / "same.js");
  const std::string secret = (box.dir() / "secret.json").string();
  // The empty path names index.html. Paths that resolve outside the folder, links out, folders and
  // missing files all give nullopt.
  const std::pair<std::string, std::optional<fs::path>> cases[] = {
      {"", ui / "index.html"},
      {"index.html", ui / "index.html"},
      {"js/app.js", ui / "js" / "app.js"},
      {"js/../index.html", ui / "index.html"},
      {"same.js", ui / "js" / "app.js"},  // a link that stays inside
      {secret, std::nullopt},             // an absolute path
      {"/" + secret, std::nullopt},
      {"../secret.json", std::nullopt},
      {"js/../../secret.json", std::nullopt},
      {"../uix/a.js", std::nullopt},  // a neighbour whose name begins the same
      {"link.json", std::nullopt},    // a link out
      {"up/secret.json", std::nullopt},
      {"js", std::nullopt},  // a folder
      {".", std::nullopt},
      {"missing.js", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(ui_file(ui, path), expected) << path;
}

TEST(WorkerPoolTest, RunsEveryJobAndSurvivesAThrowingOne) {
  // Declared outside the pool's scope because the jobs hold it by reference.
  std::atomic<int> done{0};
  {
    WorkerPool pool(3);
    // The throwing job goes first; the fifty counting jobs posted after it must all still run.
    pool.post([] { throw std::runtime_error("boom"); });
    for (int i = 0; i < 50; ++i) pool.post([&done] { ++done; });
    while (done.load() < 50) std::this_thread::yield();
  }
  // Checked after the pool's destructor, so the count cannot change any more.
  EXPECT_EQ(done.load(), 50);
}

// The self-test's bridge step reads through every read method of the screen, not only the
// first: a page that cannot be drawn fails it with the method's name.
TEST(SelftestTest, TheBridgeStepReadsEveryPage) {
  testing::Sandbox box;
  SelftestRun run;
  run.dir = box.dir();
  // Finds a step by its label and runs it against the shared run. A missing label fails the test.
  auto step = [&](const std::string& label) {
    for (const auto& s : selftest_steps())
      if (s.label == label) return s.run(run);
    FAIL() << "no step " << label;
  };
  // The bridge step runs once on a sound store before the table is dropped.
  step("app");
  step("bridge");
  {
    // The store's snapshots are what the dashboard draws its value series from.
    sqlite::Connection db(run.dir / "demo" / "pavo.db", false, 10000);
    // Without this table the dashboard page cannot be read, so the second bridge step has to
    // throw.
    db.exec("DROP TABLE snapshots");
  }
  try {
    step("bridge");
    ADD_FAILURE() << "the bridge step passed with a dashboard that cannot be read";
  } catch (const std::exception& e) {
    // rfind with position 0 tests for the "dashboard " prefix.
    EXPECT_EQ(std::string(e.what()).rfind("dashboard ", 0), 0u) << e.what();
  }
  // Stopping runs even after the failed step.
  step("stop");
}

TEST(StartupTest, AStartThatFailsSaysWhyInTheLog) {
  testing::Sandbox box;
  const fs::path home = box.dir() / "home";
  ::setenv("PAVO_HOME", home.c_str(), 1);
  StartHooks hooks;
  // The hook throws in place of a window; run_program must pass the error on and also leave the
  // reason in the log.
  hooks.open_window = [](App&, IconSlot&, bool, bool) { throw std::runtime_error("창을 만들지 못했습니다 (test)"); };
  EXPECT_THROW(run_program(LaunchOptions{}, hooks), std::runtime_error);
  // Clears the process-wide log sink before the file is read.
  log::set_sink(nullptr);
  ::unsetenv("PAVO_HOME");
  const std::string log = testing::read_file(home / "logs" / "pavo.log");
  EXPECT_NE(log.find("ERROR PAVO를 시작하지 못했습니다: 창을 만들지 못했습니다 (test)"), std::string::npos) << log;
}

TEST(StartupTest, ADevelopmentRunOpensDeveloperToolsOnDebug) {
  testing::Sandbox box;
  const fs::path home = box.dir() / "home";
  ::setenv("PAVO_HOME", home.c_str(), 1);
  LaunchOptions options;
  options.debug = true;
  bool debug = false;
  StartHooks hooks;
  // The fourth argument carries the debug choice. Quitting lets run_program return 0.
  hooks.open_window = [&](App& app, IconSlot&, bool, bool given) {
    debug = given;
    app.quit();
  };
  EXPECT_EQ(run_program(options, hooks), 0);
  log::set_sink(nullptr);
  ::unsetenv("PAVO_HOME");
  EXPECT_TRUE(debug);
  // The debug flag itself is not written to the log.
  EXPECT_EQ(testing::read_file(home / "logs" / "pavo.log").find("--debug"), std::string::npos);
}

TEST(StartupTest, AReadOnlyDataFolderStartsHaltedAndSaysWhy) {
  testing::Sandbox box;
  const fs::path home = box.dir() / "home";
  fs::create_directories(home);
  // A tmpfs of its own lets the folder be remounted read-only. Without root the test skips.
  if (::mount("tmpfs", home.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs mount (needs root)";
  // What an earlier start left, then the whole folder turns read-only.
  fs::create_directories(home / "logs");
  fs::create_directories(home / "main");
  std::ofstream(home / "app.lock") << "";
  std::ofstream(home / "app.json") << R"({"profile": "main"})";
  // Remounted only after the earlier start's files exist, so the start finds them but can write
  // nothing.
  ASSERT_EQ(::mount("tmpfs", home.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
  ::setenv("PAVO_HOME", home.c_str(), 1);
  std::string halt;
  StartHooks hooks;
  hooks.open_window = [&](App& app, IconSlot&, bool, bool) {
    // Read inside the hook, while the application and its engine still exist.
    halt = app.engine()->damage_text();
    app.quit();
  };
  int status = -1;
  EXPECT_NO_THROW(status = run_program(LaunchOptions{}, hooks));
  ::unsetenv("PAVO_HOME");
  ::umount2(home.c_str(), MNT_DETACH);
  EXPECT_EQ(status, 0);
  EXPECT_NE(halt.find("에 쓸 수 없어 자동 매매를 모두 멈췄습니다"), std::string::npos) << halt;
}

}  // namespace
}  // namespace pavo
