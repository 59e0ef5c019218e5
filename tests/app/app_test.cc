// The application object: app.json, the two profiles, the trial seed, reset, notify, show and
// quit.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

#include "common/log.h"
#include "common/numeric.h"
#include "strategy/names.h"
#include "tests/app/app_fixture.h"
#include "tests/support/helpers.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::message_of;

Json read_json(const fs::path& p) {
  std::ifstream in(p);
  return Json::parse(in);
}

void write_json(const fs::path& p, const Json& j) { std::ofstream(p) << j.dump(1); }

TEST(AppTest, FirstStartLoadsMainAndRecordsIt) {
  AppFixture fx;
  auto app = fx.make();
  EXPECT_EQ(read_json(fx.home / "app.json"), (Json{{"profile", "main"}}));
  EXPECT_EQ(app->profile(), "main");
  EXPECT_EQ(app->engine()->home(), fx.home / "main");
  EXPECT_FALSE(fs::exists(fx.home / "demo"));
  EXPECT_TRUE(app->presets().is_object());
}

TEST(AppTest, LoadingTheProgramPutsTheSleevesNamesInTheTable) {
  AppFixture fx;
  auto app = fx.make();
  // The order executor names the harvest ETF's rows and sells it whole when it has no target.
  EXPECT_EQ(strategy::names().find("161510"), "PLUS 고배당주");
}

TEST(AppTest, TheTrialSeedIsCopiedOnceAndTheProfileKeepsItsOwnFiles) {
  AppFixture fx;
  auto app = fx.make();
  app->switch_to("demo");
  EXPECT_EQ(app->engine()->home(), fx.home / "demo");
  EXPECT_EQ(read_json(fx.home / "demo" / "settings.json")["env"], "demo");
  EXPECT_EQ(read_json(fx.home / "app.json")["profile"], "demo");

  app->load("main");
  Json st = read_json(fx.home / "demo" / "state.json");
  st["principal"] = 12345;
  write_json(fx.home / "demo" / "state.json", st);
  app->load("demo");
  EXPECT_EQ(app->engine()->state().get("principal"), 12345);

  // The next start loads the profile loaded last.
  app.reset();
  auto again = fx.make();
  EXPECT_EQ(again->profile(), "demo");
  EXPECT_EQ(again->engine()->home(), fx.home / "demo");
}

TEST(AppTest, EveryFileOfTheTrialProfileIsTheOwnersAlone) {
  testing::ScopedUmask open_umask(022);
  AppFixture fx;
  for (const auto& f : fs::directory_iterator(fx.pavo_dir / "demo_seed")) fs::permissions(f.path(), fs::perms(0644));
  auto app = fx.make();
  app->switch_to("demo");
  app->engine()->store().log("info", "기록");
  size_t files = 0;
  for (const auto& f : fs::recursive_directory_iterator(fx.home / "demo")) {
    if (!f.is_regular_file()) continue;
    // The engine is running: a temporary file of an atomic write may be renamed away between
    // the listing and the look at its rights.
    const fs::file_status st = fs::symlink_status(f.path());
    if (!fs::exists(st)) continue;
    ++files;
    EXPECT_EQ(static_cast<unsigned>(st.permissions() & fs::perms::mask), 0600u) << f.path();
  }
  EXPECT_GE(files, 3u);  // the seed's settings and state, and pavo.db
}

TEST(AppTest, WithoutASeedTheTrialProfileStartsUnconfigured) {
  AppFixture fx;
  fs::remove_all(fx.pavo_dir / "demo_seed");
  auto app = fx.make();
  app->load("demo");
  EXPECT_EQ(app->engine()->settings().get("configured"), false);
}

TEST(AppTest, ResetInTheTrialProfileWipesItAndComesBackInMain) {
  AppFixture fx;
  auto app = fx.make();
  app->load("demo");
  std::ofstream(fx.home / "demo" / "stray.txt") << "x";
  app->reset_profile();
  EXPECT_EQ(app->profile(), "main");
  EXPECT_EQ(app->engine()->home(), fx.home / "main");
  EXPECT_FALSE(fs::exists(fx.home / "demo" / "stray.txt"));
  EXPECT_FALSE(fs::exists(fx.home / "demo"));
  // The next trial start is seeded afresh.
  app->load("demo");
  EXPECT_TRUE(fs::exists(fx.home / "demo" / "settings.json"));
}

