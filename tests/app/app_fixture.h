// An application on a sandbox data folder with a copy of the shipped resources, whose engines
// run on a simulated clock with the loop paced by a short real pause.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/app.h"
#include "tests/support/helpers.h"
#include "tests/support/sandbox.h"
#include "tests/support/sim_clock.h"

namespace pavo::testing {

struct AppFixture {
  explicit AppFixture(DateTime start = DateTime::parse_iso("2025-03-09T10:00:00")) : clock(start) {
    std::filesystem::copy(PAVO_RESOURCES_DIR, pavo_dir, std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(home);
  }

  AppOptions options() {
    AppOptions o;
    o.home = home;
    o.pavo_dir = pavo_dir;
    o.stop_wait = HANG_SECONDS;  // a switch waits out a slow machine; only a hang is refused
    o.engine_options = [this](EngineOptions& eo, const std::string& profile) {
      eo.clock = clock.as_clock();
      eo.sleep = [this](double s) {
        clock.advance(s);
        std::this_thread::yield();
      };
      // The loop only needs to come round again; the simulated time stays where the test put it.
      eo.idle_wait = [](double) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
      eo.monotonic = [this] { return clock.seconds(); };
      eo.keep_awake = [] {};
      if (more_engine_options) more_engine_options(eo, profile);
    };
    o.autostart_enabled = [] { return false; };
    o.set_autostart = [](bool, const std::string&) {};
    return o;
  }

  std::unique_ptr<App> make() { return std::make_unique<App>(options()); }

  Sandbox box;
  std::filesystem::path home = box.dir() / "home";
  std::filesystem::path pavo_dir = box.dir() / "pavo";
  SimClock clock;
  std::function<void(EngineOptions&, const std::string&)> more_engine_options;
};

// Holds the trial profile's order run in its first order wait until release(): the run is
// then in progress on whatever thread started it.
class RunHold {
 public:
  // Installs the hold on the fixture's trial engines.
  void install(AppFixture& fx) {
    fx.more_engine_options = [this](EngineOptions& o, const std::string& profile) {
      if (profile != "demo") return;
      o.sleep = [this, inner = o.sleep](double s) {
        {
          std::unique_lock l(mu_);
          in_run_ = true;
          cv_.notify_all();
          cv_.wait(l, [&] { return released_; });
        }
        inner(s);
      };
    };
  }
  // True once a run waits in the hold; false only after a hang (HANG_SECONDS).
  bool wait_in_run() {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, HANG_LIMIT, [&] { return in_run_; });
  }
  void release() {
    {
      std::lock_guard l(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool in_run_ = false;
  bool released_ = false;
};

}  // namespace pavo::testing
