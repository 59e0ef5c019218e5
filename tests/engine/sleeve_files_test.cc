// The sleeves' state files as the engine keeps them: a damaged one halts all trading with its
// bytes kept, whether or not its sleeve is built, and a change that spans a sleeve's file and
// the core's files holds whole or not at all after a kill at any write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/atomic_file.h"
#include "common/investor_refusal.h"
#include "engine/engine.h"
#include "profile/settings.h"
#include "profile/sleeve_files.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/kill_point.h"

namespace pavo {
namespace {

using testing::EngineFixture;

constexpr int64_t AMOUNT = 20'000'000;
constexpr int64_t PAIRED = 3'000'000;  // what the pairing moves into the harvest sleeve
const char* HALT_TITLE = "PAVO · 자동 매매를 멈췄습니다";

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

const SleeveFileKind& kind_of(const std::string& name) {
  for (const auto& s : sleeve_file_kinds())
    if (name == s.name) return s;
  throw std::logic_error(name);
}

// A harvest sleeve on its typed file: on and paired; its pairing always asks for PAIRED won.
class PairedHarvest : public HarvestSleeve {
 public:
  explicit PairedHarvest(const std::filesystem::path& p)
      : s_(p, kind_of("harvest.json").defaults, &kind_of("harvest.json").rules) {}
  bool enabled() const override { return ledger_of(s_).enabled; }
  void tick(const DateTime&, Date, bool, bool) override {}
  JsonFile& state_file() override { return s_; }
  void setup(int64_t, const HarvestOptions&) override {}
  bool pairing() const override { return enabled() && ledger_of(s_).pair; }
  int64_t pair_transfer(double, Date) override { return PAIRED; }
  void after_pair_transfer(int64_t, Date) override {}
  void run(const std::string&) override {}
  void close_all() override {}

 private:
  JsonFile s_;
};

// An overlay on its typed file, ready once both accounts are set; its own operations write
// what the Part gives them.
class TypedOverlay : public OverlaySleeve {
 public:
  explicit TypedOverlay(const std::filesystem::path& p)
      : s_(p, kind_of("overlay.json").defaults, &kind_of("overlay.json").rules) {}
  bool enabled() const override { return ledger_of(s_).enabled; }
  void tick(const DateTime&, Date, bool, bool) override {}
  JsonFile& state_file() override { return s_; }
  bool ready() const override {
    const OverlayFile o = read_fields<OverlayFile>(s_.data());
    return o.enabled && !o.closing && !o.dom.account.empty() && !o.ovs.account.empty();
  }
  Json prepare_setup(double L, const std::string&, double, const std::string&, double) override {
    return members_json<&SleeveLedger::enabled, &SleeveLedger::closing, &OverlayFile::L, &SleeveLedger::need_resize>(
        true, false, L, true);
  }
  void set_level(double m) override {
    change_fields<OverlayFile>(s_, [&](OverlayFile& o) {
      o.L = m;
      o.need_resize = true;
      o.checked.reset();
    });
    s_.save();
  }
  void resize(const Json&, double) override {}
  void close_all() override {
    change_fields<OverlayFile>(s_, [](OverlayFile& o) {
      o.closing = true;
      o.target = Json::object();
      o.need_resize = false;
    });
    s_.save();
  }

 private:
  JsonFile s_;
};

// A surprise sleeve on its typed file whose setup writes what the Part gives it.
class TypedSurprise : public SurpriseSleeve {
 public:
  TypedSurprise(SleeveHost& host, const std::filesystem::path& p)
      : host_(host), s_(p, kind_of("surprise.json").defaults, &kind_of("surprise.json").rules) {}
  bool enabled() const override { return ledger_of(s_).enabled; }
  void tick(const DateTime&, Date, bool, bool) override {}
  JsonFile& state_file() override { return s_; }
  void setup(int64_t amount) override {
    change_fields<SurpriseFile>(s_, [&](SurpriseFile& f) {
      f.enabled = true;
      f.principal = amount;
      f.cash = amount;
      f.last_scan = host_.now().date() - 1;
    });
    s_.save();
  }
  void close(Date, bool) override {}

