#include "adapters/kis_futures.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "tests/support/adapter_time.h"
#include "tests/support/fake_kis_server.h"

namespace pavo {
namespace {

using testing::AdapterTime;
using testing::cut_reply;
using testing::FakeContract;
using testing::FakeKisServer;
using testing::kis_ok;
using testing::kis_refusal;

const std::string KEY = "APPKEY-123456";
const std::string SECRET = "SECRET-abcdef";
const std::string FUT = "/uapi/domestic-futureoption/v1";
const std::string OVS = "/uapi/overseas-futureoption/v1";
const std::string DOM_QUOTE = FUT + "/quotations/inquire-price";
const std::string DOM_BALANCE = FUT + "/trading/inquire-balance";
const std::string DOM_ORDER = FUT + "/trading/order";
const std::string DOM_FILLS = FUT + "/trading/inquire-ccnl";
const std::string OVS_QUOTE = OVS + "/quotations/inquire-price";
const std::string OVS_DEPOSIT = OVS + "/trading/inquire-deposit";
const std::string OVS_UNPD = OVS + "/trading/inquire-unpd";
const std::string OVS_ORDER = OVS + "/trading/order";
const std::string OVS_CANCEL = OVS + "/trading/order-rvsecncl";
const std::string OVS_FILLS = OVS + "/trading/inquire-ccld";
const std::string FLOW = "/uapi/domestic-stock/v1/quotations/inquire-investor-daily-by-market";

// Contracts as the firm quotes them: a domestic one by its last price, name and last trading
// day; the KRX USD future; CME micro E-mini S&P 500 in points; CME micro 5-year yield in
// percent, sent as tick counts.
FakeContract contract(double last, const std::string& name, const std::string& last_trade) {
  FakeContract c;
  c.last = c.bid = c.ask = last;
  c.name = name;
  c.last_trade = last_trade;
  return c;
}

FakeContract usd_future(double bid = 1391.1, double ask = 1391.3, int64_t size = 100) {
  FakeContract c;
  c.last = 1391.2;
  c.bid = bid;
  c.ask = ask;
  c.bid_size = c.ask_size = size;
  c.tick = 0.1;
  c.mult = 10000;
  c.margin_rate = 0.06;
  c.name = "미국달러 F 202606";
  return c;
}

FakeContract micro_es(double bid, double ask, int64_t size = 100) {
  FakeContract c;
  c.bid = bid;
  c.ask = ask;
  c.last = (bid + ask) / 2;
  c.bid_size = c.ask_size = size;
  c.tick = 0.25;
  c.mult = 5;
  c.margin_rate = 0.09;
  return c;
}

FakeContract micro_yield(double last, double bid, double ask) {
  FakeContract c;
  c.last = last;
  c.bid = bid;
  c.ask = ask;
  c.tick = 0.001;
  c.quoted_in_ticks = true;
  c.mult = 1000;
  c.margin_rate = 0.05;
  return c;
}

class KisFuturesTest : public ::testing::Test {
 protected:
  // Deposits that carry the orders of most cases; the cases about margin set their own.
  KisFuturesTest() {
    srv.set_futures_cash("dom", 1e9);
    srv.set_futures_cash("ovs", 1e6);
  }

  TokenStore store() {
    return {[this] {
              std::lock_guard lock(mu);
              return stored;
            },
            [this](const Json& j) {
              std::lock_guard lock(mu);
              stored = j;
            }};
  }

  AdapterDeps deps() { return time.deps(srv.base()); }

  KisFutures dom(Env env = Env::Real) { return KisFutures(env, KEY, SECRET, "12345678-03", store(), 10, deps()); }
  KisFutures ovs() { return KisFutures(Env::Real, KEY, SECRET, "87654321-08", store(), 10, deps()); }

  template <typename F>
  BrokerError raised(F f) {
    try {
      f();
    } catch (const BrokerError& e) {
      return e;
    }
    ADD_FAILURE() << "no BrokerError";
    return BrokerError("");
  }

  std::vector<testing::ReceivedRequest> sent(const std::string& path) { return srv.requests(path); }

  FakeKisServer srv;
  AdapterTime time;
  std::mutex mu;
  std::optional<Json> stored;
};

TEST_F(KisFuturesTest, AccountKindsAndRefusalsBeforeAnyRequest) {
  EXPECT_EQ(dom().kind(), FuturesKind::Domestic);
  EXPECT_EQ(dom(Env::Mock).kind(), FuturesKind::Domestic);
  EXPECT_EQ(ovs().kind(), FuturesKind::Overseas);
  EXPECT_EQ(ovs().cano(), "87654321");
  EXPECT_EQ(ovs().prod(), "08");
  EXPECT_EQ(KisFutures(Env::Real, KEY, SECRET, " 1234-5678-03 ").account_masked(), "****5678-03");

  struct Case {
    Env env;
    std::string account;
    std::string text;
  };
  for (const Case& c :
       {Case{Env::Real, "12345678-01",
             "선물 계좌는 상품코드가 03(국내 선물옵션) 또는 08(해외 선물옵션)인 계좌여야 합니다."},
        Case{Env::Mock, "12345678-08", "해외선물은 한국투자증권 모의투자 API가 없어 실전 계좌로만 됩니다."},
        Case{Env::Real, "123456789", "계좌번호는 숫자 10자리(앞 8자리 + 상품코드 2자리)입니다."}}) {
    const BrokerError e = raised([&] { KisFutures(c.env, KEY, SECRET, c.account, store(), 10, deps()); });
    EXPECT_EQ(e.what(), c.text) << c.account;
    EXPECT_EQ(e.code(), "");
  }
  EXPECT_THROW(KisFutures(Env::Demo, KEY, SECRET, "12345678-03"), std::invalid_argument);
  EXPECT_TRUE(srv.requests().empty());
}

// One token for the profile: the stock adapter's stored token serves the futures clients.
TEST_F(KisFuturesTest, SharesTheStockAdaptersToken) {
  KisBroker stock(Env::Real, KEY, SECRET, "12345678-01", store(), 10, deps());
  stock.cash();
  dom().dom_quote("A0166000");
  ovs().ovs_quote("10YRH26");
  EXPECT_EQ(srv.tokens_issued(), 1);
  EXPECT_EQ(srv.requests(DOM_QUOTE).back().headers.at("authorization"), "Bearer tok-1");
}

TEST_F(KisFuturesTest, DomesticQuoteAsksIndexFuturesUnderTheirOwnDivision) {
  srv.set_contract("dom", "A0566000", contract(352.45, "미니F 202506", "20250612"));
  srv.set_contract("dom", "A7566000", contract(1391.2, "", "  "));
  KisFutures c = dom();

  const DomQuote mini = c.dom_quote("A0566000");
  EXPECT_EQ(mini.price, 352.45);
  EXPECT_EQ(mini.name, "미니F 202506");
  EXPECT_EQ(mini.last_trade, Date(2025, 6, 12));
  const DomQuote usd = c.dom_quote("A7566000");
  EXPECT_EQ(usd.price, 1391.2);
  EXPECT_EQ(usd.name, "A7566000");
  EXPECT_EQ(usd.last_trade, std::nullopt);
  c.dom_quote("A0166000");
  const DomQuote none = c.dom_quote("A9999999");
  EXPECT_EQ(none.price, 0);

  const auto q = sent(DOM_QUOTE);
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].query.at("FID_COND_MRKT_DIV_CODE"), "F");
  EXPECT_EQ(q[1].query.at("FID_COND_MRKT_DIV_CODE"), "CF");
  EXPECT_EQ(q[2].query.at("FID_COND_MRKT_DIV_CODE"), "F");
  EXPECT_EQ(q[1].query.at("FID_INPUT_ISCD"), "A7566000");
  EXPECT_EQ(q[1].tr_id, "FHMIF10000000");

