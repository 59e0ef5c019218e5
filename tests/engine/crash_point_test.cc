// A rebalance stopped dead at every step in turn: a forked child runs it on a copy of the
// trial profile and _exit()s at its k-th crash point (before each broker call, before and
// after each record write); the parent rebuilds the engine from the files the child left and
// lets it finish. At every point: no order twice, the own ledger equal to what the account
// holds, every order the trial account filled with its row, the ledger cash exactly what the
// rows make of it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>

#include "common/atomic_file.h"
#include "common/investor_refusal.h"
#include "common/numeric.h"
#include "profile/settings.h"
#include "store/sqlite_db.h"
#include "strategy/strategy.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/faulty_broker.h"
#include "tests/support/kill_point.h"
#include "tools/crash_drill/ledger_sleeve.h"

namespace pavo {
namespace {

using testing::crash_point;
using testing::EngineFixture;
using testing::FaultyBroker;
using testing::SimClock;

constexpr int64_t AMOUNT = 50'000'000;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

// An engine on `home` with a simulated clock and the trial account of that folder, every
// broker call passing through `faulty` when one is asked for.
struct Profile {
  explicit Profile(const std::filesystem::path& home, DateTime t, bool sleeve = false)
      : home(home), clock(t), sleeve(sleeve) {}

  std::shared_ptr<Engine> open(std::function<void(FaultyBroker&)> arm = nullptr) {
    auto account = std::make_shared<DemoBroker>(home / "demo_account.json", testing::shared_book(), clock.as_clock());
    auto faulty = std::make_shared<FaultyBroker>(account);
    if (arm) arm(*faulty);
    EngineOptions o = testing::sim_options(clock);
    o.notifier = [this](const std::string& title, const std::string& body) {
      std::lock_guard l(mu);
      notices.push_back(title + " " + body);
    };
    o.broker = faulty;
    if (sleeve) o.sleeves.harvest = testing::LedgerSleeve::factory(&ledger);
    return Engine::create(home, o);
  }

