// A damaged settings.json or state.json stops all trading with one clear notice, keeps the
// bad bytes, and does so again after a restart until the investor puts the file right.
#include <gtest/gtest.h>

#include <fstream>

#include "common/atomic_file.h"
#include "common/numeric.h"
#include "engine/engine.h"
#include "tests/support/engine_fixture.h"

namespace pavo {
namespace {

using testing::EngineFixture;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

const char* HALT_TITLE = "PAVO · 자동 매매를 멈췄습니다";

int halt_notices(EngineFixture& fx) {
  int n = 0;
  for (const auto& notice : fx.taken_notices()) n += notice.title == HALT_TITLE;
  return n;
}

// A configured trial profile whose start purchase is still pending, on a morning in the
// trading window: any tick that is allowed to trade buys.
std::string configured_profile(EngineFixture& fx) {
  fx.make_configured(10'000'000);
  fx.engine.reset();
  return read_file(fx.box.dir() / "demo" / "state.json");
}

TEST(EngineDamageTest, DamagedStateOnAConfiguredProfileTradesNothingAndSaysWhatToDo) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string names;  // what the text must name
  };
  const Case cases[] = {
      {"empty", "", "state.json 파일을 읽을 수 없어"},
      {"not an object", "[]", "state.json 파일을 읽을 수 없어"},
      {"null", "null", "state.json 파일을 읽을 수 없어"},
      {"cash beyond int64", R"({"ledger_cash": 1e300, "own": {"069500": 100}})", "state.json의 'ledger_cash'"},
      {"retries as text", R"({"ledger_cash": 10000000, "retries": "x", "pending": "start"})", "state.json의 'retries'"},
      {"a key given twice", R"({"ledger_cash": 10000000, "pending": "start", "ledger_cash": 999999999999})",
       "state.json 파일을 읽을 수 없어"},
  };
  for (const auto& c : cases) {
    EngineFixture fx(at("2025-03-04T10:00:00"));
    const std::string good = configured_profile(fx);
    const auto home = fx.box.dir() / "demo";
    write(home / "state.json", c.bytes);

    auto e = fx.make();
    e->tick();
    EXPECT_TRUE(e->store().orders().empty()) << c.label;
    ASSERT_EQ(halt_notices(fx), 1) << c.label;
    const std::string text = fx.taken_notices().back().body;
    EXPECT_NE(text.find(c.names), std::string::npos) << c.label << ": " << text;
    EXPECT_NE(text.find("state.json.unreadable"), std::string::npos) << text;
    EXPECT_NE(text.find("증권사 앱에서 보유 종목"), std::string::npos) << text;
    EXPECT_EQ(e->damage_text(), text);
    EXPECT_EQ(e->store().activity(100, "error").size(), 1u) << c.label;
    EXPECT_EQ(read_file(home / "state.json.unreadable"), c.bytes) << c.label;

    // Every way to trade is refused with the same text.
    auto refused = [&](const std::function<void()>& f) {
      try {
        f();
        return std::string("not refused");
      } catch (const InvestorRefusal& err) {
        return std::string(err.what());
      }
    };
    EXPECT_EQ(refused([&] { e->request(RebalanceReason::Manual); }), text);
    EXPECT_EQ(refused([&] { e->rebalance(RebalanceReason::Manual); }), text);
    EXPECT_EQ(refused([&] { e->liquidate(); }), text);
    EXPECT_EQ(refused([&] { e->change_amount(1'000'000); }), text);
    EXPECT_EQ(refused([&] { e->change_strategy(2.0, false, false, true); }), text);
    e->tick();
    EXPECT_EQ(halt_notices(fx), 1) << "notified once per start";

    // A restart after a save wrote the defaults over state.json is still halted.
    e->state().save();
    fx.engine.reset();
    e = fx.make();
    e->tick();
    EXPECT_TRUE(e->store().orders().empty()) << c.label;
    EXPECT_EQ(halt_notices(fx), 2) << c.label;

    // The investor puts the repaired copy back: trading resumes.
    fx.engine.reset();
    std::filesystem::remove(home / "state.json.unreadable");
    write(home / "state.json", good);
    e = fx.make();
    EXPECT_EQ(e->damage_text(), "");
    e->tick();
    EXPECT_FALSE(e->store().orders().empty()) << c.label;
  }
}

