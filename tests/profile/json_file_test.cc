/*
 * Tests for JsonFile, which reads a JSON object from disk, merges it onto a fresh copy of the
 * defaults and, when given a field table, checks every known value. A file that is unreadable or
 * breaks a rule loads as the defaults and yields a damage record naming the file, the dotted key
 * that failed ("" for the whole file) and the copies kept beside it. Saves must leave a whole file
 * and no ".tmp" behind, even across threads or two objects on one path. A moved-from object
 * refuses to save. seed_profile is tested as a one-time copy from a seed folder.
 */
#include "profile/json_file.h"

#include <fstream>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "profile/settings.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

// Writes with a plain ofstream rather than write_file_atomic, so a test can plant empty, cut-off
// or invalid bytes as they would lie after a crash; the temporary stream closes at the end of the
// statement.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(JsonFileTest, MergesNestedObjectsOntoDefaults) {
  testing::Sandbox box;
  write(box / "settings.json", R"({"strategy": {"m": 2.0}})");
  JsonFile f(box / "settings.json", settings_defaults());
  // The nested merge is key by key: stored "m" 2.0 replaces the default, while "booster" and
  // "safe" come from the defaults because the file never named them.
  EXPECT_EQ(f.at("strategy"), (Json{{"m", 2.0}, {"booster", false}, {"safe", false}}));
  EXPECT_EQ(f.at("broker"), "kis");
  EXPECT_EQ(f.at("notify")["trades"], true);
}

TEST(JsonFileTest, UnknownKeysStayAfterTheDefaultsAndNullReplacesAnObject) {
  testing::Sandbox box;
  write(box / "state.json", R"({"pair_now": true, "last_targets": null, "ledger_cash": 5})");
  JsonFile f(box / "state.json", state_defaults());
  // A stored null replaces the default object whole rather than being merged into it.
  EXPECT_TRUE(f.at("last_targets").is_null());
  EXPECT_EQ(f.at("ledger_cash"), 5);
  const Json d = f.data();
  // Known keys keep the defaults' order, so "ledger_cash" comes first even though the file listed
  // it last; "pair_now", known only from the file, goes to the end.
  EXPECT_EQ(d.items().begin().key(), "ledger_cash");
  EXPECT_EQ((--d.end()).key(), "pair_now");
  f.save();
  const std::string text = read_file(box / "state.json");
  // The file order after a save follows the data order, so the unknown key is written after a
  // default key such as "lev_block".
  EXPECT_GT(text.find("\"pair_now\""), text.find("\"lev_block\""));
}

// Many members on both sides, a nested object among them: the base's keys keep their places
// whatever order the stored ones come in, keys only stored follow in their stored order, and
// a nested object merges key by key.
TEST(JsonFileTest, AMergeOfManyKeysKeepsEveryKeyInItsPlace) {
  // Six-digit codes from 100000 upward make it visible whether the merge keeps insertion order or
  // sorts: sorted order would put 100500 before 101999, but the test expects the stored,
  // descending order.
  auto code = [](int i) { return std::to_string(100000 + i); };
  Json base = Json{{"enabled", false}, {"own", Json::object()}, {"guard", {{"on", false}, {"since", nullptr}}}};
  for (int i = 0; i < 1000; ++i) base["own"][code(i)] = 0;
  Json stored = Json{{"later", 1}, {"guard", {{"since", "2025-03-04"}, {"days", 3}}}, {"own", Json::object()}};
  // Codes 500 to 999 overlap the base and 1000 to 1999 are new; both are inserted backwards.
  for (int i = 1999; i >= 500; --i) stored["own"][code(i)] = i;  // half known, half new, backwards
  stored["enabled"] = true;

  merge_into(base, stored);

  std::vector<std::string> top;
  for (const auto& [key, value] : base.items()) top.push_back(key);
  EXPECT_EQ(top, (std::vector<std::string>{"enabled", "own", "guard", "later"}));
  EXPECT_EQ(base["enabled"], true);
  EXPECT_EQ(base["guard"], (Json{{"on", false}, {"since", "2025-03-04"}, {"days", 3}}));
  const Json& own = base["own"];
  ASSERT_EQ(own.size(), 2000u);
  auto it = own.items().begin();
  // Base keys stay in base order: 100000 to 100499 keep 0, and 100500 to 100999 take the stored
  // value i.
  for (int i = 0; i < 1000; ++i, ++it) {
    ASSERT_EQ(it.key(), code(i));
    ASSERT_EQ(it.value(), i < 500 ? 0 : i);
  }
  // New keys follow in the order they were stored, 1999 down to 1000.
  for (int i = 1999; i >= 1000; --i, ++it) {
    ASSERT_EQ(it.key(), code(i));
    ASSERT_EQ(it.value(), i);
  }
}