  std::filesystem::path home;
  SimClock clock;
  bool sleeve = false;
  testing::LedgerSleeve* ledger = nullptr;  // the sleeve of the engine last opened
  std::mutex mu;
  std::vector<std::string> notices;
};

void arm_every_call(FaultyBroker& b) {
  for (const char* op : {"quote", "prices", "daily_closes", "holidays", "positions", "cash", "account_summary", "order",
                         "order_status", "cancel"})
    b.on(op, crash_point);
}

// Runs `work` in a child that stops dead at its k-th crash point (each record write); true
// when it was stopped there, false when the work finished first.
bool run_killed_at(int k, const std::function<void()>& work) {
  return testing::killed_at(
      k, [] { Store::set_write_probe(testing::crash_point); }, work);
}

struct Books {
  std::map<std::string, int64_t> held;  // the trial account's holdings
  Json own;
  int64_t ledger_cash = 0;
  std::map<std::string, int64_t> rows_net;  // signed filled quantity of the order rows
  int64_t rows_filled = 0;                  // rows that filled something
  int64_t firm_orders = 0;                  // orders the trial account filled
  int64_t bought = 0;
  int64_t rebuilt_cash = 0;  // the ledger cash the new runs' rows make of the one before them
  Json pending;
  int64_t account_cash = 0;  // the trial account's cash
  int64_t rows_cash = 0;     // what the rows and the trial account's fee make of its start cash
  int64_t rows = 0;
  bool order_price_rows = false;  // a row says its price is only the order's
};

constexpr const char* ORDER_PRICE_NOTE = "주문 가격으로 적었습니다";

int64_t firm_orders_of(const std::filesystem::path& home) {
  return parse_json(read_file(home / "demo_account.json"))["seq"].get<int64_t>();
}

// start_cash: the ledger cash before the run under test; after_id: the last order row before it.
Books read_books(Engine& e, int64_t start_cash, int64_t after_id) {
  Books b;
  for (const auto& [code, p] : e.broker()->positions()) b.held[code] = p.qty;
  b.own = e.state().get("own");
  b.ledger_cash = e.state().get("ledger_cash").get<int64_t>();
  b.pending = e.state().get("pending");
  const Json account = parse_json(read_file(e.home() / "demo_account.json"));
  b.firm_orders = account["seq"].get<int64_t>();
  b.account_cash = account["cash"].get<int64_t>();
  auto rows = e.store().orders("", -1);
  std::reverse(rows.begin(), rows.end());
  b.rebuilt_cash = start_cash;
  b.rows_cash = DemoBroker::START_CASH;
  for (const auto& r : rows) {
    const int64_t fee = int64_t(double(r.amount) * 0.00015);
    b.rows_cash += r.side == "buy" ? -r.amount - fee : r.amount - fee;
    b.rows += r.filled > 0;
    b.order_price_rows = b.order_price_rows || r.msg.find(ORDER_PRICE_NOTE) != std::string::npos;
  }
  std::vector<std::string> runs;
  std::map<std::string, std::pair<int64_t, int64_t>> by_run;  // bought, sold
  for (const auto& r : rows) {
    b.rows_net[r.code] += r.side == "buy" ? r.filled : -r.filled;
    b.rows_filled += r.filled > 0;
    if (r.side == "buy") b.bought += r.amount;
    if (r.id <= after_id) continue;
    if (!by_run.contains(r.run_id)) runs.push_back(r.run_id);
    (r.side == "buy" ? by_run[r.run_id].first : by_run[r.run_id].second) += r.amount;
  }
  for (const auto& id : runs) {
    const auto [bought, sold] = by_run[id];
    b.rebuilt_cash = trunc_int(double(b.rebuilt_cash) + double(sold) - double(bought) - double(sold + bought) * FEE);
  }
  return b;
}

void expect_consistent(const Books& b, const std::string& where) {
  SCOPED_TRACE(where);
  for (const auto& [code, qty] : b.held) {
    EXPECT_EQ(b.own.value(code, Json(0)).get<int64_t>(), qty) << code << " own ledger against the account";
    EXPECT_EQ(b.rows_net.contains(code) ? b.rows_net.at(code) : 0, qty) << code << " order rows against the account";
  }
  for (const auto& [code, q] : b.own.items()) EXPECT_TRUE(b.held.contains(code)) << code << " booked, not held";
  EXPECT_EQ(b.rows_filled, b.firm_orders) << "every order the firm filled has its row";
  EXPECT_EQ(b.ledger_cash, b.rebuilt_cash);
  // The rows' money is what the account paid and received (a won of fee rounding per row),
  // unless a row says its price is only the order's.
  if (!b.order_price_rows) {
    EXPECT_LE(std::llabs(b.account_cash - b.rows_cash), b.rows) << "fill prices of the rows";
  }
}

void expect_files_sound(const std::filesystem::path& home) {
  for (const char* f : {"settings.json", "state.json", "demo_account.json"})
    EXPECT_NO_THROW(parse_json(read_file(home / f))) << f;
  sqlite::Connection db(home / "pavo.db", false, 10000);
  sqlite::Statement st = db.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.col_text(0), "ok");
}

// A profile set up on 2025-03-04 and brought to the moment before the run under test, which
// the tick at 10:00 on 2025-03-05 runs as the pending work.
struct Scenario {
  const char* label;
  std::function<void(EngineFixture&, Engine&)> prepare;
  // Armed in the stopped process only: what goes wrong besides the kill (a full disk, a locked
  // pavo.db). The restart runs on a sound computer.
  std::function<void(FaultyBroker&)> fault = nullptr;
};

// The clean run's holdings: a run that was stopped and finished later may differ from them by
// less than the plan's band (and a share) plus what the price moved by the day the rest was
// bought (`later`), never by a second purchase.
void expect_close_to(const Books& b, const Books& clean, const Prices& prices, Date later) {
  for (const auto& [code, qty] : clean.held) {
    const int64_t have = b.held.contains(code) ? b.held.at(code) : 0;
    const double price = prices.contains(code) ? double(prices.at(code)) : 0;
    const double moved = price > 0 ? std::abs(testing::shared_book()->price_on(code, later) / price - 1.0) : 0;
    EXPECT_LE(std::abs(double(have - qty)) * price, double(AMOUNT) * 0.004 + price + moved * double(qty) * price)
        << code;
  }
  EXPECT_LE(b.bought, clean.bought + int64_t(double(AMOUNT) * 0.01)) << "bought twice";
}

void drill(const Scenario& sc) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  {
    auto e = fx.make_configured(AMOUNT);
    sc.prepare(fx, *e);
  }
  fx.engine.reset();
  const auto base = fx.box.dir() / "demo";
  const DateTime start = at("2025-03-05T10:00:00");
  int64_t start_cash = 0, after_id = 0;
  {
    auto e = Profile(base, start).open();
    start_cash = e->state().get("ledger_cash").get<int64_t>();
    const auto rows = e->store().orders("", 1);
    after_id = rows.empty() ? 0 : rows.front().id;
  }

  auto copy_of = [&](const std::string& name) {
    const auto dir = fx.box.dir() / name;
    std::filesystem::copy(base, dir, std::filesystem::copy_options::recursive);
    return dir;
  };
  // Runs the remaining work to its end: the next open day clears the "unsure" halt and the
  // pending work (or the catch-up) runs from the corrected ledger.
  auto finish = [&](Profile& p, Engine& e) {
    p.clock.set(at("2025-03-06T10:00:00"));
    e.tick();
    e.tick();
  };

  Profile clean_p(copy_of("clean"), start);
  Books clean;
  Prices prices;
  {
    auto e = clean_p.open();
    e->tick();
    clean = read_books(*e, start_cash, after_id);
    prices = e->broker()->prices(std::vector<std::string>(strategy::UNIVERSE.begin(), strategy::UNIVERSE.end()));
  }
  ASSERT_GT(clean.firm_orders, 0);

