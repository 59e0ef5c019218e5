// A sleeve's order runs through the engine's seam: each books into its own file, is journaled
// under a key of its own with its owner named, halts through the engine and stops with it; an
// open run whose owner this program lacks stays open and halts trading; the screen's changes
// from another thread never race the engine's runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/atomic_file.h"
#include "common/investor_refusal.h"
#include "profile/settings.h"
#include "store/sqlite_db.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/faulty_broker.h"
#include "tools/crash_drill/ledger_sleeve.h"

namespace pavo {
namespace {

using testing::EngineFixture;
using testing::FaultyBroker;
using testing::LedgerSleeve;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

const std::map<std::string, int64_t> TARGETS = {{"161510", 6'000'000}, {"251340", 3'000'000}};

// A configured profile whose core made its first purchase on 2025-03-04, with the test sleeve
// built in the dividend-momentum slot (or none) and every broker call passing through `faulty`.
struct Rig {
  explicit Rig(bool with_sleeve = true) : fx(at("2025-03-04T10:00:00")), with_sleeve(with_sleeve) {
    open();
    e->setup(testing::demo_request(50'000'000, testing::PLAIN_STRENGTH, "now"));
    e->tick();
  }
  void open() {
    e.reset();
    fx.engine.reset();
    faulty = std::make_shared<FaultyBroker>(fx.trial_account());
    auto o = fx.options();
    o.broker = faulty;
    sleeve = nullptr;
    if (with_sleeve) o.sleeves.harvest = LedgerSleeve::factory(&sleeve);
    e = fx.make(o);
  }
  Json file(const char* name) const { return parse_json(read_file(fx.box.dir() / "demo" / name)); }
  int64_t firm_orders() const { return file("demo_account.json")["seq"].get<int64_t>(); }
  std::map<std::string, int64_t> held_of_sleeve() {
    std::map<std::string, int64_t> out;
    for (const auto& [code, p] : e->broker()->positions())
      if (TARGETS.contains(code)) out[code] = p.qty;
    return out;
  }

  EngineFixture fx;
  bool with_sleeve;
  std::shared_ptr<FaultyBroker> faulty;
  std::shared_ptr<Engine> e;
  LedgerSleeve* sleeve = nullptr;
};

TEST(SleeveJournalTest, RunsBookIntoTheSleevesFileUnderKeysOfTheirOwn) {
  Rig r;
  const Json core = r.file("state.json");
  r.sleeve->setup(10'000'000, TARGETS);
  r.fx.clock.set(at("2025-03-05T10:00:00"));
  r.e->tick();
  r.sleeve->change_amount(2'000'000);
  r.fx.clock.set(at("2025-03-06T10:00:00"));
  r.e->tick();  // the second run buys toward the same targets with the larger amount: nothing, or a top-up

  const auto st = LedgerSleeve::State::from_json(r.file("harvest.json"));
  EXPECT_FALSE(st.own.empty());
  EXPECT_EQ(st.own, r.held_of_sleeve());
  EXPECT_EQ(r.file("state.json")["own"], core["own"]) << "the core's ledger took the sleeve's fills";
  EXPECT_EQ(r.file("state.json")["ledger_cash"], core["ledger_cash"]);
  double rebuilt = 12'000'000;
  for (const auto& row : r.e->store().orders(LedgerSleeve::ROW_ID))
    rebuilt += double(row.side == "buy" ? -row.amount : row.amount) - double(row.amount) * FEE;
  EXPECT_NEAR(double(st.cash), rebuilt, 2.0);  // a won of rounding per run
  EXPECT_TRUE(r.e->store().open_runs().empty());
  EXPECT_EQ(r.e->store().row_owner(LedgerSleeve::ROW_ID), LedgerSleeve::OWNER);

  // Both runs have their own key in the journal, each naming the sleeve, all rows under one id.
  sqlite::Connection db(r.fx.box.dir() / "demo" / "pavo.db", false, 10000);
  sqlite::Statement q = db.prepare(
      "SELECT count(DISTINCT r.run_id), min(r.closed), max(r.closed) FROM runs r JOIN run_owners o USING (run_id)"
      " WHERE o.owner = 'harvest' AND o.row_id = 'ledger'");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.col_int(0), 2);
  EXPECT_EQ(q.col_text(1), "booked");
  EXPECT_EQ(q.col_text(2), "booked");
}

// The executor a sleeve is handed halts through the engine's own halt handling, places nothing
// once the engine is stopped, and refuses to be made without an owner.
TEST(SleeveJournalTest, MadeExecutorHaltsThroughTheEngineAndStopsWithIt) {
  Rig r;
  SleeveHost& host = r.sleeve->host();
  EXPECT_THROW(host.make_executor("", r.faulty), std::invalid_argument);

  const auto prices = r.e->broker()->prices({"161510"});
  auto run = [&] {
    auto ex = host.make_executor(LedgerSleeve::OWNER, r.faulty);
    ex->journal(Json{{"reason", "test"}, {"own", Json::object()}, {"cash", 5'000'000}});
    return ex->run({{"161510", 1'000'000.0}}, {}, prices, 5'000'000, 5'000'000);
  };
  r.fx.clock.set(at("2025-03-05T10:00:00"));
  r.faulty->on("order", [] { throw BrokerError("응답 없음"); });  // the order's outcome is unknown
  const ExecutionReport halted = run();
  ASSERT_TRUE(halted.halt);
  EXPECT_EQ(r.file("state.json")["schema"]["kind"], code_text(BrokerErrorKind::Unsure)) << "not the engine's halt";
  const auto runs = r.e->store().open_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].owner, LedgerSleeve::OWNER);

  r.faulty->clear();
  // The halted run was not booked by its owner: no other run of the account starts before it is.
  EXPECT_THROW(run(), InvestorRefusal);
  EXPECT_TRUE(r.e->store().open_runs().empty()) << "the refusal did not book it first";
  const int64_t placed = r.firm_orders();
  r.e->stop();
  const ExecutionReport stopped = run();
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(r.firm_orders(), placed);
}

