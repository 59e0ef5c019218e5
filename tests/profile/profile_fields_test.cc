// settings.json and state.json through their typed views: a load and a save that change nothing
// give the files back byte for byte, and a change touches only its own keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/atomic_file.h"
#include "common/masking.h"
#include "profile/settings.h"
#include "profile/sleeve_files.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

const std::filesystem::path SHIPPED = PAVO_SHIPPED_DIR;
// Files as the untyped code wrote them: "x.in.json" is what lay on disk, "x.json" what a load
// and a save of it left there.
const std::filesystem::path FIXTURES = PAVO_FIXTURES_DIR;

bool is_state(const std::string& name) { return name.starts_with("state"); }

// Loads `text` as `name` would be loaded, passes it through the typed struct, saves it and
// returns the bytes on disk.
std::string typed_round_trip(const testing::Sandbox& box, const std::string& name, const std::string& text) {
  const auto path = box / (is_state(name) ? "state.json" : "settings.json");
  std::ofstream(path, std::ios::binary) << text;
  JsonFile f(path, is_state(name) ? state_defaults() : settings_defaults(),
             is_state(name) ? &state_fields() : &settings_fields());
  EXPECT_FALSE(f.damage()) << name;
  if (is_state(name)) {
    const State s = state_of(f);
    f.change([&](Json& d) { write_fields(s, d); });
  } else {
    const Settings s = settings_of(f);
    f.change([&](Json& d) { write_fields(s, d); });
  }
  f.save();
  return read_file(path);
}

TEST(ProfileFieldsTest, FilesComeBackByteForByte) {
  struct Case {
    const char* label;
    std::filesystem::path input;
    std::filesystem::path written;  // what the untyped code wrote from input
  };
  const std::vector<Case> cases = {
      {"shipped trial settings", SHIPPED / "demo_seed" / "settings.json", SHIPPED / "demo_seed" / "settings.json"},
      {"shipped trial state (gains pending_after)", SHIPPED / "demo_seed" / "state.json", FIXTURES / "state_seed.json"},
      {"settings: integer m, unknown keys, dm_to_aw", FIXTURES / "settings_full.in.json",
       FIXTURES / "settings_full.json"},
      {"settings: only a strength", FIXTURES / "settings_min.in.json", FIXTURES / "settings_min.json"},
      {"state: mid-year, Korean names, pair_now, unknown key", FIXTURES / "state_year.in.json",
       FIXTURES / "state_year.json"},
      {"state: halt, 1e3, null targets, pending_after", FIXTURES / "state_halt.in.json", FIXTURES / "state_halt.json"},
  };
  for (const auto& c : cases) {
    testing::Sandbox box;
    const std::string name = c.written.filename().string();
    const std::string expected = read_file(c.written);
    EXPECT_EQ(typed_round_trip(box, name, read_file(c.input)), expected) << c.label;
    // What was written loads and saves again unchanged.
    EXPECT_EQ(typed_round_trip(box, name, expected), expected) << c.label << " (second pass)";
  }
}

