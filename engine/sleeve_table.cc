/*
 * Holds the per-sleeve rows in tick order; each row's lambda reaches that sleeve through whatever
 * Engine it is handed.
 */
#include "engine/sleeve_table.h"

#include "engine/engine.h"

namespace pavo {

const std::array<SleeveRow, 4>& sleeve_table() {
  // Built once, thread-safely, on the first call and kept until exit, so callers may hold the
  // returned reference.
  static const std::array<SleeveRow, 4> rows{{
      {"surprise", "서프라이즈", "서프라이즈 처리 중 문제가 생겼습니다", false, false, true, true, true, false,
       [](Engine& e) -> Sleeve* { return e.surprise(); }},
      {"harvest", "배당 모멘텀", "배당 모멘텀 처리 중 문제가 생겼습니다", true, false, true, true, false, true,
       [](Engine& e) -> Sleeve* { return e.harvest(); }},
      {"futures", "선물 부스터", "선물 부스터 처리 중 문제가 생겼습니다", true, true, false, false, false, false,
       [](Engine& e) -> Sleeve* { return e.futures(); }},
      {"overlay", "공격형", "공격형 선물 처리 중 문제가 생겼습니다", true, true, false, false, false, false,
       [](Engine& e) -> Sleeve* { return e.overlay(); }},
  }};
  return rows;
}

}  // namespace pavo