TEST(AppTest, LoadRefusesAnyOtherProfileNameAndKeepsTheEngine) {
  AppFixture fx;
  auto app = fx.make();
  auto before = app->engine();
  for (const char* name : {"..", "", "demo/..", "other"})
    EXPECT_NE(message_of([&] { app->load(name); }).find(UNKNOWN_PROFILE), std::string::npos) << name;
  EXPECT_EQ(app->engine(), before);
  EXPECT_FALSE(before->stopped());
  EXPECT_EQ(read_json(fx.home / "app.json")["profile"], "main");
}

TEST(AppTest, UnreadablePresetsFailTheConstruction) {
  AppFixture fx;
  std::ofstream(fx.pavo_dir / "presets.json") << "{not json";
  EXPECT_THROW(fx.make(), std::runtime_error);
  fs::remove(fx.pavo_dir / "presets.json");
  EXPECT_THROW(fx.make(), std::runtime_error);
}

TEST(AppTest, AFailingNotifierIsLoggedAndNeverReachesTheCaller) {
  AppFixture fx;
  std::mutex mu;
  std::vector<std::string> lines;
  log::set_sink([&](log::Level level, const std::string& m) {
    std::lock_guard l(mu);
    lines.push_back(std::string(log::level_name(level)) + " " + m);
  });
  auto o = fx.options();
  o.notifier = [](const std::string&, const std::string&) { throw std::runtime_error("no tray"); };
  App app(std::move(o));
  EXPECT_NO_THROW(app.notify("제목", "본문"));
  log::set_sink(nullptr);
  std::lock_guard l(mu);
  bool found = false;
  for (const auto& line : lines) found |= line.rfind("ERROR 알림 실패\n", 0) == 0 && line.find("no tray") != std::string::npos;
  EXPECT_TRUE(found);
}

struct RecordingWindow : WindowHandle {
  std::vector<std::string> calls;
  std::mutex mu;
  void note(const char* c) {
    std::lock_guard l(mu);
    calls.push_back(c);
  }
  void show() override { note("show"); }
  void restore() override { note("restore"); }
  void hide() override { note("hide"); }
  void minimize() override { note("minimize"); }
  void destroy() override { note("destroy"); }
};

TEST(AppTest, ShowAfterABackgroundStartAndQuit) {
  AppFixture fx;
  auto app = fx.make();
  app->show();  // no window yet: nothing happens
  EXPECT_FALSE(app->visible());
  auto w = std::make_shared<RecordingWindow>();
  app->set_window(w);
  app->set_visible(false);
  app->show();
  EXPECT_TRUE(app->visible());
  EXPECT_EQ(w->calls, (std::vector<std::string>{"show", "restore"}));
  app->quit();
  EXPECT_TRUE(app->quitting());
  EXPECT_TRUE(app->engine()->stopped());
  EXPECT_EQ(w->calls.back(), "destroy");
  EXPECT_TRUE(app->wait_engine(30));
}

TEST(AppTest, AutostartGoesThroughTheBackgroundCommand) {
  AppFixture fx;
  auto o = fx.options();
  std::vector<std::pair<bool, std::string>> seen;
  o.set_autostart = [&](bool on, const std::string& cmd) { seen.emplace_back(on, cmd); };
  App app(std::move(o));
  app.set_autostart(true);
  app.set_autostart(false);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].first);
  EXPECT_FALSE(seen[1].first);
  EXPECT_EQ(seen[0].second.front(), '"');
  EXPECT_TRUE(seen[0].second.ends_with("\" --background"));
}

