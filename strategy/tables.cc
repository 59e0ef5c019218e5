#include "strategy/tables.h"

#include <algorithm>

namespace pavo::strategy {

const Asset* find_asset(std::string_view id) {
  for (const auto& a : ASSETS)
    if (a.id == id) return &a;
  return nullptr;
}

const EtfPair* event_etf(std::string_view event) {
  for (const auto& e : EVENT_ETF)
    if (e.event == event) return &e.etf;
  return nullptr;
}

bool is_strength(double m) { return std::find(STRENGTHS.begin(), STRENGTHS.end(), m) != STRENGTHS.end(); }

bool is_aggressive(double m) { return std::find(AGGRESSIVE.begin(), AGGRESSIVE.end(), m) != AGGRESSIVE.end(); }

double stock_m(double m) { return is_aggressive(m) ? 1.0 : m; }

}  // namespace pavo::strategy
