/*
 * Tests JsonFile's load-over-defaults behaviour: a file's objects merge into the default tree key
 * by key, keys the defaults lack follow the default keys, and a file that is not a readable JSON
 * object loads as the defaults alone. Saving writes Korean text unescaped with a one-space indent
 * and leaves no temporary file. Concurrent change and save calls from many threads must lose no
 * write.
 */
#include "engine/json_file.h"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "common/atomic_file.h"
#include "engine/settings.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

// The temporary stream flushes and closes at the end of the statement, so the file is complete
// before JsonFile reads it.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(JsonFileTest, MergesNestedObjectsOntoDefaults) {
  testing::Sandbox box;
  write(box / "settings.json", R"({"strategy": {"m": 2.0}})");
  JsonFile f(box / "settings.json", SETTINGS());
  // The file gives only "m"; "booster" and "safe" still come from the defaults, so a nested object
  // is merged, not replaced.
  EXPECT_EQ(f.at("strategy"), (Json{{"m", 2.0}, {"booster", false}, {"safe", false}}));
  EXPECT_EQ(f.at("broker"), "kis");
  EXPECT_EQ(f.at("notify")["trades"], true);
}

TEST(JsonFileTest, UnknownKeysStayAfterTheDefaultsAndNullReplacesAnObject) {
  testing::Sandbox box;
  write(box / "state.json", R"({"pair_now": true, "last_targets": null, "ledger_cash": 5})");
  JsonFile f(box / "state.json", STATE());
  EXPECT_TRUE(f.at("last_targets").is_null());
  EXPECT_EQ(f.at("ledger_cash"), 5);
  const Json d = f.data();
  // The first default key stays first, while the unknown "pair_now" goes last and is saved after
  // the default "lev_block".
  EXPECT_EQ(d.items().begin().key(), "ledger_cash");
  EXPECT_EQ((--d.end()).key(), "pair_now");
  f.save();
  const std::string text = read_file(box / "state.json");
  EXPECT_GT(text.find("\"pair_now\""), text.find("\"lev_block\""));
}

TEST(JsonFileTest, UnreadableFilesLoadAsTheDefaults) {
  // An array, broken text, an empty file and a bare string are none of them objects, so each
  // yields the defaults.
  for (const char* text : {"[1, 2]", "{broken", "", "\"text\""}) {
    testing::Sandbox box;
    write(box / "state.json", text);
    JsonFile f(box / "state.json", STATE());
    EXPECT_EQ(f.data(), STATE()) << text;
  }
}

TEST(JsonFileTest, DefaultsAreNeverShared) {
  testing::Sandbox box;
  JsonFile f(box / "settings.json", SETTINGS());
  f.change([](Json& d) { d["strategy"]["m"] = 5.0; });
  EXPECT_EQ(SETTINGS()["strategy"]["m"], 1.0);
}

TEST(JsonFileTest, SaveWritesKoreanUnescapedWithIndentOne) {
  testing::Sandbox box;
  JsonFile f(box / "state.json", STATE());
  f.set("lev_block", Json{{"names", "KODEX 레버리지"}});
  f.save();
  const std::string text = read_file(box / "state.json");
  EXPECT_NE(text.find("\"names\": \"KODEX 레버리지\""), std::string::npos);
  // The 17 characters are "{", a newline, one space and "\"ledger_cash\":", which pins both the
  // indent and the key order.
  EXPECT_EQ(text.substr(0, 17), "{\n \"ledger_cash\":");
  EXPECT_FALSE(std::filesystem::exists(box / "state.tmp"));
  JsonFile again(box / "state.json", STATE());
  EXPECT_EQ(again.data(), f.data());
}

TEST(JsonFileTest, ConcurrentChangesAndSavesKeepEveryWrite) {
  testing::Sandbox box;
  JsonFile f(box / "state.json", STATE());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread writes only its own key, so every thread's last value, 49, must be in the
        // file after the final save.
        f.change([&](Json& d) { d["own"]["t" + std::to_string(t)] = i; });
        f.save();
      }
    });
  }
  for (auto& th : threads) th.join();
  JsonFile again(box / "state.json", STATE());
  for (int t = 0; t < 8; ++t) EXPECT_EQ(again.at("own")["t" + std::to_string(t)], 49);
}

}  // namespace
}  // namespace pavo