  int killed = 0;
  for (int k = 1;; ++k) {
    Profile p(copy_of("k" + std::to_string(k)), start);
    const bool stopped = run_killed_at(k, [&] {
      auto e = p.open([&](FaultyBroker& b) {
        arm_every_call(b);
        if (sc.fault) sc.fault(b);
      });
      e->tick();
    });
    const std::string where = std::string(sc.label) + ", stopped at point " + std::to_string(k);
    expect_files_sound(p.home);
    auto e = p.open();
    e->tick();  // the restart: reconciles before anything else
    expect_consistent(read_books(*e, start_cash, after_id), where + ", after the restart");
    finish(p, *e);
    const Books done = read_books(*e, start_cash, after_id);
    expect_consistent(done, where + ", after the rest of the work");
    expect_close_to(done, clean, prices, Date(2025, 3, 6));
    EXPECT_TRUE(e->store().open_runs().empty()) << where;
    e.reset();
    std::filesystem::remove_all(p.home);
    if (!stopped) break;
    ++killed;
    if (::testing::Test::HasFailure()) break;  // one point's report is enough to read
  }
  EXPECT_GT(killed, 20) << sc.label;
}

TEST(CrashPointTest, FirstPurchaseStoppedAtEveryStep) {
  drill({"first purchase", [](EngineFixture& fx, Engine&) { fx.clock.set(at("2025-03-04T16:00:00")); }});
}

// From the first order the child makes on, state.json cannot be written (the disk is full) or
// pavo.db refuses the next writes (another program holds it for a while).
void disk_full_after_an_order(FaultyBroker& b) {
  b.on_placed([](Side, const std::string&, int64_t) {
    set_file_write_fault([](const std::filesystem::path& p) { return p.filename() == "state.json" ? ENOSPC : 0; });
  });
}

void database_locked_after_an_order(FaultyBroker& b) {
  b.on_placed([](Side, const std::string&, int64_t) {
    static int refused = 0;
    if (refused > 0) return;
    refused = 6;
    Store::set_write_fault([] {
      if (refused > 0 && refused--) throw StoreError("database is locked", SQLITE_BUSY);
    });
  });
}

TEST(CrashPointTest, FirstPurchaseOnAFullDiskStoppedAtEveryStep) {
  drill({"first purchase, disk full", [](EngineFixture& fx, Engine&) { fx.clock.set(at("2025-03-04T16:00:00")); },
         disk_full_after_an_order});
}

TEST(CrashPointTest, FirstPurchaseWithALockedDatabaseStoppedAtEveryStep) {
  drill({"first purchase, pavo.db locked", [](EngineFixture& fx, Engine&) { fx.clock.set(at("2025-03-04T16:00:00")); },
         database_locked_after_an_order});
}

// A sale the process died on as the firm took it, before its number was stored: the restart
// books it at what the firm's list of the day's orders says it fetched, not at the price it was
// sent at.
TEST(CrashPointTest, ASaleKilledBeforeItsNumberIsBookedAtTheFirmsAmount) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  {
    auto e = fx.make_configured(AMOUNT);
    e->tick();
    fx.clock.set(at("2025-03-04T16:00:00"));
    ASSERT_EQ(e->change_amount(-20'000'000), "later");
  }
  fx.engine.reset();
  Profile p(fx.box.dir() / "demo", at("2025-03-05T10:00:00"));
  int64_t start_cash = 0, after_id = 0;
  {
    auto e = p.open();
    start_cash = e->state().get("ledger_cash").get<int64_t>();
    const auto rows = e->store().orders("", 1);
    after_id = rows.empty() ? 0 : rows.front().id;
  }
  ASSERT_TRUE(testing::killed_at(
      1, [] {},
      [&] {
        auto e = p.open([](FaultyBroker& b) {
          b.on_placed([](Side side, const std::string&, int64_t) {
            if (side == Side::Sell) crash_point();
          });
        });
        e->tick();
      }));
  auto e = p.open();
  e->tick();  // the restart
  const Json kept = parse_json(read_file(p.home / "demo_account.json"))["orders"];
  int checked = 0;
  for (const auto& row : e->store().orders("", -1)) {
    if (row.id <= after_id || row.side != "sell" || row.filled <= 0) continue;
    EXPECT_EQ(row.msg.find(ORDER_PRICE_NOTE), std::string::npos) << row.code << " booked at the order's price";
    int64_t firm = -1;
    for (const auto& [odno, o] : kept.items())
      if (o.value("code", "") == row.code && o.value("side", "") == "sell") firm = o["amount"].get<int64_t>();
    EXPECT_EQ(row.amount, firm) << row.code;
    ++checked;
  }
  EXPECT_EQ(checked, 1) << "the sale the process died on";
  expect_consistent(read_books(*e, start_cash, after_id), "after the restart");
}

TEST(CrashPointTest, WithdrawalSalesStoppedAtEveryStep) {
  drill({"withdrawal", [](EngineFixture& fx, Engine& e) {
           e.tick();
           fx.clock.set(at("2025-03-04T16:00:00"));
           ASSERT_EQ(e.change_amount(-20'000'000), "later");
         }});
}

