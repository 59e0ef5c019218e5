// Profile changes from two threads while the trial profile's engine ticks and rebalances: an
// engine never works on its folder once another engine has been built on it.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "common/numeric.h"
#include "tests/app/app_fixture.h"
#include "tests/support/helpers.h"

namespace pavo {
namespace {

using testing::AppFixture;
using testing::eventually;

// Every engine gets a generation per folder when its options are built, just before it is
// created on the folder. Each reading of its clock and each order wait checks that it is still
// the folder's newest engine: a reading by an older one means two engines worked one folder.
class FolderWatch {
 public:
  void wrap(EngineOptions& o, const std::string& folder) {
    int gen;
    {
      std::lock_guard l(mu_);
      gen = ++latest_[folder];
    }
    auto check = [this, folder, gen] {
      std::lock_guard l(mu_);
      if (latest_[folder] != gen) ++overlaps_;
      ++readings_;
    };
    o.clock = [check, inner = o.clock] {
      check();
      return inner();
    };
    o.sleep = [check, inner = o.sleep](double s) {
      check();
      inner(s);
    };
  }
  int overlaps() {
    std::lock_guard l(mu_);
    return overlaps_;
  }
  int readings() {
    std::lock_guard l(mu_);
    return readings_;
  }

 private:
  std::mutex mu_;
  std::map<std::string, int> latest_;
  int overlaps_ = 0;
  int readings_ = 0;
};

TEST(AppSwitchStressTest, TwoEnginesNeverWorkOneFolder) {
  AppFixture fx(DateTime::parse_iso("2025-03-05T10:00:00"));  // an open day, inside the window
  FolderWatch watch;
  fx.more_engine_options = [&](EngineOptions& o, const std::string& profile) { watch.wrap(o, profile); };
  auto app = fx.make();
  // The trial profile buys its portfolio first, so that later runs have holdings to weigh.
  app->load("demo");
  ASSERT_TRUE(eventually([&] { return !app->engine()->state().get("last_rebalance").is_null(); }));

  std::atomic<bool> done{false};
  std::atomic<int> runs{0};
  // The screen asks for rebalances on whatever engine it holds, old or new.
  std::thread requester([&] {
    while (!done.load()) {
      auto e = app->engine();
      if (!e->broker()) {  // not connected by its first tick yet
        std::this_thread::yield();
        continue;
      }
      try {
        if (e->request(RebalanceReason::Manual) == "now") ++runs;
      } catch (const std::exception&) {
        // a stopped engine, or an unconfigured main profile: refused, nothing written
      }
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> switchers;
  for (int t = 0; t < 2; ++t) {
    switchers.emplace_back([&, t] {
      std::mt19937 rng(t + 1);
      for (int i = 0; i < 40 || (runs.load() < 3 && i < 4000); ++i) {
        try {
          app->switch_to(rng() % 3 ? "demo" : "main");
        } catch (const InvestorRefusal&) {
          // an old engine still in an order run past the limit: the change is refused
        }
      }
    });
  }
  for (auto& s : switchers) s.join();
  done.store(true);
  requester.join();
  app.reset();

  EXPECT_EQ(watch.overlaps(), 0);
  EXPECT_GT(runs.load(), 0);

  // The books still agree with the trial account after all the interrupted runs.
  app = fx.make();
  app->load("demo");
  auto e = app->engine();
  ASSERT_TRUE(eventually([&] { return e->broker() != nullptr; }));
  const Json own = e->state().get("own");
  ASSERT_FALSE(own.empty());
  const auto held = e->broker()->positions();
  for (const auto& [code, qty] : own.items()) EXPECT_EQ(held.at(code).qty, qty.get<int64_t>()) << code;
  EXPECT_GT(watch.readings(), 0);
}

}  // namespace
}  // namespace pavo