// The engine loads and checks a sleeve's file, and the sleeve takes that object over: the file
// is read once, and the object given up writes nothing more over it.
TEST(JsonFileTest, AFileTakenOverKeepsItsDataAndDamageAndTheOldObjectWritesNothing) {
  testing::Sandbox box;
  write(box / "state.json", R"({"ledger_cash": 5000000, "own": {"069500": 10}})");
  JsonFile loaded(box / "state.json", state_defaults(), &state_fields());
  JsonFile taken(std::move(loaded));
  EXPECT_FALSE(taken.damage());
  EXPECT_EQ(taken.at("own"), (Json{{"069500", 10}}));
  // The moved-from object must throw instead of writing its empty or stale data over the file the
  // new owner now holds.
  EXPECT_THROW(loaded.save(), std::runtime_error);
  taken.set("ledger_cash", 7);
  taken.save();
  EXPECT_EQ(JsonFile(box / "state.json", state_defaults()).at("ledger_cash"), 7);

  write(box / "state.json", R"({"retries": "x"})");
  JsonFile damaged(box / "state.json", state_defaults(), &state_fields());
  // A damage record found at load travels with the move, and the moved-to data is still the
  // defaults.
  JsonFile damaged_taken(std::move(damaged));
  ASSERT_TRUE(damaged_taken.damage());
  EXPECT_EQ(damaged_taken.damage()->key, "retries");
  EXPECT_EQ(damaged_taken.data(), state_defaults());
}

TEST(JsonFileTest, UnreadableFilesLoadAsTheDefaults) {
  // No field table is passed, so these cases only check that a non-object or unparsable text falls
  // back to the defaults.
  for (const char* text : {"[1, 2]", "{broken", "", "\"text\""}) {
    testing::Sandbox box;
    write(box / "state.json", text);
    JsonFile f(box / "state.json", state_defaults());
    EXPECT_EQ(f.data(), state_defaults()) << text;
  }
}

TEST(JsonFileTest, DefaultsAreNeverShared) {
  testing::Sandbox box;
  JsonFile f(box / "settings.json", settings_defaults());
  f.change([](Json& d) { d["strategy"]["m"] = 5.0; });
  // Changing the loaded data must not reach the defaults; a later settings_defaults() call still
  // gives m 1.0.
  EXPECT_EQ(settings_defaults()["strategy"]["m"], 1.0);
}

TEST(JsonFileTest, SaveWritesKoreanUnescapedWithIndentOne) {
  testing::Sandbox box;
  JsonFile f(box / "state.json", state_defaults());
  f.set("lev_block", Json{{"names", "KODEX 레버리지"}});
  f.save();
  const std::string text = read_file(box / "state.json");
  EXPECT_NE(text.find("\"names\": \"KODEX 레버리지\""), std::string::npos);
  // The first 17 bytes are "{", a newline, one space, then the quoted key and colon; this checks
  // the indent of one and that ledger_cash is the first key.
  EXPECT_EQ(text.substr(0, 17), "{\n \"ledger_cash\":");
  EXPECT_FALSE(std::filesystem::exists(box / "state.tmp"));
  JsonFile again(box / "state.json", state_defaults());
  EXPECT_EQ(again.data(), f.data());
}

TEST(JsonFileTest, ConcurrentChangesAndSavesKeepEveryWrite) {
  testing::Sandbox box;
  JsonFile f(box / "state.json", state_defaults());
  std::vector<std::thread> threads;
  // Eight threads each write their own key 50 times and save after every change. The reload must
  // show every key at 49, so no change or save may lose another thread's write.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        f.change([&](Json& d) { d["own"]["t" + std::to_string(t)] = i; });
        f.save();
      }
    });
  }
  for (auto& th : threads) th.join();
  JsonFile again(box / "state.json", state_defaults());
  for (int t = 0; t < 8; ++t) EXPECT_EQ(again.at("own")["t" + std::to_string(t)], 49);
}