TEST(ProfileFieldsTest, DefaultsAndChecksComeFromTheTables) {
  EXPECT_EQ(dump_pretty(settings_defaults()),
            dump_pretty(parse_json(R"({"configured": false, "env": null, "broker": "kis", "account_masked": "",
                                      "strategy": {"m": 1.0, "booster": false, "safe": false},
                                      "notify": {"trades": true, "reminders": true, "daily": false},
                                      "autostart": true, "created_at": null})")));
  EXPECT_FALSE(settings_defaults().contains("dm_to_aw"));
  EXPECT_FALSE(state_defaults().contains("pair_now"));
  EXPECT_TRUE(state_defaults()["ledger_cash"].is_number_integer());
  EXPECT_TRUE(settings_defaults()["strategy"]["m"].is_number_float());

  struct Refusal {
    const char* label;
    const char* file;
    const char* text;
    const char* key;
  };
  const std::vector<Refusal> refusals = {
      {"strength below 0.5", "settings.json", R"({"strategy": {"m": 0.4}})", "strategy.m"},
      {"unknown env", "settings.json", R"({"env": "paper"})", "env"},
      {"dm_to_aw not a switch", "settings.json", R"({"dm_to_aw": 1})", "dm_to_aw"},
      {"fractional share", "state.json", R"({"own": {"069500": 1.5}})", "own.069500"},
      {"money past the limit", "state.json", R"({"ledger_cash": 2e15})", "ledger_cash"},
      {"halt of an unknown kind", "state.json", R"({"schema": {"kind": "maybe"}})", "schema.kind"},
      {"target weight not a number", "state.json", R"({"last_targets": {"weights": {"kospi": "x"}}})",
       "last_targets.weights.kospi"},
      {"month that is a day", "state.json", R"({"last_rebalance": "2025-01-31"})", "last_rebalance"},
  };
  for (const auto& r : refusals) {
    const bool state = std::string(r.file) == "state.json";
    const auto bad = refused_key(
        [&] {
          Json d = state ? state_defaults() : settings_defaults();
          merge_into(d, parse_json(r.text));
          return d;
        }(),
        state ? state_fields() : settings_fields());
    EXPECT_EQ(bad.value_or("(accepted)"), r.key) << r.label;
  }
}

TEST(ProfileFieldsTest, AChangeTouchesOnlyItsOwnKeys) {
  testing::Sandbox box;
  const auto path = box / "state.json";
  std::filesystem::copy_file(FIXTURES / "state_year.json", path);
  JsonFile f(path, state_defaults(), &state_fields());
  // A value of the wrong kind in memory is not the change's business: it stays as it is.
  f.set("broker_error", 5);
  change_state(f, [](State& s) {
    s.own.set("069500", 0);
    s.own.erase("069500");
    s.own.set("114800", 7);
    s.ledger_cash -= 1000;
    s.pending.reset();
    s.pending_since.reset();
    s.pair_now = false;
  });
  const Json d = f.data();
  // 360750 keeps its stored 40.0; the new code follows the old ones.
  EXPECT_EQ(dump_compact(d["own"]), R"({"360750": 40.0, "148070": 3, "114800": 7})");
  EXPECT_EQ(d["ledger_cash"], 1233567);
  EXPECT_TRUE(d["pending"].is_null());
  EXPECT_EQ(d["pair_now"], false);
  EXPECT_EQ(d["future_key"], parse_json(R"({"nested": [1, 2.5, "삼"]})"));
  EXPECT_EQ((--d.end()).key(), "future_key");
  EXPECT_EQ(d["broker_error"], 5);
  EXPECT_EQ(d["weights"], parse_json(read_file(FIXTURES / "state_year.json"))["weights"]);
  const State s = state_of(f);
  EXPECT_EQ(s.last_snapshot->iso(), "2026-12-13");
  EXPECT_EQ(s.weights.value("gold"), 0.1);
  EXPECT_EQ(s.lev_block["amount"], 1500000);
}

// A change of a map of many codes: the codes kept stay where they were, in their stored forms
// where their values did not change, and the new ones follow in the order they were added.
TEST(ProfileFieldsTest, AChangeOfManyCodesKeepsEachInItsPlace) {
  testing::Sandbox box;
  auto code = [](int i) { return std::to_string(100000 + i); };
  Json own = Json::object();
  for (int i = 0; i < 1200; ++i) own[code(i)] = i % 2 ? Json(double(i)) : Json(i);  // 3.0 stays 3.0
  JsonFile f(box / "state.json", state_defaults(), &state_fields());
  f.set("own", own);
  change_state(f, [&](State& s) {
    for (int i = 0; i < 1200; i += 3) s.own.erase(code(i));
    for (int i = 1; i < 1200; i += 3) s.own.set(code(i), i + 1);
    for (int i = 1599; i >= 1200; --i) s.own.set(code(i), 1);
  });
  Json expected = Json::object();
  for (int i = 0; i < 1200; ++i)
    if (i % 3 != 0) expected[code(i)] = i % 3 == 1 ? Json(i + 1) : own[code(i)];
  for (int i = 1599; i >= 1200; --i) expected[code(i)] = 1;
  EXPECT_EQ(dump_compact(f.get("own")), dump_compact(expected));
}

TEST(ProfileFieldsTest, OneMemberIsReadByItsRow) {
  testing::Sandbox box;
  JsonFile f(box / "state.json", state_defaults(), &state_fields());
  f.set("last_snapshot", "2025-03-04");
  f.set("paused", "yes");  // wrong kind in memory: the default
  f.replace([&] {
    Json d = f.data();
    d.erase("last_targets");  // missing: the default, not null
    return d;
  }());
  EXPECT_EQ(value_of<&State::last_snapshot>(f), Date(2025, 3, 4));
  EXPECT_FALSE(value_of<&State::paused>(f));
  EXPECT_EQ(value_of<&State::last_targets>(f), Json::object());
  EXPECT_EQ(value_of<&State::pending>(f), std::nullopt);
  EXPECT_EQ(field_of(&State::pair_now).rule.key, "pair_now");
}

// The typed view a file keeps between changes follows every way of changing the data: a read
// after a change never sees the data from before it.
TEST(ProfileFieldsTest, TheKeptTypedViewFollowsEveryChange) {
  testing::Sandbox box;
  JsonFile f(box / "state.json", state_defaults(), &state_fields());
  struct Step {
    const char* how;
    std::function<void()> change;
    int64_t cash;
  };
  const Step steps[] = {
      {"set", [&] { f.set("ledger_cash", 10); }, 10},
      {"change", [&] { f.change([](Json& d) { d["ledger_cash"] = 20; }); }, 20},
      {"change_state", [&] { change_state(f, [](State& s) { s.ledger_cash = 30; }); }, 30},
      {"replace", [&] { f.replace(state_defaults()); }, 0},
  };
  for (const auto& step : steps) {
    EXPECT_FALSE(value_of<&State::paused>(f));  // a view is kept before the change
    step.change();
    EXPECT_EQ(value_of<&State::ledger_cash>(f), step.cash) << step.how;
    EXPECT_EQ(state_of(f).ledger_cash, step.cash) << step.how;
  }
}

TEST(ProfileFieldsTest, AChangesNewValuesAreTheFilesForms) {
  EXPECT_EQ(dump_compact(members_json<&State::ledger_cash, &State::principal>(5, -3)),
            R"({"ledger_cash": 5, "principal": -3})");
  EXPECT_EQ(dump_compact(members_json<&Settings::strategy>(StrategySettings{2.0, false, true})),
            R"({"strategy": {"m": 2.0, "booster": false, "safe": true}})");
  EXPECT_EQ(dump_compact(members_json<&State::lev_block, &State::weights_asof>(nullptr, std::nullopt)),
            R"({"lev_block": null, "weights_asof": null})");
  EXPECT_EQ(dump_compact(members_json<&Settings::dm_to_aw>(false)), R"({"dm_to_aw": false})");
}

// A firm's text kept at any depth of a file (the leverage notice's msg, a halt's msg, a company
// name in a sleeve's records) is masked as it is written: the data, the typed view, the bytes on
// disk and the values a recorded change journals agree. The program's own values beside it stay
// as written.
TEST(ProfileFieldsTest, OutsideTextIsMaskedAtAnyDepthAsItIsWritten) {
  testing::Sandbox box;
  remember_account("98765432-01");
  const std::string key = "FIELDkey0123456789abcdef";
  remember_secret(key);
  const std::string said = "주문 거절: 계좌 98765432-01 (" + key + ")";
  const std::string shown = "주문 거절: 계좌 ****3201 ([비공개])";

  JsonFile state(box / "state.json", state_defaults(), &state_fields());
  const Json notice = leverage_notice("2025-03-06T14:40:00", "KODEX 레버리지 98765432", 1500000, said);
  change_state(state, [&](State& s) {
    s.lev_block = notice;
    s.broker_error = said;
    s.schema = HaltRecord{said, "2025-03-06T14:40:00", "1.0", Date(2025, 3, 6), std::nullopt, std::nullopt};
  });
  state.save();
  for (const Json& d : {state.data(), parse_json(read_file(box / "state.json"))}) {
    EXPECT_EQ(d["lev_block"]["msg"], shown);
    EXPECT_EQ(d["broker_error"], shown);
    EXPECT_EQ(d["schema"]["msg"], shown);
    // The names and the amount are the program's own.
    EXPECT_EQ(d["lev_block"]["names"], "KODEX 레버리지 98765432");
    EXPECT_EQ(d["lev_block"]["amount"], 1500000);
  }
  EXPECT_EQ(state_of(state).lev_block["msg"], shown);
  EXPECT_EQ(members_json<&State::lev_block>(notice)["lev_block"]["msg"], shown);
  EXPECT_EQ(read_file(box / "state.json").find("98765432-01"), std::string::npos);

  JsonFile surprise(box / "surprise.json", sleeve_file_kinds()[0].defaults, &sleeve_file_kinds()[0].rules);
  change_fields<SurpriseFile>(surprise, [&](SurpriseFile& f) {
    f.positions = Json::array({{{"code", "005930"},
                                {"name", "삼성 " + key},
                                {"qty", 3},
                                {"cost", 210000},
                                {"entry", "2025-03-06"},
                                {"exit", "2025-04-06"}}});
  });
  const Json position = surprise.data()["positions"][0];
  EXPECT_EQ(position["name"], "삼성 [비공개]");
  EXPECT_EQ(position["code"], "005930");
  EXPECT_EQ(position["entry"], "2025-03-06");
}

// A sleeve's file as a sleeve writes it passes through its typed view unchanged, and a change
// of its ledger part through SleeveLedger touches only the keys it changed.
TEST(ProfileFieldsTest, SleeveFilesKeepTheirBytesThroughTheTypedView) {
  const std::pair<const char*, const char*> cases[] = {
      {"harvest.json", R"({"enabled": true, "closing": false, "principal": 5000000, "cash": -120000.0,
          "own": {"161510": 300, "357870": 2}, "mode": "hold", "m": 0.75, "guard": true,
          "guard_state": {"asof": "2025-03-04", "ok": true}, "pair": true, "asset": "hd", "decision": null,
          "decision_key": "2025-02-28:hold", "rot_year": 2024, "rot_until": null, "pending": "pair", "retries": 1,
          "last_run": "2025-03-04", "last_error": "", "later_key": [1, 2]})"},
      {"surprise.json", R"({"enabled": true, "principal": 5000000, "cash": 4000000, "positions": [{"code": "005930",
          "name": "삼성전자", "qty": 3, "cost": 210000, "entry": "2025-02-14", "exit": "2025-05-14", "s1": 0.1}],
          "queue": [], "hedge_qty": 10, "last_scan": "2025-03-03", "entered": null, "closed": null,
          "seen": ["00126380:2024.12"], "params": {"k": 3, "closing": true}, "last_scan_error": "x"})"},
      {"futures.json", R"({"enabled": true, "closing": false, "fx": {"amount": 20000000, "account": "****5678-03",
          "slots": [], "own": {"175V4000": -2}, "last_signal": "2025-03-03", "last_z": 1.25, "am": null, "pm": null,
          "flow_try": "2025-03-04T18:12:40"}, "bond": {"amount": 0, "account": "", "own": {}, "window": null,
          "code": null, "qty": 0, "ref": null, "fail_since": null, "warned": null}, "last_error": "",
          "fomc_warned": false})"},
      {"overlay.json", R"({"enabled": true, "closing": false, "L": 4, "dom": {"account": "****1111-03",
          "amount": 30000000, "base": 31000000}, "ovs": {"account": "****2222-08", "amount": 20000, "base": 20500.5},
          "own": {"dom": {"101V3000": 2}, "ovs": {}}, "target": {"k200": 2}, "need_resize": false,
          "sized_at": "2025-03-04", "plan": null, "check": {"mult": 3.9, "at": "2025-03-05T14:50:00"},
          "checked": "2025-03-05", "ovs_pending": false, "ovs_try": null, "last_error": ""})"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    testing::Sandbox box;
    const auto path = box / name;
    const SleeveFileKind* kind = nullptr;
    for (const auto& s : sleeve_file_kinds())
      if (std::string(s.name) == name) kind = &s;
    ASSERT_TRUE(kind);
    write_file_atomic(path, dump_pretty(parse_json(text)), path.string() + ".tmp");
    const std::string stored = read_file(path);
    {
      JsonFile f(path, kind->defaults, &kind->rules);
      ASSERT_FALSE(f.damage()) << f.damage()->key;
      // Read and written back through the file's own struct and through the ledger part.
      if (std::string(name) == "harvest.json") change_fields<HarvestFile>(f, [](HarvestFile&) {});
      if (std::string(name) == "overlay.json") change_fields<OverlayFile>(f, [](OverlayFile&) {});
      change_fields<SleeveLedger>(f, [](SleeveLedger&) {});
      f.save();
    }
    EXPECT_EQ(read_file(path), stored);
    JsonFile again(path, kind->defaults, &kind->rules);
    const Json before = again.data();
    change_fields<SleeveLedger>(again, [](SleeveLedger& l) { l.enabled = false; });
    Json want = before;
    want["enabled"] = false;
    EXPECT_EQ(again.data(), want);
  }
}

}  // namespace
}  // namespace pavo