// A run a killed process left open for a sleeve this program did not build stays open and halts
// trading, at every start, until a program with that sleeve books it into that sleeve's file.
TEST(SleeveJournalTest, AnOpenRunOfAMissingOwnerHaltsUntilItsOwnerBooksIt) {
  Rig r(false);
  const Json core = r.file("state.json");
  {
    // A purchase of 10 shares that reached the account before the kill; no handle was kept.
    const auto sleeve_file = r.fx.box.dir() / "demo" / "harvest.json";
    write_file_atomic(sleeve_file,
                      dump_compact(Json{{"enabled", true}, {"cash", 10'000'000}, {"principal", 10'000'000}}),
                      default_tmp_path(sleeve_file));
    Store store(r.fx.box.dir() / "demo" / "pavo.db");
    store.open_run("k1", {}, Json{{"reason", "tick"}, {"own", Json::object()}, {"cash", 10'000'000}},
                   LedgerSleeve::OWNER, LedgerSleeve::ROW_ID);
    store.add_run_step("k1", "161510", "161510", Side::Buy, 10, 10'000);
    r.e->broker()->order(Side::Buy, "161510", 10, std::nullopt);
  }
  for (const char* t : {"2025-03-05T10:00:00", "2025-03-06T10:00:00"}) {
    SCOPED_TRACE(t);
    r.open();  // every start
    const int64_t placed = r.firm_orders();
    r.fx.clock.set(at(t));
    ASSERT_EQ(r.e->request(RebalanceReason::Manual), "now");
    r.e->tick();
    EXPECT_NE(r.e->journal_halt().find("이 프로그램에 없는 운용 전략"), std::string::npos) << r.e->journal_halt();
    EXPECT_EQ(r.firm_orders(), placed) << "traded with a run nobody booked";
    const auto runs = r.e->store().open_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].damage.empty());
    EXPECT_EQ(r.file("state.json")["own"], core["own"]);
  }
  int told = 0;
  for (const auto& row : r.e->store().activity(-1, "error"))
    told += row.title == "자동 매매를 멈췄습니다 — 주문 실행 기록을 정리할 수 없습니다";
  EXPECT_EQ(told, 2) << "once per start";

  r.with_sleeve = true;
  r.open();
  r.fx.clock.set(at("2025-03-06T16:00:00"));
  r.e->tick();
  EXPECT_TRUE(r.e->store().open_runs().empty());
  const auto st = LedgerSleeve::State::from_json(r.file("harvest.json"));
  EXPECT_EQ(st.own, (std::map<std::string, int64_t>{{"161510", 10}}));
  EXPECT_LT(st.cash, 10'000'000);
  EXPECT_EQ(r.file("state.json")["own"], core["own"]) << "booked into the core";
  EXPECT_EQ(r.file("state.json")["schema"]["kind"], code_text(BrokerErrorKind::Unsure)) << "no unsure halt";
  const auto rows = r.e->store().orders(LedgerSleeve::ROW_ID);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "unsure");
  EXPECT_EQ(rows[0].filled, 10);
}

// The engine's runs and the screen's changes of the sleeve on two threads: the sleeve's lock and
// the engine's keep them apart (run under TSan as well as the clang lock analysis).
TEST(SleeveJournalTest, TwoThreadsChangingTheSleeveNeverRace) {
  Rig r;
  r.sleeve->setup(10'000'000, TARGETS);
  std::atomic<bool> done{false};
  std::thread screen([&] {
    int64_t sign = 1;
    while (!done.load()) {
      r.sleeve->change_amount(sign * 100'000);
      sign = -sign;
      EXPECT_GE(r.sleeve->held().principal, 9'900'000);
    }
  });
  for (const char* t : {"2025-03-05T10:00:00", "2025-03-06T10:00:00", "2025-03-07T10:00:00"}) {
    r.fx.clock.set(at(t));
    r.e->tick();
  }
  done = true;
  screen.join();
  EXPECT_EQ(LedgerSleeve::State::from_json(r.file("harvest.json")).own, r.held_of_sleeve());
  EXPECT_EQ(r.sleeve->held().own, r.held_of_sleeve());
  EXPECT_TRUE(r.e->store().open_runs().empty());
}

}  // namespace
}  // namespace pavo
