// The booster's set-up, accounts, switches and screen summary on a real profile of the KIS
// stand-in; the trial profile, which has no futures account.
#include <gtest/gtest.h>

#include "common/investor_refusal.h"
#include "tests/sleeves/futures/futures_rig.h"

namespace pavo {
namespace {

using testing::at;
using testing::FuturesRig;

// Setup takes the fx amount and account, then the bond amount and account; the fx account comes
// with spaces and dashes, and the bond leg gets an amount but no account.
TEST(FuturesSleeveTest, SetupKeepsPlainAccountsInTheVaultAndMaskedOnesInTheFile) {
  FuturesRig r("2025-03-10T11:00:00");  // a Monday
  r.sleeve->setup(30'000'000, " 8765-4321-03 ", 25'000'000, "");
  const Json f = r.file();
  // The vault keeps the fx account as bare digits, with the spaces and dashes stripped.
  EXPECT_EQ(r.e->vault().load()["fut_fx_account"], "8765432103");
  EXPECT_EQ(r.e->vault().load()["fut_bond_account"], "");
  EXPECT_EQ(f["fx"]["account"], "****4321-03");
  EXPECT_EQ(f["fx"]["amount"], 30'000'000);
  EXPECT_EQ(f["bond"]["amount"], 0) << "an amount without an account is no amount";
  EXPECT_EQ(f["bond"]["account"], "");
  // The set-up day 2025-03-10 is a Monday, so the open day before it is Friday 2025-03-07.
  EXPECT_EQ(f["fx"]["last_signal"], "2025-03-07") << "the open day before the set-up day";
  EXPECT_TRUE(f["enabled"].get<bool>());
  EXPECT_TRUE(r.sleeve->on("fx"));
  EXPECT_FALSE(r.sleeve->on("bond"));
  const std::string text = read_file(r.fx.box.dir() / "demo" / "futures.json");
  // The raw text is searched, not the parsed JSON, so the plain digits under any key fail the
  // test.
  EXPECT_EQ(text.find("87654321"), std::string::npos) << "the plain account reached futures.json";

  const Json i = r.sleeve->info();
  EXPECT_EQ(i["min"], (Json{{"fx", 20'000'000}, {"bond", 20'000'000}}));
  EXPECT_EQ(i["fx"]["account"], "****4321-03");
  ASSERT_FALSE(i["bond"]["next"].empty());
  // Only the length is checked: the "MM.DD HH:MM" form has 11 characters.
  EXPECT_EQ(i["bond"]["next"][0]["entry_kst"].get<std::string>().size(), 11u);  // "03.25 04:30"
}

TEST(FuturesSleeveTest, ClientIsCachedUntilTheVaultsAccountChanges) {
  FuturesRig r("2025-03-10T11:00:00");
  r.sleeve->setup(30'000'000, testing::FX_ACCOUNT, 0, "");
  const auto a = r.sleeve->client("fx");
  // With the vault unchanged the same shared pointer comes back; after the vault's fx account
  // changes, a new client is built whose cano() and prod() together give the new digits.
  EXPECT_EQ(r.sleeve->client("fx"), a);
  r.e->vault().update(Json{{"fut_fx_account", "1111222203"}});
  const auto b = r.sleeve->client("fx");
  EXPECT_NE(b, a);
  EXPECT_EQ(b->cano() + b->prod(), "1111222203");
}

TEST(FuturesSleeveTest, LegWithContractsKeepsItsAccountUntilFlat) {
  FuturesRig r("2025-03-10T11:00:00");
  r.sleeve->setup(30'000'000, testing::FX_ACCOUNT, 0, "");
  // Writes a holding of -2 contracts straight into the leg's own, so setup sees a leg that is not
  // flat.
  r.sleeve->state_file().change([](Json& d) { d["fx"]["own"] = Json{{"A75504", -2}}; });
  const Json before = r.file();
  // Three changes to a leg that holds contracts: a zero amount on the same account, a new account
  // and an empty account; each must throw an InvestorRefusal whose text names the 2 contracts.
  for (const auto& [amount, account] : std::vector<std::pair<int64_t, std::string>>{
           {0, testing::FX_ACCOUNT}, {30'000'000, "1111222203"}, {30'000'000, ""}}) {
    try {
      r.sleeve->setup(amount, account, 0, "");
      ADD_FAILURE() << "accepted " << amount << " " << account;
    } catch (const InvestorRefusal& e) {
      EXPECT_NE(std::string(e.what()).find("2계약이 아직 남아 있어"), std::string::npos) << e.what();
    }
  }
  // The refusals change neither futures.json nor the vault.
  EXPECT_EQ(r.file(), before);
  EXPECT_EQ(r.e->vault().load()["fut_fx_account"], "8765432103");
  r.sleeve->setup(40'000'000, testing::FX_ACCOUNT, 0, "");  // the same account with a new amount is fine
  EXPECT_EQ(r.file()["fx"]["amount"], 40'000'000);
}

TEST(FuturesSleeveTest, CloseOutSwitchesOffOnlyWhenNothingIsHeld) {
  FuturesRig r("2025-03-08T11:00:00");  // Saturday: the USD leg trades nothing
  r.sleeve->setup(30'000'000, testing::FX_ACCOUNT, 0, "");
  r.sleeve->state_file().change([](Json& d) {
    // A zero count in own counts as nothing held, and the Friday signal is marked as already
    // evaluated.
    d["fx"]["own"] = Json{{"A75504", 0}};
    d["fx"]["last_signal"] = "2025-03-07";
  });
  // close_all sets closing and empties the slots at once; the switch-off waits for the next pass,
  // which finds nothing held, clears enabled and closing, and logs one activity entry.
  r.sleeve->close_all();
  EXPECT_TRUE(r.file()["closing"].get<bool>());
  EXPECT_TRUE(r.file()["fx"]["slots"].empty());
  r.tick("2025-03-08T11:00:20");
  EXPECT_FALSE(r.file()["enabled"].get<bool>());
  EXPECT_FALSE(r.file()["closing"].get<bool>());
  EXPECT_EQ(r.e->store().activity(1, "futures")[0].title, "선물 부스터를 껐습니다");
}

// A damaged futures.json reads as its defaults: nothing may run or be changed on that.
TEST(FuturesSleeveTest, DamagedFileRunsNothingAndRefusesChanges) {
  FuturesRig r("2025-03-10T11:00:00");
  r.sleeve->setup(30'000'000, testing::FX_ACCOUNT, 0, "");
  // The firm holds 4 short contracts, so a pass run on the file's defaults would have something to
  // trade.
  r.firm.set_position("dom", "A75503", -4, 1385.0);
  Json bad = r.file();
  bad["fx"]["own"] = Json{{"A75503", "many"}};
  const auto path = r.fx.box.dir() / "demo" / "futures.json";
  // The file is written whole, so the damage is in its content: a count that is not a number.
  write_file_atomic(path, bad.dump(), default_tmp_path(path));
  // Reopening loads the damaged file, and the engine reports it through damage_text().
  r.open();
  EXPECT_FALSE(r.e->damage_text().empty());
  EXPECT_THROW(r.sleeve->setup(30'000'000, testing::FX_ACCOUNT, 0, ""), InvestorRefusal);
  EXPECT_THROW(r.sleeve->close_all(), InvestorRefusal);
  // Even with enabled forced on, the pass must order nothing, and no file may stand at the path
  // afterwards.
  r.sleeve->state_file().change([](Json& d) { d["enabled"] = true; });
  r.tick("2025-03-10T09:30:00");
  EXPECT_TRUE(r.firm.futures_orders().empty());
  EXPECT_FALSE(std::filesystem::exists(path)) << "the damaged file's place was written over";
}

TEST(FuturesSleeveTest, TrialProfileRefusesTheBoosterAndNeverRunsIt) {
  testing::EngineFixture fx(at("2025-03-10T11:00:00"));
  futures::Futures* sleeve = nullptr;
  auto o = fx.options();
  // No client maker is given, so no futures client can be built for this profile.
  o.sleeves.futures = futures::Futures::factory(nullptr, &sleeve);
  auto e = fx.make(o);
  e->setup(testing::demo_request(50'000'000, testing::PLAIN_STRENGTH, "later"));
  EXPECT_THROW(sleeve->setup(30'000'000, testing::FX_ACCOUNT, 0, ""), InvestorRefusal);
  EXPECT_THROW(sleeve->check(Env::Mock, testing::FX_ACCOUNT), InvestorRefusal);
  // A file switched on by hand (or by an older version) is still never run there.
  sleeve->state_file().change([](Json& d) {
    d["enabled"] = true;
    d["fx"]["amount"] = 30'000'000;
    d["fx"]["account"] = "****4321-03";
  });
  const Json before = sleeve->state_file().data();
  // Three passes on the evening of an open weekday with new slots allowed; the state stays equal
  // and no activity entry is logged.
  for (int i = 0; i < 3; ++i) sleeve->tick(at("2025-03-10T18:30:00"), Date(2025, 3, 10), true, true);
  EXPECT_EQ(sleeve->state_file().data(), before);
  EXPECT_TRUE(e->store().activity(10, "futures").empty()) << "no error entry on every pass";
}

}  // namespace
}  // namespace pavo