 private:
  SleeveHost& host_;
  JsonFile s_;
};

EngineOptions with_sleeves(EngineFixture& fx, bool built) {
  EngineOptions o = fx.options();
  if (!built) return o;
  o.sleeves.surprise = [](SleeveHost& h, JsonFile&& f) { return std::make_unique<TypedSurprise>(h, f.path()); };
  o.sleeves.harvest = [](SleeveHost&, JsonFile&& f) { return std::make_unique<PairedHarvest>(f.path()); };
  o.sleeves.overlay = [](SleeveHost&, JsonFile&& f) { return std::make_unique<TypedOverlay>(f.path()); };
  return o;
}

// A file's data as it lies on disk, over the file's defaults.
Json on_disk(const std::filesystem::path& p, const Json& defaults) {
  Json d = defaults;
  if (std::filesystem::exists(p)) merge_into(d, parse_json(read_file(p)));
  return d;
}

// {"100000": 1, "100001": 1, ...}: an object of n share codes.
std::string many_codes(int n) {
  std::string t = "{";
  for (int i = 0; i < n; ++i) t += (i ? ", \"" : "\"") + std::to_string(100000 + i) + "\": 1";
  return t + "}";
}

TEST(SleeveFilesTest, ADamagedSleeveFileHaltsEverythingAndKeepsItsBytes) {
  struct Case {
    const char* file;
    std::string bytes;
    std::string names;
  };
  const Case cases[] = {
      {"harvest.json", R"({"enabled": true, "cash": "5000000", "own": {"161510": 300}})", "harvest.json의 'cash'"},
      {"harvest.json", R"({"enabled": true, "own": {"161510": "300"}})", "harvest.json의 'own.161510'"},
      {"surprise.json", R"({"enabled": true, "cash": 1e300})", "surprise.json의 'cash'"},
      // Its holdings gone: read with the default, they would drop out of every ledger.
      {"surprise.json", R"({"enabled": true, "principal": 5000000, "cash": 4000000, "queue": [], "hedge_qty": 10})",
       "surprise.json의 'positions'"},
      // A record without its share count: the sleeve would trade on a guess or drop it.
      {"surprise.json",
       R"({"enabled": true, "principal": 5000000, "cash": 4000000, "hedge_qty": 0, "queue": [],
           "positions": [{"code": "100010", "name": "가나", "cost": 100000, "entry": "2025-03-04", "exit": "2025-05-30"}]})",
       "surprise.json의 'positions.0.qty'"},
      {"futures.json", R"({"enabled": true, "fx": {"own": {"175V4000": 1.5}}})", "futures.json의 'fx.own.175V4000'"},
      {"overlay.json", R"({"enabled": true, "L": "4"})", "overlay.json의 'L'"},
      {"overlay.json", "{\"enabled\": tr", "overlay.json 파일을 읽을 수 없어"},
      {"overlay.json", R"({"enabled": true, "own": {"dom": {"A05503": 1.5}, "ovs": {}}})",
       "overlay.json의 'own.dom.A05503'"},
      // A key given twice: which value counts would be a guess, and the later one may hand
      // the sleeve money that is not its own or switch it off.
      {"harvest.json", R"({"enabled": true, "cash": 5000000, "own": {}, "cash": 999999999999})",
       "harvest.json 파일을 읽을 수 없어"},
      {"harvest.json", R"({"enabled": true, "cash": 5000000, "own": {"161510": 3, "161510": 300}})",
       "harvest.json 파일을 읽을 수 없어"},
      {"surprise.json", R"({"enabled": true, "principal": 5000000, "cash": 5000000, "enabled": false})",
       "surprise.json 파일을 읽을 수 없어"},
      {"futures.json", R"({"enabled": true, "fx": {"amount": 1}, "enabled": false})", "futures.json 파일을 읽을 수 없어"},
      {"overlay.json", R"({"enabled": true, "L": 4, "enabled": false})", "overlay.json 파일을 읽을 수 없어"},
      // Collections far beyond anything the program writes are refused at once.
      {"harvest.json", R"({"enabled": true, "cash": 5000000, "own": )" + many_codes(100'000) + "}",
       "harvest.json 파일을 읽을 수 없어"},
      {"overlay.json", R"({"enabled": true, "own": {"dom": )" + many_codes(100'000) + R"(, "ovs": {}}})",
       "overlay.json 파일을 읽을 수 없어"},
  };
  for (const bool built : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.file) + (built ? " built" : " not built") + " " + c.bytes);
      EngineFixture fx(at("2025-03-04T10:00:00"));
      fx.make_configured(AMOUNT);  // its first purchase waits for the next tick
      fx.engine.reset();
      const auto home = fx.box.dir() / "demo";
      write(home / c.file, c.bytes);

