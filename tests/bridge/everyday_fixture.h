// The main screens' bridge on a trial profile with a simulated clock: the application is a
// small stand-in that hands the bridge the fixture's engine and records what the settings
// screen asks of the desktop (start at login, opening folders and addresses, reset, quit).
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/api.h"
#include "common/numeric.h"
#include "engine/drawdown_consent.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/faulty_broker.h"

namespace pavo::testing {

class ScreenApp : public bridge::AppView {
 public:
  explicit ScreenApp(EngineFixture& fx) : fx_(fx) {}
  std::shared_ptr<Engine> engine() override { return fx_.engine; }
  std::string profile() override { return "demo"; }
  void switch_profile(const std::string&) override { throw InvestorRefusal("no profile switch here"); }
  bool autostart_enabled() override { return autostart; }
  void set_autostart(bool on) override { autostart = on; }
  void reset_profile() override { ++resets; }
  void quit() override { ++quits; }
  void open_folder(const std::filesystem::path& p) override { folders.push_back(p); }
  void open_address(const std::string& url) override { addresses.push_back(url); }

  bool autostart = false;
  int resets = 0;
  int quits = 0;
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> addresses;

 private:
  EngineFixture& fx_;
};

class EverydayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backtest::set_presets_path(std::filesystem::path(PAVO_SHIPPED_DIR) / "presets.json");
    fx.make();
  }

  static DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

  Json call(const std::string& name, Json args = Json::array()) {
    auto r = api.call(name, args);
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(Json());
  }
  // The refusal or failure text of a call that must not succeed.
  std::string error_of(const std::string& name, Json args = Json::array()) {
    const Json r = call(name, std::move(args));
    EXPECT_EQ(r["ok"], false) << name << " " << r.dump();
    return r.value("error", "");
  }

  // A trial profile that bought its first portfolio at the fixture's time.
  std::shared_ptr<Engine> bought(double amount = 20'000'000, const Json& strategy = PLAIN_STRENGTH) {
    auto e = fx.make_configured(amount, "now", strategy);
    EXPECT_TRUE(e->rebalance(RebalanceReason::Start));
    return e;
  }
  // The configured trial profile again, behind a broker whose operations the test can fail.
  std::shared_ptr<FaultyBroker> faulty_profile(double amount = 20'000'000, const std::string& start = "later") {
    fx.make_configured(amount, start);
    auto faulty = std::make_shared<FaultyBroker>(fx.trial_account());
    fx.reopen(faulty);
    return faulty;
  }

  EngineFixture fx{at("2025-03-05T10:00:00")};
  ScreenApp app{fx};
  bridge::Api api{app, [] {
                    bridge::ApiOptions o;
                    o.maker_base = "http://127.0.0.1:1";
                    return o;
                  }()};
};

}  // namespace pavo::testing
