// Two weeks of the sleeve inside a configured profile's engine. The first: the weekend's
// disclosures caught up on Sunday evening, Monday's entry held for the opening auction with a
// partial fill, the hedge bought at Monday's close and both sold at Tuesday's closing auction.
// The second: a company listed twice queued once, two entries (one partly filled), the hedge
// resized, a suspended stock left at its exit day and sold as overdue on Monday morning. After
// every step the sleeve's ledger is the account, every order has its row, and no stock is held
// twice.
#include <gtest/gtest.h>

#include <set>

#include "tests/sleeves/surprise/surprise_rig.h"

namespace pavo {
namespace {

using testing::ScriptedBroker;
using testing::SurpriseRig;

const std::string HEDGE(surprise::HEDGE_ETF.code);

Json op_row(const std::string& corp, double now, double before) {
  return {{"corp_code", corp},
          {"bsns_year", "2025"},
          {"reprt_code", "11013"},
          {"fs_div", "CFS"},
          {"sj_div", "IS"},
          {"account_nm", "영업이익"},
          {"thstrm_amount", std::to_string(int64_t(now))},
          {"frmtrm_amount", std::to_string(int64_t(before))}};
}

Json q1_filing(const std::string& corp, const std::string& name, const std::string& code, const std::string& day) {
  return {{"corp_code", corp},
          {"corp_name", name},
          {"stock_code", code},
          {"report_nm", "분기보고서 (2025.03)"},
          {"rcept_no", day + corp.substr(2)},
          {"rcept_dt", day}};
}

// The account is used by the sleeve alone (the core starts next month): what the sleeve's file
// holds is what the account holds, every order sent has its row, and no code is held twice.
void expect_books(SurpriseRig& r, const char* when) {
  SCOPED_TRACE(when);
  const Json f = r.file();
  std::map<std::string, int64_t> ledger, account;
  std::set<std::string> codes;
  for (const auto& p : f["positions"]) {
    const std::string code = p["code"].get<std::string>();
    EXPECT_TRUE(codes.insert(code).second) << code << " is held twice";
    ledger[code] += p["qty"].get<int64_t>();
  }
  if (f["hedge_qty"].get<int64_t>() != 0) ledger[HEDGE] = f["hedge_qty"].get<int64_t>();
  for (const auto& [code, q] : r.broker->held)
    if (q != 0) account[code] = q;
  EXPECT_EQ(ledger, account);
  int sent = 0;
  for (const auto& c : r.broker->calls) sent += c.starts_with("order ");
  EXPECT_EQ(r.e->store().orders("", 10'000).size(), size_t(sent));
}

TEST(SurpriseWeekTest, TwoWeeksKeepTheLedgerEqualToTheAccount) {
  SurpriseRig r("2025-05-15T10:00:00");
  // Set up on the trial account with 50,000,000 won for the sleeve; the core starts next month.
  r.open(r.fx.trial_account());
  SetupRequest req = testing::demo_request(30'000'000, testing::PLAIN_STRENGTH, "later");
  req.surprise = Json{{"amount", 50'000'000}};
  ASSERT_TRUE(r.e->setup(req));
  r.store({{"params", {{"thresh", 0.05}, {"hold", 2}}}});
  r.open(r.broker);  // the week runs on the scripted account
  ASSERT_TRUE(r.s->enabled());
  EXPECT_EQ(r.file()["last_scan"], "2025-05-14");

  r.dart.add_filing({{"corp_code", "00000001"},
                     {"corp_name", "가나전자"},
                     {"stock_code", "100010"},
                     {"report_nm", "분기보고서 (2025.03)"},
                     {"rcept_no", "20250516000001"},
                     {"rcept_dt", "20250516"}});
  r.dart.add_account_row(op_row("00000001", 10e9, 5e9));
  r.dart.add_share_row(
      {{"corp_code", "00000001"}, {"se", "보통주"}, {"istc_totqy", "10,000,000"}});  // 100 billion won at 10,000
  r.broker->px = {{"100010", 10'000}, {HEDGE, 5'000}};

  // The program was off from Thursday afternoon: Sunday evening scans Thursday to Sunday.
  r.fx.clock.set(r.at("2025-05-18T19:00:00"));
  r.e->tick();
  EXPECT_EQ(r.file()["last_scan"], "2025-05-18");
  int lists = 0;
  for (const auto& a : r.asked()) lists += a == "list.json";
  EXPECT_EQ(lists, 4);
  ASSERT_EQ(r.file()["queue"].size(), 1u);
  EXPECT_EQ(r.file()["queue"][0]["entry"], "2025-05-19");
  EXPECT_EQ(r.file()["queue"][0]["s1"], 0.05);

  // Monday 08:52: the order goes in and waits for the opening auction; 50 of 73 fill
  // (a slot of 50,000,000 / 66.4 at 10,300 a share).
  DateTime sent;
  r.broker->orders.push_back([&](ScriptedBroker& b, const std::string& side, const std::string& code, int64_t qty,
                                 std::optional<int64_t> price) {
    sent = r.fx.clock.now();
    return b.accept(side, code, qty, price, 50);
  });
  r.fx.clock.set(r.at("2025-05-19T08:52:00"));
  r.e->tick();
  EXPECT_EQ(sent, r.at("2025-05-19T08:52:00"));
  EXPECT_GE(r.fx.clock.now(), r.at("2025-05-19T09:00:40"));
  Json f = r.file();
  ASSERT_EQ(f["positions"].size(), 1u);
  EXPECT_EQ(f["positions"][0]["qty"], 50);
  EXPECT_EQ(f["positions"][0]["exit"], "2025-05-20");
  EXPECT_EQ(f["cash"], 49'499'925);  // 500,000 x 1.00015
  expect_books(r, "after the entry");

  // Monday's closing-auction run buys the hedge: 500,000 x 0.66 / 5,000 = 66 shares.
  r.fx.clock.set(r.at("2025-05-19T15:20:00"));
  r.e->tick();
  f = r.file();
  EXPECT_EQ(f["hedge_qty"], 66);
  EXPECT_EQ(f["closed"], "2025-05-19");
  EXPECT_EQ(f["cash"], 49'169'875);  // less 330,000 x 1.00015
  expect_books(r, "after the hedge");

  // Tuesday: due at the closing auction, sold at 11,000; the hedge goes with it.
  r.broker->px["100010"] = 11'000;
  r.fx.clock.set(r.at("2025-05-20T15:21:00"));
  r.e->tick();
  f = r.file();
  EXPECT_EQ(f["positions"], Json::array());
  EXPECT_EQ(f["hedge_qty"], 0);
  EXPECT_EQ(r.broker->held["100010"], 0);
  EXPECT_EQ(r.broker->held[HEDGE], 0);
  // + 550,000 x 0.99785, then + 330,000 x 0.99985, each truncated
  EXPECT_EQ(f["cash"], 50'048'642);
  expect_books(r, "after the exit");

  // The second week. Wednesday's reports: 다라전자 shows up twice as the pages shift, 마바화학's
  // profit rose by exactly the threshold. Both are 100 billion won companies.
  r.dart.add_filing(q1_filing("00000002", "다라전자", "100020", "20250521"));
  r.dart.add_filing(q1_filing("00000003", "마바화학", "100030", "20250521"));
  r.dart.add_filing(q1_filing("00000002", "다라전자", "100020", "20250521"));
  r.dart.add_account_row(op_row("00000002", 20e9, 10e9));
  r.dart.add_account_row(op_row("00000003", 15e9, 10e9));
  for (const char* corp : {"00000002", "00000003"})
    r.dart.add_share_row({{"corp_code", corp}, {"se", "보통주"}, {"istc_totqy", "10,000,000"}});
  r.broker->px = {{"100010", 11'000}, {"100020", 10'000}, {"100030", 10'000}, {HEDGE, 5'000}};

  r.fx.clock.set(r.at("2025-05-21T19:00:00"));
  r.e->tick();
  EXPECT_EQ(r.file()["last_scan"], "2025-05-21");
  ASSERT_EQ(r.file()["queue"].size(), 2u) << r.file()["queue"].dump();
  EXPECT_EQ(r.file()["queue"][0]["code"], "100020");
  EXPECT_EQ(r.file()["queue"][1]["code"], "100030");
  EXPECT_EQ(r.file()["queue"][0]["entry"], "2025-05-22");

  // Thursday's entry, best ratio first: 73 shares each (a slot of 50,048,642 / 66.4 at 10,300),
  // 다라전자 whole, 마바화학 40 of them.
  r.broker->orders.push_back([](ScriptedBroker& b, const std::string& side, const std::string& code, int64_t qty,
                                std::optional<int64_t> price) { return b.accept(side, code, qty, price, qty); });
  r.broker->orders.push_back([](ScriptedBroker& b, const std::string& side, const std::string& code, int64_t qty,
                                std::optional<int64_t> price) { return b.accept(side, code, qty, price, 40); });
  r.fx.clock.set(r.at("2025-05-22T08:52:00"));
  r.e->tick();
  f = r.file();
  ASSERT_EQ(f["positions"].size(), 2u);
  EXPECT_EQ(f["positions"][0]["code"], "100020");
  EXPECT_EQ(f["positions"][0]["qty"], 73);
  EXPECT_EQ(f["positions"][1]["code"], "100030");
  EXPECT_EQ(f["positions"][1]["qty"], 40);
  EXPECT_EQ(f["positions"][1]["exit"], "2025-05-23");
  EXPECT_EQ(f["queue"], Json::array());
  expect_books(r, "after the second entry");
  r.fx.clock.set(r.at("2025-05-22T10:00:00"));
  r.e->tick();  // nothing is bought twice
  expect_books(r, "later on Thursday");

  // Thursday's close: nothing is due; the hedge is sized to 1,130,000 x 0.66 / 5,000 = 149.
  r.fx.clock.set(r.at("2025-05-22T15:20:00"));
  r.e->tick();
  EXPECT_EQ(r.file()["hedge_qty"], 149);
  expect_books(r, "after the second hedge");

  // Friday's closing auction: 마바화학 is suspended and its sale refused; 다라전자 is sold and
  // the hedge cut to 400,000 x 0.66 / 5,000 = 52.
  r.broker->orders.push_back([](ScriptedBroker& b, const std::string& side, const std::string& code, int64_t qty,
                                std::optional<int64_t> price) { return b.accept(side, code, qty, price, qty); });
  r.broker->orders.push_back(
      [](ScriptedBroker&, const std::string&, const std::string&, int64_t, std::optional<int64_t>) -> OrderHandle {
        throw BrokerError("거래정지 종목입니다", BrokerErrorKind::Firm);
      });
  r.fx.clock.set(r.at("2025-05-23T15:20:00"));
  r.e->tick();
  f = r.file();
  ASSERT_EQ(f["positions"].size(), 1u);
  EXPECT_EQ(f["positions"][0]["code"], "100030");
  EXPECT_EQ(f["hedge_qty"], 52);
  expect_books(r, "after Friday's close");

  // Monday: the overdue stock is offered from 09:10, once; it sells, and the hedge goes with it.
  r.fx.clock.set(r.at("2025-05-26T09:09:00"));
  r.e->tick();
  EXPECT_EQ(r.file()["positions"].size(), 1u);
  r.fx.clock.set(r.at("2025-05-26T09:10:00"));
  r.e->tick();
  f = r.file();
  EXPECT_EQ(f["positions"], Json::array());
  EXPECT_EQ(f["hedge_qty"], 0);
  expect_books(r, "after the overdue sale");
  r.fx.clock.set(r.at("2025-05-26T15:20:00"));
  r.e->tick();
  expect_books(r, "at the end of the second week");
}

}  // namespace
}  // namespace pavo
