// Prints the dividend-momentum rules' backtest on the market history as a Markdown table:
//   harvest_figures tools/history/data [FIRST LAST]
// FIRST and LAST are ISO open days (default: 2012-08-31, the close before the first month with
// the high-dividend fund's own closes, to the last month the history covers whole).
#include <cstdio>
#include <exception>

#include "calendar/krx_calendar.h"
#include "tools/backtest/harvest_sim.h"

namespace {

using namespace pavo;

double share(const harvest_sim::Run& r, const char* asset) {
  int all = 0;
  for (const auto& [a, n] : r.held) all += n;
  const auto it = r.held.find(asset);
  return it == r.held.end() || all == 0 ? 0.0 : 100.0 * it->second / all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: harvest_figures HISTORY_DIR [FIRST LAST]\n");
    return 2;
  }
  try {
    KrxCalendar cal;
    const auto h = history::History::load(argv[1]);
    const PriceBook book = backtest_sim::history_book(h, cal);
    const Date first = argc == 4 ? Date::parse_iso(argv[2]) : Date(2012, 8, 31);
    const Date last = argc == 4 ? Date::parse_iso(argv[3]) : history::last_whole_month_day(h, cal);
    std::printf("%s to %s, strength 1.0\n\n", first.iso().c_str(), last.iso().c_str());
    std::printf(
        "| mode | guard | largest drawdown %% | worst year %% | CAGR %% | 161510 %% | 278530 %% | 357870 %% |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const char* mode : {"mom", "hold"})
      for (bool guard : {false, true}) {
        const auto run = harvest_sim::simulate(book, cal, first, last, {mode, guard, 1.0});
        const auto f = backtest_sim::figures(run.curve);
        std::printf("| %s | %s | %.1f | %.1f (%s) | %.1f | %.0f | %.0f | %.0f |\n", mode, guard ? "on" : "off", f.mdd,
                    f.worst_year, f.worst_year_at.c_str(), f.cagr, share(run, "hd"), share(run, "idx"),
                    share(run, "cash"));
      }
    // The two funds held throughout, for scale.
    for (const char* code : {"161510", "278530"}) {
      backtest_sim::Curve c;
      const double start = book.price_on(code, first);
      for (Date d = first; d <= last; d = cal.next_open(d)) {
        c.days.push_back(d);
        c.equity.push_back(backtest_sim::START_CAPITAL * book.price_on(code, d) / start);
      }
      const auto f = backtest_sim::figures(c);
      std::printf("| %s held | - | %.1f | %.1f (%s) | %.1f | | | |\n", code, f.mdd, f.worst_year,
                  f.worst_year_at.c_str(), f.cagr);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "harvest_figures: %s\n", e.what());
    return 1;
  }
  return 0;
}
