// Writes harvest_presets.json and picks.json from the market history, and prints the presets'
// figures beside the core's alone as a Markdown table (the backtest README's):
//   make_picks tools/history/data resources/pavo
#include <cstdio>
#include <exception>
#include <filesystem>

#include "calendar/krx_calendar.h"
#include "common/atomic_file.h"
#include "common/numeric.h"
#include "tools/backtest/pick_sim.h"

int main(int argc, char** argv) {
  using namespace pavo;
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_picks HISTORY_DIR OUTPUT_DIR\n");
    return 2;
  }
  try {
    KrxCalendar cal;
    const auto book = backtest_sim::history_book(history::History::load(argv[1]), cal);
    const std::filesystem::path dir = argv[2];
    const auto rows = pick_sim::compare(book, cal);
    const auto write = [](const std::filesystem::path& p, const std::string& text) {
      write_file_atomic(p, text, default_tmp_path(p));
    };
    write(dir / "harvest_presets.json", pick_sim::harvest_presets_text(book, cal));
    write(dir / "picks.json", dump_pretty(pick_sim::make_picks(rows)) + "\n");
    std::printf(
        "| group | preset | all-weather | dividend momentum | from | largest drawdown %% | worst year %% | "
        "CAGR %% | core alone: drawdown %% | worst year %% | CAGR %% |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& r : rows) {
      const auto& p = r.pick;
      const std::string aw =
          "m " + format_double(p.aw.m) + (p.aw.booster ? ", booster" : "") + (p.aw.safe ? ", safety net" : "");
      const std::string dm =
          p.dm ? p.dm->mode + ", m " + format_double(p.dm->m) + ", guard " + (p.dm->guard ? "on" : "off") : "-";
      std::printf("| %s | %s | %s | %s | %s | %.1f | %.1f (%s) | %.1f | %.1f | %.1f (%s) | %.1f |\n", p.group.c_str(),
                  p.key.c_str(), aw.c_str(), dm.c_str(), r.first.iso().c_str(), r.with.mdd, r.with.worst_year,
                  r.with.worst_year_at.c_str(), r.with.cagr, r.core_alone.mdd, r.core_alone.worst_year,
                  r.core_alone.worst_year_at.c_str(), r.core_alone.cagr);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_picks: %s\n", e.what());
    return 1;
  }
  return 0;
}