TEST(AppTest, AStoppedEngineRefusesRequestsAndWritesNothing) {
  AppFixture fx(DateTime::parse_iso("2025-03-05T10:00:00"));
  auto app = fx.make();
  app->load("demo");
  auto old = app->engine();
  app->load("main");
  const auto before = fs::last_write_time(fx.home / "demo" / "state.json");
  const std::string bytes = testing::read_file(fx.home / "demo" / "state.json");
  EXPECT_EQ(message_of([&] { old->request(RebalanceReason::Manual); }), ENGINE_STOPPED);
  EXPECT_EQ(testing::read_file(fx.home / "demo" / "state.json"), bytes);
  EXPECT_EQ(fs::last_write_time(fx.home / "demo" / "state.json"), before);
}

TEST(AppTest, QuitWaitsForAnOrderRunInProgress) {
  AppFixture fx(DateTime::parse_iso("2025-03-05T10:00:00"));
  testing::RunHold hold;
  hold.install(fx);
  auto app = fx.make();
  app->load("demo");
  ASSERT_TRUE(hold.wait_in_run());
  app->quit();
  EXPECT_FALSE(app->wait_engine(0.05));  // the order in hand is not abandoned
  hold.release();
  EXPECT_TRUE(app->wait_engine(30));
  // What was filled before the stop is booked.
  EXPECT_FALSE(app->engine()->state().get("own").empty());
}

// A profile change or reset refused because the old engine's order run outlasts the wait
// leaves that engine running: the screen's calls are taken and the run finishes its work.
TEST(AppTest, ARefusedChangeLeavesTheOldEngineRunning) {
  struct Case {
    const char* label;
    std::function<void(App&)> change;
  };
  const Case cases[] = {
      {"switch to main", [](App& app) { app.load("main"); }},
      {"reset", [](App& app) { app.reset_profile(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AppFixture fx(DateTime::parse_iso("2025-03-05T10:00:00"));  // an open day, inside the window
    testing::RunHold hold;
    hold.install(fx);
    auto o = fx.options();
    o.stop_wait = 0.05;
    App app(std::move(o));
    app.load("demo");
    const auto e = app.engine();
    ASSERT_TRUE(hold.wait_in_run());  // the first purchase, on the engine's loop

    EXPECT_EQ(message_of([&] { c.change(app); }),
              "이전 프로필의 주문 처리가 아직 끝나지 않았습니다. 잠시 후 다시 시도해 주세요.");
    EXPECT_EQ(app.engine(), e);
    EXPECT_EQ(app.profile(), "demo");
    EXPECT_TRUE(fs::exists(fx.home / "demo" / "settings.json"));
    EXPECT_FALSE(e->stopped());
    hold.release();

    // The whole first purchase is done, not only the order in hand, and the loop goes on.
    ASSERT_TRUE(testing::eventually([&] { return e->state().get("pending").is_null(); }));
    EXPECT_EQ(e->state().get("last_rebalance"), "2025-03");
    EXPECT_EQ(e->state().get("retries"), 0);
    EXPECT_NO_THROW(e->request(RebalanceReason::Manual));
    ASSERT_TRUE(testing::eventually([&] { return e->state().get("pending").is_null(); }));
    // A change asked again once the run is over goes through. The run's worker may still be
    // leaving when its booking shows, and the wait here is short: a refusal then is asked again.
    ASSERT_TRUE(testing::eventually([&] {
      try {
        c.change(app);
        return true;
      } catch (const InvestorRefusal&) {
        return false;
      }
    }));
    EXPECT_EQ(app.profile(), "main");
    EXPECT_TRUE(e->stopped());
  }
}

// A trial profile that cannot be built (its price book unreadable) fails the switch, and the
// engine of the profile in use goes on.
TEST(AppTest, AFailedBuildOfTheNewEngineLeavesTheOldOneRunning) {
  AppFixture fx;
  auto app = fx.make();
  const auto e = app->engine();
  fs::remove(fx.pavo_dir / "demo_book.json");
  EXPECT_THROW(app->load("demo"), std::exception);
  EXPECT_EQ(app->engine(), e);
  EXPECT_EQ(app->profile(), "main");
  EXPECT_FALSE(e->stopped());
  EXPECT_NO_THROW(Engine::Use use(*e));
  EXPECT_TRUE(app->wait_engine(30));  // and it has a loop to stop
}

}  // namespace
}  // namespace pavo
