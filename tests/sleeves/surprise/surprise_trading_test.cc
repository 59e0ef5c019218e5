// The sleeve's trading on a scripted broker and a test price book: the entry held for the
// opening auction, partial fills, sales at the closing auction and of overdue positions, the
// hedge, and what a failed status read, a wind-down or a stop during the wait leave behind.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "tests/sleeves/surprise/surprise_rig.h"
#include "tests/support/helpers.h"
#include "tests/support/kill_point.h"

namespace pavo {
namespace {

using testing::held;
using testing::queued;
using testing::ScriptedBroker;
using testing::SurpriseRig;

const std::string HEDGE(surprise::HEDGE_ETF.code);

// Thursday 15 May 2025 set-up with 5,000,000 won and two slots; five candidates due on Friday
// and one on Monday.
struct EntryRig : SurpriseRig {
  EntryRig() : SurpriseRig("2025-05-15T10:00:00") {
    s->setup(5'000'000, Json{{"thresh", 0.05}, {"k", 2}});
    store({{"queue", Json::array({queued("100010", 0.12, "2025-05-16"), queued("100020", 0.30, "2025-05-16"),
                                  queued("100030", 0.05, "2025-05-16"), queued("100040", 0.30, "2025-05-16"),
                                  queued("100050", 0.20, "2025-05-16"), queued("100060", 0.40, "2025-05-19")})}});
    broker->px = {{"100010", 10'000}, {"100020", 10'000}, {"100030", 10'000}, {"100040", 10'000},
                  {"100050", 10'000}, {"100060", 10'000}, {HEDGE, 5'000}};
    broker->statuses.clear();
  }
  // Orders fill at once (f of them, all when f < 0), and the time each went out is kept.
  void fill_next(int64_t f = -1) {
    broker->orders.push_back([this, f](ScriptedBroker& b, const std::string& side, const std::string& code, int64_t qty,
                                       std::optional<int64_t> price) {
      sent_at.push_back(fx.clock.now());
      return b.accept(side, code, qty, price, f < 0 ? qty : f);
    });
  }
  std::vector<DateTime> sent_at;
};

TEST(SurpriseTradingTest, EntersAtTheOpeningAuctionBestRatioFirstWithPartialFills) {
  EntryRig r;
  r.fill_next();
  r.fill_next(40);
  DateTime first_read;
  r.broker->statuses.push_back([&](ScriptedBroker& b, const OrderHandle& h) {
    first_read = r.fx.clock.now();
    return b.book[h.odno];
  });

  r.tick_at("2025-05-16T08:52:00");

  ASSERT_EQ(r.sent_at.size(), 2u);
  EXPECT_EQ(r.sent_at[0], r.at("2025-05-16T08:52:00")) << "orders go in before the auction";
  EXPECT_EQ(first_read, r.at("2025-05-16T09:00:40"));
  const Json f = r.file();
  const Date exit = surprise::add_trading_days(r.e->cal(), Date(2025, 5, 16), 59);
  ASSERT_EQ(f["positions"].size(), 2u);
  // slot = 5,000,000 / (2 x 1.66); 1,506,024 / 10,300 = 146 shares each
  EXPECT_EQ(f["positions"][0], (Json{{"code", "100020"},
                                     {"name", "회사100020"},
                                     {"qty", 146},
                                     {"cost", 1'460'000},
                                     {"entry", "2025-05-16"},
                                     {"exit", exit.iso()},
                                     {"s1", 0.3}}));
  EXPECT_EQ(f["positions"][1]["code"], "100040");
  EXPECT_EQ(f["positions"][1]["qty"], 40);
  EXPECT_EQ(f["cash"], 3'139'721);  // 5,000,000 - 1,460,000 x 1.00015 - 400,000 x 1.00015, each truncated
  EXPECT_EQ(f["queue"], Json::array({queued("100060", 0.40, "2025-05-19")}));
  EXPECT_EQ(f["entered"], "2025-05-16");

  const auto rows = r.e->store().orders(surprise::Surprise::ROW_ID);
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, std::string> status;
  for (const auto& row : rows) status[row.code] = row.status;
  EXPECT_EQ(status["100020"], "done");
  EXPECT_EQ(status["100040"], "partial");
  EXPECT_EQ(rows[0].name.substr(0, 6), "회사");
  const auto entries = r.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].title, "서프라이즈 종목을 샀습니다");
  EXPECT_EQ(entries[0].body, "2종목 매수 · 칸이 모자라 3건은 건너뜀");
  const auto notices = r.fx.taken_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "PAVO · 서프라이즈 종목을 샀습니다");

