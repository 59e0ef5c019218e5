// The broker contract, run over every firm's stock adapter against its stand-in server:
// what the engine relies on whichever firm stands behind the account. Each firm's own
// test file keeps what only that firm does.
#include <gtest/gtest.h>

#include <thread>

#include "adapters/db_broker.h"
#include "adapters/kis_broker.h"
#include "adapters/kiwoom_broker.h"
#include "adapters/ls_broker.h"
#include "adapters/meritz_broker.h"
#include "adapters/nh_broker.h"
#include "adapters/toss_broker.h"
#include "tests/support/fake_db_server.h"
#include "tests/support/fake_kis_server.h"
#include "tests/support/fake_kiwoom_server.h"
#include "tests/support/fake_ls_server.h"
#include "tests/support/fake_meritz_server.h"
#include "tests/support/fake_nh_server.h"
#include "tests/support/fake_toss_server.h"
#include "tests/support/firm_contract.h"
#include "tests/support/firm_test_kit.h"
#include "tests/support/recording_transport.h"

namespace pavo {
namespace {

using testing::FirmRow;
using testing::FirmUnderTest;
using testing::StandInFirm;

// What the suite needs to know of a firm besides its adapter and stand-in types.
struct Firm {
  std::string name;
  std::string key, secret, account;
  std::string masked;        // the account as the adapter shows it
  std::string token_prefix;  // the stand-in's tokens begin with it
  std::string order_path;    // where a buy is posted, below the base
};

// A firm whose adapter is built as Adapter(env, key, secret, account, store, timeout, deps).
template <typename Adapter, typename Server>
FirmRow firm_row(const Firm& f) {
  return {f.name, [f] {
            auto build = [f](TokenStore store, AdapterDeps deps) -> std::unique_ptr<Broker> {
              // The key comes as the investor pasted it, blanks around it included.
              return std::make_unique<Adapter>(Env::Real, " " + f.key + " ", f.secret, f.account, std::move(store),
                                               10.0, std::move(deps));
            };
            return std::make_unique<StandInFirm<Server>>(
                build, std::vector<std::string>{f.key, f.secret, f.token_prefix}, f.masked, f.order_path);
          }};
}

std::vector<FirmRow> every_firm() {
  using namespace testing;
  return {
      firm_row<KisBroker, FakeKisServer>({"Kis", "APPKEY-123456", "SECRET-abcdef", "12345678-01", "****5678-01", "tok-",
                                          "/uapi/domestic-stock/v1/trading/order-cash"}),
      firm_row<KiwoomBroker, FakeKiwoomServer>(
          {"Kiwoom", "KWKEY-123456", "KWSECRET-abcdef", "12345678-10", "****5678", "kwtok-", "/api/dostk/ordr"}),
      firm_row<LsBroker, FakeLsServer>(
          {"Ls", "LSAPPKEY-123456", "LSSECRET-abcdef", "201-12345-678", "****5678", "lstok-", "/stock/order"}),
      firm_row<MeritzBroker, FakeMeritzServer>({"Meritz", "MZAPPKEY-654321", "MZSECRET-abcdef", "123-45-678901",
                                                "****8901", "mztok-", "/trading/v1/orders/buy"}),
      firm_row<NhBroker, FakeNhServer>({"Nh", "NH-APPKEY-123456", "NH-SECRET-abcdef", "123-45-678901", "****8901",
                                        "nh-tok-", "/krstock/order/v1/cashBuy"}),
      firm_row<TossBroker, FakeTossServer>({"Toss", "client-id-123456", "client-secret-abcdef", "123-456-78901",
                                            "****8901", "toss-tok-", "/api/v1/orders"}),
      firm_row<DbBroker, FakeDbServer>(
          {"Db", "DBKEY-123456", "DBSECRET-abcdef", "12345678-01", "****7801", "dbtok-", db::P_ORDER}),
  };
}

class AdapterContract : public ::testing::TestWithParam<FirmRow>, protected testing::FirmTestEnv {
 protected:
  void SetUp() override {
    firm = GetParam().make();
    testing::open_account(*firm);
  }