TEST(EngineDamageTest, DamagedSettingsHaltEvenTheSetup) {
  const char* cases[] = {
      R"({"configured": null, "env": "demo"})",
      R"({"configured": true, "env": 5})",
      R"({"configured": true, "env": "demo", "strategy": "x"})",
  };
  for (const char* bytes : cases) {
    EngineFixture fx(at("2025-03-04T10:00:00"));
    configured_profile(fx);
    const auto home = fx.box.dir() / "demo";
    write(home / "settings.json", bytes);
    const std::string state_before = read_file(home / "state.json");

    auto e = fx.make();
    e->tick();
    EXPECT_TRUE(e->store().orders().empty()) << bytes;
    ASSERT_EQ(halt_notices(fx), 1) << bytes;
    EXPECT_NE(e->damage_text().find("settings.json"), std::string::npos);
    // The defaults read "not configured", but a setup must not write over the real ledger.
    EXPECT_THROW(e->setup(testing::demo_request(5'000'000)), InvestorRefusal) << bytes;
    EXPECT_EQ(read_file(home / "state.json"), state_before) << bytes;
    EXPECT_EQ(read_file(home / "settings.json.unreadable"), bytes);
  }
}

TEST(EngineDamageTest, DamagedStateBeforeTheFirstSetupIsNoHalt) {
  // A sleeve's file holds nothing of the investor's before the first setup either.
  for (const char* file : {"state.json", "harvest.json"}) {
    SCOPED_TRACE(file);
    EngineFixture fx(at("2025-03-04T10:00:00"));
    const auto home = fx.box.dir() / "demo";
    std::filesystem::create_directories(home);
    write(home / file, "{");
    auto e = fx.make();
    EXPECT_EQ(e->damage_text(), "");
    EXPECT_EQ(halt_notices(fx), 0);
    e->setup(testing::demo_request(10'000'000));
    e->tick();
    EXPECT_FALSE(e->store().orders().empty());
    // kept, but no longer holding the profile
    EXPECT_EQ(read_file(home / (std::string(file) + ".unreadable.old")), "{");
    fx.engine.reset();
    e = fx.make();
    EXPECT_EQ(e->damage_text(), "");
  }
}

TEST(EngineDamageTest, LeftoverTemporaryFilesAreRemovedAtStart) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  configured_profile(fx);
  const auto home = fx.box.dir() / "demo";
  const char* leftovers[] = {"demo_account.json.999999-4.tmp", "state.tmp", "settings.tmp", "state.json.999999-1.tmp"};
  for (const char* name : leftovers) write(home / name, "{\"cut");
  write(home / "notes.tmp", "mine");
  auto e = fx.make();
  for (const char* name : leftovers) EXPECT_FALSE(std::filesystem::exists(home / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(home / "notes.tmp"));
  EXPECT_EQ(e->damage_text(), "");
}

// The halt's text, one notice and one activity entry, and no order even from a tick of its own.
void expect_halted(EngineFixture& fx, Engine& e, const std::string& why, const std::string& label) {
  EXPECT_NE(e.damage_text().find(why), std::string::npos) << label << ": " << e.damage_text();
  const size_t before = e.store().orders().size();
  e.tick();
  EXPECT_EQ(e.store().orders().size(), before) << label;
  EXPECT_EQ(halt_notices(fx), 1) << label;
  EXPECT_EQ(e.store().activity(100, "error").size(), 1u) << label;
  EXPECT_THROW(e.rebalance(RebalanceReason::Manual), InvestorRefusal) << label;
}

