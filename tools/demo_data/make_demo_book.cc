// Writes the trial account's price book: make_demo_book <output path> [seed]
#include <cstdio>
#include <exception>
#include <string>

#include "common/atomic_file.h"
#include "calendar/krx_calendar.h"
#include "tools/demo_data/book_generator.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_demo_book OUTPUT [SEED]\n");
    return 2;
  }
  try {
    const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : pavo::demo_data::DEFAULT_SEED;
    pavo::KrxCalendar cal;
    const std::string text = pavo::demo_data::book_text(pavo::demo_data::generate_book(cal, seed));
    pavo::write_file_atomic(argv[1], text, pavo::default_tmp_path(argv[1]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo_book: %s\n", e.what());
    return 1;
  }
  return 0;
}
