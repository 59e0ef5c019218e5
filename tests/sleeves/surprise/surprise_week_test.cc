// A week of the sleeve inside a configured profile's engine: the weekend's disclosures caught
// up on Sunday evening, Monday's entry held for the opening auction with a partial fill, the
// hedge bought at Monday's close and both sold at Tuesday's closing auction, with the sleeve's
// ledger never above the account.
#include <gtest/gtest.h>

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

void expect_within_account(SurpriseRig& r, const char* when) {
  const Json f = r.file();
  std::map<std::string, int64_t> ledger;
  for (const auto& p : f["positions"]) ledger[p["code"].get<std::string>()] += p["qty"].get<int64_t>();
  ledger[HEDGE] += f["hedge_qty"].get<int64_t>();
  for (const auto& [code, q] : ledger) EXPECT_LE(q, r.broker->held[code]) << code << " " << when;
}

TEST(SurpriseWeekTest, CatchesUpTheWeekendBuysAtTheAuctionHedgesAndSellsOnItsExitDay) {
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
  expect_within_account(r, "after the entry");

  // Monday's closing-auction run buys the hedge: 500,000 x 0.66 / 5,000 = 66 shares.
  r.fx.clock.set(r.at("2025-05-19T15:20:00"));
  r.e->tick();
  f = r.file();
  EXPECT_EQ(f["hedge_qty"], 66);
  EXPECT_EQ(f["closed"], "2025-05-19");
  EXPECT_EQ(f["cash"], 49'169'875);  // less 330,000 x 1.00015
  expect_within_account(r, "after the hedge");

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
  expect_within_account(r, "after the exit");
}

}  // namespace
}  // namespace pavo
