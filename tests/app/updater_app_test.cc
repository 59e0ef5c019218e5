// The updater on a real application: what its host reads and does, and the update thread.
#include "app/updater_app.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/app/app_fixture.h"

namespace pavo {
namespace {

using testing::AppFixture;

TEST(UpdaterAppTest, HostReadsAndDrivesTheApplication) {
  AppFixture fx;
  App app(fx.options());
  AppUpdaterHost host(app);

  // The main profile starts unconfigured: the setup screen is open only while the window shows.
  app.set_visible(true);
  EXPECT_TRUE(host.setup_screen_open());
  EXPECT_FALSE(host.window_hidden());
  app.set_visible(false);
  EXPECT_FALSE(host.setup_screen_open());
  EXPECT_TRUE(host.window_hidden());
  EXPECT_FALSE(host.futures_on());

  const auto before = app.engine();
  host.stop_engine(30);
  EXPECT_TRUE(before->stopped());
  EXPECT_TRUE(before->wait_stopped(0));
  // A failed install loads the same profile again on a new engine, which writes the activity.
  host.reload_profile();
  ASSERT_NE(app.engine(), before);
  EXPECT_FALSE(app.engine()->stopped());
  EXPECT_EQ(app.profile(), MAIN_PROFILE);
  host.activity("update", "warn", "새 버전 1.1.26 자동 설치를 못 했습니다", "본문");
  const auto rows = app.engine()->store().activity(5, "update");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].level, "warn");
  EXPECT_EQ(rows[0].body, "본문");
}

// Installing must not cut off an order run, and the first purchase runs on the engine's own
// loop rather than on a thread the engine counts.
TEST(UpdaterAppTest, TheEngineStopWaitsForARunOnTheLoop) {
  AppFixture fx(DateTime::parse_iso("2025-03-05T10:00:00"));  // an open day, inside the window
  testing::RunHold hold;
  hold.install(fx);
  App app(fx.options());
  app.load("demo");
  const auto e = app.engine();
  ASSERT_TRUE(hold.wait_in_run());
  AppUpdaterHost host(app);
  std::thread releaser([&] {
    while (!e->stopped()) std::this_thread::yield();
    hold.release();
  });
  host.stop_engine(30);
  releaser.join();
  // The run ended before the engine counted as stopped: what it bought is booked.
  EXPECT_EQ(e->busy(), "");
  EXPECT_FALSE(e->state().get("own").empty());
  EXPECT_TRUE(e->store().open_runs().empty());
}

TEST(UpdaterAppTest, TheThreadEndsOnItsStopSignalAndNeverRunsOnLinux) {
  EXPECT_FALSE(updater_runs_here());

  AppFixture fx;
  App app(fx.options());
  auto host = std::make_shared<AppUpdaterHost>(app);
  UpdaterOptions o;
  o.download_hosts = {"127.0.0.1"};
  // Nothing listens there; the loop would only reach it after its first 600 s wait.
  auto updater = std::make_shared<Updater>(*host, fx.home, "https://127.0.0.1:1", std::move(o));
  UpdateThread thread;
  thread.start(updater, host);
  EXPECT_FALSE(thread.wait_ended(0.05));
  thread.stop();
  EXPECT_TRUE(thread.wait_ended(10));
}

}  // namespace
}  // namespace pavo