TEST(EngineDamageTest, AMissingLedgerOfASetUpProfileIsDamage) {
  struct Case {
    const char* label;
    bool bought;         // the start purchase ran, so pavo.db holds orders
    bool drop_settings;  // settings.json gone too: only the orders tell
  };
  const Case cases[] = {{"set up, nothing bought yet", false, false},
                        {"set up and bought", true, false},
                        {"settings gone as well, orders in pavo.db", true, true}};
  for (const auto& c : cases) {
    EngineFixture fx(at("2025-03-04T10:00:00"));
    fx.make_configured(10'000'000);
    if (c.bought) fx.engine->tick();
    ASSERT_EQ(fx.engine->store().orders().empty(), !c.bought) << c.label;
    fx.engine.reset();
    const auto home = fx.box.dir() / "demo";
    std::filesystem::remove(home / "state.json");
    if (c.drop_settings) std::filesystem::remove(home / "settings.json");

    auto e = fx.make();
    expect_halted(fx, *e, "state.json 파일이 없어", c.label);
    EXPECT_THROW(e->setup(testing::demo_request(5'000'000)), InvestorRefusal) << c.label;
    // Nothing writes an empty ledger in its place, so the next start is halted as well.
    EXPECT_THROW(e->state().save(), std::runtime_error) << c.label;
    EXPECT_FALSE(std::filesystem::exists(home / "state.json")) << c.label;
    fx.engine.reset();
    e = fx.make();
    EXPECT_NE(e->damage_text().find("state.json 파일이 없어"), std::string::npos) << c.label;
  }
  // A profile never set up has no ledger to lose.
  EngineFixture fx(at("2025-03-04T10:00:00"));
  auto e = fx.make();
  EXPECT_EQ(e->damage_text(), "");
  EXPECT_NO_THROW(e->setup(testing::demo_request(5'000'000)));
}

TEST(EngineDamageTest, ADamagedRecordFileIsKeptAsideAndHalts) {
  struct Case {
    const char* label;
    std::function<std::string(const std::string&)> harm;  // the sound bytes -> the damaged ones
  };
  const Case cases[] = {
      {"not a database", [](const std::string&) { return std::string(3000, 'x'); }},
      {"a page zeroed",
       [](const std::string& good) {
         std::string bad = good;
         std::fill(bad.begin() + 4096, bad.begin() + std::min<size_t>(bad.size(), 3 * 4096), '\0');
         return bad;
       }},
  };
  for (const auto& c : cases) {
    EngineFixture fx(at("2025-03-04T10:00:00"));
    fx.make_configured(10'000'000);
    fx.engine->tick();
    ASSERT_FALSE(fx.engine->store().orders().empty());
    fx.engine.reset();
    const auto home = fx.box.dir() / "demo";
    const std::string bad = c.harm(read_file(home / "pavo.db"));
    write(home / "pavo.db", bad);

    auto e = fx.make();
    expect_halted(fx, *e, "pavo.db 파일을 읽을 수 없어", c.label);
    EXPECT_NE(e->damage_text().find("pavo.db.unreadable"), std::string::npos) << e->damage_text();
    EXPECT_EQ(read_file(home / "pavo.db.unreadable"), bad) << c.label;
    // Still halted after a restart, until the kept copy is dealt with.
    fx.engine.reset();
    e = fx.make();
    EXPECT_NE(e->damage_text().find("pavo.db"), std::string::npos) << c.label;
    fx.engine.reset();
    std::filesystem::remove(home / "pavo.db.unreadable");
    e = fx.make();
    EXPECT_EQ(e->damage_text(), "") << c.label;
  }
}

TEST(EngineDamageTest, ADamagedTrialAccountIsKeptAndHaltsInsteadOfAFreshAccount) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  fx.make_configured(10'000'000);
  fx.engine->tick();
  ASSERT_FALSE(fx.engine->store().orders().empty());
  fx.engine.reset();
  const auto home = fx.box.dir() / "demo";
  const std::string good = read_file(home / "demo_account.json");
  const std::string bad = good.substr(0, good.size() / 2);
  write(home / "demo_account.json", bad);
  fx.clock.set(at("2025-04-01T14:50:00"));  // the next month's rebalance

  auto e = fx.make();
  expect_halted(fx, *e, "demo_account.json 파일을 읽을 수 없어", "torn account");
  EXPECT_NE(e->damage_text().find("demo_account.json.unreadable"), std::string::npos) << e->damage_text();
  EXPECT_EQ(read_file(home / "demo_account.json.unreadable"), bad);
  EXPECT_FALSE(std::filesystem::exists(home / "demo_account.json"));  // no fresh account stands in
  fx.engine.reset();
  e = fx.make();
  e->tick();
  EXPECT_FALSE(std::filesystem::exists(home / "demo_account.json"));
  EXPECT_NE(e->damage_text().find("demo_account.json"), std::string::npos);

  // The investor puts the repaired account back: trading resumes on it.
  fx.engine.reset();
  std::filesystem::remove(home / "demo_account.json.unreadable");
  write(home / "demo_account.json", good);
  e = fx.make();
  EXPECT_EQ(e->damage_text(), "");
}

}  // namespace
}  // namespace pavo