  std::unique_ptr<Broker> make() { return firm->make(store(), clock_deps("")); }

  template <typename F>
  BrokerError raised(F f) {
    return FirmTestEnv::raised(f, firm->secrets());
  }

  std::unique_ptr<FirmUnderTest> firm;
};

TEST_P(AdapterContract, BuildingTheAdapterSendsNothingAndMasksTheAccount) {
  auto b = make();
  EXPECT_EQ(b->env(), Env::Real);
  EXPECT_EQ(b->account_masked(), firm->account_masked());
  EXPECT_FALSE(b->name().empty());
  EXPECT_EQ(firm->requests(), 0u);
}

TEST_P(AdapterContract, ConcurrentFirstCallsFetchOneToken) {
  auto b = make();
  std::vector<std::thread> threads;
  std::vector<Quote> quotes(6);
  for (size_t i = 0; i < quotes.size(); ++i) threads.emplace_back([&, i] { quotes[i] = b->quote("069500"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(firm->tokens_issued(), 1);
  for (const Quote& q : quotes) EXPECT_EQ(q.ask, 35005);
}

TEST_P(AdapterContract, QuotesAndPricesFollowTheMarket) {
  auto b = make();
  const Quote q = b->quote("069500");
  EXPECT_EQ(q.ask, 35005);
  EXPECT_EQ(q.bid, 34995);
  EXPECT_GE(q.price, q.bid);
  EXPECT_LE(q.price, q.ask);

  Prices expected;
  const auto codes = testing::quoted_codes(35, [&](const std::string& code, int64_t price) {
    firm->set_quote(code, price, price + 1, price - 1);
    expected[code] = price;
  });
  EXPECT_EQ(b->prices(codes), expected);
}

TEST_P(AdapterContract, DailyClosesAreTheDaysOfThePeriodAscendingWithoutEmptyOnes) {
  for (Date d(2024, 1, 1); d <= Date(2024, 3, 31); d = d + 1) {
    if (d.weekday() >= 5) continue;
    firm->set_daily_close("069500", d, d.day() == 15 ? 0 : 30000 + d.day());
  }
  auto b = make();
  const DailyCloses closes = b->daily_closes("069500", Date(2024, 2, 1), Date(2024, 3, 10));
  DailyCloses expected;
  for (Date d(2024, 2, 1); d <= Date(2024, 3, 10); d = d + 1)
    if (d.weekday() < 5 && d.day() != 15) expected.emplace_back(d, 30000 + d.day());
  EXPECT_EQ(closes, expected);
}

TEST_P(AdapterContract, PositionsCashAndSummaryFollowTheAccount) {
  firm->set_holding("069500", 10, 34000, "KODEX 200");
  firm->set_holding("360750", 4, 14000, "TIGER 미국S&P500");
  auto b = make();
  const Positions p = b->positions();
  ASSERT_EQ(p.size(), 2u);
  const Position& k = p.at("069500");
  EXPECT_EQ(k.qty, 10);
  EXPECT_EQ(k.sellable, 10);
  EXPECT_DOUBLE_EQ(k.avg, 34000);
  EXPECT_EQ(k.name, "KODEX 200");
  EXPECT_EQ(p.at("360750").qty, 4);

  EXPECT_EQ(b->cash(), 1'000'000);
  const AccountSummary s = b->account_summary();
  EXPECT_EQ(s.holdings, 2);
  EXPECT_EQ(s.stocks, k.value + p.at("360750").value);
  EXPECT_EQ(s.total, s.stocks + s.deposit);
}

TEST_P(AdapterContract, OrdersFillPollAndCancel) {
  firm->set_holding("360750", 5, 14000, "TIGER 미국S&P500");
  auto b = make();
  // A marketable buy fills at once at the best ask.
  const OrderHandle buy = b->order(Side::Buy, "069500", 3, 35005);
  EXPECT_FALSE(buy.odno.empty());
  EXPECT_EQ(buy.code, "069500");
  EXPECT_EQ(buy.side, Side::Buy);
  EXPECT_EQ(buy.qty, 3);
  EXPECT_EQ(buy.price, 35005);
  const OrderStatus filled = b->order_status(buy);
  EXPECT_EQ(filled.filled, 3);
  EXPECT_EQ(filled.amount, 105015);
  EXPECT_DOUBLE_EQ(filled.avg, 35005);
  EXPECT_EQ(filled.remaining, 0);
  EXPECT_FALSE(filled.missing);
  EXPECT_EQ(firm->held("069500"), 3);
  EXPECT_FALSE(b->cancel(buy));  // nothing remains to cancel

  // A market sell fills at the best bid.
  const OrderHandle sell = b->order(Side::Sell, "360750", 1, std::nullopt);
  EXPECT_EQ(sell.price, std::nullopt);
  EXPECT_EQ(b->order_status(sell).amount, 14990);
  EXPECT_EQ(firm->held("360750"), 4);

  // A buy below the market rests until it is cancelled; nothing is left to cancel then.
  const OrderHandle resting = b->order(Side::Buy, "069500", 2, 34000);
  const OrderStatus open = b->order_status(resting);
  EXPECT_EQ(open.filled, 0);
  EXPECT_EQ(open.remaining, 2);
  EXPECT_TRUE(b->cancel(resting));
  const OrderStatus cancelled = b->order_status(resting);
  EXPECT_EQ(cancelled.filled, 0);
  EXPECT_EQ(cancelled.remaining, 0);
  EXPECT_FALSE(b->cancel(resting));
  EXPECT_EQ(firm->held("069500"), 3);
}

// A read the firm never answers is tried again, after waits, and then fails with an error
// that is not a refusal.
TEST_P(AdapterContract, AReadWithoutAnswerIsTriedAgainAndIsNoRefusal) {
  auto transport = std::make_shared<testing::RecordingTransport>();
  AdapterDeps deps = clock_deps("");
  deps.http = transport;
  auto b = firm->make(store(), deps);
  b->quote("069500");  // the token and any account check are in hand
  later();
  transport->fail_next(1000);
  const BrokerError e = raised([&] { b->quote("069500"); });
  EXPECT_FALSE(e.definite());
  EXPECT_TRUE(std::string(e.what()).starts_with("증권사 서버 응답 없음(")) << e.what();
  EXPECT_GT(transport->failed(), 1);
  EXPECT_FALSE(backoffs().empty());
}

// The firm takes a buy and its answer is lost on the way back. The order must stand once:
// a firm whose orders carry an id of their own may send it again and learn the outcome, any
// other must not resend and must raise an error that says the outcome is unknown.
TEST_P(AdapterContract, AnOrderWhoseAnswerIsLostStandsOnce) {
  auto transport = std::make_shared<testing::RecordingTransport>();
  transport->lose_answers(firm->order_path(), 1);
  AdapterDeps deps = clock_deps("");
  deps.http = transport;
  auto b = firm->make(store(), deps);
  try {
    const OrderHandle h = b->order(Side::Buy, "069500", 3, 35005);
    EXPECT_EQ(b->order_status(h).filled, 3);
  } catch (const BrokerError& e) {
    EXPECT_FALSE(e.definite()) << e.what();
  }
  EXPECT_EQ(firm->held("069500"), 3);
}

// A refusal names the firm's reason in Korean and never the key, the secret or a token.
TEST_P(AdapterContract, ARefusedOrderIsDefiniteAndNamesNoSecret) {
  auto b = make();
  const BrokerError e = raised([&] { b->order(Side::Sell, "069500", 1, std::nullopt); });
  EXPECT_TRUE(e.definite()) << e.what();
  EXPECT_FALSE(std::string(e.what()).empty());
}

INSTANTIATE_TEST_SUITE_P(EveryFirm, AdapterContract, ::testing::ValuesIn(every_firm()),
                         [](const ::testing::TestParamInfo<FirmRow>& info) { return info.param.name; });

}  // namespace
}  // namespace pavo