TEST(CrashPointTest, StrengthChangeSellsAndBuysStoppedAtEveryStep) {
  drill({"strength change", [](EngineFixture& fx, Engine& e) {
           e.tick();
           fx.clock.set(at("2025-03-04T16:00:00"));
           ASSERT_EQ(e.change_strategy(2.0, false, false, true), "later");
         }});
}

// A sleeve's order run stopped dead at every step in turn, on a profile whose core holds its
// first purchase: after the restart the run is booked into the sleeve's own file (never the
// core's), every fill has its row under the sleeve's one row id, the sleeve's cash is what its
// rows make of it, and the rest of the work buys nothing twice.
using testing::LedgerSleeve;

const std::map<std::string, int64_t> SLEEVE_TARGETS = {{"161510", 6'000'000}, {"251340", 3'000'000}};
constexpr int64_t SLEEVE_AMOUNT = 10'000'000;

struct SleeveBooks {
  Json core_own;
  int64_t core_cash = 0;
  std::map<std::string, int64_t> held;  // the account's holdings of the sleeve's codes
  LedgerSleeve::State file;             // the sleeve's file on disk
  std::map<std::string, int64_t> rows_net;
  int64_t rows_filled = 0;
  int64_t sold = 0, bought = 0;
  int64_t firm_orders = 0;
};

SleeveBooks read_sleeve_books(Engine& e, int64_t after_id) {
  SleeveBooks b;
  const Json state = parse_json(read_file(e.home() / "state.json"));
  b.core_own = state["own"];
  b.core_cash = state["ledger_cash"].get<int64_t>();
  for (const auto& [code, p] : e.broker()->positions())
    if (SLEEVE_TARGETS.contains(code)) b.held[code] = p.qty;
  b.file = LedgerSleeve::State::from_json(parse_json(read_file(e.home() / "harvest.json")));
  for (const auto& r : e.store().orders(LedgerSleeve::ROW_ID)) {
    if (r.id <= after_id) continue;
    b.rows_net[r.code] += r.side == "buy" ? r.filled : -r.filled;
    b.rows_filled += r.filled > 0;
    (r.side == "buy" ? b.bought : b.sold) += r.amount;
  }
  std::erase_if(b.rows_net, [](const auto& kv) { return kv.second == 0; });
  b.firm_orders = firm_orders_of(e.home());
  return b;
}

void expect_sleeve_consistent(const SleeveBooks& b, const SleeveBooks& before, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(b.core_own, before.core_own) << "the sleeve's run booked into the core";
  EXPECT_EQ(b.core_cash, before.core_cash) << "the sleeve's run booked into the core";
  EXPECT_EQ(b.file.own, b.held) << "the sleeve's own ledger against the account";
  EXPECT_EQ(b.rows_net, b.held) << "the sleeve's rows against the account";
  EXPECT_EQ(b.rows_filled, b.firm_orders - before.firm_orders) << "every order the firm filled has its row";
  // Each run cuts its fee toward zero once: a won per run at most.
  const double rebuilt = double(before.file.cash) + double(b.sold) - double(b.bought) - double(b.sold + b.bought) * FEE;
  EXPECT_LE(std::abs(double(b.file.cash) - rebuilt), 3.0) << b.file.cash;
}

TEST(CrashPointTest, SleeveRunStoppedAtEveryStepBooksIntoTheSleeve) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  {
    LedgerSleeve* sleeve = nullptr;
    auto o = fx.options();
    o.sleeves.harvest = LedgerSleeve::factory(&sleeve);
    auto e = fx.make(o);
    e->setup(testing::demo_request(AMOUNT, testing::PLAIN_STRENGTH, "now"));
    e->tick();  // the core's first purchase
    fx.clock.set(at("2025-03-04T16:00:00"));
    sleeve->setup(SLEEVE_AMOUNT, SLEEVE_TARGETS);  // the sleeve's run is due at the next window
  }
  fx.engine.reset();
  const auto base = fx.box.dir() / "demo";
  const DateTime start = at("2025-03-05T10:00:00");
  SleeveBooks before;
  int64_t after_id = 0;
  {
    Profile p(base, start, true);
    auto e = p.open();
    const auto rows = e->store().orders("", 1);
    after_id = rows.empty() ? 0 : rows.front().id;
    before = read_sleeve_books(*e, after_id);
  }
  int killed = 0;
  for (int k = 1;; ++k) {
    const auto home = fx.box.dir() / ("k" + std::to_string(k));
    std::filesystem::copy(base, home, std::filesystem::copy_options::recursive);
    Profile p(home, start, true);
    const bool stopped = run_killed_at(k, [&] { p.open(arm_every_call)->tick(); });
    const std::string where = "sleeve run, stopped at point " + std::to_string(k);
    expect_files_sound(home);
    auto e = p.open();
    e->tick();  // the restart: reconciles before anything else
    expect_sleeve_consistent(read_sleeve_books(*e, after_id), before, where + ", after the restart");
    p.clock.set(at("2025-03-06T10:00:00"));
    e->tick();
    e->tick();
    const SleeveBooks done = read_sleeve_books(*e, after_id);
    expect_sleeve_consistent(done, before, where + ", after the rest of the work");
    EXPECT_TRUE(e->store().open_runs().empty()) << where;
    EXPECT_FALSE(p.ledger->held().pending) << where;
    EXPECT_LE(done.bought, 9'300'000) << where << ": bought twice";
    e.reset();
    std::filesystem::remove_all(home);
    if (!stopped) break;
    ++killed;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(killed, 10);
}

