#include "tools/history/market_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "calendar/krx_calendar.h"
#include "common/numeric.h"
#include "tools/history/fund_rules.h"

namespace pavo {
namespace {

using namespace history;

TEST(FundRules, HandComputedSteps) {
  struct Case {
    const char* what;
    double got;
    double want;
  };
  const Case cases[] = {
      {"one-times follows the index", one_times(0.01), 0.01},
      {"total return adds a day of a 3.65 % yield", total_return(0.01, 0.0365, 1), 0.0101},
      {"total return over a weekend earns three days", total_return(0.0, 0.0365, 3), 0.0003},
      {"tracking: half the move and a day of 3.65 %", tracking(0.02, 0.5, 0.0365, 1), 0.0101},
      {"two-times less a day of 3.65 %", two_times(0.01, 0.0365, 1), 0.0199},
      {"two-times of a fall over a weekend", two_times(-0.02, 0.0365, 3), -0.0403},
      {"inverse", inverse(0.015), -0.015},
      {"bond, yield unchanged, no day: par", par_bond(0.04, 0.04, 0), 0.0},
      {"bond, yield unchanged for a year: the coupon", par_bond(0.04, 0.04, 365), 0.04},
      {"bond, 4 % to 5 % over a day", par_bond(0.04, 0.05, 1), -0.07783622238713798},
      {"bond, 4 % to 3 %, no day", par_bond(0.04, 0.03, 0), 0.08584319392540918},
      {"bond at a zero yield: every coupon at face", par_bond(0.01, 0.0, 0), 0.1},
      {"hedged fund moves in dollars", hedged(0.02), 0.02},
      {"unhedged: +10 % in dollars, dollar -10 %", unhedged(0.1, -0.1), -0.01},
      {"dollar futures", dollar_futures(0.003), 0.003},
      {"money rate over a weekend", money_rate(0.0365, 3), 0.0003},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.got, c.want, 1e-12) << c.what;
}

Series S(const char* csv) { return parse_series(std::string("date,close\n") + csv, "test.csv"); }

// Three Korean trading days, 2024-03-04 (Monday) to 03-06. The US closes of Friday 03-01
// count on Monday, Monday's on Tuesday. KOSDAQ 150 stops on Tuesday and the KOSDAQ
// composite, without a Tuesday row, carries on; the Bank of Korea's KTB yield starts on
// Wednesday; the daily CD rate stops on Monday and the month's rate follows. The
// high-dividend fund's own closes start on Tuesday.
History tiny() {
  History h;
  h.kospi200 = S("2024-03-04,100\n2024-03-05,102\n2024-03-06,102\n");
  h.kosdaq150 = S("2024-03-04,1000\n2024-03-05,1100\n");
  h.kosdaq = S("2024-03-04,500\n2024-03-06,520\n");
  h.ktb10 = S("2024-03-04,4.0\n2024-03-05,4.0\n");
  h.ktb10_ecos = S("2024-03-06,5.0\n");
  h.cd_daily = S("2024-03-04,3.65\n");
  h.cd_monthly = S("2024-03-01,7.3\n");
  h.gold = S("2024-03-01,2000\n2024-03-04,2100\n2024-03-05,2100\n");
  h.usdkrw = S("2024-03-01,1300\n2024-03-04,1313\n2024-03-05,1313\n");
  h.spx = S("2024-03-01,100\n2024-03-04,110\n2024-03-05,110\n");
  h.ndx = h.spx;
  h.high_dividend = S("2024-03-05,50\n2024-03-06,51\n");
  h.high_dividend_monthly = S("2024-03-06,51\n");
  return h;
}

TEST(MarketHistory, TinyHistoryModelledByHand) {
  KrxCalendar cal;
  const History h = tiny();
  EXPECT_EQ(first_day(h, cal), Date(2024, 3, 4));
  EXPECT_EQ(last_real_day(h, cal), Date(2024, 3, 6));
  const Book b = model(h, cal, Date(2024, 3, 6));
  ASSERT_EQ(b.days.size(), 3u);
  const double cost = TWO_TIMES_COST / 365;
  struct Case {
    const char* code;
    double growth;  // close on 03-06 over close on 03-04
  };
  const Case cases[] = {
      {"357870", 1.0001 * 1.0002},  // daily 3.65 %, then the month's 7.3 %
      {"278530", (1.02 + KOSPI200_DIVIDEND_YIELD / 365) * (1 + KOSPI200_DIVIDEND_YIELD / 365)},
      {"069500", (1.02 + KOSPI200_DIVIDEND_YIELD / 365) * (1 + KOSPI200_DIVIDEND_YIELD / 365)},
      {"148070", 0.9222648366569838},  // 4 % carry, then 4 % to 5 %
      {"132030", 1.05},                // Monday's US close counts on Tuesday
      {"261240", 1.01},
      {"261250", (1.02 - cost) * (1 - cost)},
      {"219480", 1.1},
      {"379810", 1.111},  // +10 % in dollars, +1 % the dollar
      {"418660", (1.2 - cost) * 1.01 * (1 - cost)},
      {"233740", (1.2 - cost) * (1.08 - cost)},  // KOSDAQ 150 +10 %, then KOSDAQ +4 %
      {"251340", 0.864},
      // Tuesday's close repeats on Wednesday for KOSPI 200. The high-dividend fund has no
      // close on Monday: the stand-in, then its own move.
      {"161510", (1 + HIGH_DIVIDEND_BETA * 0.02 + HIGH_DIVIDEND_EXCESS / 365) * 1.02},
  };
  for (const auto& c : cases) {
    size_t f = 0;
    while (funds()[f].code != std::string(c.code)) ++f;
    EXPECT_NEAR(b.closes[f][2] / b.closes[f][0] / c.growth, 1.0, 1e-12) << c.code;
  }
  // Every fund ends the real history at its level, and a shorter run has the same closes.
  const Book shorter = model(h, cal, Date(2024, 3, 5));
  ASSERT_EQ(shorter.days.size(), 2u);
  for (size_t f = 0; f < funds().size(); ++f) {
    EXPECT_NEAR(b.closes[f][2], funds()[f].level, 1e-9 * funds()[f].level) << funds()[f].code;
    EXPECT_EQ(shorter.closes[f][1], b.closes[f][1]) << funds()[f].code;
  }
  EXPECT_THROW(model(h, cal, Date(2024, 3, 7)), InvestorRefusal);
}

// The fund's daily closes while they last, then its month-end values with the days between
// them following KOSPI 200 at the fitted slope, corrected evenly to meet both month-ends.
TEST(MarketHistory, HighDividendCloseIsTheFundsOwnThenRunsThroughItsMonthEnds) {
  History h;
  h.kospi200 =
      S("2024-01-29,100\n2024-01-31,100\n2024-02-01,110\n2024-02-29,100\n2024-03-15,121\n"
        "2024-03-29,110\n2024-04-01,110\n");
  h.high_dividend = S("2024-01-29,40\n2024-01-31,50\n");
  // The month-end on the daily series' last day is the daily close; only later rows count.
  h.high_dividend_monthly = S("2024-01-31,50\n2024-02-29,60\n2024-03-29,66\n");
  const double b = HIGH_DIVIDEND_BETA;
  struct Case {
    const char* day;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"2024-01-26", std::nullopt},  // before the listing
      {"2024-01-30", 40.0},          // a day without a row keeps the last close
      {"2024-01-31", 50.0},
      {"2024-02-01", 50 * std::pow(1.1, b) * std::pow(1.2, 1.0 / 29)},
      {"2024-02-29", 60.0},
      {"2024-03-15", 60 * std::pow(1.21, b) * std::pow(1.1 / std::pow(1.1, b), 15.0 / 29)},
      {"2024-03-29", 66.0},
      {"2024-04-01", std::nullopt},  // after the last month-end
  };
  for (const auto& c : cases) {
    const auto got = high_dividend_close(h, Date::parse_iso(c.day));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.day;
    if (got) {
      EXPECT_NEAR(*got / *c.want, 1.0, 1e-12) << c.day;
    }
  }
  EXPECT_EQ(high_dividend_close(History{}, Date(2024, 2, 1)), std::nullopt);
}

// On the shipped history the fund meets every real close: daily to 2023-12-28, then every
// month-end, and 069500 carries the same reinvested distributions as 278530.
TEST(MarketHistory, BookFollowsTheRealHighDividendFund) {
  KrxCalendar cal;
  const History h = History::load(PAVO_HISTORY_DIR);
  const Book b = model(h, cal, last_real_day(h, cal));
  size_t hd = 0, idx = 0, tr = 0;
  for (size_t f = 0; f < funds().size(); ++f) {
    if (funds()[f].code == std::string("161510")) hd = f;
    if (funds()[f].code == std::string("069500")) idx = f;
    if (funds()[f].code == std::string("278530")) tr = f;
  }
  auto close_on = [&](size_t f, Date d) {
    const size_t t = size_t(std::lower_bound(b.days.begin(), b.days.end(), d) - b.days.begin());
    EXPECT_EQ(b.days.at(t), d);
    return b.closes[f][t];
  };
  auto check = [&](const Series& s, Date from, Date to) {
    const Date base = h.high_dividend.first();
    for (size_t i = 0; i < s.dates.size(); ++i) {
      if (s.dates[i] < from || s.dates[i] > to) continue;
      EXPECT_NEAR(close_on(hd, s.dates[i]) / close_on(hd, base), s.values[i] / h.high_dividend.values[0], 1e-9)
          << s.dates[i].iso();
    }
  };
  check(h.high_dividend, h.high_dividend.first(), h.high_dividend.last());
  check(h.high_dividend_monthly, h.high_dividend.last(), h.high_dividend_monthly.last());
  EXPECT_EQ(h.high_dividend_monthly.last(), Date(2025, 12, 30));
  for (size_t t = 0; t < b.days.size(); ++t)
    ASSERT_NEAR(b.closes[idx][t] / b.closes[idx][0], b.closes[tr][t] / b.closes[tr][0], 1e-9) << b.days[t].iso();
}

TEST(MarketHistory, BadFilesGiveAKoreanErrorNamingTheLine) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"day,close\n2024-03-04,1\n", "test.csv 1번째 줄"},
      {"date,close\n2024-03-04;1\n", "쉼표가 없습니다"},
      {"date,close\n2024-3-4,1\n", "날짜가 올바르지 않습니다"},
      {"date,close\n2024-03-04,abc\n", "값이 올바르지 않습니다"},
      {"date,close\n2024-03-04,-1\n", "값이 올바르지 않습니다"},
      {"date,close\n2024-03-04,0\n", "값이 올바르지 않습니다"},
      {"date,close\n2024-03-05,1\n2024-03-04,1\n", "test.csv 3번째 줄: 날짜가 오름차순이 아닙니다"},
      {"date,close\n", "시세가 한 줄도 없습니다"},
  };
  for (const auto& c : cases) {
    try {
      parse_series(c.text, "test.csv");
      ADD_FAILURE() << c.text;
    } catch (const InvestorRefusal& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  const Series s = parse_series("date,close\r\n2024-03-04,1.5\r\n", "crlf.csv");
  EXPECT_EQ(s.values, std::vector<double>{1.5});
}

// After the history's last day every day repeats one real day's moves, all funds from that
// same day, in runs of whole months.
TEST(MarketHistory, ReplayRepeatsWholeRealMonthsOfAllFundsTogether) {
  KrxCalendar cal;
  const History h = History::load(PAVO_HISTORY_DIR);
  const Book real = model(h, cal, last_real_day(h, cal));
  const Book b = replay(real, cal, Date(2027, 12, 31), 7);
  ASSERT_GT(b.days.size(), real.days.size());
  for (size_t t = 0; t < real.days.size(); ++t) ASSERT_EQ(b.closes[3][t], real.closes[3][t]);

  auto move = [](const Book& k, size_t f, size_t t) { return k.closes[f][t] / k.closes[f][t - 1]; };
  auto same_moves = [&](size_t t, size_t s) {
    for (size_t f = 0; f < funds().size(); ++f)
      if (std::abs(move(b, f, t) - move(real, f, s)) > 1e-12) return false;
    return true;
  };
  auto month_start = [&](size_t s) {
    const Date d = real.days[s];
    return d == cal.first_open_of_month(d.year(), d.month());
  };
  auto month_end = [&](size_t s) {
    const Date d = real.days[s];
    return d == cal.last_open_of_month(d.year(), d.month());
  };
  size_t src = 0;  // the real day whose moves the day repeats
  for (size_t t = real.days.size(); t < b.days.size(); ++t) {
    EXPECT_EQ(b.days[t], cal.next_open(b.days[t - 1]));
    // A run goes on to the next real day, or, after a month's last day, starts a whole month.
    if (src && !month_end(src) && src + 1 < real.days.size()) {
      ++src;
      ASSERT_TRUE(same_moves(t, src)) << b.days[t].iso();
      continue;
    }
    size_t found = 0;
    for (size_t s = 1; s < real.days.size() && !found; ++s)
      if (month_start(s) && same_moves(t, s)) found = s;
    ASSERT_NE(found, 0u) << b.days[t].iso();
    src = found;
  }
  EXPECT_NE(to_json(replay(real, cal, Date(2027, 12, 31), 8)), to_json(b));
}

}  // namespace
}  // namespace pavo