  // Later passes of the morning buy nothing more.
  r.tick_at("2025-05-16T09:05:00");
  EXPECT_EQ(r.sent_at.size(), 2u);
  EXPECT_EQ(r.broker->held["100020"], 146);
}

// A code queued twice (an older file) is bought once; its twin takes no slot, so the next
// candidates are bought as if it were not there, and it leaves the queue with the rest.
TEST(SurpriseTradingTest, ACodeQueuedTwiceTakesOneSlot) {
  struct Case {
    int k;
    std::vector<std::string> bought;
    std::string body;
  };
  const Case cases[] = {
      {2, {"100020", "100050"}, "2종목 매수 · 칸이 모자라 1건은 건너뜀"},
      {3, {"100020", "100050", "100010"}, "3종목 매수"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    EntryRig r;
    r.s->setup(5'000'000, Json{{"thresh", 0.05}, {"k", c.k}});
    r.store({{"queue", Json::array({queued("100020", 0.30, "2025-05-16"), queued("100020", 0.25, "2025-05-16"),
                                    queued("100050", 0.20, "2025-05-16"), queued("100010", 0.12, "2025-05-16")})}});
    for (int i = 0; i < c.k; ++i) r.fill_next();
    r.tick_at("2025-05-16T08:52:00");
    const Json f = r.file();
    std::vector<std::string> bought;
    for (const auto& p : f["positions"]) bought.push_back(p["code"]);
    EXPECT_EQ(bought, c.bought);
    // Each a full slot: 5,000,000 / (k x 1.66) at 10,300 a share.
    const int64_t shares = int64_t(5'000'000 / (c.k * 1.66) / 10'300);
    for (const auto& p : f["positions"]) EXPECT_EQ(p["qty"], shares) << p["code"];
    EXPECT_EQ(f["queue"], Json::array());
    EXPECT_EQ(r.e->store().activity(1, "surprise").at(0).body, c.body);
  }
}

TEST(SurpriseTradingTest, AFailedStatusReadBooksWhatTheAccountShowsConsumesTheQueueAndHalts) {
  EntryRig r;
  r.fill_next();
  r.fill_next();
  // Every status read of the first order fails; the account shows both fills.
  for (int i = 0; i < 30; ++i)
    r.broker->statuses.push_back([](ScriptedBroker& b, const OrderHandle& h) -> OrderStatus {
      if (h.code == "100020") throw BrokerError("응답 없음", BrokerErrorKind::Uncertain);
      return b.book[h.odno];
    });

  r.tick_at("2025-05-16T08:52:00");

  const Json f = r.file();
  ASSERT_EQ(f["positions"].size(), 2u);
  EXPECT_EQ(f["positions"][0]["code"], "100020");
  EXPECT_EQ(f["positions"][0]["qty"], 146) << "the fill the account shows is booked";
  EXPECT_EQ(f["queue"].size(), 1u);
  EXPECT_EQ(f["entered"], "2025-05-16");
  bool unsure = false;
  for (const auto& row : r.e->store().orders(surprise::Surprise::ROW_ID)) unsure |= row.status == "unsure";
  EXPECT_TRUE(unsure);
  EXPECT_TRUE(r.e->store().open_runs().empty()) << "the batch is booked";

  r.broker->statuses.clear();
  r.tick_at("2025-05-16T09:10:00");
  EXPECT_EQ(r.sent_at.size(), 2u) << "bought twice";
  int64_t in_ledger = 0;
  const Json after = r.file();
  for (const auto& p : after["positions"]) in_ledger += p["qty"].get<int64_t>();
  EXPECT_LE(in_ledger, r.broker->held["100020"] + r.broker->held["100040"]);
}

TEST(SurpriseTradingTest, AWindDownDuringTheAuctionWaitStays) {
  EntryRig r;
  r.fill_next();
  r.fill_next();
  bool wound_down = false;
  r.on_sleep = [&](DateTime t) {
    if (wound_down || t < r.at("2025-05-16T08:55:00")) return;
    wound_down = true;  // what the screen's wind-down writes
    r.store({{"queue", Json::array()}, {"params", {{"thresh", 0.05}, {"k", 0}, {"closing", true}}}});
  };
  r.tick_at("2025-05-16T08:52:00");
  ASSERT_TRUE(wound_down);
  EXPECT_EQ(r.file()["queue"], Json::array()) << "Monday's candidate came back";
  EXPECT_EQ(r.file()["params"]["closing"], true);
  EXPECT_EQ(r.file()["positions"].size(), 2u);
}

TEST(SurpriseTradingTest, AStopDuringTheAuctionWaitFinishesTheOrdersInHand) {
  EntryRig r;
  // The orders rest until the auction, which the stop comes before.
  for (int i = 0; i < 2; ++i)
    r.broker->orders.push_back([](ScriptedBroker& b, const std::string& side, const std::string& code, int64_t qty,
                                  std::optional<int64_t> price) { return b.accept(side, code, qty, price, 0); });
  r.on_sleep = [&](DateTime t) {
    if (t >= r.at("2025-05-16T08:55:00") && !r.e->stopped()) r.e->stop();
  };
  r.tick_at("2025-05-16T08:52:00");
  EXPECT_LT(r.fx.clock.now(), r.at("2025-05-16T08:57:00")) << "the wait ignored the stop";
  int cancels = 0;
  for (const auto& c : r.broker->calls) cancels += c.starts_with("cancel");
  EXPECT_EQ(cancels, 2);
  EXPECT_TRUE(r.e->store().open_runs().empty());
  EXPECT_EQ(r.file()["positions"], Json::array());
}

TEST(SurpriseTradingTest, EachJobRunsInsideItsWindowOnly) {
  struct Case {
    const char* at;
    bool trading;
    bool allow_new;
    bool entered;
    bool closed;
  };
  const Case cases[] = {
      {"2025-05-16T08:51:59", true, true, false, false},  {"2025-05-16T08:52:00", true, true, true, false},
      {"2025-05-16T09:19:59", true, true, true, false},   {"2025-05-16T09:20:00", true, true, false, false},
      {"2025-05-16T08:55:00", true, false, false, false}, {"2025-05-16T15:20:00", true, true, false, true},
      {"2025-05-16T15:26:59", true, false, false, true},  {"2025-05-16T15:27:00", true, true, false, false},
      {"2025-05-17T08:55:00", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    SurpriseRig r("2025-05-15T10:00:00");
    r.s->setup(1'000'000);
    r.broker->px = {{HEDGE, 5'000}};
    r.fx.clock.set(r.at(c.at));
    r.s->tick(r.at(c.at), r.at(c.at).date(), c.trading, c.allow_new);
    const Json f = r.file();
    EXPECT_EQ(f["entered"] == Json(r.at(c.at).date().iso()), c.entered);
    EXPECT_EQ(f["closed"] == Json(r.at(c.at).date().iso()), c.closed);
  }
}

// An account whose holdings and order count live in a file, so that they outlast a killed process.
class FileAccount : public ScriptedBroker {
 public:
  explicit FileAccount(std::filesystem::path path) : path_(std::move(path)) {
    if (std::filesystem::exists(path_)) {
      const Json j = parse_json(read_file(path_));
      for (const auto& [code, q] : j["held"].items()) held[code] = q.get<int64_t>();
      placed = j["orders"].get<int64_t>();
    }
  }
  OrderHandle order(Side side, const std::string& code, int64_t qty, std::optional<int64_t> price) override {
    OrderHandle h = ScriptedBroker::order(side, code, qty, price);
    ++placed;
    Json j = {{"held", held}, {"orders", placed}};
    write_file_atomic(path_, j.dump(), path_.string() + ".tmp");
    return h;
  }
  // Everything was bought at the book's price: that is the account's average price too.
  Positions positions() override {
    Positions out = ScriptedBroker::positions();
    for (auto& [code, p] : out) p.avg = double(px[code]);
    return out;
  }
  int64_t placed = 0;

 private:
  std::filesystem::path path_;
};

TEST(SurpriseTradingTest, ABatchKilledDuringTheAuctionWaitIsBookedAtTheNextStart) {
  EntryRig r;
  const auto account = r.fx.box.dir() / "account.json";
  auto first = std::make_shared<FileAccount>(account);
  first->px = r.broker->px;
  r.open(first);
  const bool killed = testing::killed_at(
      1,
      [&] {
        r.on_sleep = [](DateTime t) {
          if (t >= DateTime(Date(2025, 5, 16), 8, 56)) testing::crash_point();
        };
      },
      [&] { r.tick_at("2025-05-16T08:52:00"); });
  ASSERT_TRUE(killed);
  r.on_sleep = nullptr;

  auto after = std::make_shared<FileAccount>(account);
  after->px = r.broker->px;
  ASSERT_EQ(after->placed, 2);
  r.open(after);
  r.fx.clock.set(r.at("2025-05-16T09:01:00"));
  r.e->recover_runs();
  const Json f = r.file();
  ASSERT_EQ(f["positions"].size(), 2u);
  EXPECT_EQ(f["positions"][0]["qty"], after->held["100020"]);
  EXPECT_EQ(f["positions"][0]["name"], "회사100020");
  EXPECT_EQ(f["queue"].size(), 1u) << "its candidates are still queued";
  EXPECT_EQ(f["entered"], "2025-05-16");
  // What the account shows was bought, at its average price, with the ledgers' fee rule.
  const int64_t bought = (after->held["100020"] + after->held["100040"]) * 10'000;
  EXPECT_NEAR(f["cash"].get<double>(), 5'000'000 - bought * (1 + FEE), 1.0);
  EXPECT_TRUE(r.e->store().open_runs().empty());

  r.tick_at("2025-05-16T09:05:00");
  EXPECT_EQ(after->placed, 2) << "bought twice";
}

// The investor acts on the screen while the batch waits for the opening auction (any call that
// first books a run a killed process left open). The batch is alive, not left by a kill: it is
// booked once, by its own run, and the screen's call is not held up by the wait.
TEST(SurpriseTradingTest, AScreenCallDuringTheAuctionWaitLeavesTheBatchToItsOwnRun) {
  EntryRig r;
  r.fill_next();
  r.fill_next(40);
  bool called = false;
  r.on_sleep = [&](DateTime t) {
    if (called || t < r.at("2025-05-16T08:55:00")) return;
    called = true;
    std::thread screen([&] {
      try {
        r.e->change_amount(1'000'000, false);
      } catch (const std::exception&) {
        // refused or not: what counts is what it did to the batch
      }
    });
    screen.join();
  };
  r.tick_at("2025-05-16T08:52:00");
  ASSERT_TRUE(called);
  const Json f = r.file();
  ASSERT_EQ(f["positions"].size(), 2u);
  EXPECT_EQ(f["positions"][0]["qty"], 146);
  EXPECT_EQ(f["positions"][1]["qty"], 40);
  EXPECT_EQ(f["cash"], 3'139'721);
  EXPECT_EQ(r.e->store().orders(surprise::Surprise::ROW_ID).size(), 2u);
  EXPECT_TRUE(r.e->store().open_runs().empty());
  EXPECT_EQ(r.e->journal_halt(), "");
}

// Friday 16 May 2025, 5,000,000 won of cash, holdings bought in February.
struct ExitRig : SurpriseRig {
  ExitRig() : SurpriseRig("2025-05-15T10:00:00") {
    s->setup(5'000'000, Json{{"thresh", 0.05}});
    store({{"positions", Json::array({held("100010", 100, "2025-05-16"), held("100020", 50, "2025-05-15"),
                                      held("100030", 80, "2025-06-30")})},
           {"hedge_qty", 1000}});
    broker->px = {{"100010", 10'000}, {"100020", 20'000}, {"100030", 50'000}, {HEDGE, 5'000}};
    broker->held = {{"100010", 100}, {"100020", 50}, {"100030", 80}, {HEDGE, 1000}};
  }
};

TEST(SurpriseTradingTest, SellsAtTheClosingAuctionAndResizesTheHedge) {
  ExitRig r;
  r.broker->orders.push_back([](ScriptedBroker& b, const std::string& side, const std::string& code, int64_t,
                                std::optional<int64_t> price) { return b.accept(side, code, 60, price, 60); });
  r.tick_at("2025-05-16T15:20:00");
  const Json f = r.file();
  // 100010: 60 of 100 sold; 100020 (overdue) sold whole; the hedge: 40 x 10,000 + 80 x 50,000 = 4,400,000
  // x 0.66 / 5,000 = 580 shares, so 420 are sold.
  ASSERT_EQ(f["positions"].size(), 2u);
  EXPECT_EQ(f["positions"][0]["code"], "100010");
  EXPECT_EQ(f["positions"][0]["qty"], 40);
  EXPECT_EQ(f["positions"][0]["exit"], "2025-05-16");
  EXPECT_EQ(f["hedge_qty"], 580);
  // 600,000 x 0.99785 + 1,000,000 x 0.99785 + 2,100,000 x 0.99985, each truncated
  EXPECT_EQ(f["cash"], 5'000'000 + 598'710 + 997'850 + 2'099'685);
  EXPECT_EQ(f["closed"], "2025-05-16");
  EXPECT_EQ(r.entries()[0].title, "보유 기간이 끝난 2종목을 팔았습니다");

  // Monday: the 40 left are overdue and offered once from 09:10, not at every pass.
  r.broker->calls.clear();
  r.tick_at("2025-05-19T09:09:59");
  EXPECT_TRUE(r.broker->calls.empty());
  r.broker->orders.push_back(
      [](ScriptedBroker&, const std::string&, const std::string&, int64_t, std::optional<int64_t>) -> OrderHandle {
        throw BrokerError("거래정지 종목입니다", BrokerErrorKind::Firm);
      });
  r.tick_at("2025-05-19T09:10:00");
  int orders = 0;
  for (const auto& c : r.broker->calls) orders += c.starts_with("order");
  EXPECT_EQ(orders, 1);
  r.tick_at("2025-05-19T09:10:20");
  r.tick_at("2025-05-19T14:00:00");
  orders = 0;
  for (const auto& c : r.broker->calls) orders += c.starts_with("order");
  EXPECT_EQ(orders, 1) << "a stock that cannot be sold is offered at every pass";
  r.tick_at("2025-05-19T15:20:00");
  EXPECT_EQ(r.file()["positions"].size(), 1u) << "the closing-auction run still offers it";
}

// The disk fills while the closing-auction sale waits: its rows and its booking are refused; at
// the next pass the files take writes again and pavo.db refuses one more. The sold shares must not then be
// cut from the records as shares the account lacks: the sale is booked first, with its proceeds.
TEST(SurpriseTradingTest, ASaleWhoseBookingTheDiskRefusedIsBookedBeforeTheRecordsAreCut) {
  ExitRig r;
  std::atomic<bool> full{false}, ending{false};
  Store::set_write_fault([&] {
    if (!full.load()) return;
    if (ending.load()) full = false;
    throw StoreError("database or disk is full", SQLITE_FULL);
  });
  set_file_write_fault([&](const std::filesystem::path&) { return full.load() && !ending.load() ? ENOSPC : 0; });
  r.broker->orders.push_back([&](ScriptedBroker& b, const std::string& side, const std::string& code, int64_t qty,
                                 std::optional<int64_t> price) {
    full = true;
    return b.accept(side, code, qty, price, qty);
  });
  EXPECT_ANY_THROW(r.tick_at("2025-05-16T15:20:00"));
  ASSERT_EQ(r.broker->held["100010"], 0) << "no sale";
  ending = true;
  EXPECT_ANY_THROW(r.tick_at("2025-05-16T15:21:00")) << "the records were read with a sale unbooked";
  r.tick_at("2025-05-16T15:22:00");
  Store::set_write_fault(nullptr);
  set_file_write_fault(nullptr);

  const Json f = r.file();
  std::map<std::string, int64_t> own{{HEDGE, f["hedge_qty"].get<int64_t>()}};
  for (const auto& p : f["positions"]) own[p["code"]] += p["qty"].get<int64_t>();
  for (const auto& [code, q] : r.broker->held) EXPECT_EQ(own[code], q) << code;
  int64_t sold = 0, rows = 0;
  for (const auto& o : r.e->store().orders(surprise::Surprise::ROW_ID)) {
    sold += o.amount;
    rows += o.filled > 0;
  }
  EXPECT_EQ(rows, 3) << "two stocks and the hedge, each once";
  // Each sale's proceeds less its costs, in whatever booking brought them.
  EXPECT_GE(f["cash"].get<int64_t>(), 5'000'000 + int64_t(double(sold) * 0.99));
  EXPECT_LE(f["cash"].get<int64_t>(), 5'000'000 + sold);
  EXPECT_TRUE(r.e->store().open_runs().empty());
}

TEST(SurpriseTradingTest, SalesNeverAskForMoreThanTheAccountHolds) {
  ExitRig r;
  r.broker->held["100020"] = 20;  // 30 sold outside the program
  r.broker->held[HEDGE] = 300;
  r.tick_at("2025-05-16T15:20:00");
  bool over = false;
  for (const auto& c : r.broker->calls) over |= c == "order sell 100020 50 @market";
  EXPECT_FALSE(over);
  EXPECT_EQ(r.broker->held["100020"], 0);
  const Json f = r.file();
  ASSERT_EQ(f["positions"].size(), 1u);
  EXPECT_EQ(f["positions"][0]["code"], "100030");
  EXPECT_LE(f["hedge_qty"].get<int64_t>(), r.broker->held[HEDGE]);
  bool warned = false;
  for (const auto& e : r.entries()) warned |= e.level == "warn";
  EXPECT_TRUE(warned);
}

TEST(SurpriseTradingTest, AFinalCloseSellsEverythingAndTheHedge) {
  ExitRig r;
  r.fx.clock.set(r.at("2025-05-16T11:00:00"));
  r.s->close(Date(2025, 5, 16), true);
  const Json f = r.file();
  EXPECT_EQ(f["positions"], Json::array());
  EXPECT_EQ(f["hedge_qty"], 0);
  EXPECT_EQ(r.broker->held[HEDGE], 0);
  EXPECT_EQ(r.entries()[0].title, "보유 기간이 끝난 3종목을 팔았습니다");
}

// The investor's "sell everything" inside the trading window: after the core's run the sleeve's
// stocks and hedge are sold, each sale booked into surprise.json and given its order row, and
// no run of the sleeve is left open in the journal.
TEST(SurpriseTradingTest, ALiquidationSellsTheSleeveOutAndBooksItsLedger) {
  SurpriseRig r("2025-05-15T10:00:00");
  r.configure(5'000'000);
  r.store({{"params", {{"thresh", 0.05}}},
           {"positions",
            Json::array({held("100010", 100, "2025-06-30", 1'000'000), held("100020", 50, "2025-07-01", 1'000'000)})},
           {"hedge_qty", 120},
           {"cash", 2'400'000}});
  r.broker->px = {{"100010", 11'000}, {"100020", 19'000}, {HEDGE, 5'000}};
  r.broker->held = {{"100010", 100}, {"100020", 50}, {HEDGE, 120}};
  // The second stock fills in two parts.
  r.broker->orders.push_back([](ScriptedBroker& b, const std::string& side, const std::string& code, int64_t qty,
                                std::optional<int64_t> price) { return b.accept(side, code, qty, price, qty); });
  r.broker->orders.push_back([](ScriptedBroker& b, const std::string& side, const std::string& code, int64_t qty,
                                std::optional<int64_t> price) { return b.accept(side, code, qty, price, 30); });
  r.broker->statuses.push_back([](ScriptedBroker& b, const OrderHandle& h) { return b.book[h.odno]; });
  r.broker->statuses.push_back([](ScriptedBroker& b, const OrderHandle& h) {
    b.move("sell", h.code, 20);
    b.book[h.odno] = OrderStatus{50, 50 * 19'000, 19'000.0, 0, false};
    return b.book[h.odno];
  });

  r.fx.clock.set(r.at("2025-05-20T10:30:00"));
  ASSERT_EQ(r.e->liquidate(), "now");
  ASSERT_TRUE(r.e->wait_stopped(testing::HANG_SECONDS));

  const Json f = r.file();
  EXPECT_EQ(f["positions"], Json::array());
  EXPECT_EQ(f["hedge_qty"], 0);
  for (const auto& code : {"100010", "100020", HEDGE.c_str()}) EXPECT_EQ(r.broker->held[code], 0) << code;
  // 1,100,000 x 0.99785 + 950,000 x 0.99785 + 600,000 x 0.99985, each truncated
  EXPECT_EQ(f["cash"], 2'400'000 + 1'097'635 + 947'957 + 599'910);
  EXPECT_TRUE(r.e->store().open_runs().empty());
  std::map<std::string, int64_t> sold;
  for (const auto& o : r.e->store().orders(surprise::Surprise::ROW_ID)) {
    EXPECT_EQ(o.side, "sell") << o.code;
    sold[o.code] += o.filled;
  }
  EXPECT_EQ(sold, (std::map<std::string, int64_t>{{"100010", 100}, {"100020", 50}, {HEDGE, 120}}));
  EXPECT_EQ(r.e->state().get("pending"), nullptr);
}

}  // namespace
}  // namespace pavo