// The everyday changes stopped at every write of their own: after the restart the files
// hold all of the change or none of it, and the activity list reports exactly what holds.
struct ChangeCase {
  const char* label;
  std::function<void(Engine&)> change;
  // Whether the change holds, from the files; fails the test on a half-made change.
  std::function<bool(Engine&, const Json& state_before)> holds;
  std::string title;  // the activity entry reporting the change, or "" when it has none
};

TEST(CrashPointTest, EverydayChangesStoppedAtEveryWrite) {
  const std::vector<ChangeCase> cases = {
      {"amount", [](Engine& e) { e.change_amount(5'000'000, false); },
       [](Engine& e, const Json& before) {
         const int64_t cash = e.state().get("ledger_cash").get<int64_t>() - before["ledger_cash"].get<int64_t>();
         const int64_t principal = e.state().get("principal").get<int64_t>() - before["principal"].get<int64_t>();
         EXPECT_EQ(cash, principal);
         EXPECT_TRUE(cash == 0 || cash == 5'000'000) << cash;
         return cash != 0;
       },
       "운용 금액을 바꿨습니다"},
      {"strategy", [](Engine& e) { e.change_strategy(2.0, false, false, false); },
       [](Engine& e, const Json&) {
         const bool strength = e.settings().get("strategy")["m"] == Json(2.0);
         EXPECT_EQ(strength, e.state().get("weights_asof").is_null()) << "weights of the old strength kept";
         return strength;
       },
       "전략을 바꿨습니다"},
      {"unreadable-reply halt",
       [](Engine& e) {
         e.schema_halt(BrokerError(SCHEMA_MSG + " (가상 계좌 응답에 'qty' 항목이 없거나 숫자가 아닙니다)",
                                   BrokerErrorKind::Schema));
       },
       [](Engine& e, const Json&) { return !e.state().get("schema").is_null(); },
       "새 주문을 멈췄습니다 — " + SCHEMA_MSG},
      {"unsure halt",
       [](Engine& e) {
         e.exec_halt(BrokerError(UNSURE_MSG + " (KODEX 200 매수: 결과 확인 안 됨)", BrokerErrorKind::Unsure));
       },
       [](Engine& e, const Json&) { return !e.state().get("schema").is_null(); },
       "새 주문을 멈췄습니다 — 주문 결과를 확인하지 못했습니다"},
      {"liquidation", [](Engine& e) { e.liquidate(); },
       [](Engine& e, const Json&) {
         const bool paused = e.state().get("paused") == Json(true);
         EXPECT_EQ(paused, e.state().get("pending") == Json("liquidate")) << "paused without the pending sale";
         return paused;
       },
       ""},
  };
  for (const auto& c : cases) {
    EngineFixture fx(at("2025-03-04T10:00:00"));
    fx.make_configured(AMOUNT)->tick();
    fx.engine.reset();
    fx.clock.set(at("2025-03-04T16:00:00"));
    const auto base = fx.box.dir() / "demo";
    const Json state_before = parse_json(read_file(base / "state.json"));
    for (int k = 1;; ++k) {
      const auto home = fx.box.dir() / ("k" + std::to_string(k));
      std::filesystem::copy(base, home, std::filesystem::copy_options::recursive);
      Profile p(home, fx.clock.now());
      const bool stopped = run_killed_at(k, [&] { c.change(*p.open()); });
      SCOPED_TRACE(std::string(c.label) + ", stopped at point " + std::to_string(k));
      auto e = p.open();
      e->tick();  // outside the window: only finishes what the kill left
      const bool holds = c.holds(*e, state_before);
      if (!c.title.empty()) {
        int reported = 0;
        for (const auto& row : e->store().activity(-1)) reported += row.title == c.title;
        EXPECT_EQ(reported, holds ? 1 : 0);
      }
      if (!stopped) {
        EXPECT_TRUE(holds);
        break;
      }
      e.reset();
      std::filesystem::remove_all(home);
      if (::testing::Test::HasFailure()) break;
    }
  }
}

// A profile whose first purchase is pending for the tick at 10:00 on 2025-03-05, in its own
// folder; the fixture only made it.
std::filesystem::path pending_first_purchase(EngineFixture& fx) {
  fx.make_configured(AMOUNT);
  fx.clock.set(at("2025-03-04T16:00:00"));
  fx.engine.reset();
  return fx.box.dir() / "demo";
}

int64_t firm_orders(const std::filesystem::path& home) {
  return parse_json(read_file(home / "demo_account.json"))["seq"].get<int64_t>();
}