  srv.set_contract("dom", "A7566000", contract(1391.2, "", "2025-06-12"));
  EXPECT_THROW(c.dom_quote("A7566000"), std::invalid_argument);
}

TEST_F(KisFuturesTest, MockEnvSendsTheTradingIdsWithVAndQuotationIdsUnchanged) {
  srv.set_position("dom", "A7566000", 1, 1391);
  struct Case {
    Env env;
    std::string balance, order, fills;
  };
  for (const Case& c : {Case{Env::Real, "CTFO6118R", "TTTO1101U", "TTTO5201R"},
                        Case{Env::Mock, "VTFO6118R", "VTTO1101U", "VTTO5201R"}}) {
    srv.clear_requests();
    KisFutures f = dom(c.env);
    f.dom_positions();
    f.dom_order(Side::Buy, "A7566000", 1);
    f.dom_order_fill("90001", today_kst());
    f.dom_quote("A7566000");
    f.foreign_flow(Date(2025, 5, 15));
    EXPECT_EQ(sent(DOM_BALANCE)[0].tr_id, c.balance);
    EXPECT_EQ(sent(DOM_ORDER)[0].tr_id, c.order);
    EXPECT_EQ(sent(DOM_FILLS)[0].tr_id, c.fills);
    EXPECT_EQ(sent(DOM_QUOTE)[0].tr_id, "FHMIF10000000");
    EXPECT_EQ(sent(FLOW)[0].tr_id, "FHPTJ04040000");
  }
}

// The balance pages with 200-character keys that the firm pads with blanks; it matches them
// as sent, so they must go back exactly as received.
TEST_F(KisFuturesTest, DomesticPositionsOverEveryPageWithKeysSentBackAsReceived) {
  srv.set_page_size(1);
  srv.set_position("dom", "A0166000", 2, 352);
  srv.set_position("dom", "A7566000", -3, 1391);
  srv.set_position("dom", "B0966000", 1, 105);
  EXPECT_EQ(dom().dom_positions(), (FuturesPositions{{"A0166000", 2}, {"A7566000", -3}, {"B0966000", 1}}));

  const auto pages = sent(DOM_BALANCE);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].query.at("CTX_AREA_NK200"), "");
  EXPECT_EQ(pages[0].tr_cont, "");
  EXPECT_EQ(pages[1].query.at("CTX_AREA_NK200"), "P1                  ");
  EXPECT_EQ(pages[1].query.at("CTX_AREA_FK200"), "F                   ");
  EXPECT_EQ(pages[1].tr_cont, "N");
  for (const auto& [k, v] : std::map<std::string, std::string>{
           {"CANO", "12345678"}, {"ACNT_PRDT_CD", "03"}, {"MGNA_DVSN", "01"}, {"EXCC_STAT_CD", "1"}})
    EXPECT_EQ(pages[2].query.at(k), v) << k;
}

TEST_F(KisFuturesTest, PositionRowsAddUpBySignAndSkipEmptyOnes) {
  const Json rows = Json::array({
      {{"shtn_pdno", "A7566000"}, {"cblc_qty", "3"}, {"sll_buy_dvsn_name", "매수"}},
      {{"shtn_pdno", "A7566000"}, {"cblc_qty", "1"}, {"sll_buy_dvsn_name", "매도"}},
      {{"shtn_pdno", ""}, {"pdno", " A0166000 "}, {"cblc_qty", 2}, {"sll_buy_dvsn_name", "매도"}},
      {{"shtn_pdno", "A0566000"}, {"cblc_qty", "0"}, {"sll_buy_dvsn_name", "매수"}},
      {{"shtn_pdno", ""}, {"cblc_qty", "5"}, {"sll_buy_dvsn_name", "매수"}},
  });
  srv.script(DOM_BALANCE, "CTFO6118R", kis_ok({{"output1", rows}, {"output2", Json::object()}}));
  EXPECT_EQ(dom().dom_positions(), (FuturesPositions{{"A0166000", -2}, {"A7566000", 2}}));

  const Json ovs_rows = Json::array({
      {{"ovrs_futr_fx_pdno", "10YRH26"}, {"fm_ustl_qty", "4"}, {"sll_buy_dvsn_cd", "01"}},
      {{"ovrs_futr_fx_pdno", " 10YRH26 "}, {"fm_ustl_qty", "1"}, {"sll_buy_dvsn_cd", "02"}},
      {{"ovrs_futr_fx_pdno", "MESM25"}, {"fm_ustl_qty", "2"}, {"sll_buy_dvsn_cd", "02"}},
      {{"ovrs_futr_fx_pdno", "MNQM25"}, {"fm_ustl_qty", ""}, {"sll_buy_dvsn_cd", "02"}},
  });
  srv.script(OVS_UNPD, "OTFM1412R", kis_ok({{"output", ovs_rows}}));
  EXPECT_EQ(ovs().ovs_positions(), (FuturesPositions{{"10YRH26", -3}, {"MESM25", 2}}));
}

