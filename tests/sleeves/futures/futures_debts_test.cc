// The booster's debts to its books: a fill whose booking (futures.json) or row (pavo.db) the disk
// refused, and an order whose outcome is not booked yet. Until both are saved nothing more goes to
// the code (the leg, while the pass fails), a second synchronisation of the same pass included; a
// booking names its run, so that another run's count is never taken for it; each debt is tried
// again at every pass, and neither hides another; the investor is told why in Korean; and the
// leg's account does not change under an order whose outcome is unbooked.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <system_error>

#include "common/atomic_file.h"
#include "common/investor_refusal.h"
#include "sleeves/futures_common/settle_runs.h"
#include "store/sqlite_db.h"
#include "store/store.h"
#include "tests/sleeves/futures/fx_day.h"

namespace pavo {
namespace {

using testing::FakeContract;
using testing::FxDay;

const char* X = testing::FX_CODE;
const char* X2 = "A75504";  // the April USD future
const char* Y = "MFVM25";   // a CME micro 5-year yield future
const char* UNSAVED = "선물 주문 체결을 저장하지 못했습니다";
const std::string DOM_ORDER = "/uapi/domestic-futureoption/v1/trading/order";

// A pass of the sleeve; a failure of its own files ends it, as the engine's loop would see it.
void pass(FxDay& r, const char* t) {
  try {
    r.tick(t);
  } catch (const std::system_error&) {
  } catch (const StoreError&) {
  }
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether an activity entry of the booster has this title, and its body.
std::optional<std::string> entry(const FxDay& r, const std::string& title) {
  for (const auto& a : r.e->store().activity(200, "futures"))
    if (a.title == title) return a.body;
  return std::nullopt;
}

// An order the firm took, journalled as the booster journals its own: a run of its leg with one
// step sent under the firm's number. marked: as this version journals it (its booking names it).
struct Journalled {
  std::string run, leg, code;
  Side side = Side::Sell;
  int64_t qty = 0;
  std::string odno, ord_dt;
  int64_t own_before = 0, pos_before = 0;
  double price = 0;
  bool marked = true;
};

// damage: changes the context before it is journalled.
void journal(Store& st, const Journalled& j, const std::function<void(Json&)>& damage = {}) {
  Json ctx{{"leg", j.leg},
           {"code", j.code},
           {"name", j.code},
           {"side", j.side == Side::Buy ? "buy" : "sell"},
           {"qty", j.qty},
           {"price", j.price},
           {"own_before", j.own_before},
           {"pos_before", j.pos_before},
           {"day", "2025-03-05"},
           {"at", "2025-03-05T07:00:00"}};
  if (j.marked) ctx[futures_common::MARKED] = true;
  if (damage) damage(ctx);
  st.open_run(j.run, {}, ctx, "futures", "futures");
  const int64_t step = st.add_run_step(j.run, j.code, j.code, j.side, j.qty, j.price);
  st.run_step_sent(step, OrderHandle{j.odno, "", j.code, j.side, j.qty, std::nullopt, j.ord_dt});
}

// The profile on Wednesday 2025-03-05 from `start` on, nothing in the slots.
struct Wednesday : FxDay {
  explicit Wednesday(const char* start) {
    fx.clock.set(testing::at(start));
    day_follows_clock();
  }
  std::string sell_dom(const std::string& code, int64_t qty) {
    return sleeve->client("fx")->dom_order(Side::Sell, code, qty);
  }
  // futures.json's leg as the disk holds it, changed by f.
  void on_disk(const std::function<void(Json&)>& f) {
    sleeve->state_file().change(f);
    sleeve->state_file().save();
  }
  int64_t own_of(const std::string& leg, const std::string& code) const {
    return file()[leg]["own"].value(code, int64_t{0});
  }
  // Own, the account and the rows agree code by code; no run is open.
  void expect_whole(const std::map<std::string, std::pair<std::string, std::string>>& codes) {
    std::map<std::string, int64_t> rows;
    for (const auto& row : this->rows()) rows[row.code] += row.side == "buy" ? row.filled : -row.filled;
    for (const auto& [code, where] : codes) {
      const auto& [leg, venue] = where;
      EXPECT_EQ(own_of(leg, code), firm.position(venue, code)) << code << ": own against the account";
      EXPECT_EQ(rows[code], firm.position(venue, code)) << code << ": the rows against the account";
    }
    EXPECT_TRUE(e->store().open_runs().empty());
  }
};

// Friday 2025-03-07 09:00: the morning step enters today's slot while Thursday's exit, missed,
// is left by the overdue step of the same pass. The morning's sale goes out but its reply is
// lost: the overdue step must neither sell the code again nor book anything of it until the
// sale is settled.
TEST(FuturesDebtsTest, AnOrderTheMorningLeftUnknownIsNotOrderedAgainByTheOverdueStepOfThePass) {
  FxDay r;
  Json slots = Json::array();
  // Wednesday's slot, entered but its sale refused (nothing held), its exit on Thursday missed.
  slots.push_back(Json{{"sig", "2025-03-04"},
                       {"dir", -1},
                       {"qty", 4},
                       {"code", X},
                       {"z", 2.8},
                       {"entry", "2025-03-05"},
                       {"exit", "2025-03-06"},
                       {"entered", true}});
  slots.push_back(Json{{"sig", "2025-03-06"},
                       {"dir", -1},
                       {"qty", 4},
                       {"code", X},
                       {"z", 2.8},
                       {"entry", "2025-03-07"},
                       {"exit", "2025-03-10"},
                       {"entered", false}});
  r.sleeve->state_file().change([&](Json& d) {
    d["fx"]["slots"] = slots;
    d["fx"]["last_signal"] = "2025-03-06";
  });
  r.sleeve->state_file().save();
  r.firm.lose_next_reply(DOM_ORDER);
  r.tick("2025-03-07T09:00:00");
  EXPECT_EQ(r.orders("dom").size(), 1u) << "sold again while the first sale was unbooked";
  for (int s = 20; s <= 180; s += 20) r.tick(testing::at("2025-03-07T09:00:00").plus_seconds(s));
  EXPECT_EQ(r.orders("dom").size(), 1u);
  EXPECT_EQ(r.held(), -4);
  EXPECT_EQ(r.own(), -4);
  ASSERT_EQ(r.rows().size(), 1u);
  EXPECT_EQ(r.rows()[0].filled, 4);
  EXPECT_TRUE(r.e->store().open_runs().empty());
}

// Two sales of one code are open in the journal: B's booking is on disk (its row was refused),
// A's is not, though the count on disk differs from A's start (B moved it). Each is booked by
// whether the file names it; runs journalled before bookings named their runs still go by the
// count they started from.
TEST(FuturesDebtsTest, ABookingNamesItsRunSoAnotherRunsCountIsNotTakenForIt) {
  struct Case {
    const char* label;
    bool marked;
    bool second;       // B, booked with its row refused, is open too
    int64_t own_disk;  // X's count on disk
    bool names_b;      // the file's list of booked runs names B
  };
  const Case cases[] = {
      {"A unbooked, B booked and named", true, true, -4, true},
      {"an earlier version's run, booked short of its row", false, false, -4, false},
      {"an earlier version's run, unbooked", false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Wednesday r("2025-03-05T10:00:00");
    Store& st = r.e->store();
    journal(st, {"runA", "fx", X, Side::Sell, 4, r.sell_dom(X, 4), "20250305", 0, 0, 0, c.marked});
    if (c.second) journal(st, {"runB", "fx", X, Side::Sell, 4, r.sell_dom(X, 4), "20250305", 0, -4, 0, c.marked});
    r.on_disk([&](Json& d) {
      d["fx"]["own"] = c.own_disk ? Json{{X, c.own_disk}} : Json::object();
      if (c.names_b) d["fx"]["booked"] = Json::array({"runB"});
    });
    r.tick("2025-03-05T11:00:00");
    r.expect_whole({{X, {"fx", "dom"}}});
    EXPECT_EQ(r.held(), c.second ? -8 : -4);
  }
}

// pavo.db refuses every row: the first settled run's row fails, and still the other runs of the
// leg, and the other leg's, are booked at the same pass; once pavo.db takes rows again, each run
// gets its row, booked once. (07:10: CME pauses, so the treasury leg orders nothing afterwards.)
TEST(FuturesDebtsTest, OneRunsRefusedRowHidesNoOtherDebt) {
  Wednesday r("2025-03-05T07:00:00");
  r.sleeve->setup(50'000'000, testing::FX_ACCOUNT, 0, testing::BOND_ACCOUNT);
  r.firm.set_contract("dom", X2, testing::usd_future("20250414"));
  FakeContract y;
  y.last = 4.0;
  y.bid = 3.999;
  y.ask = 4.001;
  y.tick = 0.001;
  y.mult = 1000;
  y.margin_rate = 0.05;
  r.firm.set_contract("ovs", Y, y);
  r.firm.set_futures_cash("ovs", 100'000);
  Store& st = r.e->store();
  journal(st, {"runX", "fx", X, Side::Sell, 4, r.sell_dom(X, 4), "20250305"});
  journal(st, {"runX2", "fx", X2, Side::Sell, 4, r.sell_dom(X2, 4), "20250305"});
  const OvsOrder o = r.sleeve->client("bond")->ovs_order(Side::Sell, Y, 3, 3.999, 0.001);
  journal(st, {"runY", "bond", Y, Side::Sell, 3, o.odno, o.ord_dt, 0, 0, 3.999});
  ASSERT_EQ(r.firm.position("ovs", Y), -3);

  Store::set_write_fault([] { throw StoreError("database or disk is full", SQLITE_FULL); });
  pass(r, "2025-03-05T07:10:00");
  Store::set_write_fault(nullptr);
  EXPECT_EQ(r.own_of("fx", X), -4);
  EXPECT_EQ(r.own_of("fx", X2), -4) << "the leg's other run was not booked";
  EXPECT_EQ(r.own_of("bond", Y), -3) << "the other leg's run was not booked";
  EXPECT_EQ(st.open_runs().size(), 3u) << "closed without its row";
  EXPECT_TRUE(contains(r.file()["last_error"].get<std::string>(), "pavo.db"));

  pass(r, "2025-03-05T07:10:20");
  EXPECT_EQ(r.firm.futures_orders().size(), 3u) << "ordered on top of its debts";
  r.expect_whole({{X, {"fx", "dom"}}, {X2, {"fx", "dom"}}, {Y, {"bond", "ovs"}}});
  EXPECT_TRUE(r.file()["last_error"].get<std::string>().empty()) << "the debt's sentence outlived it";
}

// The disk refuses the booking of the morning's sale (futures.json) or its row (pavo.db): no
// further order goes out while it does, the investor reads why in Korean where the other file
// takes it (an activity entry, or the sleeve's last error), and once the disk takes it the sale
// is booked once, with its row.
TEST(FuturesDebtsTest, ARefusedBookingOrRowIsToldInKoreanAndStopsTheLegUntilSaved) {
  struct Case {
    const char* label;
    bool file;  // futures.json refuses, else pavo.db
  };
  for (const Case c : {Case{"futures.json", true}, Case{"pavo.db", false}}) {
    SCOPED_TRACE(c.label);
    FxDay r;
    r.tick("2025-03-04T18:30:00");
    bool refusing = false;
    r.on_sleep = [&] { refusing = true; };  // the sale is out: its booking and row come after
    set_file_write_fault([&](const std::filesystem::path& p) {
      return c.file && refusing && p.filename() == "futures.json" ? ENOSPC : 0;
    });
    Store::set_write_fault([&] {
      if (!c.file && refusing) throw StoreError("database or disk is full", SQLITE_FULL);
    });
    pass(r, "2025-03-05T08:46:00");
    pass(r, "2025-03-05T08:46:20");
    EXPECT_EQ(r.orders("dom").size(), 1u);
    EXPECT_EQ(r.held(), -4);
    EXPECT_EQ(r.e->store().open_runs().size(), 1u);
    const std::string told = c.file ? entry(r, UNSAVED).value_or("") : r.file()["last_error"].get<std::string>();
    EXPECT_TRUE(contains(told, "달러 선물 주문 체결을 futures.json이나 pavo.db에 저장하지 못해")) << told;
    EXPECT_TRUE(contains(told, "이 계좌에는 새로 주문하지 않습니다")) << told;
    EXPECT_TRUE(
        contains(told, c.file ? "디스크 공간이 부족합니다" : "디스크 공간이 부족해 pavo.db에 기록하지 못했습니다"))
        << told;

    refusing = false;
    pass(r, "2025-03-05T08:46:40");
    set_file_write_fault(nullptr);
    Store::set_write_fault(nullptr);
    EXPECT_EQ(r.orders("dom").size(), 1u);
    EXPECT_EQ(r.own(), -4);
    ASSERT_EQ(r.rows().size(), 1u);
    EXPECT_EQ(r.rows()[0].filled, 4);
    EXPECT_TRUE(r.e->store().open_runs().empty());
    EXPECT_TRUE(r.file()["last_error"].get<std::string>().empty());
  }
}

// A run of the booster that the journal cannot read names no code it could hold back alone: the
// engine halts, and the leg orders nothing at all (not even the afternoon's exit) while it is
// there.
TEST(FuturesDebtsTest, ARunTheJournalCannotReadStopsEveryOrderOfTheLeg) {
  FxDay r;
  r.tick("2025-03-04T18:30:00");
  r.tick("2025-03-05T08:46:00");
  ASSERT_EQ(r.held(), -4);
  journal(r.e->store(), {"runZ", "fx", X2, Side::Buy, 1, "0000099", "20250305"});
  sqlite::Connection(r.fx.box.dir() / "demo" / "pavo.db", false, 10000)
      .exec("UPDATE runs SET context = '5' WHERE run_id = 'runZ'");
  ASSERT_FALSE(r.e->store().open_runs().front().damage.empty());
  for (const char* t : {"2025-03-06T15:00:00", "2025-03-06T15:00:20"}) r.tick(t);
  EXPECT_EQ(r.orders("dom").size(), 1u) << "ordered beside a run nobody can read";
  EXPECT_EQ(r.held(), -4);
  EXPECT_EQ(r.own(), -4);
}

// A run of the treasury leg with a member of a kind the booster never journals: the engine halts
// naming the run and the member, nothing of the run's leg is ordered, and the USD leg still settles
// its own open run and leaves its slot on the exit afternoon. A run whose leg cannot be read may be
// either leg's: then the USD leg settles its run but orders nothing either.
TEST(FuturesDebtsTest, ADamagedMemberOfARunHaltsTheEngineAndHoldsBackItsLegAlone) {
  struct Case {
    const char* key;
    Json bad;
    bool leg_read;  // the damaged run is known to be the treasury leg's
  };
  const Case cases[] = {
      {"leg", 5, false},
      {"leg", Json::object(), false},
      {"code", Json::array({Y}), true},
      {"code", 7, true},
      {"marked", "yes", true},
      {"marked", 1, true},
      {"qty", "3", true},
      {"own_before", "0", true},
      {"pos_before", Json::object(), true},
      {"day", 20250305, true},
      {"at", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.bad.dump());
    Wednesday r("2025-03-04T18:20:00");
    r.sleeve->setup(50'000'000, testing::FX_ACCOUNT, 0, testing::BOND_ACCOUNT);
    r.firm.set_contract("dom", X2, testing::usd_future("20250414"));
    r.tick("2025-03-04T18:30:00");
    r.tick("2025-03-05T08:46:00");  // the slot's sale
    ASSERT_EQ(r.held(), -4);
    Store& st = r.e->store();
    journal(st, {"runX2", "fx", X2, Side::Sell, 4, r.sell_dom(X2, 4), "20250305"});
    journal(st, {"runY", "bond", Y, Side::Sell, 3, "0000077", "20250305", 0, 0, 3.999},
            [&](Json& ctx) { ctx[c.key] = c.bad; });

    for (const char* t : {"2025-03-06T15:00:00", "2025-03-06T15:00:20"}) {  // the slot's exit afternoon
      r.fx.clock.set(testing::at(t));
      r.day_follows_clock();
      r.e->tick();
    }
    EXPECT_TRUE(contains(r.e->journal_halt(), std::string("runY 'runs.context.") + c.key + "'")) << r.e->journal_halt();
    bool told = false;
    for (const auto& a : r.e->store().activity(200)) {
      told = told || (a.title == "자동 매매를 멈췄습니다 — 주문 실행 기록이 손상되었습니다" &&
                      contains(a.body, std::string("runs.context.") + c.key));
      EXPECT_FALSE(contains(a.body, "json.exception")) << a.title << ": " << a.body;
    }
    EXPECT_TRUE(told);
    EXPECT_FALSE(contains(r.file()["last_error"].get<std::string>(), "json.exception"));

    const auto open = st.open_runs();
    ASSERT_EQ(open.size(), 1u) << "the USD leg's run was not settled";
    EXPECT_EQ(open.front().run_id, "runY");
    EXPECT_TRUE(r.orders("ovs").empty());
    EXPECT_TRUE(r.file()["bond"].value("own", Json::object()).empty());
    for (const std::string code : {X, X2})
      EXPECT_EQ(r.own_of("fx", code), r.firm.position("dom", code)) << code << ": own against the account";
    if (c.leg_read) {
      EXPECT_EQ(r.held(), 0) << "the USD leg did not leave its slot";
      EXPECT_EQ(r.firm.position("dom", X2), 0);
    } else {
      EXPECT_EQ(r.orders("dom").size(), 2u) << "ordered beside a run that may be the leg's";
      EXPECT_EQ(r.held(), -4);
      EXPECT_EQ(r.own_of("fx", X2), -4);
    }
  }
}

// An order whose outcome is unbooked is settled against the account it went to: the leg's
// account is neither changed nor removed meanwhile.
TEST(FuturesDebtsTest, TheAccountStaysWhileAnOrdersOutcomeIsUnbooked) {
  FxDay r;
  r.tick("2025-03-04T18:30:00");
  r.firm.lose_next_reply(DOM_ORDER);
  r.tick("2025-03-05T08:46:00");
  ASSERT_EQ(r.held(), -4);
  ASSERT_EQ(r.own(), 0);
  const Json before = r.file();
  for (const std::string account : {"1111-2222-03", ""}) {
    try {
      r.sleeve->setup(50'000'000, account, 0, "");
      ADD_FAILURE() << "accepted " << account;
    } catch (const InvestorRefusal& e) {
      EXPECT_TRUE(contains(e.what(), "달러 선물 주문의 결과를 아직 장부에 반영하지 못해 계좌를 바꿀 수 없습니다"))
          << e.what();
    }
  }
  EXPECT_EQ(r.file(), before);
  EXPECT_EQ(r.e->vault().load()["fut_fx_account"], "8765432103");
  for (const char* t : {"2025-03-05T08:47:00", "2025-03-05T08:47:20"}) r.tick(t);
  EXPECT_EQ(r.own(), -4);
  EXPECT_TRUE(r.e->store().open_runs().empty());
}

}  // namespace
}  // namespace pavo