      auto e = fx.make(with_sleeves(fx, built));
      e->tick();
      EXPECT_TRUE(e->store().orders().empty());
      int halts = 0;
      for (const auto& n : fx.taken_notices()) halts += n.title == HALT_TITLE;
      EXPECT_EQ(halts, 1);
      EXPECT_NE(e->damage_text().find(c.names), std::string::npos) << e->damage_text();
      EXPECT_EQ(read_file(home / (std::string(c.file) + JsonFile::KEPT_SUFFIX)), c.bytes);
      EXPECT_THROW(e->change_amount(1'000'000, false), InvestorRefusal);

      // A restart keeps the halt while the kept copy is there.
      e.reset();
      e = fx.make(with_sleeves(fx, built));
      EXPECT_NE(e->damage_text().find(c.file), std::string::npos);
    }
  }
}

TEST(SleeveFilesTest, TheDefaultsAreTheSleevesKeysInTheirOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"harvest.json",
       R"({"enabled":false,"closing":false,"principal":0,"cash":0,"own":{},"mode":"mom","m":1.0,"guard":false,
           "guard_state":null,"pair":false,"asset":null,"decision":null,"decision_key":null,"rot_year":null,
           "rot_until":null,"pending":null,"retries":0,"last_run":null,"last_error":""})"},
      {"surprise.json",
       R"({"enabled":false,"principal":0,"cash":0,"positions":[],"queue":[],"hedge_qty":0,"last_scan":null,
           "entered":null,"closed":null,"seen":[],"params":{}})"},
      {"futures.json",
       R"({"enabled":false,"closing":false,
           "fx":{"amount":0,"account":"","slots":[],"own":{},"last_signal":null,"last_z":null,"am":null,"pm":null},
           "bond":{"amount":0,"account":"","own":{},"window":null,"code":null,"qty":0,"ref":null,"fail_since":null,
                   "warned":null},
           "last_error":"","fomc_warned":false})"},
      {"overlay.json",
       R"({"enabled":false,"closing":false,"L":0.0,"dom":{"account":"","amount":0,"base":0},
           "ovs":{"account":"","amount":0,"base":0.0},"own":{"dom":{},"ovs":{}},"target":{},"need_resize":false,
           "sized_at":null,"plan":null,"check":null,"checked":null,"ovs_pending":false,"ovs_try":null,
           "last_error":""})"},
  };
  for (const auto& [file, want] : cases) {
    const Json& d = kind_of(file).defaults;
    EXPECT_EQ(dump_compact(d), dump_compact(Json::parse(want))) << file;  // key order included
  }
}

// A change stopped dead at every write of its own (each file write and each record write):
// after the restart the core's files and the sleeve's file hold all of it or none of it,
// whether or not the restarted engine builds the sleeve.
struct SpanCase {
  const char* label;
  bool configured;                       // the change is made on a set-up profile (else on a new one)
  std::function<void(Engine&)> prepare;  // on the configured profile, before the copy
  std::function<void(Engine&)> change;
  // Whether the change holds, from the files on disk; fails the test on a half-made change.
  std::function<bool(const std::filesystem::path& home)> holds;
};

bool pairing_holds(const std::filesystem::path& home) {
  const Json h = on_disk(home / "harvest.json", kind_of("harvest.json").defaults);
  const Json s = parse_json(read_file(home / "state.json"));
  const int64_t moved = h["principal"].get<int64_t>();
  EXPECT_TRUE(moved == 0 || moved == PAIRED) << moved;
  EXPECT_EQ(h["cash"], moved);
  EXPECT_EQ(s["principal"].get<int64_t>(), AMOUNT - moved) << "the money is in both ledgers or in neither";
  EXPECT_EQ(h["pending"] == Json("pair"), moved != 0);
  return moved != 0;
}

int64_t strength_of(const std::filesystem::path& home) {
  return int64_t(parse_json(read_file(home / "settings.json"))["strategy"]["m"].get<double>());
}