// No notice or activity entry shows the system's own English text of a file or database failure.
void expect_told_in_korean(Profile& p, Engine& e) {
  std::vector<std::string> texts;
  {
    std::lock_guard l(p.mu);
    texts = p.notices;
  }
  for (const auto& row : e.store().activity(-1)) texts.push_back(row.title + " " + row.body);
  for (const auto& t : texts)
    for (const char* raw : {"No space", ".tmp", "database is locked", "json.exception"})
      EXPECT_EQ(t.find(raw), std::string::npos) << t;
}

// The order's booking cannot be saved: trading stops with a Korean notice while it waits in the
// journal, and it is booked once state.json takes writes, whether the program kept running or
// was closed and started again in between.
TEST(CrashPointTest, FullDiskAfterAnOrderHaltsUntilTheBookingIsSaved) {
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "restarted" : "kept running");
    EngineFixture fx(at("2025-03-04T10:00:00"));
    const auto home = pending_first_purchase(fx);
    const int64_t start_cash = parse_json(read_file(home / "state.json"))["ledger_cash"].get<int64_t>();
    std::atomic<bool> full{false};
    set_file_write_fault(
        [&](const std::filesystem::path& f) { return full.load() && f.filename() == "state.json" ? ENOSPC : 0; });
    Profile p(home, at("2025-03-05T10:00:00"));
    auto e = p.open([&](FaultyBroker& b) { b.on_placed([&](Side, const std::string&, int64_t) { full = true; }); });
    e->tick();
    ASSERT_TRUE(full.load());
    EXPECT_NE(e->journal_halt().find("디스크 공간이 부족합니다"), std::string::npos) << e->journal_halt();
    const int64_t placed = firm_orders(home);
    for (const char* t : {"2025-03-05T10:30:00", "2025-03-06T10:00:00"}) {
      p.clock.set(at(t));
      e->tick();
      EXPECT_FALSE(e->journal_halt().empty());
    }
    EXPECT_EQ(firm_orders(home), placed) << "traded while the booking waited";
    EXPECT_THROW(e->change_amount(1'000'000, false), InvestorRefusal);
    expect_told_in_korean(p, *e);
    if (restart) {
      e.reset();  // the booking in memory goes with the process
      full = false;
      e = p.open();
    } else {
      full = false;
    }
    p.clock.set(at("2025-03-06T16:00:00"));  // outside the window: only the journal's work
    e->tick();
    set_file_write_fault(nullptr);
    EXPECT_TRUE(e->journal_halt().empty());
    EXPECT_TRUE(e->store().open_runs().empty());
    EXPECT_EQ(firm_orders(home), placed);
    expect_consistent(read_books(*e, start_cash, 0), "booked from the journal");
    e.reset();
    auto again = p.open();  // what the next start reads from disk
    expect_consistent(read_books(*again, start_cash, 0), "read again from disk");
  }
}

// A change whose save failed is refused: the investor was told so, and neither the running engine
// nor the next start may hold it. A run must not start from a ledger the disk does not hold: its
// journal would keep it, and the recovery would take the difference for the run's booking.
TEST(CrashPointTest, AChangeThatCouldNotBeSavedIsNotTakenForARunsBooking) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  const auto home = pending_first_purchase(fx);
  const int64_t start_cash = parse_json(read_file(home / "state.json"))["ledger_cash"].get<int64_t>();
  set_file_write_fault([](const std::filesystem::path& f) { return f.filename() == "state.json" ? ENOSPC : 0; });
  Profile p(home, at("2025-03-05T08:30:00"));
  auto e = p.open();
  EXPECT_THROW(e->change_amount(-3'000'000, true), std::system_error);
  EXPECT_EQ(e->state().get("ledger_cash"), start_cash) << "memory ahead of the file";
  for (const char* t : {"2025-03-05T10:00:00", "2025-03-05T10:05:00", "2025-03-05T10:10:00", "2025-03-05T10:15:00"}) {
    p.clock.set(at(t));
    e->tick();
  }
  EXPECT_EQ(firm_orders_of(home), 0) << "ordered from a ledger that is not on disk";
  e.reset();  // killed while the disk is still full
  set_file_write_fault(nullptr);
  p.clock.set(at("2025-03-06T10:00:00"));
  e = p.open();
  e->tick();
  const Books b = read_books(*e, start_cash, 0);  // the refused change left nothing
  EXPECT_GT(b.firm_orders, 0);
  expect_consistent(b, "after the restart");
  for (const auto& a : e->store().activity(-1, "setting")) EXPECT_NE(a.title, "운용 금액을 바꿨습니다");
}

