// The sleeve's state and set-up: its file, its effective parameters, switching it on again
// after a wind-down, and the rules on codes and open days that its scan and entry share.
#include <gtest/gtest.h>

#include "common/investor_refusal.h"
#include "tests/sleeves/surprise/surprise_rig.h"

namespace pavo {
namespace {

using surprise::Surprise;
using testing::SurpriseRig;

// A held position with every field filled; the damage cases copy it and break one field each, and
// its 10 shares at 100,000 won make 1,000,000 won held in shares.
const Json POSITION = {{"code", "100010"},      {"name", "가나"},       {"qty", 10}, {"cost", 100000},
                       {"entry", "2025-03-04"}, {"exit", "2025-05-30"}, {"s1", 0.1}};

// Merges the given keys into the top level of surprise.json and saves, so a key such as
// "positions" is replaced whole and the next read sees it.
void store(SurpriseRig& r, const Json& changes) {
  r.s->state_file().change([&](Json& d) { d.update(changes); });
  r.s->state_file().save();
}

// With no positions the sleeve offers all 40 slots of the built-in k; a queued record is planted
// first to show that set-up leaves the queue alone.
TEST(SurpriseSetupTest, SwitchesOnWithItsAmountAndTodaysScanStart) {
  SurpriseRig r("2025-03-10T10:00:00");
  EXPECT_FALSE(r.s->enabled());
  EXPECT_EQ(r.s->info().p.thresh, std::nullopt) << "no threshold is shipped";
  EXPECT_EQ(r.s->free_slots(), 40);
  store(r, {{"queue", Json::array({{{"code", "200010"},
                                    {"name", "다라"},
                                    {"s1", 0.2},
                                    {"filed", "2025-03-07"},
                                    {"entry", "2025-03-10"},
                                    {"period", "2024.12"},
                                    {"cap", 60000000000}}})}});

  // A first set-up funds the sleeve: principal and cash both take the amount.
  r.s->setup(10'000'000);
  const Json f = r.file();
  EXPECT_EQ(f["enabled"], true);
  EXPECT_EQ(f["principal"], 10'000'000);
  EXPECT_EQ(f["cash"], 10'000'000);
  // The day before the rig's start of 10 March, so the first scan to run covers 10 March itself.
  EXPECT_EQ(f["last_scan"], "2025-03-09");
  EXPECT_EQ(f["queue"].size(), 1u) << "set-up keeps the queue";
  EXPECT_FALSE(f.contains("last_scan_error"));

  // Stored params hold only what was given; info() lays them over the built-ins, so k stays at its
  // 40.
  r.s->setup(5'000'000, Json{{"thresh", 0.03}});
  EXPECT_EQ(r.file()["params"], (Json{{"thresh", 0.03}}));
  EXPECT_EQ(r.s->info().p.thresh, 0.03);
  EXPECT_EQ(r.s->info().p.k, 40);
}

// One position of 1,000,000 won plus 9,000,000 cash matches the earlier principal of 10,000,000.
TEST(SurpriseSetupTest, SwitchingOnAgainAfterAWindDownBuysAgainAndKeepsTheCashInShares) {
  SurpriseRig r("2025-03-10T10:00:00");
  r.s->setup(10'000'000, Json{{"thresh", 0.05}, {"k", 5}});
  // What the screen's wind-down leaves: the queue emptied, k at the positions held, "closing".
  store(r, {{"positions", Json::array({POSITION})},
            {"cash", 9'000'000},
            {"params", {{"thresh", 0.05}, {"k", 1}, {"closing", true}}}});

  // Cash becomes 9,000,000 + 2,000,000 = 11,000,000, not the new principal of 12,000,000 less the
  // position, and principal grows from 10,000,000 to 12,000,000.
  r.s->setup(2'000'000);
  const Json f = r.file();
  // Only the threshold survives, so the sleeve can buy again and the one held position leaves 39
  // of 40 slots.
  EXPECT_EQ(f["params"], (Json{{"thresh", 0.05}})) << "the wind-down's cap and mark stay: it never buys again";
  EXPECT_FALSE(r.s->info().p.closing);
  EXPECT_EQ(r.s->free_slots(), 39);
  EXPECT_EQ(f["cash"], 11'000'000) << "the money in its shares would be counted twice";
  EXPECT_EQ(f["principal"], 12'000'000);
  EXPECT_EQ(f["positions"].size(), 1u);
}

// A record the sleeve cannot read in full damages surprise.json at load, like a mistyped ledger
// key: trading halts, the bytes are kept, and the sleeve neither trades nor takes a change.
TEST(SurpriseSetupTest, AFileWithABrokenRecordIsDamagedAtLoad) {
  // Each case breaks one record in a different way; the paired key is the path the damage text
  // must name.
  Json no_qty = POSITION;
  no_qty.erase("qty");
  Json text_cost = POSITION;
  text_cost["cost"] = "100000";
  Json no_entry = testing::queued("200010", 0.2, "2025-03-11");
  no_entry.erase("entry");
  Json bad_cap = testing::queued("200010", 0.2, "2025-03-11");
  bad_cap["cap"] = -1;
  const std::pair<Json, std::string> cases[] = {
      {{{"positions", Json::array({POSITION, no_qty})}}, "positions.1.qty"},
      {{{"positions", Json::array({text_cost})}}, "positions.0.cost"},
      {{{"positions", Json::array({"100010"})}}, "positions.0"},
      {{{"queue", Json::array({no_entry})}}, "queue.0.entry"},
      {{{"queue", Json::array({bad_cap})}}, "queue.0.cap"},
      // A parameter that counts days or slots cannot hold a fraction.
      {{{"params", {{"thresh", 0.05}, {"hold", 40.5}}}}, "params.hold"},
      {{{"params", {{"thresh", 0.05}, {"max_lag", 1.5}}}}, "params.max_lag"},
      {{{"params", {{"thresh", 0.05}, {"k", 2.5}}}}, "params.k"},
  };
  for (const auto& [records, key] : cases) {
    SCOPED_TRACE(key);
    SurpriseRig r("2025-03-10T10:00:00");
    // Configures on the trial account, then reopens on the scripted broker, whose calls are
    // checked below.
    r.configure(10'000'000);
    r.store({{"params", {{"thresh", 0.05}}}});
    Json d = r.file();
    d.update(records);
    // A sound queued entry for 300010, priced below, so any tick that still traded would reach the
    // broker.
    d["queue"].push_back(testing::queued("300010", 0.5, "2025-03-11"));
    const std::string bytes = d.dump(2);
    const auto path = r.fx.box.dir() / "demo" / "surprise.json";
    // Written straight to disk, so the broken record is seen only when the engine next opens the
    // profile.
    write_file_atomic(path, bytes, default_tmp_path(path));
    r.broker->px = {{"300010", 10'000}, {"100010", 10'000}, {std::string(surprise::HEDGE_ETF.code), 5'000}};

    // Reopening loads the file; the damage must be reported with its key and the exact bytes kept
    // beside it.
    r.open(r.broker);
    EXPECT_NE(r.e->damage_text().find("surprise.json의 '" + key + "'"), std::string::npos) << r.e->damage_text();
    EXPECT_EQ(read_file(path.string() + JsonFile::KEPT_SUFFIX), bytes);
    // A set-up must be refused rather than run on defaults.
    try {
      r.s->setup(1'000'000);
      ADD_FAILURE() << "a change was taken on the defaults";
    } catch (const InvestorRefusal& e) {
      EXPECT_NE(std::string(e.what()).find("surprise.json 파일이 손상되어"), std::string::npos) << e.what();
    }
    EXPECT_THROW(r.s->close(Date(2025, 3, 11), true), InvestorRefusal);
    // A morning and an afternoon pass on the next open day; neither may call the broker.
    r.tick_at("2025-03-11T08:55:00");
    r.tick_at("2025-03-11T15:21:00");
    EXPECT_TRUE(r.broker->calls.empty()) << r.broker->calls.front();
    // Nothing may be written back over the investor's file after it was moved aside.
    EXPECT_FALSE(std::filesystem::exists(path)) << "the defaults were written over the investor's file";
  }
}

// Before the first set-up the file holds nothing of the investor's: a damaged one is put out of
// the way and the set-up funds the sleeve as usual.
TEST(SurpriseSetupTest, ADamagedFileBeforeTheFirstSetupGivesWay) {
  SurpriseRig r("2025-03-10T10:00:00");
  const auto path = r.fx.box.dir() / "demo" / "surprise.json";
  // The position lacks qty and more, so the file is damaged, but no set-up has ever run.
  write_file_atomic(path, R"({"enabled": true, "positions": [{"code": "100010"}]})", default_tmp_path(path));
  r.configure(10'000'000);  // on an engine that opens the damaged file
  EXPECT_TRUE(r.s->enabled());
  EXPECT_EQ(r.file()["cash"], 10'000'000);
  EXPECT_EQ(r.file()["positions"], Json::array());
  // A later set-up keeps adding to this cash, 10,000,000 + 2,000,000.
  r.s->setup(12'000'000);
  EXPECT_EQ(r.file()["cash"], 12'000'000);
}

// hold and max_lag default to the built-in 60 and 3 that most cases expect.
struct EffectiveCase {
  Json stored;
  std::optional<double> thresh;
  int k;
  bool closing;
  int hold = 60;
  int max_lag = 3;
};

// Values of the wrong type, such as text for k or thresh, fall back to the built-ins.
TEST(SurpriseSetupTest, StoredOverridesLieOverTheBuiltInParameters) {
  const EffectiveCase cases[] = {
      {nullptr, std::nullopt, 40, false},
      {Json::object(), std::nullopt, 40, false},
      {{{"thresh", 0.05}}, 0.05, 40, false},
      {{{"k", 3}, {"closing", true}}, std::nullopt, 3, true},
      {{{"k", "three"}, {"thresh", "high"}}, std::nullopt, 40, false},
      // Whole numbers written by hand as floats are those numbers.
      {{{"k", 3.0}, {"hold", 40.0}, {"max_lag", 5.0}}, std::nullopt, 3, false, 40, 5},
  };
  for (const auto& c : cases) {
    const auto p = surprise::effective(c.stored);
    EXPECT_EQ(p.thresh, c.thresh) << c.stored.dump();
    EXPECT_EQ(p.k, c.k) << c.stored.dump();
    EXPECT_EQ(p.closing, c.closing) << c.stored.dump();
    EXPECT_EQ(p.hold, c.hold) << c.stored.dump();
    EXPECT_EQ(p.max_lag, c.max_lag) << c.stored.dump();
  }
}

TEST(SurpriseSetupTest, CodesNamesAndOpenDays) {
  struct Code {
    const char* code;
    const char* name;
    bool listing;
    bool excluded;
  };
  // Six-character codes of digits and capital letters count as listings; lower case, five
  // characters or a symbol do not.
  const Code codes[] = {
      {"005930", "삼성전자", true, false},    {"005935", "삼성전자우", true, true},
      {"440290", "가나스팩1호", true, false}, {"440290", "다라기업인수목적", true, false},
      {"0088M0", "새회사", true, false},      {"ab0000", "소문자", false, false},
      {"12345", "짧은", false, false},        {"1234;0", "기호", false, false},
  };
  for (const auto& c : codes) {
    EXPECT_EQ(surprise::listing_code(c.code), c.listing) << c.code;
    // A name with either SPAC word is excluded whatever its code; 005935 is expected excluded as a
    // preferred share.
    const bool spac = std::string(c.name).find("스팩") != std::string::npos ||
                      std::string(c.name).find("기업인수목적") != std::string::npos;
    // Exclusion is checked only for codes that pass as listings.
    if (c.listing) {
      EXPECT_EQ(surprise::excluded(c.code, c.name), c.excluded || spac) << c.code << c.name;
    }
  }

  const KrxCalendar cal;
  const Date fri(2025, 5, 2);  // Monday 5 May and Tuesday 6 May 2025 are holidays
  // Adding 1 from Friday 2 May skips the weekend and both holidays to land on Wednesday 7 May.
  EXPECT_EQ(surprise::add_trading_days(cal, fri, 0), fri);
  EXPECT_EQ(surprise::add_trading_days(cal, fri, 1), Date(2025, 5, 7));
  // Lag counts open days after the filing up to the day: 14, 15 and 16 May give 3, and 12 May adds
  // 13 May for 4.
  EXPECT_EQ(surprise::lag(cal, Date(2025, 5, 13), Date(2025, 5, 16)), 3);
  EXPECT_EQ(surprise::lag(cal, Date(2025, 5, 12), Date(2025, 5, 16)), 4);
  EXPECT_EQ(surprise::lag(cal, Date(2025, 5, 16), Date(2025, 5, 16)), 0);
}

}  // namespace
}  // namespace pavo
