// The dividend-momentum sleeve stopped dead at every step in turn: a forked child runs the work
// on a copy of the trial profile and _exit()s at its k-th crash point (before each broker call,
// before and after each record write); the parent rebuilds the engine from the files the child
// left and lets it finish. At every point: no order twice, every filled order with its row, and
// the core's ledger and the sleeve's together equal to what the account holds, code by code.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <set>

#include "common/atomic_file.h"
#include "common/numeric.h"
#include "profile/settings.h"
#include "sleeves/harvest/harvest_sleeve.h"
#include "store/sqlite_db.h"
#include "strategy/names.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/faulty_broker.h"
#include "tests/support/kill_point.h"

namespace pavo::harvest {
namespace {

using testing::crash_point;
using testing::EngineFixture;
using testing::FaultyBroker;
using testing::SimClock;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

// The engine of `home` on the simulated clock, with the sleeve built and, when armed, a crash
// point before every broker call; `hook` may add faults of its own to the broker.
std::shared_ptr<Engine> open_profile(const std::filesystem::path& home, SimClock& clock, bool armed,
                                     const std::function<void(FaultyBroker&)>& hook = nullptr) {
  auto account = std::make_shared<DemoBroker>(home / "demo_account.json", testing::shared_book(), clock.as_clock());
  auto faulty = std::make_shared<FaultyBroker>(account);
  if (hook) hook(*faulty);
  if (armed)
    for (const char* op : {"quote", "prices", "daily_closes", "holidays", "positions", "cash", "account_summary",
                           "order", "order_status", "cancel"})
      faulty->on(op, crash_point);
  EngineOptions o = testing::sim_options(clock);
  o.broker = faulty;
  o.sleeves.harvest = Harvest::factory();
  return Engine::create(home, o);
}

struct Books {
  Json core;  // state.json
  HarvestFile sleeve;
  std::map<std::string, int64_t> held;
  int64_t rows_filled = 0;  // order rows that filled something
  int64_t firm_orders = 0;  // orders the trial account filled
  int64_t bought = 0;       // won of the sleeve's filled purchases
};

Books read_books(Engine& e) {
  Books b;
  b.core = parse_json(read_file(e.home() / "state.json"));
  b.sleeve = read_fields<HarvestFile>(parse_json(read_file(e.home() / "harvest.json")));
  for (const auto& [code, p] : e.broker()->positions()) b.held[code] = p.qty;
  for (const auto& r : e.store().orders("", -1)) {
    b.rows_filled += r.filled > 0;
    if (r.side == "buy" && e.store().row_owner(r.run_id) == Harvest::OWNER) b.bought += r.amount;
  }
  b.firm_orders = parse_json(read_file(e.home() / "demo_account.json"))["seq"].get<int64_t>();
  return b;
}

void expect_consistent(const Books& b, const Books& before, int64_t principals, const std::string& where) {
  SCOPED_TRACE(where);
  std::set<std::string> codes;
  for (const auto& [code, q] : b.core["own"].items()) codes.insert(code);
  for (const auto& [code, q] : b.sleeve.own.items) codes.insert(code);
  for (const auto& [code, q] : b.held) codes.insert(code);
  for (const auto& code : codes) {
    const int64_t account = b.held.contains(code) ? b.held.at(code) : 0;
    EXPECT_EQ(b.core["own"].value(code, int64_t{0}) + b.sleeve.own.value(code), account) << code;
  }
  EXPECT_EQ(b.rows_filled - before.rows_filled, b.firm_orders - before.firm_orders) << "a filled order without its row";
  EXPECT_EQ(b.core["principal"].get<int64_t>() + b.sleeve.principal, principals) << "money in one ledger only";
}

// Runs `work` on copies of `base`, stopped at its 1st, 2nd, ... crash point until it finishes
// unstopped; after each stop the restarted engine ticks at each of `after` and is checked.
void stop_at_every_point(EngineFixture& fx, const std::filesystem::path& base, DateTime start,
                         const std::vector<DateTime>& after, int64_t max_bought) {
  SimClock base_clock(start);
  Books before;
  {
    auto e = open_profile(base, base_clock, false);
    before = read_books(*e);
  }
  const int64_t principals = before.core["principal"].get<int64_t>() + before.sleeve.principal;
  int killed = 0;
  for (int k = 1;; ++k) {
    const auto home = fx.box.dir() / ("k" + std::to_string(k));
    std::filesystem::copy(base, home, std::filesystem::copy_options::recursive);
    SimClock clock(start);
    const bool stopped = testing::killed_at(
        k, [] { Store::set_write_probe(crash_point); }, [&] { open_profile(home, clock, true)->tick(); });
    const std::string where = "stopped at point " + std::to_string(k);
    auto e = open_profile(home, clock, false);
    e->tick();  // the restart: reconciles before anything else
    expect_consistent(read_books(*e), before, principals, where + ", after the restart");
    for (const DateTime& t : after) {
      clock.set(t);
      e->tick();
    }
    const Books done = read_books(*e);
    expect_consistent(done, before, principals, where + ", after the rest of the work");
    EXPECT_TRUE(e->store().open_runs().empty()) << where;
    EXPECT_FALSE(done.sleeve.pending) << where;
    EXPECT_LE(done.bought - before.bought, max_bought) << where << ": bought twice";
    e.reset();
    std::filesystem::remove_all(home);
    if (!stopped) break;
    ++killed;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(killed, 10);
}

// A profile whose core bought on 2025-03-04 and whose sleeve was switched on that evening.
std::filesystem::path set_up(EngineFixture& fx, int64_t core, int64_t sleeve, bool pair, double m = 1.0) {
  strategy::register_name("161510", "PLUS 고배당주");
  auto o = fx.options();
  o.sleeves.harvest = Harvest::factory();
  auto e = fx.make(o);
  e->setup(testing::demo_request(double(core), testing::PLAIN_STRENGTH, "now"));
  e->tick();
  fx.clock.set(at("2025-03-04T16:00:00"));
  e->harvest()->setup(sleeve, HarvestOptions{m, false, "hold", pair});
  e.reset();
  fx.engine.reset();
  return fx.box.dir() / "demo";
}

TEST(HarvestCrashTest, StartRunStoppedAtEveryStep) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  const auto base = set_up(fx, 50'000'000, 10'000'000, false);
  stop_at_every_point(fx, base, at("2025-03-05T10:00:00"), {at("2025-03-06T10:00:00"), at("2025-03-06T10:01:00")},
                      10'000'000);
}

// The monthly pairing takes money out of a sleeve larger than the core: both files change in
// one recorded change, the sleeve sells at once and the core buys with the proceeds.
TEST(HarvestCrashTest, PairingSaleStoppedAtEveryStep) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  const auto base = set_up(fx, 20'000'000, 40'000'000, true);
  {
    SimClock clock(at("2025-03-05T10:00:00"));
    auto e = open_profile(base, clock, false);
    e->tick();  // the sleeve's first purchase
    ASSERT_FALSE(read_fields<HarvestFile>(e->harvest()->state_file().data()).own.items.empty());
  }
  stop_at_every_point(fx, base, at("2025-04-01T15:00:00"), {at("2025-04-02T10:00:00"), at("2025-04-02T10:01:00")},
                      200'000);
}

// The core's booking that state.json would not take halts trading at once: the sleeve, due in
// the same pass on the same codes, must not order, or the next start books the sleeve's
// purchases into the core's ledger as well (the core's open run is recovered from what the
// account moved since it began).
TEST(HarvestCrashTest, ACoreBookingThatCannotBeSavedStopsTheSleeveInTheSamePass) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  const auto base = set_up(fx, 50'000'000, 10'000'000, false);
  SimClock clock(at("2025-03-05T08:30:00"));
  Books before;
  {
    auto e = open_profile(base, clock, false);
    ASSERT_EQ(e->change_amount(5'000'000, true), "later");  // the core's run is due at the opening
    clock.set(at("2025-03-05T10:00:00"));
    before = read_books(*e);
    bool ordered = false;
    set_file_write_fault([&ordered](const std::filesystem::path& p) {
      if (p.filename() == "demo_account.json") ordered = true;
      return ordered && p.filename() == "state.json" ? ENOSPC : 0;
    });
    e->tick();
    set_file_write_fault(nullptr);
    EXPECT_FALSE(e->journal_halt().empty());
    EXPECT_TRUE(read_fields<HarvestFile>(parse_json(read_file(base / "harvest.json"))).own.items.empty())
        << "the sleeve ordered while the core's booking was unsaved";
  }
  clock.set(at("2025-03-05T10:05:00"));
  auto e = open_profile(base, clock, false);
  e->tick();  // the restart books the core's run and lifts the halt
  EXPECT_TRUE(e->journal_halt().empty());
  clock.set(at("2025-03-06T10:00:00"));
  e->tick();
  const int64_t principals = before.core["principal"].get<int64_t>() + before.sleeve.principal;
  expect_consistent(read_books(*e), before, principals, "after the restart");
}

// pavo.db refuses the row of a sleeve's sale while harvest.json takes its booking. The row is
// owed until it is written, and its run stays open until then, whenever the process dies: right
// after the run with pavo.db still refusing, after it took writes again, or after a pass that
// could not write the row followed by one that could. After the restart the sale has its row,
// once.
TEST(HarvestCrashTest, ASaleRowPavoDbRefusedIsThereOnceAfterAKill) {
  struct Case {
    const char* label;
    int writes_after_booking;         // pavo.db takes this many writes after the booking, then refuses again
    bool refusing_at_kill;            // still refusing when the process dies
    std::vector<const char*> passes;  // the engine's passes before the kill
  };
  const Case cases[] = {
      {"killed while pavo.db refuses", 0, true, {}},
      {"killed once pavo.db takes writes again", -1, false, {}},
      {"killed after a refused and a good pass", 1, false, {"2025-03-05T10:30:00", "2025-03-05T10:35:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EngineFixture fx(at("2025-03-04T10:00:00"));
    const auto base = set_up(fx, 50'000'000, 10'000'000, false);
    SimClock clock(at("2025-03-05T10:00:00"));
    Books before;
    int64_t principals = 0;
    {
      auto e = open_profile(base, clock, false);
      e->tick();  // the sleeve's first purchase
      ASSERT_FALSE(read_fields<HarvestFile>(e->harvest()->state_file().data()).own.items.empty());
      e->harvest()->change_amount(-5'000'000);  // a sale is due
    }
    std::atomic<bool> refusing{false};
    std::atomic<int> allowed{0};
    Store::set_write_fault([&] {
      if (!refusing.load()) return;
      if (allowed.load() > 0) {
        --allowed;
        return;
      }
      throw StoreError("database or disk is full", SQLITE_FULL);
    });
    set_file_write_fault([&](const std::filesystem::path& p) {
      // The booking: harvest.json takes it while pavo.db is refusing.
      if (p.filename() == "harvest.json" && refusing.load()) {
        if (c.writes_after_booking < 0)
          refusing = false;
        else
          allowed = c.writes_after_booking;
      }
      return 0;
    });
    clock.set(at("2025-03-05T10:05:00"));
    {
      auto e = open_profile(base, clock, false, [&](FaultyBroker& b) {
        b.on_placed([&](Side side, const std::string&, int64_t) {
          if (side == Side::Sell) refusing = true;
        });
      });
      before = read_books(*e);
      principals = before.core["principal"].get<int64_t>() + before.sleeve.principal;
      e->tick();
      ASSERT_TRUE(refusing.load() || c.writes_after_booking < 0) << "no sale";
      for (const char* t : c.passes) {
        clock.set(at(t));
        e->tick();
        refusing = false;  // the second pass finds pavo.db taking writes
      }
      if (c.refusing_at_kill) EXPECT_FALSE(e->store().open_runs().empty()) << "closed while its row was owed";
    }  // killed: whatever was held in memory is gone
    refusing = false;
    set_file_write_fault(nullptr);
    Store::set_write_fault(nullptr);
    clock.set(at("2025-03-05T16:00:00"));
    auto e = open_profile(base, clock, false);
    e->tick();
    const Books after = read_books(*e);
    EXPECT_GT(after.firm_orders, before.firm_orders) << "no sale";
    expect_consistent(after, before, principals, "after the restart");
    EXPECT_TRUE(e->store().open_runs().empty());
    int64_t sale_rows = 0;
    for (const auto& r : e->store().orders("", -1))
      sale_rows += r.side == "sell" && r.filled > 0 && e->store().row_owner(r.run_id) == Harvest::OWNER;
    EXPECT_EQ(sale_rows, 1);
  }
}

// A kill after the liquidation's booking reached state.json and before the sleeves were told to
// close: the restarted engine closes them all the same, in the window it finds or the next one,
// and the sleeve sells what it holds.
TEST(HarvestCrashTest, ALiquidationKilledBeforeTheSleevesCloseClosesThemAfterTheRestart) {
  struct Case {
    const char* label;
    std::vector<const char*> restarts;  // the passes after the restart
  };
  const Case cases[] = {
      {"restarted in the same window", {"2025-03-06T10:05:00"}},
      {"restarted in the evening", {"2025-03-06T16:00:00", "2025-03-07T10:00:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EngineFixture fx(at("2025-03-04T10:00:00"));
    const auto base = set_up(fx, 50'000'000, 10'000'000, false);
    Books before;
    {
      SimClock clock(at("2025-03-05T10:00:00"));
      auto e = open_profile(base, clock, false);
      e->tick();  // the sleeve's first purchase
      ASSERT_FALSE(read_fields<HarvestFile>(e->harvest()->state_file().data()).own.items.empty());
      clock.set(at("2025-03-05T16:00:00"));
      ASSERT_EQ(e->liquidate(), "later");
      before = read_books(*e);
    }
    const bool killed = testing::killed_at(
        1, [] {},
        [&] {
          SimClock clock(at("2025-03-06T10:00:00"));
          auto e = open_profile(base, clock, false);
          // The first word to the sleeve after the core's booking: the kill comes before it.
          set_file_write_fault([](const std::filesystem::path& p) {
            if (p.filename() == "harvest.json") crash_point();
            return 0;
          });
          e->tick();
        });
    ASSERT_TRUE(killed);
    const Json core = parse_json(read_file(base / "state.json"));
    ASSERT_TRUE(core["pending"].is_null()) << "the liquidation was not booked before the kill";
    ASSERT_TRUE(core["own"].empty());
    SimClock clock(at(c.restarts.front()));
    auto e = open_profile(base, clock, false);
    for (const char* t : c.restarts) {
      clock.set(at(t));
      e->tick();
    }
    const Books after = read_books(*e);
    EXPECT_FALSE(after.sleeve.enabled) << "the sleeve was left on";
    EXPECT_TRUE(after.sleeve.own.items.empty());
    EXPECT_TRUE(after.held.empty()) << "shares left in the account";
    EXPECT_EQ(after.rows_filled - before.rows_filled, after.firm_orders - before.firm_orders);
    EXPECT_TRUE(e->state().get("paused").get<bool>());
    EXPECT_FALSE(e->state().data().contains("close_sleeves"));
    EXPECT_TRUE(e->store().open_runs().empty());
  }
}

// A booking whose harvest.json write found the disk full stays recorded as unfinished while the
// process goes on and later saves the sleeve's file. Once the sleeve has sold out and been switched
// on afresh, its file holds again what that booking started from; the next start must not take
// the old booking for one cut short and write it over the new ledger.
TEST(HarvestCrashTest, ABookingFirstUnsavedIsNotWrittenAgainOverALaterFreshLedger) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  const auto base = set_up(fx, 50'000'000, 10'000'000, false);
  SimClock clock(at("2025-03-05T10:00:00"));
  {
    auto e = open_profile(base, clock, false);
    // The disk is full for harvest.json through the purchase and the next pass, which books the
    // run from the account; the pass after that saves it.
    bool ordered = false;
    set_file_write_fault([&ordered](const std::filesystem::path& p) {
      if (p.filename() == "demo_account.json") ordered = true;
      return ordered && p.filename() == "harvest.json" ? ENOSPC : 0;
    });
    e->tick();  // the sleeve's first purchase
    clock.set(at("2025-03-05T10:05:00"));
    e->tick();
    set_file_write_fault(nullptr);
    clock.set(at("2025-03-05T10:10:00"));
    e->tick();
    ASSERT_FALSE(read_fields<HarvestFile>(parse_json(read_file(base / "harvest.json"))).own.items.empty())
        << "the purchase never reached harvest.json";
    e->harvest()->close_all();
    for (const char* t : {"2025-03-06T10:00:00", "2025-03-06T10:05:00", "2025-03-06T10:10:00"}) {
      clock.set(at(t));
      e->tick();
    }
    ASSERT_FALSE(e->harvest()->enabled()) << "the sleeve did not sell out";
    clock.set(at("2025-03-06T16:00:00"));
    e->harvest()->setup(10'000'000, HarvestOptions{1.0, false, "hold", false});
  }  // killed
  clock.set(at("2025-03-06T16:05:00"));
  auto e = open_profile(base, clock, false);
  e->tick();
  const HarvestFile sleeve = read_fields<HarvestFile>(parse_json(read_file(base / "harvest.json")));
  EXPECT_TRUE(sleeve.own.items.empty()) << "an old booking written over the fresh ledger";
  EXPECT_EQ(sleeve.cash, 10'000'000);
  EXPECT_EQ(sleeve.principal, 10'000'000);
}

// A full disk that starts while a sale of the sleeve waits at the firm: from the order on,
// pavo.db and every state file refuse writes (the sale's row and its booking are lost to memory),
// and the spell ends once the next pass has tried the owed row one more time, so that later
// writes of that same pass go through.
struct DiskSpell {
  std::atomic<bool> full{false};
  std::atomic<bool> ending{false};  // the next pass has begun: its first refused row write ends it
  DiskSpell() {
    Store::set_write_fault([this] {
      if (!full.load()) return;
      if (ending.load()) full = false;
      throw StoreError("database or disk is full", SQLITE_FULL);
    });
    set_file_write_fault([this](const std::filesystem::path& p) {
      return full.load() && p.filename() != "demo_account.json" ? ENOSPC : 0;
    });
  }
  ~DiskSpell() {
    Store::set_write_fault(nullptr);
    set_file_write_fault(nullptr);
  }
  // The spell starts at the sale of the sleeve's own code (the core never holds it).
  std::function<void(FaultyBroker&)> at_sale() {
    return [this](FaultyBroker& b) {
      b.on_placed([this](Side side, const std::string& code, int64_t) {
        if (side == Side::Sell && code == "161510") full = true;
      });
    };
  }
};

// Won of the sleeve's filled sales and purchases in its order rows.
std::pair<int64_t, int64_t> sleeve_trades(Engine& e) {
  int64_t sold = 0, bought = 0;
  for (const auto& r : e.store().orders("", -1))
    if (r.filled > 0 && e.store().row_owner(r.run_id) == Harvest::OWNER) (r.side == "sell" ? sold : bought) += r.amount;
  return {sold, bought};
}

// The sleeve's cash as its fills book it: what it had plus the trades since, less the fee (each
// booking drops its own fraction of a won).
int64_t cash_after(const Books& before, Engine& e, std::pair<int64_t, int64_t> trades_before) {
  const auto [sold, bought] = sleeve_trades(e);
  const int64_t s = sold - trades_before.first, b = bought - trades_before.second;
  return trunc_int(double(before.sleeve.cash) + double(s) - double(b) - double(s + b) * FEE);
}

// The two decisions a disk-full spell during a sale once traded twice or lost: the sale after
// money was taken out of the sleeve, and the close-out after "sell everything". The spell ends
// at the next pass's retry of the owed row: the sale must be booked from what the account moved
// before anything else of the account is ordered or trimmed, once, and stay so after a restart.
TEST(HarvestCrashTest, ASaleWhoseRowAndBookingTheDiskRefusedIsBookedOnceBeforeAnythingElse) {
  struct Case {
    const char* label;
    std::function<void(Engine&, SimClock&)> decide;  // the evening before the sale
    DateTime sale;
  };
  const Case cases[] = {
      {"money taken out of the sleeve", [](Engine& e, SimClock&) { e.harvest()->change_amount(-2'000'000); },
       at("2025-03-06T10:00:00")},
      {"sell everything", [](Engine& e, SimClock&) { ASSERT_EQ(e.liquidate(), "later"); }, at("2025-03-06T10:00:00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EngineFixture fx(at("2025-03-04T10:00:00"));
    const auto base = set_up(fx, 20'000'000, 12'000'000, false, 0.75);
    SimClock clock(at("2025-03-05T10:00:00"));
    {
      auto e = open_profile(base, clock, false);
      e->tick();  // the sleeve's first purchase
      ASSERT_GT(read_fields<HarvestFile>(e->harvest()->state_file().data()).own.value("161510"), 0);
      clock.set(at("2025-03-05T16:00:00"));
      c.decide(*e, clock);
    }
    Books before;
    std::pair<int64_t, int64_t> trades{};
    int64_t principals = 0;
    {
      DiskSpell spell;
      clock.set(c.sale);
      auto e = open_profile(base, clock, false, spell.at_sale());
      before = read_books(*e);
      trades = sleeve_trades(*e);
      principals = before.core["principal"].get<int64_t>() + before.sleeve.principal;
      e->tick();
      ASSERT_TRUE(spell.full.load()) << "no sale of the sleeve";
      clock.set(c.sale.plus_seconds(300));
      spell.ending = true;
      e->tick();
      ASSERT_FALSE(spell.full.load()) << "the next pass wrote nothing";
      EXPECT_FALSE(e->journal_halt().empty()) << "nothing tells why the account waits";
      for (int i = 2; i <= 4; ++i) {
        clock.set(c.sale.plus_seconds(300 * i));
        e->tick();
      }
      const Books after = read_books(*e);
      expect_consistent(after, before, principals, "in the same process");
      EXPECT_NEAR(after.sleeve.cash, cash_after(before, *e, trades), 2) << "a fill reached no ledger";
      EXPECT_TRUE(e->journal_halt().empty());
    }
    clock.set(c.sale.plus_seconds(3600));
    auto e = open_profile(base, clock, false);
    e->tick();
    const Books after = read_books(*e);
    expect_consistent(after, before, principals, "after a restart");
    EXPECT_NEAR(after.sleeve.cash, cash_after(before, *e, trades), 2);
    EXPECT_TRUE(e->store().open_runs().empty());
  }
}

// A file that moved since a run began is no proof that the run was booked: here the sale's
// booking never reached harvest.json, the investor then added money to the sleeve, and the
// process died with the sale's row still owed. The restart books the sale from the account, onto
// the ledger with the money added.
TEST(HarvestCrashTest, AnAmountChangedWhileASaleIsUnbookedDoesNotPassForItsBooking) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  const auto base = set_up(fx, 20'000'000, 12'000'000, false, 0.75);
  SimClock clock(at("2025-03-05T10:00:00"));
  {
    auto e = open_profile(base, clock, false);
    e->tick();  // the sleeve's first purchase
    e->harvest()->change_amount(-2'000'000);
  }
  Books before;
  std::pair<int64_t, int64_t> trades{};
  int64_t principals = 0;
  {
    DiskSpell spell;
    clock.set(at("2025-03-05T10:05:00"));
    auto e = open_profile(base, clock, false, spell.at_sale());
    before = read_books(*e);
    trades = sleeve_trades(*e);
    e->tick();
    ASSERT_TRUE(spell.full.load()) << "no sale of the sleeve";
    spell.full = false;
    e->harvest()->change_amount(500'000);
    principals = before.core["principal"].get<int64_t>() + before.sleeve.principal + 500'000;
  }  // killed before the next pass: the owed row is gone with the process
  clock.set(at("2025-03-05T10:10:00"));
  auto e = open_profile(base, clock, false);
  e->tick();
  const Books after = read_books(*e);
  expect_consistent(after, before, principals, "after the restart");
  Books with_money = before;
  with_money.sleeve.cash += 500'000;
  EXPECT_NEAR(after.sleeve.cash, cash_after(with_money, *e, trades), 2);
  EXPECT_TRUE(e->store().open_runs().empty());
}

}  // namespace
}  // namespace pavo::harvest