// The sleeves act on these books: one that came back without its list must not read as
// flat, or they would open the same position again.
TEST_F(KisFuturesTest, AReplyWithoutItsPositionListIsASchemaError) {
  struct Case {
    const char* label;
    std::string path, tr_id;
    Json body;
    bool overseas;
  };
  const std::vector<Case> cases = {
      {"domestic list missing", DOM_BALANCE, "CTFO6118R", {{"output2", Json::object()}}, false},
      {"domestic list not a list", DOM_BALANCE, "CTFO6118R", {{"output1", Json::object()}}, false},
      {"overseas list missing", OVS_UNPD, "OTFM1412R", Json::object(), true},
      {"overseas list null", OVS_UNPD, "OTFM1412R", {{"output", nullptr}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    srv.script(c.path, c.tr_id, kis_ok(c.body));
    const BrokerError e = raised([&] { c.overseas ? ovs().ovs_positions() : dom().dom_positions(); });
    EXPECT_TRUE(e.is(BrokerErrorKind::Schema));
    EXPECT_NE(std::string(e.what()).find("한국투자증권"), std::string::npos) << e.what();
  }
  // The connection check reads the same book.
  srv.script(OVS_UNPD, "OTFM1412R", kis_ok(Json::object()));
  EXPECT_TRUE(raised([&] { ovs().summary(); }).is(BrokerErrorKind::Schema));
  // An empty list is a flat book.
  EXPECT_TRUE(dom().dom_positions().empty());
  EXPECT_TRUE(ovs().ovs_positions().empty());
}

// The overlay sizes and cuts its contracts by equity and margin: a figure the reply lacks
// must stop it, never read as 0 (which would close every contract).
TEST_F(KisFuturesTest, DomesticCashAndAccountReadTheSummaryObjectAndNeverGuessAFigure) {
  struct Case {
    const char* label;
    Json output2;
    std::optional<DomCash> cash;        // none: a "schema" error
    std::optional<DomAccount> account;  // none: a "schema" error
  };
  const std::vector<Case> cases = {
      {"all present",
       {{"prsm_dpast", "5000000"},
        {"prsm_dpast_amt", "4000000"},
        {"tot_dncl_amt", "3000000"},
        {"ord_psbl_tota", "2500000"},
        {"ord_psbl_cash", "1000000"},
        {"mgna_tota", "700000"},
        {"add_mgna_tota", "10000"}},
       DomCash{5000000, 2500000},
       DomAccount{5000000, 700000, 10000}},
      {"a text 0 counts as present",
       {{"prsm_dpast", "0"},
        {"prsm_dpast_amt", "4000000"},
        {"tot_dncl_amt", "3000000"},
        {"ord_psbl_tota", "0"},
        {"ord_psbl_cash", "1000000"},
        {"mgna_tota", "0"}},
       DomCash{0, 0},
       DomAccount{0, 0, 0}},
      {"empty text and number 0 fall back",
       {{"prsm_dpast", ""},
        {"prsm_dpast_amt", 0},
        {"tot_dncl_amt", "3000000"},
        {"ord_psbl_tota", 0},
        {"ord_psbl_cash", "1000000"},
        {"mgna_tota", "1,200"}},
       DomCash{3000000, 1000000},
       DomAccount{3000000, 1200, 0}},
      {"second fallback of equity",
       {{"prsm_dpast_amt", "4000000"}, {"tot_dncl_amt", "3000000"}, {"mgna_tota", "5"}},
       DomCash{3000000, 0},
       DomAccount{4000000, 5, 0}},
      {"a one-element list", Json::array({{{"prsm_dpast", "123"}, {"ord_psbl_tota", "45"}, {"mgna_tota", "6"}}}),
       DomCash{123, 45}, DomAccount{123, 6, 0}},
      {"margin missing", {{"prsm_dpast", "5000000"}}, DomCash{5000000, 0}, std::nullopt},
      {"margin blank", {{"prsm_dpast", "5000000"}, {"mgna_tota", " "}}, DomCash{5000000, 0}, std::nullopt},
      {"equity no number", {{"prsm_dpast", "n/a"}, {"mgna_tota", "7"}}, std::nullopt, std::nullopt},
      {"equity missing", {{"prsm_dpast_amt", ""}, {"mgna_tota", "7"}}, std::nullopt, std::nullopt},
      {"nothing readable", "x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (int i = 0; i < 2; ++i)
      srv.script(DOM_BALANCE, "CTFO6118R", kis_ok({{"output1", Json::array()}, {"output2", c.output2}}));
    KisFutures f = dom();
    if (c.cash) {
      const DomCash cash = f.dom_cash();
      EXPECT_EQ(cash.deposit, c.cash->deposit);
      EXPECT_EQ(cash.orderable, c.cash->orderable);
    } else {
      EXPECT_TRUE(raised([&] { f.dom_cash(); }).is(BrokerErrorKind::Schema));
    }
    if (c.account) {
      const DomAccount a = f.dom_account();
      EXPECT_EQ(a.equity, c.account->equity);
      EXPECT_EQ(a.margin, c.account->margin);
      EXPECT_EQ(a.add_margin, c.account->add_margin);
    } else {
      EXPECT_TRUE(raised([&] { f.dom_account(); }).is(BrokerErrorKind::Schema));
    }
  }
  srv.clear_requests();
  srv.set_page_size(1);
  srv.set_position("dom", "A0166000", 1, 352);
  srv.set_position("dom", "A7566000", 1, 1391);
  dom().dom_cash();
  EXPECT_EQ(sent(DOM_BALANCE).size(), 1u);  // one call, no paging
}

TEST_F(KisFuturesTest, DomesticOrderIsABestLimitImmediateOrCancel) {
  srv.set_futures_cash("dom", 1e9);
  srv.set_contract("dom", "A7566000", usd_future());
  srv.set_position("dom", "A7566000", 1, 1391);
  KisFutures f = dom();
  EXPECT_EQ(f.dom_order(Side::Sell, "A7566000", 3), "90001");
  EXPECT_EQ(f.dom_order(Side::Buy, "A7566000", 1), "90002");
  EXPECT_EQ(srv.position("dom", "A7566000"), -1);
  const auto orders = sent(DOM_ORDER);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].body, (Json{{"ORD_PRCS_DVSN_CD", "02"},
                                  {"CANO", "12345678"},
                                  {"ACNT_PRDT_CD", "03"},
                                  {"SLL_BUY_DVSN_CD", "01"},
                                  {"SHTN_PDNO", "A7566000"},
                                  {"ORD_QTY", "3"},
                                  {"UNIT_PRICE", "0"},
                                  {"NMPR_TYPE_CD", "04"},
                                  {"KRX_NMPR_CNDT_CD", "3"},
                                  {"ORD_DVSN_CD", "14"},
                                  {"CTAC_TLNO", ""},
                                  {"FUOP_ITEM_DVSN_CD", ""}}));
  EXPECT_EQ(orders[1].body["SLL_BUY_DVSN_CD"], "02");

  srv.script(DOM_ORDER, "TTTO1101U", kis_ok({{"output", Json::object()}}));
  EXPECT_EQ(f.dom_order(Side::Buy, "A7566000", 1), "");

  srv.script(DOM_ORDER, "TTTO1101U", kis_refusal("APBK0919", "장운영시간이 아닙니다"));
  const BrokerError closed = raised([&] { f.dom_order(Side::Buy, "A7566000", 1); });
  EXPECT_STREQ(closed.what(), "장 운영 시간이 아닙니다.");
  EXPECT_TRUE(closed.definite());

  // The order may have reached the firm: one try, no code.
  srv.clear_requests();
  srv.script(DOM_ORDER, "TTTO1101U", cut_reply());
  const BrokerError lost = raised([&] { f.dom_order(Side::Buy, "A7566000", 1); });
  EXPECT_TRUE(std::string(lost.what()).starts_with("증권사 서버 응답 없음(")) << lost.what();
  EXPECT_FALSE(lost.definite());
  EXPECT_EQ(sent(DOM_ORDER).size(), 1u);
}

TEST_F(KisFuturesTest, OverseasQuoteScalesPricesThatArriveAsTickCounts) {
  struct Case {
    const char* label;
    Json output1;
    OvsQuote want;
  };
  const std::vector<Case> cases = {
      {"tick counts",
       {{"last_price", "3785"},
        {"bid_price", " 3784 "},
        {"ask_price", "3786"},
        {"tick_size", "0.001"},
        {"trd_to_date", " 20260331 "}},
       {3.785, 3.784, 3.786, 0.001, "20260331"}},
      {"a plain price stays",
       {{"last_price", "98.5"}, {"bid_price", "98.25"}, {"ask_price", ""}, {"tick_size", "0.25"}},
       {98.5, 98.25, 0, 0.25, ""}},
      {"missing tick is 0.001", {{"last_price", "4123"}}, {4.123, 0, 0, 0.001, ""}},
      {"zero tick is 0.001", {{"last_price", "4123"}, {"tick_size", "0"}}, {4.123, 0, 0, 0.001, ""}},
      {"a tick of 1 scales nothing", {{"last_price", "5250"}, {"tick_size", "1"}}, {5250, 0, 0, 1, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    srv.script(OVS_QUOTE, "HHDFC55010000", kis_ok({{"output1", c.output1}}));
    const OvsQuote q = ovs().ovs_quote("10YRH26");
    EXPECT_DOUBLE_EQ(q.last, c.want.last);
    EXPECT_DOUBLE_EQ(q.bid, c.want.bid);
    EXPECT_DOUBLE_EQ(q.ask, c.want.ask);
    EXPECT_DOUBLE_EQ(q.tick, c.want.tick);
    EXPECT_EQ(q.expiry, c.want.expiry);
  }
  srv.script(OVS_QUOTE, "HHDFC55010000",
             kis_ok({{"output1",
                      {{"last_price", "3785"}, {"bid_price", "x"}, {"ask_price", "3786.5"}, {"tick_size", "0.001"}}}}));
  const OvsRawQuote raw = ovs().ovs_quote_raw("10YRH26");
  EXPECT_EQ(raw.last, 3785);
  EXPECT_EQ(raw.bid, 0);
  EXPECT_EQ(raw.ask, 3786.5);
  const auto q = sent(OVS_QUOTE);
  EXPECT_EQ(q.back().query.at("SRS_CD"), "10YRH26");
  EXPECT_EQ(q.back().tr_id, "HHDFC55010000");

  srv.script(OVS_QUOTE, "HHDFC55010000", kis_refusal("EGW00550", "CME 시세 미신청"));
  EXPECT_STREQ(raised([&] { ovs().ovs_quote("10YRH26"); }).what(),
               "해외선물 시세를 받으려면 한국투자증권에서 CME 거래소 시세 신청이 필요합니다.");
}

TEST_F(KisFuturesTest, OverseasOrderWritesThePriceWithTheTicksDecimals) {
  struct Case {
    double price, tick;
    std::string text;
  };
  const std::vector<Case> cases = {
      {3.7, 0.001, "3.700"},
      {512, 0.25, "512.00"},
      {512, 1, "512"},
      {512.4, 5, "512"},
      {109.1234, 0.0078125, "109.1234000"},
      {3.7856, 0.001, "3.786"},
      {2.675, 0.01, "2.67"},
      {21450.5, 0.25, "21450.50"},
  };
  KisFutures f = ovs();
  for (const Case& c : cases) {
    const OvsOrder o = f.ovs_order(Side::Buy, "10YRH26", 2, c.price, c.tick);
    EXPECT_EQ(sent(OVS_ORDER).back().body["FM_LIMIT_ORD_PRIC"], c.text) << c.price << " / " << c.tick;
    EXPECT_EQ(o.ord_dt, today_kst().ymd());
    EXPECT_FALSE(o.odno.empty());
  }
  f.ovs_order(Side::Sell, "MESM25", 1, 5250.25, 0.25);
  EXPECT_EQ(sent(OVS_ORDER).back().body, (Json{{"CANO", "87654321"},
                                               {"ACNT_PRDT_CD", "08"},
                                               {"OVRS_FUTR_FX_PDNO", "MESM25"},
                                               {"SLL_BUY_DVSN_CD", "01"},
                                               {"FM_LQD_USTL_CCLD_DT", ""},
                                               {"FM_LQD_USTL_CCNO", ""},
                                               {"PRIC_DVSN_CD", "1"},
                                               {"FM_LIMIT_ORD_PRIC", "5250.25"},
                                               {"FM_STOP_ORD_PRIC", ""},
                                               {"FM_ORD_QTY", "1"},
                                               {"FM_LQD_LMT_ORD_PRIC", ""},
                                               {"FM_LQD_STOP_ORD_PRIC", ""},
                                               {"CCLD_CNDT_CD", "6"},
                                               {"CPLX_ORD_DVSN_CD", "0"},
                                               {"ECIS_RSVN_ORD_YN", "N"},
                                               {"FM_HDGE_ORD_SCRN_YN", "N"}}));
  EXPECT_EQ(sent(OVS_ORDER).back().tr_id, "OTFM3001U");

  srv.script(OVS_ORDER, "OTFM3001U", kis_ok({{"output", Json::object()}}));
  const OvsOrder bare = f.ovs_order(Side::Buy, "10YRH26", 1, 3.7, 0.001);
  EXPECT_EQ(bare.ord_dt, "");
  EXPECT_EQ(bare.odno, "");
}

TEST_F(KisFuturesTest, OverseasCancelSendsTheOrdersDateAndNumber) {
  KisFutures f = ovs();
  const OvsOrder o = f.ovs_order(Side::Buy, "10YRH26", 1, 3.7, 0.001);
  EXPECT_EQ(f.ovs_cancel(o.ord_dt, o.odno), CancelOutcome::Cancelled);
  EXPECT_EQ(srv.futures_orders().back().cancelled, 1);
  const auto body = sent(OVS_CANCEL).back().body;
  EXPECT_EQ(body, (Json{{"CANO", "87654321"},
                        {"ACNT_PRDT_CD", "08"},
                        {"ORGN_ORD_DT", o.ord_dt},
                        {"ORGN_ODNO", o.odno},
                        {"FM_HDGE_ORD_SCRN_YN", "N"},
                        {"FM_MKPR_CVSN_YN", "N"}}));
  EXPECT_EQ(sent(OVS_CANCEL).back().tr_id, "OTFM3003U");
}

// A cancel that fails tells "nothing left to cancel" from "may still work" by the firm's
// order list; it never guesses "gone" and never raises.
TEST_F(KisFuturesTest, AFailedOverseasCancelIsGoneOnlyWhenTheOrderListSaysSo) {
  struct Case {
    const char* label;
    bool filled = false;                    // the quote reaches the order before the cancel
    bool cancelled = false;                 // the order was cancelled before
    std::function<void()> trouble = [] {};  // what goes wrong on the way
    std::string number = "";                // the number the cancel names; "" for the order's
    CancelOutcome want = CancelOutcome::Unknown;
    int64_t open_after = 0;  // what still works at the firm afterwards
  };
  const std::vector<Case> cases = {
      {.label = "filled before the cancel", .filled = true, .want = CancelOutcome::AlreadyGone},
      {.label = "cancelled before", .cancelled = true, .want = CancelOutcome::AlreadyGone},
      {.label = "the reply lost after the firm cancelled",
       .trouble = [&] { srv.lose_next_reply(OVS_CANCEL); },
       .want = CancelOutcome::AlreadyGone},
      {.label = "the cancel never reached the firm",
       .trouble = [&] { srv.script(OVS_CANCEL, "OTFM3003U", cut_reply()); },
       .open_after = 1},
      {.label = "refused while the order works",
       .trouble = [&] { srv.script(OVS_CANCEL, "OTFM3003U", kis_refusal("APBK0919", "장운영시간이 아닙니다")); },
       .open_after = 1},
      {.label = "refused and the order list unreadable",
       .cancelled = true,
       .trouble = [&] { srv.script(OVS_FILLS, "OTFM3116R", kis_refusal("OPSQ0001", "조회 오류")); }},
      {.label = "a number the firm does not know", .number = "99999", .open_after = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    srv.set_contract("ovs", "MESM26", micro_es(5249.75, 5250.5));
    KisFutures f = ovs();
    const OvsOrder o = f.ovs_order(Side::Buy, "MESM26", 1, 5250.25, 0.25);
    if (c.filled) srv.set_contract("ovs", "MESM26", micro_es(5249.75, 5250.25));
    if (c.cancelled) f.ovs_cancel(o.ord_dt, o.odno);
    c.trouble();
    EXPECT_EQ(f.ovs_cancel(o.ord_dt, c.number.empty() ? o.odno : c.number), c.want);
    EXPECT_EQ(srv.futures_orders().back().odno, o.odno);
    EXPECT_EQ(srv.futures_orders().back().open(), c.open_after);
  }
}

TEST_F(KisFuturesTest, OverseasAccountInDollarsAndDepositInWon) {
  srv.script(OVS_DEPOSIT, "OTFM1411R",
             kis_ok({{"output",
                      {{"fm_tot_asst_evlu_amt", "25000.55"},
                       {"fm_brkg_mgn_amt", "3100.5"},
                       {"fm_mntn_mgn_amt", "2800"},
                       {"fm_add_mgn_amt", ""}}}}));
  srv.script(OVS_DEPOSIT, "OTFM1411R",
             kis_ok({{"output", Json::array({{{"fm_tot_asst_evlu_amt", ""}, {"fm_dnca_rmnd", "34500000.7"}}})}}));
  KisFutures f = ovs();
  const OvsAccount a = f.ovs_account();
  EXPECT_DOUBLE_EQ(a.equity, 25000.55);
  EXPECT_DOUBLE_EQ(a.margin, 3100.5);
  EXPECT_DOUBLE_EQ(a.maint, 2800);
  EXPECT_DOUBLE_EQ(a.add_margin, 0);
  EXPECT_EQ(f.ovs_deposit(), 34500000);

  const auto q = sent(OVS_DEPOSIT);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].query.at("CRCY_CD"), "TUS");
  EXPECT_EQ(q[1].query.at("CRCY_CD"), "TKR");
  EXPECT_EQ(q[0].query.at("INQR_DT"), today_kst().ymd());
  EXPECT_EQ(q[0].query.at("CANO"), "87654321");
  EXPECT_EQ(q[0].tr_id, "OTFM1411R");

  srv.script(OVS_DEPOSIT, "OTFM1411R",
             kis_ok({{"output", {{"fm_tot_asst_evlu_amt", "41000000"}, {"fm_dnca_rmnd", "1"}}}}));
  EXPECT_EQ(f.ovs_deposit(), 41000000);
}

// Equity, margin and deposit size and close the sleeves' contracts: a reply without one
// must stop them, never read as 0.
TEST_F(KisFuturesTest, AnOverseasFigureTheReplyLacksIsASchemaError) {
  struct Case {
    const char* label;
    Json output;
    bool in_won;  // ovs_deposit, else ovs_account
  };
  const std::vector<Case> cases = {
      {"deposit: nothing", Json::object(), true},
      {"deposit: blanks", {{"fm_tot_asst_evlu_amt", " "}, {"fm_dnca_rmnd", ""}}, true},
      {"deposit: no number", {{"fm_tot_asst_evlu_amt", "-"}}, true},
      {"account: equity missing", {{"fm_brkg_mgn_amt", "3100.5"}}, false},
      {"account: margin missing", {{"fm_tot_asst_evlu_amt", "25000.55"}, {"fm_mntn_mgn_amt", "2800"}}, false},
      {"account: margin no number", {{"fm_tot_asst_evlu_amt", "25000.55"}, {"fm_brkg_mgn_amt", "x"}}, false},
      {"account: no output", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    srv.script(OVS_DEPOSIT, "OTFM1411R", kis_ok({{"output", c.output}}));
    const BrokerError e = raised([&] { c.in_won ? (void)ovs().ovs_deposit() : (void)ovs().ovs_account(); });
    EXPECT_TRUE(e.is(BrokerErrorKind::Schema)) << e.what();
  }
}

TEST_F(KisFuturesTest, SummaryOfEachKind) {
  srv.set_futures_cash("dom", 5000000);
  srv.set_contract("dom", "A7566000", usd_future());
  srv.set_position("dom", "A7566000", -2, 1391.2);
  const FuturesSummary d = dom().summary();
  EXPECT_EQ(d.deposit, 5000000);
  EXPECT_EQ(d.orderable, 5000000 - 1669440);  // the margin of two contracts is taken
  EXPECT_EQ(d.positions, (FuturesPositions{{"A7566000", -2}}));

  srv.set_futures_cash("ovs", 30000);
  srv.set_position("ovs", "10YRH26", 3, 110.5);
  const FuturesSummary o = ovs().summary();
  EXPECT_EQ(o.deposit, 39000000);  // dollars at 1300 won
  EXPECT_EQ(o.orderable, std::nullopt);
  EXPECT_EQ(o.positions, (FuturesPositions{{"10YRH26", 3}}));
  EXPECT_EQ(sent(OVS_UNPD).back().query.at("FUOP_DVSN"), "01");
}

// A best-limit immediate-or-cancel order fills what the opposite best quote offers and loses
// the rest; the order-fill list tells what filled by the order's number.
TEST_F(KisFuturesTest, DomesticFillsAreReadByOrderNumber) {
  const Date day(2026, 3, 16);
  srv.set_order_day("20260316");
  struct Case {
    const char* label;
    Side side;
    int64_t qty;
    FakeContract quote;
    int64_t filled;
    double avg;
  };
  const std::vector<Case> cases = {
      {"fills at the best ask", Side::Buy, 3, usd_future(1391.1, 1391.3), 3, 1391.3},
      {"the best bid takes two of five", Side::Sell, 5, usd_future(1391.1, 1391.3, 2), 2, 1391.1},
      {"nothing offered: a miss", Side::Buy, 2, usd_future(1391.1, 1391.3, 0), 0, 0},
  };
  KisFutures f = dom();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    srv.set_contract("dom", "A7566000", c.quote);
    const int64_t before = srv.position("dom", "A7566000");
    const std::string odno = f.dom_order(c.side, "A7566000", c.qty);
    const auto st = f.dom_order_fill(odno, day);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->odno, "00000" + odno);
    EXPECT_EQ(st->ord_dt, "20260316");
    EXPECT_EQ(st->code, "A7566000");
    EXPECT_EQ(st->side, c.side);
    EXPECT_EQ(st->qty, c.qty);
    EXPECT_EQ(st->filled, c.filled);
    EXPECT_EQ(st->open, 0);
    EXPECT_DOUBLE_EQ(st->avg_price, c.avg);
    EXPECT_EQ(srv.position("dom", "A7566000") - before, c.side == Side::Buy ? c.filled : -c.filled);
    EXPECT_TRUE(f.dom_open_orders(day).empty());
  }
  EXPECT_EQ(f.dom_order_fill("90001", Date(2026, 3, 13)), std::nullopt);  // another day's list
  EXPECT_EQ(f.dom_order_fill("123", day), std::nullopt);

  const auto q = sent(DOM_FILLS);
  for (const auto& [k, v] : std::map<std::string, std::string>{{"CANO", "12345678"},
                                                               {"ACNT_PRDT_CD", "03"},
                                                               {"STRT_ORD_DT", "20260316"},
                                                               {"END_ORD_DT", "20260316"},
                                                               {"SLL_BUY_DVSN_CD", "00"},
                                                               {"CCLD_NCCS_DVSN", "00"},
                                                               {"SORT_SQN", "DS"}})
    EXPECT_EQ(q[0].query.at(k), v) << k;
  EXPECT_EQ(q[1].query.at("CCLD_NCCS_DVSN"), "02");
  EXPECT_EQ(q[0].tr_id, "TTTO5201R");
}

// A day limit order fills at once what the quote it reaches offers; the rest works until a
// later quote reaches it or it is cancelled.
TEST_F(KisFuturesTest, OverseasDayOrdersFillAtTheQuoteOrWork) {
  struct Case {
    const char* label;
    Side side;
    int64_t qty;
    double limit;
    int64_t size;  // offered at the best quotes
    int64_t filled;
    double avg;
  };
  const std::vector<Case> cases = {
      {"a buy at the ask fills", Side::Buy, 1, 5250.25, 100, 1, 5250.25},
      {"a buy above the ask fills at the ask", Side::Buy, 1, 5251.0, 100, 1, 5250.25},
      {"a sell at the bid fills", Side::Sell, 2, 5249.75, 100, 2, 5249.75},
      {"two of five offered", Side::Buy, 5, 5250.25, 2, 2, 5250.25},
      {"a buy below the ask works", Side::Buy, 3, 5250.0, 100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    srv.set_contract("ovs", "MESM26", micro_es(5249.75, 5250.25, c.size));
    const int64_t before = srv.position("ovs", "MESM26");
    KisFutures f = ovs();
    const OvsOrder o = f.ovs_order(c.side, "MESM26", c.qty, c.limit, 0.25);
    const auto st = f.ovs_order_fill(o.ord_dt, o.odno);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->code, "MESM26");
    EXPECT_EQ(st->side, c.side);
    EXPECT_EQ(st->qty, c.qty);
    EXPECT_EQ(st->filled, c.filled);
    EXPECT_EQ(st->open, c.qty - c.filled);
    EXPECT_DOUBLE_EQ(st->avg_price, c.avg);
    EXPECT_EQ(srv.position("ovs", "MESM26") - before, c.side == Side::Buy ? c.filled : -c.filled);

    const auto open = f.ovs_open_orders();
    ASSERT_EQ(open.size(), c.filled < c.qty ? 1u : 0u);
    if (!open.empty()) {
      // A quote that reaches the working rest fills it at that quote.
      srv.set_contract("ovs", "MESM26", micro_es(5249.5, c.limit));
      const auto later = f.ovs_order_fill(o.ord_dt, o.odno);
      EXPECT_EQ(later->filled, c.qty);
      EXPECT_EQ(later->open, 0);
      EXPECT_TRUE(f.ovs_open_orders().empty());
    }
  }
  EXPECT_EQ(ovs().ovs_order_fill("20200101", "90001"), std::nullopt);
  const auto q = sent(OVS_FILLS);
  EXPECT_EQ(q[0].tr_id, "OTFM3116R");
  for (const auto& [k, v] : std::map<std::string, std::string>{{"CANO", "87654321"},
                                                               {"ACNT_PRDT_CD", "08"},
                                                               {"CCLD_NCCS_DVSN", "01"},
                                                               {"SLL_BUY_DVSN_CD", "%%"},
                                                               {"FUOP_DVSN", "00"}})
    EXPECT_EQ(q[0].query.at(k), v) << k;
  EXPECT_EQ(q[1].query.at("CCLD_NCCS_DVSN"), "03");
}

// The order lists page like the balances; a list or a count the reply lacks must not read
// as "nothing filled", or the sleeve would order the same contracts again.
TEST_F(KisFuturesTest, OrderListsReadEveryPageAndNeverGuessACount) {
  srv.set_page_size(1);
  srv.set_contract("ovs", "MESM26", micro_es(5249.75, 5250.25));
  KisFutures f = ovs();
  for (int i = 0; i < 3; ++i) f.ovs_order(Side::Buy, "MESM26", 1, 5249.0 + i * 0.25, 0.25);
  srv.clear_requests();
  EXPECT_EQ(f.ovs_open_orders().size(), 3u);
  const auto pages = sent(OVS_FILLS);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[1].query.at("CTX_AREA_NK200"), "P1                  ");
  EXPECT_EQ(pages[1].tr_cont, "N");

  const Json row = {{"ord_dt", "20260316"},    {"odno", "0000090001"}, {"ovrs_futr_fx_pdno", "MESM26"},
                    {"sll_buy_dvsn_cd", "02"}, {"fm_ord_qty", "2"},    {"fm_ccld_qty", "1"},
                    {"fm_ord_rmn_qty", "1"}};
  const Json dom_row = {{"ord_dt", "20260316"}, {"odno", "0000090001"},
                        {"pdno", "A7566000"},   {"sll_buy_dvsn_cd", "01"},
                        {"ord_qty", "4"},       {"tot_ccld_qty", "1"},
                        {"qty", "0"},           {"avg_idx", "1391.10"},
                        {"rjct_qty", "3"},      {"ingr_trad_rjct_rson_name", "가격제한폭 초과"}};
  auto without = [](Json j, const std::string& key) {
    j.erase(key);
    return j;
  };
  struct Case {
    const char* label;
    bool overseas;
    Json reply;
  };
  const std::vector<Case> cases = {
      {"overseas list missing", true, Json::object()},
      {"overseas filled count missing", true, {{"output", Json::array({without(row, "fm_ccld_qty")})}}},
      {"overseas working count missing", true, {{"output", Json::array({without(row, "fm_ord_rmn_qty")})}}},
      {"overseas order number missing", true, {{"output", Json::array({without(row, "odno")})}}},
      {"domestic list missing", false, {{"output2", Json::object()}}},
      {"domestic filled count missing", false, {{"output1", Json::array({without(dom_row, "tot_ccld_qty")})}}},
      {"domestic remainder no number", false, {{"output1", Json::array({[&] {
                                                  Json r = dom_row;
                                                  r["qty"] = "-";
                                                  return r;
                                                }()})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    srv.script(c.overseas ? OVS_FILLS : DOM_FILLS, c.overseas ? "OTFM3116R" : "TTTO5201R", kis_ok(c.reply));
    const BrokerError e = raised([&] {
      c.overseas ? (void)f.ovs_order_fill("20260316", "90001") : (void)dom().dom_order_fill("90001", Date(2026, 3, 16));
    });
    EXPECT_TRUE(e.is(BrokerErrorKind::Schema)) << e.what();
  }

  // A refused remainder is not working, and the exchange's reason comes along.
  Json working = dom_row;
  working["odno"] = "0000090002";
  working["qty"] = "2";
  working["rjct_qty"] = "0";
  srv.script(DOM_FILLS, "TTTO5201R", kis_ok({{"output1", Json::array({dom_row, working})}}));
  const auto open = dom().dom_open_orders(Date(2026, 3, 16));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].odno, "0000090002");
  EXPECT_EQ(open[0].open, 2);
  srv.script(DOM_FILLS, "TTTO5201R", kis_ok({{"output1", Json::array({dom_row})}}));
  const auto refused = dom().dom_order_fill("90001", Date(2026, 3, 16));
  EXPECT_EQ(refused->side, Side::Sell);
  EXPECT_EQ(refused->filled, 1);
  EXPECT_EQ(refused->refusal, "가격제한폭 초과");
}

TEST_F(KisFuturesTest, TheFirmRefusesOrdersBeyondTheMarginOrOutsideTradingHours) {
  struct Case {
    const char* label;
    bool overseas;
    std::function<void()> setup;
    int64_t qty;
    std::string text, code;
  };
  const std::vector<Case> cases = {
      {"domestic margin", false, [&] { srv.set_futures_cash("dom", 1000000); }, 2, "주문 가능 금액이 부족합니다.",
       "APBK0013"},
      {"domestic market closed", false, [&] { srv.set_market_open("dom", false); }, 1, "장 운영 시간이 아닙니다.",
       "APBK0919"},
      {"overseas margin", true, [&] { srv.set_futures_cash("ovs", 1000); }, 1, "주문 가능 금액이 부족합니다.",
       "APBK0013"},
      {"overseas market closed", true, [&] { srv.set_market_open("ovs", false); }, 1, "장 운영 시간이 아닙니다.",
       "APBK0919"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    srv.set_contract("dom", "A7566000", usd_future());
    srv.set_contract("ovs", "MESM26", micro_es(5249.75, 5250.25));
    c.setup();
    const size_t orders = srv.futures_orders().size();
    const BrokerError e = raised([&] {
      c.overseas ? (void)ovs().ovs_order(Side::Buy, "MESM26", c.qty, 5250.25, 0.25)
                 : (void)dom().dom_order(Side::Buy, "A7566000", c.qty);
    });
    EXPECT_EQ(e.what(), c.text);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_TRUE(e.definite());
    EXPECT_EQ(srv.futures_orders().size(), orders);
    EXPECT_EQ(srv.position(c.overseas ? "ovs" : "dom", c.overseas ? "MESM26" : "A7566000"), 0);
    srv.set_market_open("dom", true);
    srv.set_market_open("ovs", true);
    srv.set_futures_cash("dom", 1e9);
    srv.set_futures_cash("ovs", 1e6);
  }
  // One contract fits the domestic margin that two exceed.
  srv.set_futures_cash("dom", 1000000);
  dom().dom_order(Side::Buy, "A7566000", 1);
  EXPECT_EQ(srv.position("dom", "A7566000"), 1);
}

// The order went through and its reply was lost: the caller only learns that the outcome is
// unknown, and the firm's books show what became of it.
TEST_F(KisFuturesTest, AnOrderWhoseReplyIsLostStandsAtTheFirm) {
  srv.set_order_day("20260316");
  srv.set_contract("dom", "A7566000", usd_future());
  srv.set_contract("ovs", "MESM26", micro_es(5249.75, 5250.25));
  srv.lose_next_reply(DOM_ORDER);
  srv.lose_next_reply(OVS_ORDER);
  KisFutures d = dom();
  KisFutures o = ovs();

  const BrokerError lost = raised([&] { d.dom_order(Side::Buy, "A7566000", 2); });
  EXPECT_FALSE(lost.definite());
  EXPECT_EQ(d.dom_positions(), (FuturesPositions{{"A7566000", 2}}));
  EXPECT_EQ(d.dom_order_fill("90001", Date(2026, 3, 16))->filled, 2);

  EXPECT_FALSE(raised([&] { o.ovs_order(Side::Buy, "MESM26", 1, 5249.0, 0.25); }).definite());
  const auto open = o.ovs_open_orders();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].open, 1);
  EXPECT_EQ(o.ovs_cancel(open[0].ord_dt, open[0].odno), CancelOutcome::Cancelled);
  EXPECT_TRUE(o.ovs_open_orders().empty());
  EXPECT_EQ(sent(DOM_ORDER).size(), 1u);  // never sent twice
}

