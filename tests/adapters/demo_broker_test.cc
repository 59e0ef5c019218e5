/*
 * Tests DemoBroker, a simulated account kept in a JSON file, priced from a shared PriceBook of
 * daily closes. The fixture gives it a clock and a value in [0, 1) for slippage, and both can be
 * changed between calls. Orders fill at once at the day's close moved by slippage, with a 0.015 %
 * fee, and every accepted order rewrites the file. The later tests cover reopening the file and
 * keeping unreadable files aside. They also cover failed writes, threads ordering at the same
 * time, and PriceBook parsing and loading.
 */
#include "adapters/demo_broker.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "common/atomic_file.h"
#include "common/numeric.h"
#include "tests/support/helpers.h"
#include "tests/support/sandbox.h"

namespace pavo {
namespace {

// Short form for building dates from ISO text in the cases below.
Date D(const char* iso) { return Date::parse_iso(iso); }

// 069500 trades from 2025-01-02 (Thu); 2025-01-04/05 are a weekend. 132030 starts later.
const char* BOOK = R"({
  "069500": [["2025-01-02", 10000], ["2025-01-03", 10100], ["2025-01-06", 10200]],
  "132030": [["2025-01-06", 20000]],
  "114800": [["2025-01-02", 6666]]
})";

// 0.015 % of an amount, cut to whole won.
int64_t fee(int64_t amount) { return amount * 15 / 100'000; }

// Binary and truncating, so the bytes land exactly as given, zero bytes included.
void write_text(const std::filesystem::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// Each test gets its own sandbox folder; changing now or u after make() reaches the broker through
// the lambdas below.
class DemoBrokerTest : public ::testing::Test {
 protected:
  testing::Sandbox box;
  std::filesystem::path file = box / "demo_account.json";
  std::shared_ptr<const PriceBook> book = std::make_shared<const PriceBook>(PriceBook::parse(parse_json(BOOK)));
  DateTime now = DateTime(D("2025-01-02"), 10, 0);
  double u = 0.0;

  // The clock and random lambdas capture this, so the broker reads the fixture's current now and u
  // on every call.
  std::unique_ptr<DemoBroker> make(int64_t start_cash = DemoBroker::START_CASH) {
    return std::make_unique<DemoBroker>(
        file, book, [this] { return now; }, start_cash, [this] { return u; });
  }
  // Parses the account file as it is on disk, not the broker's view in memory.
  Json stored() const { return parse_json(read_file(file)); }
};

TEST_F(DemoBrokerTest, FreshAccountIsWrittenAtOnce) {
  auto b = make();
  // The account is written when the broker is built, before any order, in this exact layout.
  EXPECT_EQ(read_file(file), R"({"cash": 100000000, "pos": {}, "seq": 0, "orders": {}})");
  const auto s = b->account_summary();
  EXPECT_EQ(s.total, 100'000'000);
  EXPECT_EQ(s.deposit, 100'000'000);
  EXPECT_EQ(s.cash, 100'000'000);
  EXPECT_EQ(s.stocks, 0);
  EXPECT_EQ(s.holdings, 0);
  EXPECT_EQ(b->cash(), 100'000'000);
  EXPECT_TRUE(b->positions().empty());
  EXPECT_EQ(b->name(), "가상 계좌");
  EXPECT_EQ(b->env(), Env::Demo);
  EXPECT_EQ(b->account_masked(), "체험용 가상 계좌");
  // The demo account has no holiday calendar.
  EXPECT_FALSE(b->holidays(D("2025-01-02")).has_value());
}

TEST_F(DemoBrokerTest, PriceIsTheLastCloseOnOrBeforeTheDay) {
  auto b = make();
  struct Case {
    const char* day;
    const char* code;
    int64_t want;
  };
  const Case cases[] = {
      {"2025-01-01", "069500", 0},  // before the first row
      {"2025-01-02", "069500", 10000}, {"2025-01-03", "069500", 10100},
      {"2025-01-04", "069500", 10100},  // Saturday: Friday's close
      {"2025-01-05", "069500", 10100}, {"2025-01-06", "069500", 10200},
      {"2027-06-30", "069500", 10200},  // after the book's end: the last close for ever
      {"2025-01-03", "132030", 0},      // only later rows
      {"2025-01-03", "999999", 0},      // not in the book
  };
  for (const auto& c : cases) {
    now = DateTime(D(c.day), 9, 30);
    const Quote q = b->quote(c.code);
    EXPECT_EQ(q.price, c.want) << c.day << " " << c.code;
    EXPECT_EQ(q.ask, c.want);
    EXPECT_EQ(q.bid, c.want);
    // prices() gives the same close as quote().
    EXPECT_EQ(b->prices({c.code}).at(c.code), c.want);
  }
}

TEST_F(DemoBrokerTest, DailyClosesKeepBothEnds) {
  auto b = make();
  // Both ends are inclusive; the weekend between has no rows, so three days give two closes.
  const auto rows = b->daily_closes("069500", D("2025-01-03"), D("2025-01-06"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], std::make_pair(D("2025-01-03"), 10100.0));
  EXPECT_EQ(rows[1], std::make_pair(D("2025-01-06"), 10200.0));
  EXPECT_EQ(b->daily_closes("069500", D("2025-01-02"), D("2025-01-02")).size(), 1u);
  EXPECT_TRUE(b->daily_closes("999999", D("2025-01-01"), D("2025-12-31")).empty());
}

TEST_F(DemoBrokerTest, BuyFillsAtOnceWithFeeAndReportsItsStatus) {
  auto b = make();
  u = 0.0;
  // The fill is at the close whatever the limit, but the handle keeps the limit given.
  const OrderHandle h = b->order(Side::Buy, "069500", 10, 9000);  // the limit is not looked at
  // Order numbers are "D" followed by the sequence padded to seven digits.
  EXPECT_EQ(h.odno, "D0000001");
  EXPECT_EQ(h.org, "");
  EXPECT_EQ(h.code, "069500");
  EXPECT_EQ(h.side, Side::Buy);
  EXPECT_EQ(h.qty, 10);
  EXPECT_EQ(h.price, 9000);
  EXPECT_EQ(h.date, "20250102");
  // 10 x 10,000 = 100,000 and 0.015 % of it = 15 (not the 14 that doubles would give).
  EXPECT_EQ(b->cash(), 100'000'000 - 100'000 - 15);
  const OrderStatus st = b->order_status(h);
  EXPECT_EQ(st.filled, 10);
  EXPECT_EQ(st.amount, 100'000);
  EXPECT_EQ(st.avg, 10000.0);
  EXPECT_EQ(st.remaining, 0);
  EXPECT_FALSE(st.missing);
  // A filled order has nothing left to cancel.
  EXPECT_FALSE(b->cancel(h));

  const auto pos = b->positions();
  ASSERT_EQ(pos.size(), 1u);
  const Position& p = pos.at("069500");
  EXPECT_EQ(p.qty, 10);
  EXPECT_EQ(p.sellable, 10);
  EXPECT_EQ(p.avg, 10000.0);
  EXPECT_EQ(p.price, 10000);
  EXPECT_EQ(p.value, 100'000);
  EXPECT_EQ(p.name, "");
  const auto s = b->account_summary();
  EXPECT_EQ(s.stocks, 100'000);
  EXPECT_EQ(s.total, 100'000'000 - 15);
  EXPECT_EQ(s.holdings, 1);

  // The whole file is rewritten after the fill: cash, the position with its average, the sequence
  // and the order record with its code, side and day.
  EXPECT_EQ(read_file(file),
            R"({"cash": 99899985, "pos": {"069500": {"qty": 10, "avg": 10000.0}}, "seq": 1, )"
            R"("orders": {"D0000001": {"filled": 10, "amount": 100000, "avg": 10000.0, "remaining": 0, )"
            R"("code": "069500", "side": "buy", "day": "20250102", "qty": 10}}})");

  // The day's list finds the order without its number, and only under its code, side and day.
  const auto listed = b->day_orders("069500", Side::Buy, Date(2025, 1, 2));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().odno, "D0000001");
  EXPECT_EQ(listed->front().qty, 10);
  EXPECT_EQ(listed->front().status.amount, 100'000);
  // Each query changes one of code, side and day, and each finds nothing.
  EXPECT_TRUE(b->day_orders("069500", Side::Sell, Date(2025, 1, 2))->empty());
  EXPECT_TRUE(b->day_orders("069500", Side::Buy, Date(2025, 1, 3))->empty());
  EXPECT_TRUE(b->day_orders("114800", Side::Buy, Date(2025, 1, 2))->empty());
}

TEST_F(DemoBrokerTest, FeeIsTruncatedAndAverageIsWeighted) {
  auto b = make();
  b->order(Side::Buy, "069500", 3, std::nullopt);  // 30,000: fee 4.5 -> 4
  EXPECT_EQ(b->cash(), 100'000'000 - 30'004);
  b->order(Side::Buy, "114800", 1, std::nullopt);  // 6,666: fee 0.9999 -> 0
  EXPECT_EQ(b->cash(), 100'000'000 - 30'004 - 6'666);
  now = DateTime(D("2025-01-06"), 10, 0);
  b->order(Side::Buy, "069500", 3, std::nullopt);  // 30,600: fee 4.59 -> 4
  EXPECT_EQ(b->cash(), 100'000'000 - 30'004 - 6'666 - 30'604);
  // The average is weighted by quantity: (3 x 10000 + 3 x 10200) / 6 = 10100.
  EXPECT_DOUBLE_EQ(b->positions().at("069500").avg, 10100.0);
  const int64_t before = b->cash();
  // On 2025-01-06 the close is 10200, so 2 units come to 20400.
  const OrderHandle s = b->order(Side::Sell, "069500", 2, std::nullopt);  // 20,400: fee 3.06 -> 3
  EXPECT_EQ(b->cash(), before + 20'400 - 3);
  EXPECT_EQ(b->positions().at("069500").qty, 4);
  EXPECT_DOUBLE_EQ(b->positions().at("069500").avg, 10100.0);  // a sell keeps the average
  EXPECT_EQ(b->order_status(s).amount, 20'400);
  EXPECT_EQ(s.price, std::nullopt);
}

TEST_F(DemoBrokerTest, SlippageMovesAgainstTheInvestorByAtMostThreeBasisPoints) {
  auto b = make();
  // The ends of the random range: u = 0 gives the close, u just below 1 the full 0.03 %.
  struct Case {
    Side side;
    double u;
    int64_t fill;
  };
  const Case ends[] = {{Side::Buy, 0.0, 10000},
                       {Side::Buy, 0.9999999999, 10003},
                       {Side::Sell, 0.0, 10000},
                       {Side::Sell, 0.9999999999, 9997}};
  for (const auto& c : ends) {
    u = c.u;
    // On a close of 10000 the full 0.03 % is 3 won: buys fill up to 10003 and sells down to 9997.
    EXPECT_EQ(b->order_status(b->order(c.side, "069500", 10, std::nullopt)).avg, double(c.fill))
        << side_text(c.side) << c.u;
  }
  // The real source covers [0, 1) and never reaches 1.
  auto rnd = uniform01(7);
  double lo = 1, hi = 0;
  for (int i = 0; i < 100'000; ++i) {
    const double x = rnd();
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  EXPECT_GE(lo, 0.0);
  EXPECT_LT(hi, 1.0);
  EXPECT_LT(lo, 0.001);
  EXPECT_GT(hi, 0.999);
  // Fills on it stay inside the bounds.
  for (int i = 0; i < 200; ++i) {
    u = rnd();
    const bool buy = i % 2 == 0;
    const int64_t before = b->cash();
    const OrderStatus st = b->order_status(b->order(buy ? Side::Buy : Side::Sell, "069500", 10, std::nullopt));
    const int64_t fill = int64_t(st.avg);
    if (buy) {
      EXPECT_GE(fill, 10000);
      EXPECT_LE(fill, 10003);
      // Cash moves by the fill amount plus the fee on a buy, or minus it on a sell.
      EXPECT_EQ(before - b->cash(), 10 * fill + fee(10 * fill));
    } else {
      EXPECT_GE(fill, 9997);
      EXPECT_LE(fill, 10000);
      EXPECT_EQ(b->cash() - before, 10 * fill - fee(10 * fill));
    }
  }
}

TEST_F(DemoBrokerTest, SameSeedSameSlippage) {
  // Equal seeds give equal streams; a different seed must differ somewhere in the first ten draws.
  auto a = uniform01(42), b = uniform01(42), c = uniform01(43);
  bool differs = false;
  for (int i = 0; i < 10; ++i) {
    const double x = a();
    EXPECT_EQ(x, b());
    differs |= x != c();
  }
  EXPECT_TRUE(differs);
}

TEST_F(DemoBrokerTest, RefusalsChangeNothing) {
  // 10 x 10,000 + fee 15 = 100,015: one won less cannot pay the fee.
  auto b = make(100'014);
  // 114800 costs 6666 with a fee of 0, leaving 93348, which cannot pay for 10 units of 069500.
  b->order(Side::Buy, "114800", 1, std::nullopt);
  const int64_t cash = b->cash();
  const std::string file_before = read_file(file);
  struct Case {
    Side side;
    const char* code;
    int64_t qty;
    const char* code_want;
    const char* msg;
  };
  // Each refusal is definite with its own code: APBK0013 for money, APBK1664 for quantity, noprice
  // when the book has no close on or before today.
  const Case cases[] = {
      {Side::Buy, "069500", 10, "APBK0013", "주문 가능 금액이 부족합니다."},
      {Side::Sell, "114800", 2, "APBK1664", "매도 가능 수량이 부족합니다."},
      {Side::Sell, "069500", 1, "APBK1664", "매도 가능 수량이 부족합니다."},
      {Side::Buy, "999999", 1, "noprice", "가격 정보가 없습니다."},
      {Side::Buy, "132030", 1, "noprice", "가격 정보가 없습니다."},  // the book starts later
  };
  for (const auto& c : cases) {
    try {
      b->order(c.side, c.code, c.qty, std::nullopt);
      ADD_FAILURE() << side_text(c.side) << " " << c.code << " was taken";
    } catch (const BrokerError& e) {
      EXPECT_EQ(e.code(), c.code_want);
      EXPECT_STREQ(e.what(), c.msg);
      EXPECT_TRUE(e.definite());
    }
    EXPECT_EQ(b->cash(), cash);
    EXPECT_EQ(read_file(file), file_before);
  }
  EXPECT_EQ(b->positions().size(), 1u);
  // The next accepted order continues the numbering: the refusals used none.
  EXPECT_EQ(b->order(Side::Sell, "114800", 1, std::nullopt).odno, "D0000002");
  EXPECT_EQ(stored()["orders"].size(), 2u);
}

TEST_F(DemoBrokerTest, ContractViolationsAreNotOrders) {
  auto b = make();
  // A quantity of zero or below is a caller error, not a refused order: invalid_argument is thrown
  // and no sequence number is used.
  EXPECT_THROW(b->order(Side::Buy, "069500", 0, std::nullopt), std::invalid_argument);
  EXPECT_THROW(b->order(Side::Sell, "069500", -5, std::nullopt), std::invalid_argument);
  EXPECT_EQ(b->cash(), DemoBroker::START_CASH);
  EXPECT_EQ(stored()["seq"], 0);
}

TEST_F(DemoBrokerTest, The501stOrderTrimsToTheNewest200) {
  auto b = make();
  OrderHandle first;
  for (int i = 1; i <= 500; ++i) {
    const OrderHandle h = b->order(Side::Buy, "069500", 1, std::nullopt);
    if (i == 1) first = h;
  }
  // Up to 500 order records are kept as they are.
  EXPECT_EQ(stored()["orders"].size(), 500u);
  const OrderHandle last = b->order(Side::Buy, "069500", 1, std::nullopt);
  EXPECT_EQ(last.odno, "D0000501");
  const Json orders = stored()["orders"];
  ASSERT_EQ(orders.size(), 200u);
  // The 501st order cuts the records to the newest 200, D0000302 to D0000501; the sequence keeps
  // counting.
  EXPECT_EQ(orders.begin().key(), "D0000302");
  EXPECT_EQ(std::prev(orders.end()).key(), "D0000501");
  EXPECT_EQ(stored()["seq"], 501);

  // A trimmed order reads as nothing filled, with the handle's quantity open, and is not marked
  // missing.
  first.qty = 7;
  const OrderStatus gone = b->order_status(first);
  EXPECT_EQ(gone.filled, 0);
  EXPECT_EQ(gone.amount, 0);
  EXPECT_EQ(gone.avg, 0.0);
  EXPECT_EQ(gone.remaining, 7);
  EXPECT_FALSE(gone.missing);
  EXPECT_EQ(b->order_status(last).filled, 1);
  // Trimmed order records do not touch the holding.
  EXPECT_EQ(b->positions().at("069500").qty, 501);
}

TEST_F(DemoBrokerTest, ANewObjectReadsTheFileAgain) {
  {
    auto b = make();
    b->order(Side::Buy, "069500", 5, std::nullopt);
    b->order(Side::Buy, "114800", 2, std::nullopt);
    // Selling the whole holding leaves a zero-quantity position in the file.
    b->order(Side::Sell, "114800", 2, std::nullopt);  // the whole holding: qty 0 stays in the file
  }
  EXPECT_EQ(stored()["pos"]["114800"]["qty"], 0);
  auto b = make();
  // Zero-quantity positions are not listed and not counted as holdings.
  EXPECT_EQ(b->positions().size(), 1u);
  EXPECT_EQ(b->account_summary().holdings, 1);
  EXPECT_EQ(b->positions().at("069500").qty, 5);
  // Three orders were made before, so numbering resumes at D0000004.
  EXPECT_EQ(b->order(Side::Buy, "069500", 1, std::nullopt).odno, "D0000004");
  // Order status is answered from the records read back from the file.
  EXPECT_EQ(b->order_status(OrderHandle{"D0000002", "", "114800", Side::Buy, 2, std::nullopt, "20250102"}).filled, 2);

  // Two objects on one file do not see each other until built again.
  auto other = make();
  other->order(Side::Buy, "069500", 1, std::nullopt);
  EXPECT_EQ(b->positions().at("069500").qty, 6);
  EXPECT_EQ(make()->positions().at("069500").qty, 7);
}

TEST_F(DemoBrokerTest, WholeNumbersWrittenAsDecimalsStillRead) {
  // Whole numbers written with ".0" are taken as integers; seq 4 makes the next number D0000005.
  write_text(file, R"({"cash": 5000000.0, "pos": {"069500": {"qty": 3.0, "avg": 10000}}, "seq": 4, "orders": {}})");
  auto b = make();
  EXPECT_EQ(b->cash(), 5'000'000);
  EXPECT_EQ(b->positions().at("069500").qty, 3);
  EXPECT_EQ(b->order(Side::Buy, "069500", 1, std::nullopt).odno, "D0000005");
}

TEST_F(DemoBrokerTest, AnUnreadableFileIsKeptAndNoFreshAccountStandsIn) {
  std::string good;
  {
    auto b = make();
    b->order(Side::Buy, "069500", 5, std::nullopt);
    good = read_file(file);
  }
  // Each value is one way the account file can be damaged or invalid.
  const std::string torn[] = {
      "",                                                                         // created, never written
      good.substr(0, good.size() / 2),                                            // cut off mid-write
      std::string(good.size(), '\0'),                                             // zero-filled after a power loss
      "[1, 2]",                                                                   // not an object
      R"({"cash": 100, "pos": {}, "seq": 0})",                                    // a key missing
      R"({"cash": "many", "pos": {}, "seq": 0, "orders": {}})",                   // cash not a number
      R"({"cash": 1.5, "pos": {}, "seq": 0, "orders": {}})",                      // cash not whole
      R"({"cash": 100, "pos": {"069500": {"qty": 1}}, "seq": 0, "orders": {}})",  // no avg
      R"({"cash": NaN, "pos": {}, "seq": 0, "orders": {}})",
  };
  for (const auto& bytes : torn) {
    write_text(file, bytes);
    const std::string msg = testing::message_of([&] { make(); });
    // The error names the copy the file was moved to.
    EXPECT_NE(msg.find("demo_account.json.unreadable"), std::string::npos) << msg;
    const auto kept = kept_copies(file, DemoBroker::KEPT_SUFFIX);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept.back()), bytes);  // kept for the investor, not lost
    // The damaged file is moved aside, not left in place.
    EXPECT_FALSE(std::filesystem::exists(file));
    // A restart still refuses: the ledger was booked on the account that was lost.
    EXPECT_THROW(make(), BrokerError) << bytes;
    EXPECT_FALSE(std::filesystem::exists(file));
    // Putting the repaired account back in its place opens it again.
    std::filesystem::rename(kept.back(), file);
    write_text(file, good);
    EXPECT_EQ(make()->positions().at("069500").qty, 5);
  }
}

TEST_F(DemoBrokerTest, EveryUnreadableFileIsKeptBesideTheOthers) {
  // One copy left from an earlier run, then two damaged files in a row: none replaces another.
  auto first = file;
  first += ".unreadable";
  write_text(first, "from an earlier run");
  for (const char* bytes : {"torn one", "torn two"}) {
    write_text(file, bytes);
    EXPECT_THROW(make(), BrokerError);
  }
  std::vector<std::string> kept;
  for (const auto& p : kept_copies(file, DemoBroker::KEPT_SUFFIX))
    kept.push_back(p.filename().string() + "=" + read_file(p));
  // Copies are numbered from -2 when the plain suffix is taken, so no kept copy is overwritten.
  EXPECT_EQ(kept, (std::vector<std::string>{"demo_account.json.unreadable=from an earlier run",
                                            "demo_account.json.unreadable-2=torn one",
                                            "demo_account.json.unreadable-3=torn two"}));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(DemoBrokerTest, AFailedWriteKeepsTheFillAndTheLastGoodFile) {
  const auto dir = box / "profile";
  std::filesystem::create_directories(dir);
  file = dir / "demo_account.json";
  auto b = make();
  b->order(Side::Buy, "069500", 1, std::nullopt);
  const std::string before = read_file(file);
  // The folder becomes a file: no temporary file can be made beside the account.
  std::filesystem::rename(dir, box / "moved");
  write_text(dir, "");
  // The write failure reaches the caller as system_error.
  EXPECT_THROW(b->order(Side::Buy, "069500", 2, std::nullopt), std::system_error);
  EXPECT_EQ(b->positions().at("069500").qty, 3);  // the fill stands: the executor sees it
  std::filesystem::remove(dir);
  std::filesystem::rename(box / "moved", dir);
  // The file on disk stays as the last good write, one unit.
  EXPECT_EQ(read_file(file), before);
  b->order(Side::Buy, "069500", 4, std::nullopt);
  // The next write that succeeds stores the whole state: 1 + 2 + 4 = 7 units and sequence 3.
  EXPECT_EQ(stored()["pos"]["069500"]["qty"], 7);
  EXPECT_EQ(stored()["seq"], 3);
  // Nothing but the account is left beside it.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  // No temporary file from the failed or later writes is left in the folder.
  EXPECT_EQ(files, 1);
}

TEST_F(DemoBrokerTest, ConcurrentOrdersAllCountAndTheFileHoldsTheLast) {
  auto b = std::make_unique<DemoBroker>(
      file, book, [this] { return now; }, DemoBroker::START_CASH, uniform01(1));
  constexpr int THREADS = 4, EACH = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < EACH; ++i) {
        b->order(Side::Buy, "069500", 1, std::nullopt);
        b->account_summary();
      }
    });
  for (auto& t : threads) t.join();
  // 4 threads x 50 orders = 200 units, below the 500-record limit, so every order record stays in
  // the file.
  EXPECT_EQ(b->positions().at("069500").qty, THREADS * EACH);
  const Json j = stored();
  EXPECT_EQ(j["seq"], THREADS * EACH);
  EXPECT_EQ(j["cash"], b->cash());
  int64_t spent = 0;
  // Every order's amount plus its fee, summed, must equal the cash spent.
  for (const auto& [odno, o] : j["orders"].items()) {
    const int64_t amt = o["amount"].get<int64_t>();
    spent += amt + fee(amt);
  }
  EXPECT_EQ(b->cash(), DemoBroker::START_CASH - spent);
}

TEST(PriceBookTest, RefusesWhatTheLookupCannotTrust) {
  // Refused as parsed: the top level is not an object, rows are not arrays, or a row lacks its
  // price. Also refused are dates not in ISO form, a price given as a string, a zero price, a
  // repeated date and dates out of order.
  const char* bad[] = {
      R"([])",
      R"({"069500": {"2025-01-02": 10000}})",
      R"({"069500": [["2025-01-02"]]})",
      R"({"069500": [["20250102", 10000]]})",
      R"({"069500": [["2025-01-02", "10000"]]})",
      R"({"069500": [["2025-01-02", 0]]})",
      R"({"069500": [["2025-01-02", 10000], ["2025-01-02", 10100]]})",
      R"({"069500": [["2025-01-03", 10000], ["2025-01-02", 10100]]})",
  };
  for (const char* text : bad) EXPECT_THROW(PriceBook::parse(parse_json(text)), InvestorRefusal) << text;
  // An empty book is valid and prices every code at 0.
  const PriceBook empty = PriceBook::parse(parse_json("{}"));
  EXPECT_EQ(empty.price_on("069500", D("2025-01-02")), 0.0);
}

// Loading reads the rows straight from the text; it must agree with parsing the document,
// refusals included.
TEST(PriceBookTest, LoadingAFileAgreesWithParsingIt) {
  testing::Sandbox box;
  const std::string texts[] = {
      BOOK,
      R"({})",
      R"({"069500": []})",
      R"({"069500": [["2025-01-02", 10000], ["2025-01-03", 10050.5]], "360750": [["2025-01-02", 1.5e4]]})",
      R"({"069500": [["2025-01-02", 1]], "069500": [["2025-01-03", 2]]})",  // a code given twice is refused
      R"([])",
      R"({"069500": {"2025-01-02": 10000}})",
      R"({"069500": [["2025-01-02"]]})",
      R"({"069500": [["2025-01-02", 10000, 1]]})",
      R"({"069500": [["2025-01-02", 10000], ["2025-01-02", 10100]]})",
      R"({"069500": [["2025-01-02", -1]]})",
      R"({"069500": [["2025-01-02", null]]})",
      R"({"069500": [["2025-01-02", 10000]]} trailing)",
      R"({"069500": [["2025-01-02", 10000]])",
  };
  // 360750 is checked too, so a code missing from one result shows up as well.
  const char* codes[] = {"069500", "360750"};
  for (const auto& text : texts) {
    write_text(box / "book.json", text);
    std::optional<PriceBook> parsed;
    std::string parse_error;
    try {
      parsed = PriceBook::parse(parse_json(text));
    } catch (const std::exception& e) {
      // Keeps both the exception type and its message, so loading must fail the same way, not just
      // fail.
      parse_error = typeid(e).name() + std::string(e.what());
    }
    try {
      const PriceBook loaded = PriceBook::load(box / "book.json");
      // If loading accepts the text, parsing must have accepted it too.
      ASSERT_TRUE(parsed) << text << ": parsing refused it: " << parse_error;
      for (const char* code : codes) {
        const auto* a = loaded.rows(code);
        const auto* b = parsed->rows(code);
        // A code must be present in both results or in neither, and its rows must be equal.
        ASSERT_EQ(a == nullptr, b == nullptr) << text << " " << code;
        if (a) {
          EXPECT_EQ(*a, *b) << text << " " << code;
        }
      }
    } catch (const std::exception& e) {
      EXPECT_EQ(typeid(e).name() + std::string(e.what()), parse_error) << text;
    }
  }
}

TEST(PriceBookTest, LoadsTheFileAndAnEmptyBookPricesNothing) {
  testing::Sandbox box;
  write_text(box / "demo_book.json", BOOK);
  const PriceBook book = PriceBook::load(box / "demo_book.json");
  // 2025-01-04 has no row, so the close of 2025-01-03 is used.
  EXPECT_EQ(book.price_on("069500", D("2025-01-04")), 10100.0);
  // A missing file raises system_error.
  EXPECT_THROW(PriceBook::load(box / "missing.json"), std::system_error);

  DemoBroker b(box / "demo_account.json", nullptr);  // no book, the local clock, the OS random source
  EXPECT_EQ(b.quote("069500").price, 0);
  // Without a book no code has a price, so an order is refused while the account still opens at
  // START_CASH.
  EXPECT_THROW(b.order(Side::Buy, "069500", 1, std::nullopt), BrokerError);
  EXPECT_EQ(b.account_summary().total, DemoBroker::START_CASH);
}

}  // namespace
}  // namespace pavo
