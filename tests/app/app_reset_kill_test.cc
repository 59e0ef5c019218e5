// A reset of the trial profile killed at every step in turn: a forked child starts the
// application on a copy of the data folder and _exit()s at its k-th reset step (the move
// aside, the keys, each file deleted, the load of the main profile); the parent starts the
// application again on what the child left. At every point the trial profile is there whole
// or not at all, nothing is left aside, and once it trades again its books agree with its
// account: the ledger, the order rows and the account hold the same, with no second purchase.
//
// A test binary of its own: the child must be forked from a process whose threads (an
// engine's, the session bus's) have all ended.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "app/profile_reset.h"
#include "tests/app/app_fixture.h"
#include "tests/support/helpers.h"
#include "tests/support/kill_point.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::eventually;

// Starts the application on fx.home in a child and resets the active profile there, the child
// dying at its k-th reset step; true when it died there, false when the reset finished first.
bool reset_killed_at(int k, AppFixture& fx) {
  return testing::killed_at(k, [] { set_reset_probe(testing::crash_point); }, [&] {
    App app(fx.options());
    app.reset_profile();
  });
}

void expect_books_agree(Engine& e) {
  std::map<std::string, int64_t> held;
  for (const auto& [code, p] : e.broker()->positions()) held[code] = p.qty;
  ASSERT_FALSE(held.empty());
  std::map<std::string, int64_t> rows;
  for (const auto& r : e.store().orders("", -1)) rows[r.code] += r.side == "buy" ? r.filled : -r.filled;
  const Json own = e.state().get("own");
  for (const auto& [code, qty] : held) {
    EXPECT_EQ(own.value(code, Json(0)).get<int64_t>(), qty) << code << ": the ledger against the account";
    EXPECT_EQ(rows[code], qty) << code << ": the order rows against the account";
  }
  for (const auto& [code, qty] : own.items()) EXPECT_TRUE(held.contains(code)) << code << " booked, not held";
}

TEST(AppResetKillTest, AResetKilledAtEveryStepLeavesTheProfileWholeOrGone) {
  AppFixture fx(DateTime::parse_iso("2025-03-05T10:00:00"));  // an open day, inside the window
  const fs::path base = fx.home;
  {
    // The trial profile buys its portfolio, then the evening comes: nothing trades any more.
    auto app = fx.make();
    app->load("demo");
    ASSERT_TRUE(eventually([&] { return !app->engine()->state().get("last_rebalance").is_null(); }));
    fx.clock.set(DateTime::parse_iso("2025-03-05T16:00:00"));
  }

  int killed = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("killed at reset step " + std::to_string(k));
    fx.home = fx.box.dir() / ("k" + std::to_string(k));
    fs::copy(base, fx.home, fs::copy_options::recursive);
    fx.clock.set(DateTime::parse_iso("2025-03-05T16:00:00"));
    const bool stopped = reset_killed_at(k, fx);

    if (fs::exists(fx.home / "demo")) {
      for (const char* f : {"settings.json", "state.json", "demo_account.json", "pavo.db"})
        EXPECT_TRUE(fs::exists(fx.home / "demo" / f)) << f << " gone from a profile still there";
    }
    auto app = fx.make();  // the next start; a trial profile that is gone is seeded afresh
    for (const auto& entry : fs::directory_iterator(fx.home))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path() << " left aside";

    // The next morning the trial profile trades again, from its old books or afresh.
    fx.clock.set(DateTime::parse_iso("2025-03-06T10:00:00"));
    app->load("demo");
    auto e = app->engine();
    ASSERT_TRUE(eventually([&] {
      return e->broker() != nullptr && e->state().get("pending").is_null() &&
             !e->state().get("last_rebalance").is_null();
    }));
    ASSERT_TRUE(app->wait_engine(30));
    expect_books_agree(*e);
    app.reset();
    fs::remove_all(fx.home);
    if (!stopped) break;
    ++killed;
    if (::testing::Test::HasFailure()) break;  // one point's report is enough to read
  }
  // The move, the keys, every file and folder of the profile, the load of the main profile.
  EXPECT_GT(killed, 6);
}

}  // namespace
}  // namespace pavo
