// The funds the trial account and the backtest trade, modelled from real daily market
// history (the CSV files in tools/history/data, each described in its SOURCES.md).
//
// Days: the Korean trading days of the exchange calendar. A Korean series counts on its own
// date; a foreign series (gold, the US indexes, USD/KRW, which is New York's noon rate) closes
// after Seoul has, so its close counts on the next Korean trading day. A day without a row of
// its own keeps the last value before it (a zero move).
//
// Where a series lacks years: the KOSDAQ 150 (2016-01 to 2023-04 here) takes the KOSDAQ
// composite's daily moves outside its own years; the 10-year KTB yield is the Bank of Korea's
// series from its first day (2023-08-25) and the quote-site series before; the money rate is
// the daily 91-day CD rate to 2022-01-28 and the monthly OECD rate for its month otherwise.
// The high-dividend fund (161510) moves as the real fund did, distributions reinvested: daily
// from its listing (2012-08-29) to 2023-12-28, then through its real month-end values, the
// days between two of them following KOSPI 200 with a steady correction that lands each month
// on its real value (high_dividend_close). Outside those years it follows a fitted stand-in.
// The KOSPI 200 fund (069500) is on the same footing, distributions reinvested, so that the
// two can be compared over any span.
//
// The modelled history runs from the first day on which every series has a value to the last
// day on which every series is still current; replay() carries it further by repeating whole
// past months of daily moves.
//
// Pure functions of their arguments; any thread may call them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/kst_time.h"
#include "common/open_days.h"

namespace pavo::history {

// One daily series: dates ascending, one value a date (a close, or a rate in percent a year).
struct Series {
  std::vector<Date> dates;
  std::vector<double> values;

  Date first() const { return dates.front(); }
  Date last() const { return dates.back(); }
  bool covers(Date d) const { return !dates.empty() && first() <= d && d <= last(); }
  // The value of the last row dated on or before d (Korean series), or strictly before d
  // (foreign series); none when there is no such row.
  std::optional<double> on_or_before(Date d) const;
  std::optional<double> before(Date d) const;
};

// Reads a "date,close" CSV file with ascending ISO dates. Throws InvestorRefusal (Korean, naming
// the file and line) on any other form, std::system_error when the file cannot be read.
Series load_series(const std::filesystem::path& path);
Series parse_series(const std::string& text, const std::string& name);

struct History {
  Series kospi200, kosdaq150, kosdaq, ktb10, ktb10_ecos, gold, usdkrw, spx, ndx, cd_daily, cd_monthly;
  // The high-dividend fund's own closes, distributions reinvested: daily, and one row a
  // month (its last trading day) that carries them on. Empty when the history has none.
  Series high_dividend, high_dividend_monthly;

  // Reads every series from the data folder; throws as load_series does.
  static History load(const std::filesystem::path& dir);
};

// What the markets did over one step from a Korean trading day to the next.
struct Step {
  int days = 0;                        // calendar days
  double kospi200 = 0, kosdaq150 = 0;  // index returns
  double gold = 0, spx = 0, ndx = 0;   // in dollars
  double usdkrw = 0;
  double ktb_before = 0, ktb_after = 0;  // 10-year KTB yield, fraction a year
  double money = 0;                      // money rate at the step's start, fraction a year
  // The high-dividend fund's own return, when its real history covers both ends of the step.
  std::optional<double> high_dividend;
};

// One fund of the book: its code, its close on the history's last real day (won, near the
// real fund's price then, so that the trial account meets shares of a familiar size) and its rule.
struct Fund {
  const char* code;
  double level;
  double (*rule)(const Step&);
};
// Every fund in the book's order.
const std::vector<Fund>& funds();

inline constexpr double KOSPI200_DIVIDEND_YIELD = 0.017;
inline constexpr double TWO_TIMES_COST = 0.01;
// The high-dividend fund's stand-in where it has no history: fitted to its real daily closes
// against KOSPI 200 from 2012-08-30 to 2023-12-28 (the slope of its daily returns on the
// index's, and the yearly excess that gives the same growth over those years).
inline constexpr double HIGH_DIVIDEND_BETA = 0.71;
inline constexpr double HIGH_DIVIDEND_EXCESS = 0.028;

// The high-dividend fund's real close on Korean trading day d, distributions reinvested: the
// daily close on or before d within the daily series; after it, up to the last monthly row,
// the value between the two month-end rows p <= d <= q (the daily series' last day counting
// as the first p), moving HIGH_DIVIDEND_BETA times KOSPI 200 in logarithms and corrected
// evenly over calendar days so that it meets both rows exactly. None outside those days.
// Throws InvestorRefusal when KOSPI 200 has no close for a day it needs.
std::optional<double> high_dividend_close(const History& h, Date d);

// Closes (unrounded won) of every fund on every day; closes[f][t] is funds()[f] on days[t].
struct Book {
  std::vector<Date> days;
  std::vector<std::vector<double>> closes;
};

// The first day on which every series has a value, and the last on which every series is
// still current (both Korean trading days).
Date first_day(const History& h, const OpenDays& cal);
Date last_real_day(const History& h, const OpenDays& cal);
// The last trading day of the last calendar month that the history covers whole.
Date last_whole_month_day(const History& h, const OpenDays& cal);

// The modelled history from first_day to `last` (at most last_real_day). Throws InvestorRefusal
// when `last` lies before first_day or after last_real_day.
Book model(const History& h, const OpenDays& cal, Date last);

// `real` carried on to `end` by repeating whole months of its daily moves, all funds from the
// same days so that they keep moving together: months are drawn at random (seeded) from the
// whole months of `real` and their moves laid end to end on the trading days after real's
// last day. The same arguments give the same book on every machine.
Book replay(const Book& real, const OpenDays& cal, Date end, uint64_t seed);

// {code: [["YYYY-MM-DD", close], ...]} with closes rounded to whole won (at least 5).
Json to_json(const Book& book);

}  // namespace pavo::history