// A change of three files (the sleeve's money moved to the core) whose last file the disk refuses
// is put back: at once when the disk takes the put-back, else at the next pass, with no other
// change written meanwhile. A kill before the put-back leaves the next start to finish it instead.
// The move stays asked for (dm_to_aw), so the next pass makes it once the disk takes writes:
// either way the money ends in one ledger, once, with one activity entry.
TEST(CrashPointTest, AChangeADiskRefusesHalfwayIsPutBackOrFinishedNeverLeftHalf) {
  enum Case { AtOnce, NextPass, Killed };
  for (const Case c : {AtOnce, NextPass, Killed}) {
    SCOPED_TRACE(c == AtOnce ? "put back at once" : c == NextPass ? "put back at the next pass" : "killed half");
    EngineFixture fx(at("2025-03-04T16:00:00"));
    const auto home = pending_first_purchase(fx);
    write_file_atomic(home / "harvest.json", R"({"enabled": false, "cash": 2000000, "principal": 2000000})",
                      home / "harvest.json.tmp");
    Profile p(home, at("2025-03-04T16:10:00"));
    auto e = p.open();
    e->settings().set("dm_to_aw", true);
    e->settings().save();
    const int64_t core = e->state().get("ledger_cash").get<int64_t>();
    const auto disk = [&](const char* file, const char* key) {
      return parse_json(read_file(home / file)).value(key, Json()).get<int64_t>();
    };
    const auto entries = [&] {
      int n = 0;
      for (const auto& a : e->store().activity(-1, "setting")) n += a.title == "배당 모멘텀 몫을 올웨더로 옮겼습니다";
      return n;
    };
    int harvest_writes = 0;
    set_file_write_fault([&](const std::filesystem::path& f) {
      if (f.filename() == "state.json") return ENOSPC;
      return f.filename() == "harvest.json" && ++harvest_writes > 1 && c != AtOnce ? ENOSPC : 0;
    });
    EXPECT_THROW(e->move_harvest_cash_to_core(), std::system_error);
    EXPECT_EQ(e->state().get("ledger_cash"), core);
    EXPECT_EQ(e->settings().get("dm_to_aw"), true) << "settings.json was not put back";
    if (c == AtOnce) {
      EXPECT_EQ(disk("harvest.json", "cash"), 2'000'000);
      EXPECT_TRUE(e->store().open_changes().empty());
      EXPECT_EQ(entries(), 0) << "an entry for a change that was not made";
    } else {
      EXPECT_EQ(disk("harvest.json", "cash"), 0) << "the put-back was not refused";
    }
    if (c == NextPass)
      EXPECT_THROW(e->change_amount(1'000'000, false), InvestorRefusal) << "changed while one stood half written";
    if (c == Killed) {
      e.reset();
      set_file_write_fault(nullptr);
      e = p.open();
    }
    set_file_write_fault(nullptr);
    e->tick();
    EXPECT_EQ(disk("harvest.json", "cash"), 0);
    EXPECT_EQ(disk("state.json", "ledger_cash"), core + 2'000'000);
    EXPECT_TRUE(e->store().open_changes().empty());
    EXPECT_EQ(entries(), 1);
    e.reset();
    e = p.open();  // the next start changes nothing more
    e->tick();
    EXPECT_EQ(disk("harvest.json", "cash"), 0);
    EXPECT_EQ(disk("state.json", "ledger_cash"), core + 2'000'000);
    EXPECT_EQ(entries(), 1);
  }
}

// A recorded change whose done-mark pavo.db refused is marked at a later pass. Left open, a later
// change that brings the file back to where the first one started (money added, then taken out
// again) makes the next start take the first for one cut short and add the money a second time.
TEST(CrashPointTest, AChangeWhoseMarkFailedIsNotWrittenAgainAfterALaterChangeUndoesIt) {
  EngineFixture fx(at("2025-03-04T10:00:00"));
  const auto home = pending_first_purchase(fx);
  const Json start = parse_json(read_file(home / "state.json"));
  std::atomic<int> refuse{0};
  Store::set_write_fault([&] {
    if (refuse.load() > 0 && refuse-- > 0) throw StoreError("database is locked", SQLITE_BUSY);
  });
  set_file_write_fault([&](const std::filesystem::path& f) {
    if (f.filename() == "state.json") refuse = 1;  // the write after the file's: the change's mark
    return 0;
  });
  Profile p(home, at("2025-03-04T16:10:00"));
  auto e = p.open();
  e->change_amount(1'000'000, false);
  set_file_write_fault(nullptr);
  refuse = 0;
  p.clock.set(at("2025-03-04T16:20:00"));
  e->tick();
  e->change_amount(-1'000'000, false);
  e.reset();
  Store::set_write_fault(nullptr);
  e = p.open();  // the next start
  e->tick();
  EXPECT_EQ(e->state().get("ledger_cash"), start["ledger_cash"]);
  EXPECT_EQ(e->state().get("principal"), start["principal"]);
}