TEST(SleeveFilesTest, ChangesAcrossASleeveAndTheCoreHoldWholeAfterAKill) {
  const auto overlay_on = [](Engine& e) {
    JsonFile& o = e.overlay()->state_file();
    change_fields<OverlayFile>(o, [](OverlayFile& f) {
      f.enabled = true;
      f.dom.account = "****1111-03";
      f.ovs.account = "****2222-08";
    });
    o.save();
  };
  const std::vector<SpanCase> cases = {
      {"setup with the surprise sleeve's amount", false, [](Engine&) {},
       [](Engine& e) {
         SetupRequest r = testing::demo_request(AMOUNT, testing::PLAIN_STRENGTH, "later");
         r.surprise = Json{{"amount", 5'000'000}};
         e.setup(r);
       },
       [](const std::filesystem::path& home) {
         const bool set_up = on_disk(home / "settings.json", settings_defaults())["configured"] == Json(true);
         const Json sp = on_disk(home / "surprise.json", kind_of("surprise.json").defaults);
         const Json st = on_disk(home / "state.json", state_defaults());
         EXPECT_EQ(sp["enabled"] == Json(true), set_up) << "set up without the surprise sleeve's amount";
         EXPECT_EQ(sp["cash"], set_up ? 5'000'000 : 0);
         EXPECT_EQ(st["ledger_cash"], set_up ? AMOUNT : 0);
         EXPECT_EQ(sp["last_scan"], set_up ? Json("2025-03-03") : Json());
         return set_up;
       }},
      {"pairing", true,
       [](Engine& e) {
         JsonFile& h = e.harvest()->state_file();
         change_fields<SleeveLedger>(h, [](SleeveLedger& l) {
           l.enabled = true;
           l.pair = true;
         });
         h.save();
       },
       [](Engine& e) {
         e.connect(true);
         e.rebalance(RebalanceReason::Monthly);
       },
       pairing_holds},
      {"aggressive level", true, overlay_on, [](Engine& e) { e.change_strategy(4.0, false, true, false); },
       [](const std::filesystem::path& home) {
         const Json o = on_disk(home / "overlay.json", kind_of("overlay.json").defaults);
         const bool strength = strength_of(home) == 4;
         EXPECT_EQ(o["L"] == Json(4.0), strength) << "the strength without the overlay's level";
         EXPECT_EQ(o["need_resize"] == Json(true), strength);
         return strength;
       }},
      {"back to a plain strength", true,
       [&](Engine& e) {
         overlay_on(e);
         e.change_strategy(4.0, false, true, false);
       },
       [](Engine& e) { e.change_strategy(1.0, false, false, false); },
       [](const std::filesystem::path& home) {
         const Json o = on_disk(home / "overlay.json", kind_of("overlay.json").defaults);
         const bool strength = strength_of(home) == 1;
         EXPECT_EQ(o["closing"] == Json(true), strength) << "a plain strength with the futures kept";
         return strength;
       }},
  };
  for (const auto& c : cases) {
    EngineFixture fx(at("2025-03-04T10:00:00"));
    if (c.configured) {
      fx.make_configured(AMOUNT, "later");
      fx.engine.reset();
    }
    fx.make(with_sleeves(fx, true));
    c.prepare(*fx.engine);
    fx.engine.reset();
    const auto base = fx.box.dir() / "demo";
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(c.label) + ", stopped at point " + std::to_string(k));
      const auto home = fx.box.dir() / "demo";
      const auto kept = fx.box.dir() / "base";
      if (k == 1) std::filesystem::copy(base, kept, std::filesystem::copy_options::recursive);
      const bool stopped = testing::killed_at(
          k,
          [] {
            Store::set_write_probe(testing::crash_point);
            set_file_write_fault([](const std::filesystem::path&) {
              testing::crash_point();
              return 0;
            });
          },
          [&] { c.change(*fx.make(with_sleeves(fx, true))); });
      // Odd points restart without the sleeves: the unfinished change still reaches their files.
      auto e = fx.make(with_sleeves(fx, k % 2 == 0));
      fx.clock.set(at("2025-03-04T16:00:00"));
      e->tick();  // outside the window: only finishes what the kill left
      e.reset();
      fx.engine.reset();
      const bool holds = c.holds(home);
      if (!stopped) {
        EXPECT_TRUE(holds);
        break;
      }
      fx.clock.set(at("2025-03-04T10:00:00"));
      std::filesystem::remove_all(home);
      std::filesystem::copy(kept, home, std::filesystem::copy_options::recursive);
      if (::testing::Test::HasFailure()) break;
    }
  }
}

}  // namespace
}  // namespace pavo
