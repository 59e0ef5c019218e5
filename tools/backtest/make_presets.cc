// Writes presets.json from a price book:
//   make_presets resources/pavo/demo_book.json resources/pavo/presets.json
// Any book in the same form will do (a book of real closes gives real figures).
#include <cstdio>
#include <exception>

#include "common/atomic_file.h"
#include "calendar/krx_calendar.h"
#include "tools/backtest/backtest_sim.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_presets BOOK OUTPUT\n");
    return 2;
  }
  try {
    const pavo::PriceBook book = pavo::PriceBook::load(argv[1]);
    pavo::KrxCalendar cal;
    pavo::write_file_atomic(argv[2], pavo::backtest_sim::presets_text(book, cal), pavo::default_tmp_path(argv[2]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_presets: %s\n", e.what());
    return 1;
  }
  return 0;
}