TEST(JsonFileTest, TwoObjectsOnOneFileNeverTearIt) {
  testing::Sandbox box;
  const auto path = box / "state.json";
  // Big enough that a write takes a while; each object saves its own full picture.
  auto filled = [](char tag) {
    Json own = Json::object();
    for (int i = 0; i < 2000; ++i) own[std::string(1, tag) + std::to_string(i)] = i;
    return own;
  };
  // Two objects on one path do not share a lock in memory; each save writes that object's own
  // complete data.
  JsonFile a(path, state_defaults(), &state_fields());
  JsonFile b(path, state_defaults(), &state_fields());
  a.set("own", filled('a'));
  b.set("own", filled('b'));
  for (int round = 0; round < 40; ++round) {
    std::atomic<int> failures{0};
    auto saver = [&](JsonFile& f) {
      for (int i = 0; i < 5; ++i) {
        try {
          f.save();
        } catch (const std::exception&) {
          ++failures;
        }
      }
    };
    std::thread ta(saver, std::ref(a));
    std::thread tb(saver, std::ref(b));
    ta.join();
    tb.join();
    ASSERT_EQ(failures, 0) << "round " << round;
    JsonFile again(path, state_defaults(), &state_fields());
    ASSERT_FALSE(again.damage()) << "round " << round;
    const Json own = again.at("own");
    // The file on disk must equal one object's data whole, never a mix of the two or a torn write.
    ASSERT_TRUE(own == a.at("own") || own == b.at("own")) << "round " << round;
  }
  for (const auto& entry : std::filesystem::directory_iterator(box.dir()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST(JsonFileTest, DeeplyNestedFileIsDamagedNotACrash) {
  testing::Sandbox box;
  // 200 KB of nested objects: merging or copying it recursively would overflow the stack.
  std::string text;
  // 40,000 openings of five bytes each give about 200 KB, closed by 40,000 braces after the
  // innermost 1.
  for (int i = 0; i < 40'000; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(40'000, '}');
  write(box / "settings.json", text);
  JsonFile f(box / "settings.json", settings_defaults(), &settings_fields());
  ASSERT_TRUE(f.damage());
  // The empty key marks the whole file as refused, not one field; the kept copy must hold the
  // original bytes unchanged.
  EXPECT_EQ(f.damage()->key, "");
  EXPECT_EQ(f.data(), settings_defaults());
  EXPECT_EQ(read_file(box / "settings.json.unreadable"), text);
}

TEST(JsonFileTest, DamagedFileIsKeptAsideAndStaysDamagedAcrossSaves) {
  const std::string good = R"({"ledger_cash": 5000000, "own": {"069500": 10}})";
  const std::string cases[] = {
      "",                                        // created, never written
      good.substr(0, good.size() / 2),           // cut off mid-write
      "[]",                                      // not an object
      "null",
      "{\"broker_error\": \"\xff\xfe\"}",        // not UTF-8
  };
  for (const auto& bytes : cases) {
    testing::Sandbox box;
    const auto path = box / "state.json";
    write(path, bytes);
    {
      JsonFile f(path, state_defaults(), &state_fields());
      ASSERT_TRUE(f.damage()) << bytes;
      EXPECT_EQ(f.damage()->file, "state.json");
      EXPECT_EQ(f.damage()->key, "");
      ASSERT_EQ(f.damage()->kept.size(), 1u);
      EXPECT_EQ(f.damage()->kept[0].filename(), "state.json.unreadable");
      EXPECT_EQ(read_file(box / "state.json.unreadable"), bytes);
      EXPECT_EQ(f.data(), state_defaults());
      // This save writes the defaults over state.json, but the test then expects a restart to
      // report damage again while state.json.unreadable still exists.
      f.save();  // the defaults go over state.json; the bad bytes stay kept
    }
    {
      JsonFile restarted(path, state_defaults(), &state_fields());
      EXPECT_TRUE(restarted.damage()) << "a restart must not carry on with the defaults: " << bytes;
    }
    // Damaged again: a second copy, the first left as it was.
    write(path, "{");
    {
      JsonFile f(path, state_defaults(), &state_fields());
      ASSERT_TRUE(f.damage());
      // A second damage takes the next free name, "-2", and leaves the first copy untouched, so no
      // earlier bad bytes are lost.
      ASSERT_EQ(f.damage()->kept.size(), 2u);
      EXPECT_EQ(f.damage()->kept[1].filename(), "state.json.unreadable-2");
      EXPECT_EQ(read_file(box / "state.json.unreadable"), bytes);
      EXPECT_EQ(read_file(box / "state.json.unreadable-2"), "{");
    }
    // Putting the repaired copy back ends it.
    std::filesystem::remove(box / "state.json.unreadable-2");
    write(box / "state.json.unreadable", good);
    // Renaming the repaired copy over state.json removes the last kept file, and the next load
    // accepts the good data.
    std::filesystem::rename(box / "state.json.unreadable", path);
    JsonFile repaired(path, state_defaults(), &state_fields());
    EXPECT_FALSE(repaired.damage());
    EXPECT_EQ(repaired.at("ledger_cash"), 5000000);
  }
}

TEST(JsonFileTest, AbsentFileIsNotDamaged) {
  testing::Sandbox box;
  // A missing file is a first start: the defaults are used with no damage and no kept copy.
  JsonFile f(box / "state.json", state_defaults(), &state_fields());
  EXPECT_FALSE(f.damage());
  EXPECT_FALSE(std::filesystem::exists(box / "state.json.unreadable"));
}

TEST(JsonFileTest, ValuesAreCheckedAgainstTheFieldTable) {
  struct Case {
    const char* label;
    bool settings;  // else state.json
    const char* text;
    const char* refused;  // "" when the file is accepted
  };
  // The money bound includes its limit: 1000000000000001 is refused but -1000000000000000 is
  // accepted. A whole decimal such as 100.0 passes while 100.5 does not, and "last_targets" may be
  // null where "paused" may not. Nested failures are named by their dotted path.
  const Case cases[] = {
      {"cash as text", false, R"({"ledger_cash": "abc"})", "ledger_cash"},
      {"cash beyond int64", false, R"({"ledger_cash": 1e300})", "ledger_cash"},
      {"cash just past the money bound", false, R"({"ledger_cash": 1000000000000001})", "ledger_cash"},
      {"cash at the money bound", false, R"({"ledger_cash": -1000000000000000})", ""},
      {"cash written as a whole decimal", false, R"({"ledger_cash": 100.0})", ""},
      {"cash with a fraction", false, R"({"principal": 100.5})", "principal"},
      {"retries as text", false, R"({"retries": "x"})", "retries"},
      {"schema as text", false, R"({"schema": "x"})", "schema"},
      {"schema version as a number", false, R"({"schema": {"msg": "m", "version": 5}})", "schema.version"},
      {"a real halt record", false,
       R"({"schema": {"msg": "m", "at": "2025-01-31T14:50:00", "version": "1.1.25", "checked": "2025-01-31", "kind": "unsure", "until": "2025-02-03"}})",
       ""},
      {"own count with a fraction", false, R"({"own": {"069500": 1.5}})", "own.069500"},
      {"own count as text", false, R"({"own": {"069500": 10, "133690": "7"}})", "own.133690"},
      {"weight as text", false, R"({"weights": {"stock": "x"}})", "weights.stock"},
      {"weight not finite", false, R"({"weights": {"stock": NaN}})", "weights.stock"},
      {"last targets capital too big", false, R"({"last_targets": {"capital": 1e300}})", "last_targets.capital"},
      {"last targets null", false, R"({"last_targets": null})", ""},
      {"paused null", false, R"({"paused": null})", "paused"},
      {"pending not text", false, R"({"pending": 3})", "pending"},
      {"event outside its set", false, R"({"event": "xmas"})", "event"},
      {"day not a day", false, R"({"last_snapshot": "yesterday"})", "last_snapshot"},
      {"month not a month", false, R"({"last_rebalance": "2025-13"})", "last_rebalance"},
      {"unknown keys stay unchecked", false, R"({"pair_now": true, "later_key": [1]})", ""},
      {"strategy as text", true, R"({"strategy": "x"})", "strategy"},
      {"strength as text", true, R"({"strategy": {"m": "x"}})", "strategy.m"},
      {"strength out of range", true, R"({"strategy": {"m": 1e300}})", "strategy.m"},
      {"env as a number", true, R"({"env": 5})", "env"},
      {"env outside its set", true, R"({"env": "paper"})", "env"},
      {"configured null", true, R"({"configured": null})", "configured"},
      {"notify switch as text", true, R"({"notify": {"trades": "yes"}})", "notify.trades"},
      {"a trial profile's settings", true, R"({"configured": true, "env": "demo", "strategy": {"m": 2.0, "booster": true}})", ""},
  };
  for (const auto& c : cases) {
    testing::Sandbox box;
    const auto path = box / (c.settings ? "settings.json" : "state.json");
    write(path, c.text);
    JsonFile f(path, c.settings ? settings_defaults() : state_defaults(), c.settings ? &settings_fields() : &state_fields());
    // An empty "refused" string means the file should be accepted; its first character tells the
    // two apart.
    if (*c.refused) {
      ASSERT_TRUE(f.damage()) << c.label;
      EXPECT_EQ(f.damage()->key, c.refused) << c.label;
      EXPECT_EQ(f.data(), c.settings ? settings_defaults() : state_defaults()) << c.label;  // nothing of it reaches arithmetic
      // The refused file is kept byte for byte under the name plus ".unreadable".
      EXPECT_EQ(read_file(box / (path.filename().string() + ".unreadable")), c.text) << c.label;
    } else {
      EXPECT_FALSE(f.damage()) << c.label << ": " << (f.damage() ? f.damage()->key : "");
    }
  }
}

TEST(JsonFileTest, ARestartNamesTheKeyTheKeptCopyFailsOn) {
  testing::Sandbox box;
  write(box / "state.json", R"({"retries": "x"})");
  { JsonFile f(box / "state.json", state_defaults(), &state_fields()); }
  JsonFile restarted(box / "state.json", state_defaults(), &state_fields());
  ASSERT_TRUE(restarted.damage());
  EXPECT_EQ(restarted.damage()->key, "retries");
}

TEST(SeedProfileTest, StampsTheCreationTimeOnlyOnTheFirstCopy) {
  testing::Sandbox box;
  const auto seed = box / "seed";
  std::filesystem::create_directories(seed);
  write(seed / "settings.json", R"({"configured": true, "env": "demo", "created_at": null})");
  write(seed / "state.json", R"({"ledger_cash": 10000000})");
  Clock first = [] { return DateTime::parse_iso("2025-03-04T10:00:00"); };
  // The first seeding copies both files and stamps created_at with the clock's time, since the
  // seed holds null there.
  seed_profile(box / "demo", seed, first);
  JsonFile settings(box / "demo" / "settings.json", settings_defaults(), &settings_fields());
  EXPECT_EQ(settings.at("created_at"), "2025-03-04T10:00:00");
  EXPECT_EQ(settings.at("env"), "demo");
  // state.json is copied byte for byte, with no defaults merged in.
  EXPECT_EQ(read_file(box / "demo" / "state.json"), R"({"ledger_cash": 10000000})");
  EXPECT_TRUE(JsonFile(seed / "settings.json", settings_defaults()).at("created_at").is_null());  // the seed stays as shipped

  // Seeding a profile that already exists keeps its files and its time.
  write(box / "demo" / "state.json", R"({"ledger_cash": 7})");
  // A later clock shows that a second seeding neither stamps a new time nor overwrites the state
  // the profile already has.
  seed_profile(box / "demo", seed, [] { return DateTime::parse_iso("2026-01-01T00:00:00"); });
  EXPECT_EQ(JsonFile(box / "demo" / "settings.json", settings_defaults()).at("created_at"), "2025-03-04T10:00:00");
  EXPECT_EQ(read_file(box / "demo" / "state.json"), R"({"ledger_cash": 7})");
}

}  // namespace
}  // namespace pavo
