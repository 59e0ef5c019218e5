// The data files that ship in resources/pavo: the trial price book, the backtest presets and
// the trial profile's seed. The book and the presets (the one-click ones too) must be exactly
// what the tools make now from the market history in tools/history/data, so a change to the
// history, the fund rules or the simulation shows up here until the files are made again
// (make_demo_book, make_presets and make_picks).
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>

#include "common/atomic_file.h"
#include "engine/drawdown_consent.h"
#include "adapters/demo_broker.h"
#include "profile/json_file.h"
#include "calendar/krx_calendar.h"
#include "profile/settings.h"
#include "strategy/strategy.h"
#include "tests/support/sandbox.h"
#include "tools/backtest/backtest_sim.h"
#include "tools/backtest/pick_sim.h"
#include "tools/demo_data/book_generator.h"

namespace pavo {
namespace {

const std::filesystem::path SHIPPED = PAVO_SHIPPED_DIR;

const history::History& hist() {
  static const auto h = history::History::load(PAVO_HISTORY_DIR);
  return h;
}

std::shared_ptr<const PriceBook> shipped_book() {
  static const auto book = std::make_shared<const PriceBook>(PriceBook::load(SHIPPED / "demo_book.json"));
  return book;
}

TEST(ShippedBook, IsTheGeneratorsBookOfTheHistory) {
  KrxCalendar cal;
  EXPECT_EQ(read_file(SHIPPED / "demo_book.json"), demo_data::book_text(demo_data::generate_book(hist(), cal)));
}

TEST(ShippedPresets, AreAFreshBacktestOfTheHistory) {
  KrxCalendar cal;
  const std::string text = backtest_sim::presets_text(backtest_sim::history_book(hist(), cal), cal);
  EXPECT_EQ(text, backtest_sim::presets_text(backtest_sim::history_book(hist(), cal), cal));
  EXPECT_EQ(read_file(SHIPPED / "presets.json"), text);
}

// The dividend-momentum screen's choices and the one-click presets (make_picks).
TEST(ShippedPicks, AreAFreshBacktestOfTheHistory) {
  KrxCalendar cal;
  const PriceBook book = backtest_sim::history_book(hist(), cal);
  EXPECT_EQ(read_file(SHIPPED / "harvest_presets.json"), pick_sim::harvest_presets_text(book, cal));
  EXPECT_EQ(read_file(SHIPPED / "picks.json"), pick_sim::picks_text(book, cal));
}

// The figures rest on real months only: from the first month with a year of closes to the
// last month the history covers whole, and the shipped book's real part is the same market.
TEST(ShippedPresets, RunOnRealMonthsOnly) {
  KrxCalendar cal;
  const PriceBook book = backtest_sim::history_book(hist(), cal);
  const backtest_sim::Market mk(book, cal);
  const Date last = history::last_whole_month_day(hist(), cal);
  EXPECT_EQ(mk.days().back(), last);
  EXPECT_EQ(last, Date(2025, 12, 30));
  EXPECT_EQ(history::last_real_day(hist(), cal), Date(2026, 1, 6));  // gold's last close counts then
  EXPECT_EQ(last, cal.last_open_of_month(last.year(), last.month()));
  const auto months = backtest_sim::months(mk, cal);
  EXPECT_EQ(months.front().rebalance.year_month(), "2005-01");
  EXPECT_EQ(months.back().rebalance.year_month(), last.year_month());
  for (const auto code : strategy::UNIVERSE)
    for (const auto& [day, close] : *book.rows(std::string(code)))
      ASSERT_EQ(shipped_book()->price_on(std::string(code), day), close) << code << " " << day.iso();
}

TEST(ShippedPresets, HoldEveryCombinationTheScreenAsksFor) {
  backtest::set_presets_path(SHIPPED / "presets.json");
  const auto p = backtest::presets();
  ASSERT_EQ((*p)["combos"].size(), 19u);
  for (const auto& c : backtest_sim::combos()) {
    const auto row = backtest::combo(c.m, c.booster, c.safe);
    ASSERT_TRUE(row) << backtest::key(c.m, c.booster, c.safe);
    EXPECT_LE((*row)["mdd"].get<double>(), 0.0);
    EXPECT_EQ((*row)["worst_year_at"].get<std::string>().size(), 4u);
    EXPECT_TRUE((*row)["cagr"].is_number());
  }
  EXPECT_TRUE(backtest::consent(4.0, false, true).required);
  double sum = 0;
  for (const auto& a : strategy::ASSETS) sum += (*p)["current_weights"].at(std::string(a.id)).get<double>();
  EXPECT_NEAR(sum, 1.0, 1e-9);
  EXPECT_TRUE((*p)["surprise"].is_null());
}

// Every code the strategy, the dividend-momentum sleeve (161510, 278530, 357870, 069500) and
// the surprise sleeve's hedge (251340) may hold or read has a close of its own on every
// trading day of the book, from the history's first day to the end of 2030, and the trial
// broker prices each of them on each day.
TEST(ShippedBook, TrialBrokerPricesEveryCodeOnEveryDay) {
  testing::Sandbox box;
  KrxCalendar cal;
  std::vector<Date> days;
  for (Date d = history::first_day(hist(), cal); d <= demo_data::BOOK_END; d = cal.next_open(d)) days.push_back(d);
  EXPECT_EQ(days.front(), Date(2004, 1, 5));
  EXPECT_EQ(days.back(), Date(2030, 12, 31));
  std::vector<std::string> codes = {"161510", "251340", "278530", "357870", "069500"};
  for (const auto& [code, name] : strategy::names().entries()) codes.push_back(code);
  for (const auto code : strategy::UNIVERSE) codes.push_back(std::string(code));
  for (const auto& code : codes) {
    const auto* rows = shipped_book()->rows(code);
    ASSERT_TRUE(rows) << code;
    ASSERT_EQ(rows->size(), days.size()) << code;
    for (size_t i = 0; i < days.size(); ++i) {
      ASSERT_EQ((*rows)[i].first, days[i]) << code;
      ASSERT_GT((*rows)[i].second, 0) << code << " " << days[i].iso();
    }
  }
  Date day = days.front();
  DemoBroker broker(box / "demo_account.json", shipped_book(), [&] { return DateTime(day, 10, 0); });
  for (Date d : days) {
    day = d;
    for (const auto& [code, price] : broker.prices(codes)) ASSERT_GT(price, 0) << code << " " << d.iso();
  }
}

// Weights with the safety net need 253 closes: the first month of 2005 has them, and so
// does every later month within the 430 days a fresh trial profile reads back.
TEST(ShippedBook, HasAYearOfClosesFromTheFirstMonthOf2005) {
  testing::Sandbox box;
  KrxCalendar cal;
  DemoBroker broker(box / "demo_account.json", shipped_book(), [] { return DateTime(Date(2005, 1, 3), 10, 0); });
  const Date signal = cal.prev_open(cal.first_open_of_month(2005, 1));
  for (const auto& [asset, code] : strategy::SIGNAL_CODES)
    EXPECT_GE(broker.daily_closes(std::string(code), history::first_day(hist(), cal), signal).size(), 253u) << code;

  const backtest_sim::Market mk(*shipped_book(), cal);
  const auto months = backtest_sim::months(mk, cal);
  ASSERT_EQ(months.size(), 26u * 12u);
  EXPECT_EQ(months.front().rebalance.year_month(), "2005-01");
  EXPECT_EQ(months.back().rebalance.year_month(), "2030-12");
  for (const auto& m : months)
    for (const auto& [asset, code] : strategy::SIGNAL_CODES)
      EXPECT_GE(broker.daily_closes(std::string(code), m.signal - 430, m.signal).size(), 253u)
          << code << " " << m.signal.iso();
}

// A fund whose one share is a large part of the trial account cannot be held near its target:
// from the history's last real day through the next two years every share is a small part of
// the seeded principal.
TEST(ShippedBook, PricesSharesTheTrialAccountCanHoldNearTheirTargets) {
  KrxCalendar cal;
  const double principal = 10'000'000;
  for (const auto& fund : history::funds()) {
    const auto* rows = shipped_book()->rows(fund.code);
    ASSERT_NE(rows, nullptr) << fund.code;
    for (const auto& [day, close] : *rows) {
      if (day < history::last_real_day(hist(), cal) || day > Date(2027, 12, 31)) continue;
      ASSERT_LE(close, 0.03 * principal) << fund.code << " " << day.iso();
    }
  }
}

// The seed files are JSON files in the state files' own form and make a configured trial
// profile with the default strategy and a ledger the trial account can pay for.
TEST(ShippedSeed, StartsAConfiguredTrialProfile) {
  testing::Sandbox box;
  for (const char* name : {"settings.json", "state.json"}) {
    const std::string text = read_file(SHIPPED / "demo_seed" / name);
    EXPECT_EQ(text, dump_pretty(parse_json(text))) << name;
    std::filesystem::copy_file(SHIPPED / "demo_seed" / name, box / name);
  }
  const auto keys = [](const Json& j) {
    std::vector<std::string> k;
    for (const auto& [key, v] : j.items()) k.push_back(key);
    return k;
  };

  JsonFile settings(box / "settings.json", settings_defaults());
  const Json s = settings.data();
  EXPECT_EQ(keys(s), keys(settings_defaults()));  // no stray or misspelt key
  EXPECT_EQ(s["configured"], true);
  EXPECT_EQ(s["env"], "demo");
  EXPECT_EQ(s["broker"], "kis");
  EXPECT_EQ(s["account_masked"], "체험용 가상 계좌");
  EXPECT_EQ(s["strategy"], (Json{{"m", 1.0}, {"booster", false}, {"safe", false}}));

  JsonFile state(box / "state.json", state_defaults());
  const Json st = state.data();
  EXPECT_EQ(keys(st), keys(state_defaults()));
  EXPECT_EQ(st["ledger_cash"], 10'000'000);
  EXPECT_EQ(st["principal"], 10'000'000);
  EXPECT_LE(st["ledger_cash"].get<int64_t>(), DemoBroker::START_CASH);
  EXPECT_EQ(st["pending"], "start");
  EXPECT_TRUE(st["pending_since"].is_null());
  EXPECT_TRUE(st["start_after"].is_null());
  EXPECT_EQ(st["own"], Json::object());
}

// A trial profile made from the seed passes every value check and gets its creation time
// when it is copied; the shipped seed itself stays without one.
TEST(ShippedSeed, SeedsATrialProfileStampedWithItsCreationTime) {
  testing::Sandbox box;
  const auto profile = box / "demo";
  seed_profile(profile, SHIPPED / "demo_seed", [] { return DateTime::parse_iso("2025-03-04T10:00:00"); });
  JsonFile settings(profile / "settings.json", settings_defaults(), &settings_fields());
  JsonFile state(profile / "state.json", state_defaults(), &state_fields());
  EXPECT_FALSE(settings.damage());
  EXPECT_FALSE(state.damage());
  EXPECT_EQ(settings.at("configured"), true);
  EXPECT_EQ(settings.at("created_at"), "2025-03-04T10:00:00");
  EXPECT_EQ(state.at("ledger_cash"), 10'000'000);
  EXPECT_TRUE(parse_json(read_file(SHIPPED / "demo_seed" / "settings.json"))["created_at"].is_null());
}

}  // namespace
}  // namespace pavo
