// The dividend-momentum sleeve on a trial profile's engine: its runs book only its own shares,
// retries and gives up as the screen expects, keeps changes made during a run, sells out even
// when the account lost a code, reports a decision error once a day and never trades on a
// damaged file.
#include "sleeves/harvest/harvest_sleeve.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <system_error>

#include "common/atomic_file.h"
#include "common/investor_refusal.h"
#include "common/numeric.h"
#include "common/text.h"
#include "profile/settings.h"
#include "store/store.h"
#include "strategy/names.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/faulty_broker.h"

namespace pavo::harvest {
namespace {

using testing::EngineFixture;
using testing::FaultyBroker;

DateTime at(const char* iso) { return DateTime::parse_iso(iso); }

const HarvestOptions HOLD{1.0, false, "hold", false};

// A configured trial profile whose core bought on 2025-03-04, with the sleeve built and every
// broker call passing through `faulty`.
struct Rig {
  Rig() : fx(at("2025-03-04T10:00:00")) {
    strategy::register_name("161510", "PLUS 고배당주");
    open();
    e->setup(testing::demo_request(50'000'000, testing::PLAIN_STRENGTH, "now"));
    e->tick();
    open();  // the setup built a broker of its own
  }
  void open() {
    e.reset();
    fx.engine.reset();
    faulty = std::make_shared<FaultyBroker>(fx.trial_account());
    auto o = fx.options();
    o.broker = faulty;
    o.sleeves.harvest = Harvest::factory();
    e = fx.make(o);
    h = dynamic_cast<Harvest*>(e->harvest());
  }
  std::filesystem::path path(const char* name) const { return fx.box.dir() / "demo" / name; }
  Json file(const char* name) const { return parse_json(read_file(path(name))); }
  HarvestFile sleeve() const { return read_fields<HarvestFile>(file("harvest.json")); }
  void tick_at(const char* iso) {
    fx.clock.set(at(iso));
    e->tick();
  }
  std::vector<ActivityRow> entries(const std::string& kind) const {
    std::vector<ActivityRow> out;
    for (const auto& a : e->store().activity(1000))
      if (a.kind == kind) out.push_back(a);
    return out;
  }
  int64_t firm_orders() const { return file("demo_account.json")["seq"].get<int64_t>(); }
  // Per code, the core's ledger and the sleeve's together are what the account holds.
  void expect_books_match_account() const {
    const Json core = file("state.json")["own"];
    const HarvestFile s = sleeve();
    std::set<std::string> codes;
    for (const auto& [code, q] : core.items()) codes.insert(code);
    for (const auto& [code, q] : s.own.items) codes.insert(code);
    const Positions held = e->broker()->positions();
    for (const auto& [code, p] : held) codes.insert(code);
    for (const auto& code : codes) {
      const int64_t account = held.contains(code) ? held.at(code).qty : 0;
      EXPECT_EQ(core.value(code, int64_t{0}) + s.own.value(code), account) << code;
    }
  }

