// The overlay's set-up on a real-account profile at the KIS stand-in: both futures accounts read
// before the vault or overlay.json is written, other accounts refused while contracts are held,
// the clients cached per venue and refused when the vault and the file disagree, and the level
// and close-out switches.
#include <gtest/gtest.h>

#include <fstream>

#include "common/atomic_file.h"
#include "common/investor_refusal.h"
#include "sleeves/overlay/overlay.h"
#include "sleeves/overlay/overlay_sleeve.h"
#include "tests/support/overlay_rig.h"

namespace pavo {
namespace {

using overlay::Overlay;
using testing::OVL_APP_KEY;
using testing::OVS_DEPOSIT;
using Rig = testing::OverlayRig;

TEST(OverlaySetupTest, ReadsBothAccountsThenBindsThemMasked) {
  Rig r;
  EXPECT_FALSE(r.ovl->ready());
  r.setup();
  EXPECT_EQ(r.vault()[overlay::vault_key("dom")], "1234567803");
  EXPECT_EQ(r.vault()[overlay::vault_key("ovs")], "8765432108");
  const Json s = r.stored();
  EXPECT_EQ(s["dom"], (Json{{"account", "****5678-03"}, {"amount", 50'000'000}, {"base", 60'000'000}}));
  EXPECT_EQ(s["ovs"]["account"], "****4321-08");
  EXPECT_DOUBLE_EQ(s["ovs"]["amount"].get<double>(), 30'000.25);
  EXPECT_DOUBLE_EQ(s["ovs"]["base"].get<double>(), 40'000.5);
  EXPECT_TRUE(s["L"].is_number_float());
  EXPECT_EQ(s["L"], 4.0);
  EXPECT_EQ(s["enabled"], true);
  EXPECT_EQ(s["need_resize"], true);
  EXPECT_TRUE(r.ovl->ready());
  EXPECT_EQ(r.vault()["appkey"], OVL_APP_KEY) << "the vault's other keys stay";
  EXPECT_EQ(r.stored().dump().find("12345678"), std::string::npos) << "a full account number in overlay.json";
}

TEST(OverlaySetupTest, ARefusedAccountReadWritesNeitherTheVaultNorTheFile) {
  Rig r;
  r.firm.script(OVS_DEPOSIT, "OTFM1411R", testing::kis_refusal("OPSQ0002", "계좌번호를 확인해 주세요"));
  EXPECT_THROW(r.setup(), BrokerError);
  EXPECT_FALSE(r.vault().contains(overlay::vault_key("dom")));
  EXPECT_FALSE(r.vault().contains(overlay::vault_key("ovs")));
  EXPECT_FALSE(std::filesystem::exists(r.file()));
  EXPECT_FALSE(r.ovl->enabled());
}

TEST(OverlaySetupTest, OtherAccountsWaitUntilNothingIsHeld) {
  Rig r;
  r.setup();
  change_fields<OverlayFile>(r.ovl->state_file(), [](OverlayFile& s) { s.own.dom.set("A05506", 2); });
  r.ovl->state_file().save();

  EXPECT_THROW(r.setup("11112222-03"), InvestorRefusal);
  EXPECT_EQ(r.vault()[overlay::vault_key("dom")], "1234567803");
  EXPECT_EQ(r.stored()["dom"]["account"], "****5678-03");

  // The same accounts again, even while closing: the held contracts stay the overlay's own.
  r.ovl->close_all();
  r.setup();
  EXPECT_EQ(r.stored()["closing"], false);
  EXPECT_EQ(r.stored()["own"]["dom"], (Json{{"A05506", 2}}));

  // Once nothing is held, other accounts are taken.
  change_fields<OverlayFile>(r.ovl->state_file(), [](OverlayFile& s) { s.own = OverlayOwn{}; });
  r.setup("11112222-03");
  EXPECT_EQ(r.vault()[overlay::vault_key("dom")], "1111222203");
  EXPECT_EQ(r.stored()["dom"]["account"], "****2222-03");
}

TEST(OverlaySetupTest, ClientsAreCachedPerVenueAndRefusedWhenTheVaultDisagreesWithTheFile) {
  Rig r;
  r.setup();
  const auto dom = r.ovl->client("dom");
  EXPECT_EQ(r.ovl->client("dom"), dom);
  EXPECT_NE(r.ovl->client("ovs"), dom);
  EXPECT_DOUBLE_EQ(dom->gap(), 0.1);

  // A set-up cut short after the vault took other numbers: no client for an account the file
  // does not describe.
  r.e->vault().update(Json{{overlay::vault_key("dom"), "1111222203"}});
  EXPECT_THROW(r.ovl->client("dom"), BrokerError);
  r.e->vault().update(Json{{overlay::vault_key("dom"), "1234567803"}});
  EXPECT_EQ(r.ovl->client("dom"), dom);

  // A new engine (a profile load) builds its own.
  r.open();
  EXPECT_NE(r.ovl->client("dom"), dom);
}

TEST(OverlaySetupTest, RefusedWhereItCannotRun) {
  {
    Rig r(Env::Mock);
    EXPECT_THROW(r.setup(), InvestorRefusal);
    EXPECT_FALSE(std::filesystem::exists(r.file()));
  }
  {
    Rig r;
    r.setup();
    r.e.reset();
    r.fx.engine.reset();
    std::ofstream(r.file(), std::ios::trunc) << "{\"enabled\": tru";
    r.open();
    EXPECT_THROW(r.setup(), InvestorRefusal);
  }
}

TEST(OverlaySetupTest, LevelAndCloseOut) {
  Rig r;
  r.ovl->close_all();
  EXPECT_FALSE(std::filesystem::exists(r.file())) << "closing an overlay that is off saves nothing";
  r.ovl->set_level(5);
  EXPECT_EQ(r.stored()["L"], 5.0);
  EXPECT_EQ(r.stored()["need_resize"], true);

  r.setup();
  change_fields<OverlayFile>(r.ovl->state_file(), [](OverlayFile& s) {
    s.target = Json{{"k200", 3}};
    s.checked = Date(2025, 3, 5);
  });
  r.ovl->set_level(3);
  EXPECT_EQ(r.stored()["checked"], nullptr);
  r.ovl->close_all();
  const Json s = r.stored();
  EXPECT_EQ(s["closing"], true);
  EXPECT_EQ(s["target"], Json::object());
  EXPECT_EQ(s["need_resize"], false);
  EXPECT_FALSE(r.ovl->ready());
}

}  // namespace
}  // namespace pavo