// After a fill the balance may still show the book before it for a few reads, or come back
// empty once; the stand-in plays both so that callers can show they cope.
TEST_F(KisFuturesTest, BalancesThatLagOrComeBackEmpty) {
  struct Case {
    const char* label;
    bool overseas;
    int lag, empty;
    std::vector<int64_t> reads;  // the code's count in each read after the fill
  };
  const std::vector<Case> cases = {
      {"domestic, on time", false, 0, 0, {3, 3}},           {"domestic, two reads late", false, 2, 0, {1, 1, 3}},
      {"domestic, one empty read", false, 0, 1, {0, 3}},    {"overseas, one read late", true, 1, 0, {1, 3}},
      {"overseas, empty then late", true, 1, 1, {0, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string venue = c.overseas ? "ovs" : "dom";
    const std::string code = c.overseas ? "MESM26" : "A7566000";
    srv.set_contract("dom", "A7566000", usd_future());
    srv.set_contract("ovs", "MESM26", micro_es(5249.75, 5250.25));
    srv.set_position(venue, code, 1, c.overseas ? 5250 : 1391);
    srv.set_balance_lag(venue, c.lag);
    KisFutures f = c.overseas ? ovs() : dom();
    c.overseas ? (void)f.ovs_order(Side::Buy, code, 2, 5250.25, 0.25) : (void)f.dom_order(Side::Buy, code, 2);
    srv.set_empty_balance_reads(venue, c.empty);
    for (const int64_t want : c.reads) {
      const FuturesPositions p = c.overseas ? f.ovs_positions() : f.dom_positions();
      EXPECT_EQ(p.count(code) ? p.at(code) : 0, want);
    }
    EXPECT_EQ(srv.position(venue, code), 3);
  }
}

// Equity and margin follow the book and the quotes; closing books the gain into the deposit.
TEST_F(KisFuturesTest, AccountFiguresMoveWithPositionsAndQuotes) {
  srv.set_futures_cash("dom", 50000000);
  srv.set_contract("dom", "A7566000", usd_future());
  KisFutures d = dom();
  EXPECT_EQ(d.dom_account().equity, 50000000);
  EXPECT_EQ(d.dom_account().margin, 0);

  d.dom_order(Side::Buy, "A7566000", 2);  // at 1391.3, valued at the last 1391.2
  DomAccount a = d.dom_account();
  EXPECT_EQ(a.equity, 50000000 - 2000);
  EXPECT_EQ(a.margin, 1669440);

  FakeContract up = usd_future(1399.9, 1400.1);
  up.last = 1400;
  srv.set_contract("dom", "A7566000", up);
  a = d.dom_account();
  EXPECT_EQ(a.equity, 50000000 + 174000);
  EXPECT_EQ(a.margin, 1680000);

  d.dom_order(Side::Sell, "A7566000", 2);  // at the bid 1399.9
  a = d.dom_account();
  EXPECT_EQ(a.equity, 50000000 + 172000);
  EXPECT_EQ(a.margin, 0);
  EXPECT_EQ(d.dom_cash().deposit, 50000000 + 172000);

  srv.set_futures_cash("ovs", 20000);
  srv.set_contract("ovs", "MESM26", micro_es(5249.75, 5250.25));
  KisFutures o = ovs();
  o.ovs_order(Side::Buy, "MESM26", 2, 5250.25, 0.25);
  const OvsAccount v = o.ovs_account();
  EXPECT_DOUBLE_EQ(v.equity, 19997.5);
  EXPECT_DOUBLE_EQ(v.margin, 4725);
  EXPECT_EQ(o.ovs_deposit(), 25996750);  // in won at 1300
}

// CME micro yield futures are quoted without the decimal point; the client turns the tick
// counts into yields, and an order at the yield fills against the quote.
TEST_F(KisFuturesTest, CmeMicroYieldQuotesArriveAsTickCounts) {
  srv.set_contract("ovs", "5YYM26", micro_yield(3.785, 3.784, 3.786));
  KisFutures f = ovs();
  const OvsQuote q = f.ovs_quote("5YYM26");
  EXPECT_DOUBLE_EQ(q.last, 3.785);
  EXPECT_DOUBLE_EQ(q.bid, 3.784);
  EXPECT_DOUBLE_EQ(q.ask, 3.786);
  EXPECT_DOUBLE_EQ(q.tick, 0.001);
  const OvsRawQuote raw = f.ovs_quote_raw("5YYM26");
  EXPECT_EQ(raw.last, 3785);
  EXPECT_EQ(raw.bid, 3784);

  const OvsOrder o = f.ovs_order(Side::Sell, "5YYM26", 1, q.bid, q.tick);
  EXPECT_EQ(sent(OVS_ORDER).back().body["FM_LIMIT_ORD_PRIC"], "3.784");
  EXPECT_EQ(f.ovs_order_fill(o.ord_dt, o.odno)->filled, 1);
  EXPECT_EQ(f.ovs_positions(), (FuturesPositions{{"5YYM26", -1}}));
}

TEST_F(KisFuturesTest, ForeignFlowAddsBothMarketsPerDay) {
  srv.set_foreign_flow("KSP", Json::array({{{"stck_bsop_date", "20250515"}, {"frgn_ntby_tr_pbmn", "-1234.5"}},
                                           {{"stck_bsop_date", "20250514"}, {"frgn_ntby_tr_pbmn", "800"}},
                                           {{"stck_bsop_date", ""}, {"frgn_ntby_tr_pbmn", "999"}}}));
  srv.set_foreign_flow("KSQ", Json::array({{{"stck_bsop_date", "20250515"}, {"frgn_ntby_tr_pbmn", "200"}},
                                           {{"stck_bsop_date", "20250513"}, {"frgn_ntby_tr_pbmn", "-50"}},
                                           {{"frgn_ntby_tr_pbmn", "7"}}}));
  const auto flow = ovs().foreign_flow(Date(2025, 5, 15));
  EXPECT_EQ(flow,
            (std::map<Date, double>{{Date(2025, 5, 13), -50}, {Date(2025, 5, 14), 800}, {Date(2025, 5, 15), -1034.5}}));

  const auto q = sent(FLOW);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].query, (std::map<std::string, std::string>{{"FID_COND_MRKT_DIV_CODE", "U"},
                                                            {"FID_INPUT_ISCD", "0001"},
                                                            {"FID_INPUT_DATE_1", "20250515"},
                                                            {"FID_INPUT_ISCD_1", "KSP"},
                                                            {"FID_INPUT_DATE_2", "20250515"},
                                                            {"FID_INPUT_ISCD_2", "0001"}}));
  EXPECT_EQ(q[1].query.at("FID_INPUT_ISCD"), "1001");
  EXPECT_EQ(q[1].query.at("FID_INPUT_ISCD_1"), "KSQ");
  EXPECT_EQ(q[1].query.at("FID_INPUT_ISCD_2"), "1001");
}

TEST_F(KisFuturesTest, ClientsKeepTheGapTheSleevesSet) {
  KisFutures f = dom();
  f.set_gap(0.1);
  f.dom_quote("A7566000");
  time.later();
  f.dom_quote("A7566000");
  f.dom_quote("A7566000");
  ASSERT_EQ(time.sleeps().size(), 1u);
  EXPECT_NEAR(time.sleeps()[0], 0.1, 1e-6);
}

}  // namespace
}  // namespace pavo