// pavo.db refuses writes for a while right after an order: the rows wait with their steps open
// and are written once it takes them, or made from the booking after a restart.
TEST(CrashPointTest, LockedDatabaseAfterAnOrderKeepsEveryRow) {
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "restarted" : "kept running");
    EngineFixture fx(at("2025-03-04T10:00:00"));
    const auto home = pending_first_purchase(fx);
    const int64_t start_cash = parse_json(read_file(home / "state.json"))["ledger_cash"].get<int64_t>();
    std::atomic<bool> locked{false};
    Store::set_write_fault([&] {
      if (locked.load()) throw StoreError("database is locked", SQLITE_BUSY);
    });
    Profile p(home, at("2025-03-05T10:00:00"));
    auto e = p.open([&](FaultyBroker& b) { b.on_placed([&](Side, const std::string&, int64_t) { locked = true; }); });
    e->tick();
    ASSERT_TRUE(locked.load());
    EXPECT_FALSE(e->store().open_runs().empty()) << "closed without its rows";
    const int64_t placed = firm_orders(home);
    p.clock.set(at("2025-03-05T10:30:00"));
    e->tick();
    EXPECT_EQ(firm_orders(home), placed);
    expect_told_in_korean(p, *e);
    if (restart) {
      e.reset();
      locked = false;
      e = p.open();
    } else {
      locked = false;
    }
    p.clock.set(at("2025-03-05T16:00:00"));
    e->tick();
    Store::set_write_fault(nullptr);
    EXPECT_TRUE(e->store().open_runs().empty());
    EXPECT_EQ(firm_orders(home), placed);
    expect_consistent(read_books(*e, start_cash, 0), "rows written later");
  }
}

// A journal row that is not what the program writes: trading halts with a Korean notice, the
// run is never counted as booked, nothing throws on every tick.
TEST(CrashPointTest, DamagedJournalRowsHaltWithoutCountingTheRunBooked) {
  struct Damage {
    const char* label;
    const char* sql;  // run on the journal's one open run and its step
  };
  const std::vector<Damage> cases = {
      {"context NULL", "UPDATE runs SET context = NULL WHERE run_id = 'r1'"},
      {"context not an object", "UPDATE runs SET context = '5' WHERE run_id = 'r1'"},
      {"context an array", "UPDATE runs SET context = '[]' WHERE run_id = 'r1'"},
      {"closed empty", "UPDATE runs SET closed = '' WHERE run_id = 'r1'"},
      {"base an array", "UPDATE runs SET base = '[]' WHERE run_id = 'r1'"},
      {"negative quantity", "UPDATE run_steps SET qty = -3 WHERE run_id = 'r1'"},
      {"quantity not a number", "UPDATE run_steps SET qty = 'three' WHERE run_id = 'r1'"},
      {"done without a row", "UPDATE run_steps SET done = 1 WHERE run_id = 'r1'"},
      {"largest price", "UPDATE run_steps SET price = 9223372036854775807 WHERE run_id = 'r1'"},
      {"handle with a number for text",
       "UPDATE run_steps SET handle = '{\"odno\":5,\"org\":\"\",\"code\":\"069500\",\"side\":\"sell\","
       "\"qty\":3,\"price\":null,\"date\":\"20250306\"}' WHERE run_id = 'r1'"},
      {"side unknown", "UPDATE run_steps SET side = 'hold' WHERE run_id = 'r1'"},
  };
  EngineFixture fx(at("2025-03-04T10:00:00"));
  fx.make_configured(AMOUNT)->tick();  // the first purchase
  fx.engine.reset();
  const auto base = fx.box.dir() / "demo";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto home = fx.box.dir() / "damaged";
    std::filesystem::remove_all(home);
    std::filesystem::copy(base, home, std::filesystem::copy_options::recursive);
    const Json state = parse_json(read_file(home / "state.json"));
    const std::string code = state["own"].items().begin().key();
    {
      // A sale of three shares that a killed process sent and never booked.
      Store store(home / "pavo.db");
      store.open_run("r1", {{code, state["own"][code].get<int64_t>()}},
                     Json{{"reason", "manual"}, {"own", state["own"]}, {"ledger_cash", state["ledger_cash"]}});
      store.add_run_step("r1", code, code, Side::Sell, 3, 10000);
      sqlite::Connection db(home / "pavo.db", false, 10000);
      db.exec(c.sql);
    }
    Profile p(home, at("2025-03-06T10:00:00"));
    auto e = p.open();
    const int64_t placed = firm_orders(home);
    e->tick();
    EXPECT_NE(e->journal_halt().find("주문 실행 기록이 손상되어"), std::string::npos) << e->journal_halt();
    EXPECT_EQ(e->rebalance(RebalanceReason::Manual), std::nullopt);
    p.clock.set(at("2025-03-07T10:00:00"));
    e->tick();
    EXPECT_EQ(firm_orders(home), placed) << "traded on a journal that cannot be read";
    EXPECT_EQ(parse_json(read_file(home / "state.json"))["own"], state["own"]);
    const auto runs = e->store().open_runs();
    ASSERT_EQ(runs.size(), 1u) << "counted as closed";
    EXPECT_FALSE(runs.front().damage.empty());
    int halts = 0;
    for (const auto& row : e->store().activity(-1, "error"))
      halts += row.title == "자동 매매를 멈췄습니다 — 주문 실행 기록이 손상되었습니다";
    EXPECT_EQ(halts, 1);
    expect_told_in_korean(p, *e);
    e.reset();
    Profile later(home, at("2025-03-07T10:30:00"));
    auto again = later.open();
    again->tick();
    EXPECT_FALSE(again->journal_halt().empty()) << "a restart trades on";
  }
}

}  // namespace
}  // namespace pavo