  EngineFixture fx;
  std::shared_ptr<FaultyBroker> faulty;
  std::shared_ptr<Engine> e;
  Harvest* h = nullptr;
};

TEST(HarvestSleeveTest, StartRunBooksOnlyItsOwnSharesAndTheDailyCheckKeepsThem) {
  Rig r;
  ASSERT_NE(r.h, nullptr);
  const Json core_before = r.file("state.json");
  r.h->setup(10'000'000, HOLD);
  r.tick_at("2025-03-05T10:00:00");  // a pending start runs at any time of the window

  const HarvestFile s = r.sleeve();
  EXPECT_TRUE(s.enabled);
  EXPECT_GT(s.own.value("161510"), 0);
  EXPECT_EQ(s.asset, "hd");
  EXPECT_FALSE(s.pending);
  EXPECT_EQ(s.last_run, Date(2025, 3, 5));
  r.expect_books_match_account();
  EXPECT_EQ(r.file("state.json")["ledger_cash"], core_before["ledger_cash"]);
  EXPECT_TRUE(r.e->store().open_runs().empty());

  const auto trades = r.entries("trade");
  ASSERT_FALSE(trades.empty());
  const ActivityRow& t = trades.front();
  EXPECT_EQ(t.title, "배당 모멘텀 첫 매수를 마쳤습니다");
  const Json data = t.data.value_or(Json());
  EXPECT_EQ(data["reason"], "harvest_start");
  const int64_t bought = data["bought"].get<int64_t>();
  EXPECT_EQ(s.cash, trunc_int(10'000'000.0 - double(bought) - double(bought) * FEE));
  EXPECT_EQ(t.body, "매수 " + std::to_string(data["buys"].get<int64_t>()) + "건 " + won(bought) + "원 · 매도 0건 0원");

  // The next day's check, once its execution time has come, finds the same asset: no trade.
  const int64_t orders = r.firm_orders();
  r.tick_at("2025-03-06T10:00:00");
  EXPECT_EQ(r.sleeve().last_run, Date(2025, 3, 5)) << "checked before the execution time";
  r.tick_at("2025-03-06T15:00:00");
  EXPECT_EQ(r.sleeve().last_run, Date(2025, 3, 6));
  EXPECT_EQ(r.firm_orders(), orders);
}

TEST(HarvestSleeveTest, SetupRefusesChoicesNotOfferedAndASleeveThatIsOnOrClosing) {
  Rig r;
  struct Case {
    HarvestOptions o;
    const char* error;
  };
  const Case cases[] = {
      {{1.0, false, "swing", false}, "고를 수 없는 방식입니다."},
      {{0.6, false, "mom", false}, "고를 수 없는 강도입니다."},
  };
  for (const auto& c : cases) {
    try {
      r.h->setup(1'000'000, c.o);
      ADD_FAILURE() << c.error;
    } catch (const InvestorRefusal& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_FALSE(r.h->enabled());
  }

  // A second setup would empty `own`: the shares bought would belong to no ledger.
  r.h->setup(5'000'000, HOLD);
  r.tick_at("2025-03-05T10:00:00");
  const HarvestFile bought = r.sleeve();
  ASSERT_FALSE(bought.own.items.empty());
  EXPECT_THROW(r.h->setup(7'000'000, HOLD), InvestorRefusal);
  r.h->close_all();
  EXPECT_THROW(r.h->setup(7'000'000, HOLD), InvestorRefusal);
  EXPECT_EQ(r.sleeve().own, bought.own);
  EXPECT_EQ(r.sleeve().cash, bought.cash);
}

// Order refusals: two retries, then the sleeve gives up with its counter reset, keeps the asset
// it really holds and tries the switch again at the next daily check.
TEST(HarvestSleeveTest, FailedRunsRetryGiveUpAndTryTheSwitchAgainNextDay) {
  Rig r;
  r.h->setup(10'000'000, HOLD);
  r.faulty->on("order", [] { throw BrokerError("주문이 거부되었습니다", BrokerErrorKind::Firm); });
  const char* passes[] = {"2025-03-05T10:00:00", "2025-03-05T10:01:00", "2025-03-05T10:02:00"};
  const std::optional<std::string> pending_after[] = {"retry", "retry", std::nullopt};
  const int64_t retries_after[] = {1, 2, 0};
  for (int i = 0; i < 3; ++i) {
    r.tick_at(passes[i]);
    const HarvestFile s = r.sleeve();
    EXPECT_EQ(s.pending, pending_after[i]) << passes[i];
    EXPECT_EQ(s.retries, retries_after[i]) << passes[i];
    EXPECT_FALSE(s.asset) << "an asset the sleeve does not hold";
    EXPECT_NE(s.last_error.find("주문이 거부되었습니다"), std::string::npos);
  }
  const int64_t trades = int64_t(r.entries("trade").size());
  r.tick_at("2025-03-05T15:00:00");
  EXPECT_EQ(int64_t(r.entries("trade").size()), trades) << "given up for today";

  r.faulty->clear();
  r.tick_at("2025-03-06T15:00:00");
  const HarvestFile s = r.sleeve();
  EXPECT_EQ(s.asset, "hd");
  EXPECT_GT(s.own.value("161510"), 0);
  EXPECT_EQ(r.entries("trade").front().title, "배당 모멘텀: 고배당(으)로 바꿨습니다");
  EXPECT_EQ(r.fx.taken_notices().back().title, "PAVO · 배당 모멘텀: 고배당(으)로 바꿨습니다");
  r.expect_books_match_account();
}

// While the profile is paused a closing sleeve still sells and nothing else runs; a close of an
// empty ledger places nothing, switches the sleeve off and notifies nobody.
TEST(HarvestSleeveTest, PausedItOnlySellsAndAnEmptyCloseSwitchesOffQuietly) {
  Rig r;
  r.h->setup(10'000'000, HOLD);
  r.tick_at("2025-03-05T10:00:00");
  r.e->set_paused(true);
  r.h->change_amount(1'000'000);
  const int64_t orders = r.firm_orders();
  r.tick_at("2025-03-06T15:00:00");
  EXPECT_EQ(r.firm_orders(), orders);
  EXPECT_EQ(r.sleeve().pending, "amount") << "waits for the pause to end";
  r.h->close_all();
  r.tick_at("2025-03-06T15:01:00");
  EXPECT_FALSE(r.sleeve().enabled);
  EXPECT_GT(r.firm_orders(), orders);
  r.expect_books_match_account();

  Rig empty;
  empty.h->setup(0, HOLD);
  empty.h->close_all();
  const size_t notices = empty.fx.taken_notices().size();
  empty.tick_at("2025-03-05T10:00:00");
  EXPECT_FALSE(empty.sleeve().enabled);
  const ActivityRow t = empty.entries("trade").front();
  EXPECT_EQ(t.title, "배당 모멘텀 보유 종목을 모두 팔았습니다");
  EXPECT_EQ(t.body, "매수 0건 0원 · 매도 0건 0원");
  EXPECT_EQ(empty.fx.taken_notices().size(), notices);
}

// The screen changes the amount and the options while a run is placing orders: the run adds its
// cash change to the cash as it now is and leaves the screen's pending reason for the next pass.
TEST(HarvestSleeveTest, ChangesMadeDuringARunSurviveIt) {
  Rig r;
  r.h->setup(10'000'000, HOLD);
  bool changed = false;
  r.faulty->on_placed([&](Side, const std::string&, int64_t) {
    if (changed) return;
    changed = true;
    r.h->change_amount(1'000'000);
    r.h->set_options(0.5, true, std::nullopt, std::nullopt);
  });
  r.tick_at("2025-03-05T10:00:00");
  ASSERT_TRUE(changed);
  const HarvestFile s = r.sleeve();
  const Json data = r.entries("trade").front().data.value_or(Json());
  const int64_t bought = data["bought"].get<int64_t>();
  EXPECT_EQ(s.cash, trunc_int(11'000'000.0 - double(bought) - double(bought) * FEE));
  EXPECT_EQ(s.principal, 11'000'000);
  EXPECT_EQ(s.pending, "strategy");
  EXPECT_EQ(s.m, 0.5);
  EXPECT_TRUE(s.guard);
  EXPECT_EQ(s.mode, "hold");
  EXPECT_FALSE(s.decision_key);
  r.expect_books_match_account();
}

// The sleeve's run bought, but harvest.json is full and takes neither the run's booking nor the
// amount change that follows. The refused change must leave the file and memory as they were, and
// the restart with the disk free must book the run on the amount the sleeve really has.
TEST(HarvestSleeveTest, AnAmountChangeRefusedOnAFullDiskChangesNeitherFileNorMemory) {
  Rig r;
  r.h->setup(10'000'000, HOLD);
  bool full = false;
  set_file_write_fault(
      [&full](const std::filesystem::path& p) { return full && p.filename() == "harvest.json" ? ENOSPC : 0; });
  r.faulty->on_placed([&](Side, const std::string&, int64_t) { full = true; });
  r.tick_at("2025-03-05T10:00:00");
  ASSERT_TRUE(full) << "the sleeve ordered nothing";
  const Json disk = r.file("harvest.json");
  const HarvestFile before = r.h->state();
  EXPECT_THROW(r.h->change_amount(900'000), std::system_error);
  const HarvestFile after = r.h->state();
  EXPECT_EQ(r.file("harvest.json"), disk) << "the file changed";
  EXPECT_EQ(after.cash, before.cash) << "memory changed";
  EXPECT_EQ(after.principal, before.principal) << "memory changed";
  EXPECT_EQ(after.pending, before.pending) << "memory changed";
  set_file_write_fault(nullptr);
  r.open();  // the restart, the disk free again
  r.tick_at("2025-03-05T10:05:00");
  EXPECT_EQ(r.sleeve().principal, 10'000'000);
  r.expect_books_match_account();
}

// Shares of the ledger that left the account outside the program: the close books against what
// the account shows, says so once, sells the rest and switches the sleeve off.
TEST(HarvestSleeveTest, CloseDropsWhatTheAccountNoLongerHoldsAndSwitchesOff) {
  Rig r;
  r.h->setup(10'000'000, HOLD);
  r.tick_at("2025-03-05T10:00:00");
  const int64_t bought = r.sleeve().own.value("161510");
  ASSERT_GT(bought, 2);
  r.e->broker()->order(Side::Sell, "161510", bought - 2, std::nullopt);  // sold in the firm's app

  r.h->close_all();
  r.tick_at("2025-03-05T10:01:00");
  const HarvestFile s = r.sleeve();
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.closing);
  EXPECT_TRUE(s.own.items.empty());
  r.expect_books_match_account();
  const auto notes = r.entries("harvest");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].level, "warn");
  EXPECT_NE(notes[0].body.find("161510 " + std::to_string(bought - 2) + "주"), std::string::npos);
  EXPECT_EQ(r.entries("trade").front().title, "배당 모멘텀 보유 종목을 모두 팔았습니다");
}

// A close that keeps failing gives up after two retries and tries again on the next open day,
// not at every tick of the window.
TEST(HarvestSleeveTest, AGivenUpCloseWaitsForTheNextOpenDay) {
  Rig r;
  r.h->setup(10'000'000, HOLD);
  r.tick_at("2025-03-05T10:00:00");
  r.h->close_all();
  r.faulty->on("order", [] { throw BrokerError("주문이 거부되었습니다", BrokerErrorKind::Firm); });
  for (const char* t : {"2025-03-05T11:00:00", "2025-03-05T11:01:00", "2025-03-05T11:02:00"}) r.tick_at(t);
  const HarvestFile s = r.sleeve();
  EXPECT_TRUE(s.closing);
  EXPECT_FALSE(s.pending);
  const size_t trades = r.entries("trade").size();
  r.tick_at("2025-03-05T11:03:00");
  r.tick_at("2025-03-05T15:00:00");
  EXPECT_EQ(r.entries("trade").size(), trades);

  r.faulty->clear();
  r.tick_at("2025-03-06T09:30:00");
  EXPECT_FALSE(r.sleeve().enabled);
  EXPECT_TRUE(r.sleeve().own.items.empty());
  r.expect_books_match_account();
}

// Too little price history: the error entry appears once a day, not at every tick.
TEST(HarvestSleeveTest, ADecisionErrorIsWrittenOnceADay) {
  Rig r;
  {
    // The price cache of the high-dividend ETF starts last month: six months are missing.
    Store store(r.path("pavo.db"));
    store.put_prices("161510", r.e->broker()->daily_closes("161510", Date(2025, 2, 3), Date(2025, 3, 4)));
  }
  r.h->setup(10'000'000, HOLD);
  for (const char* t : {"2025-03-05T10:00:00", "2025-03-05T10:01:00", "2025-03-05T14:59:00", "2025-03-06T10:00:00",
                        "2025-03-06T10:01:00"})
    r.tick_at(t);
  const auto errors = r.entries("harvest");
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& a : errors) {
    EXPECT_EQ(a.title, "배당 모멘텀 처리 중 문제가 생겼습니다");
    EXPECT_EQ(a.level, "error");
    EXPECT_EQ(a.body, "고배당 가격 자료가 6개월보다 짧습니다");
  }
  EXPECT_EQ(r.sleeve().pending, "start");
  EXPECT_TRUE(r.sleeve().own.items.empty());
}

// A damaged or mistyped harvest.json: its bytes are kept, trading halts, and the sleeve neither
// trades nor writes the defaults (which would switch it off and free its cash).
TEST(HarvestSleeveTest, ADamagedFileIsKeptAndTheSleeveDoesNothing) {
  const char* bodies[] = {"{\"enabled\": true, \"cash\": 50", R"({"enabled": true, "cash": "lots", "own": {}})"};
  for (const char* bytes : bodies) {
    Rig r;
    r.h->setup(10'000'000, HOLD);
    r.tick_at("2025-03-05T10:00:00");
    write_file_atomic(r.path("harvest.json"), bytes, default_tmp_path(r.path("harvest.json")));
    r.open();
    const int64_t orders = r.firm_orders();
    r.tick_at("2025-03-05T10:05:00");
    EXPECT_EQ(r.firm_orders(), orders) << bytes;
    EXPECT_THROW(r.h->setup(1'000'000, HOLD), InvestorRefusal) << bytes;
    EXPECT_THROW(r.h->change_amount(1'000'000), InvestorRefusal) << bytes;
    EXPECT_EQ(read_file(r.path("harvest.json.unreadable")), bytes);
    EXPECT_NE(r.e->damage_text().find("harvest.json"), std::string::npos) << bytes;
  }
}

// The sleeve's ledger cash against the account: a hand-edited cash the account cannot hold
// beyond the core's ledger halts all trading before any order; its own cash buys as usual.
TEST(HarvestSleeveTest, ALedgerCashTheAccountCannotHoldHaltsAndNeverBuys) {
  struct Case {
    const char* label;
    // The sleeve's cash, from the account's cash and the core's ledger cash.
    std::function<int64_t(int64_t account, int64_t core)> cash;
    bool buys;
  };
  const Case cases[] = {
      {"its own 10,000,000", [](int64_t, int64_t) { return int64_t{10'000'000}; }, true},
      {"all the account holds beyond the core", [](int64_t a, int64_t c) { return a - c; }, true},
      {"the core's cash as well", [](int64_t a, int64_t c) { return a - c + 1'000'000; }, false},
      {"999,999,999,999", [](int64_t, int64_t) { return int64_t{999'999'999'999}; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Rig r;
    r.h->setup(10'000'000, HOLD);
    const int64_t account = r.e->broker()->cash();
    const int64_t core = r.file("state.json")["ledger_cash"].get<int64_t>();
    Json d = r.file("harvest.json");
    d["cash"] = c.cash(account, core);
    write_file_atomic(r.path("harvest.json"), dump_pretty(d), default_tmp_path(r.path("harvest.json")));
    r.open();
    const int64_t orders = r.firm_orders();
    r.tick_at("2025-03-05T10:00:00");

    const int64_t spent = account - r.e->broker()->cash();
    if (c.buys) {
      EXPECT_GT(r.firm_orders(), orders);
      EXPECT_LE(spent, account - core);
      EXPECT_EQ(r.e->halt_text(), "");
      continue;
    }
    EXPECT_EQ(r.firm_orders(), orders);
    EXPECT_EQ(spent, 0);
    EXPECT_TRUE(r.sleeve().own.items.empty());
    const std::string halt = r.e->halt_text();
    EXPECT_NE(halt.find("배당 모멘텀 장부의 현금"), std::string::npos) << halt;
    EXPECT_NE(halt.find("harvest.json"), std::string::npos) << halt;
    int notices = 0;
    for (const auto& n : r.fx.taken_notices()) notices += n.title == "PAVO · 자동 매매를 멈췄습니다";
    EXPECT_EQ(notices, 1);
    // Nothing trades while it stands, the core included, and it is told once.
    r.tick_at("2025-03-05T10:05:00");
    try {
      r.e->rebalance(RebalanceReason::Manual);
    } catch (const std::exception&) {
    }
    EXPECT_EQ(r.firm_orders(), orders);
    notices = 0;
    for (const auto& n : r.fx.taken_notices()) notices += n.title == "PAVO · 자동 매매를 멈췄습니다";
    EXPECT_EQ(notices, 1);
  }
}

// The screen's summary: the nineteen keys while off, the season's window and the next monthly
// date; while on, the rows valued at the broker's prices, or none when the prices fail.
TEST(HarvestSleeveTest, InfoSummarisesTheSleeveForTheScreen) {
  Rig r;
  const Json off = r.h->info();
  std::vector<std::string> keys;
  for (const auto& [k, v] : off.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "closing", "mode", "m", "guard", "guard_state", "pair",
                                            "strengths", "min_amount", "asset", "asset_label", "decision", "rot_until",
                                            "pending", "last_error", "names", "codes", "rotation", "next_monthly"}));
  EXPECT_EQ(off["asset"], nullptr);
  EXPECT_EQ(off["asset_label"], nullptr);
  EXPECT_EQ(off["names"]["cash"], "TIGER CD금리투자KIS(합성)");
  EXPECT_EQ(off["next_monthly"], "2025-03-04");  // this month's rebalance day is today

  struct Season {
    const char* now;
    const char* end;
  };
  for (const Season& c : {Season{"2025-06-15T12:00:00", "2026-01-07"}, Season{"2026-01-03T12:00:00", "2026-01-07"},
                          Season{"2026-01-10T12:00:00", "2027-01-07"}}) {
    r.fx.clock.set(at(c.now));
    EXPECT_EQ(r.h->info()["rotation"]["end"], c.end) << c.now;
  }

  r.fx.clock.set(at("2025-03-04T16:00:00"));
  r.h->setup(10'000'000, HOLD);
  r.tick_at("2025-03-05T10:00:00");
  const Json on = r.h->info();
  const HarvestFile s = r.sleeve();
  ASSERT_EQ(on["rows"].size(), 1u);
  const Json& row = on["rows"][0];
  EXPECT_EQ(row["code"], "161510");
  EXPECT_EQ(row["name"], "PLUS 고배당주");
  EXPECT_EQ(row["qty"], s.own.value("161510"));
  EXPECT_EQ(on["asset_label"], "고배당");
  EXPECT_EQ(on["equity"], s.cash + row["value"].get<int64_t>());
  EXPECT_EQ(on["pnl"], on["equity"].get<int64_t>() - 10'000'000);

  r.faulty->on("prices", [] { throw BrokerError("시세 조회 실패"); });
  const Json blind = r.h->info();
  EXPECT_TRUE(blind["rows"].empty());
  EXPECT_EQ(blind["equity"], s.cash);
  EXPECT_EQ(blind["pnl"], s.cash - 10'000'000);
}

// The season's first check moves a high-dividend holding into the KOSPI 200 ETF until the
// window ends; the next check after it goes back to the month's decision. In the trial book the
// December 2027 decision is the high-dividend ETF.
TEST(HarvestSleeveTest, TheYearEndRotationHoldsTheIndexUntilTheWindowEnds) {
  Rig r;
  r.fx.clock.set(at("2027-12-01T16:00:00"));
  r.h->setup(10'000'000, HarvestOptions{1.0, false, "mom", false});
  r.tick_at("2027-12-02T10:00:00");
  ASSERT_EQ(r.sleeve().asset, "hd");

  r.tick_at("2027-12-28T15:00:00");  // c: two open days before December's last
  HarvestFile s = r.sleeve();
  EXPECT_EQ(s.asset, "idx");
  EXPECT_EQ(s.rot_year, 2027);
  ASSERT_TRUE(s.rot_until);
  EXPECT_GT(s.own.value("278530"), 0);
  EXPECT_EQ(s.own.value("161510"), 0);
  EXPECT_EQ(r.entries("trade").front().title, "배당 모멘텀: 12월 회전 — 배당 시즌 동안 코스피200으로 옮겼습니다");
  r.expect_books_match_account();

  const Date end = *s.rot_until;
  r.tick_at(r.e->cal().prev_open(end).iso().append("T15:00:00").c_str());
  EXPECT_EQ(r.sleeve().asset, "idx") << "still inside the window";
  r.tick_at(end.iso().append("T15:00:00").c_str());
  s = r.sleeve();
  EXPECT_FALSE(s.rot_until);
  EXPECT_EQ(s.asset, s.decision.value("asset", "")) << "back to the month's decision";
  r.expect_books_match_account();
}

int64_t principals(const Rig& r) { return r.file("state.json")["principal"].get<int64_t>() + r.sleeve().principal; }

// At the monthly rebalance the money moves between the two ledgers in one change: into the
// sleeve, which buys at its next pass, and out of it, which sells at once. A sale that fails
// leaves the sale owed ("pair") and the core's side booked.
TEST(HarvestSleeveTest, PairingMovesMoneyBothWaysAndAFailedSaleStaysOwed) {
  Rig r;
  r.h->setup(10'000'000, HarvestOptions{1.0, false, "hold", true});
  r.tick_at("2025-03-05T10:00:00");
  const int64_t sum = principals(r);

  r.tick_at("2025-04-01T15:00:00");
  const int64_t in = r.sleeve().principal - 10'000'000;
  EXPECT_GT(in, 15'000'000);
  EXPECT_EQ(principals(r), sum);
  const auto notes = r.entries("harvest");
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front().title, "올웨더와 금액을 반반으로 맞춥니다");
  EXPECT_EQ(notes.front().body.rfind("올웨더 → 배당 모멘텀 " + won(in) + "원 (합계 ", 0), 0u) << notes.front().body;
  r.tick_at("2025-04-01T15:01:00");
  EXPECT_FALSE(r.sleeve().pending);
  r.expect_books_match_account();

  // The sleeve grows well beyond the core; the next month's pairing sells, and the sale fails.
  r.h->change_amount(30'000'000);
  r.tick_at("2025-04-02T10:00:00");
  r.expect_books_match_account();
  const int64_t before = r.sleeve().principal;
  const int64_t core_cash = r.file("state.json")["ledger_cash"].get<int64_t>();
  r.faulty->on("order", [] { throw BrokerError("주문이 거부되었습니다", BrokerErrorKind::Firm); });
  r.tick_at("2025-05-02T15:00:00");
  const int64_t out = r.sleeve().principal - before;
  EXPECT_LT(out, -5'000'000);
  EXPECT_EQ(principals(r), sum + 30'000'000);
  EXPECT_EQ(r.sleeve().pending, "pair");
  EXPECT_EQ(r.file("state.json")["ledger_cash"].get<int64_t>(), core_cash - out) << "the core keeps its side";

  r.faulty->clear();
  r.tick_at("2025-05-07T10:00:00");
  EXPECT_FALSE(r.sleeve().pending);
  EXPECT_EQ(r.entries("trade").front().title, "배당 모멘텀: 올웨더와 금액을 반반으로 맞췄습니다");
  EXPECT_GT(r.entries("trade").front().data.value_or(Json())["sold"].get<int64_t>(), 0);
  r.expect_books_match_account();
}

// A liquidation sells the sleeve's shares too and switches it off.
TEST(HarvestSleeveTest, ALiquidationClosesTheSleeve) {
  Rig r;
  r.h->setup(10'000'000, HOLD);
  r.tick_at("2025-03-05T10:00:00");
  r.fx.clock.set(at("2025-03-05T11:00:00"));
  r.e->rebalance(RebalanceReason::Liquidate);
  const HarvestFile s = r.sleeve();
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.own.items.empty());
  EXPECT_FALSE(r.e->broker()->positions().contains("161510"));
  r.expect_books_match_account();
}

}  // namespace
}  // namespace pavo::harvest
