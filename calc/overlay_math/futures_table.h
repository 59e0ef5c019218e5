// The five futures of the overlay: three on the Korea Exchange (domestic futures account)
// and two CME micro index futures (overseas futures account). Read-only tables; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pavo::overlay_math {

// Futures month letters, January first.
inline constexpr std::string_view MONTH_CODE = "FGHJKMNQUVXZ";

// The overlay assets in sizing order; ids are the strategy's (gold has no future here).
inline constexpr std::array<std::string_view, 5> ORDER = {"k200", "ktb10", "usd", "spx", "ndx"};

// Last trading day: the n-th `weekday` (Monday 0) of the contract month. The tag is kept
// for the record only.
struct LastTradeRule {
  std::string_view tag;
  int weekday;
  int n;
};

// Normal price range of an overseas quote, both ends inclusive.
struct PriceRange {
  int64_t lo;
  int64_t hi;
};

struct Spec {
  std::string_view asset;
  std::string_view venue;  // "dom" (Korea Exchange) or "ovs" (CME)
  std::string_view name;   // Korean display name
  std::string_view root;   // first characters of the order code
  std::span<const int> months;  // listed contract months, ascending
  int64_t mult;   // money per point per contract: won for "dom", dollars for "ovs"
  double tick;    // price step
  LastTradeRule ltd;
  int roll;       // open days before the last trading day on which a position rolls
  std::optional<PriceRange> rng;  // overseas only
  double margin;  // margin as a fraction of one contract's value

  bool lists(int month) const {
    for (int x : months)
      if (x == month) return true;
    return false;
  }
};

inline constexpr int EVERY_MONTH[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
inline constexpr int QUARTER_MONTHS[] = {3, 6, 9, 12};

// Entries stand in the order of ORDER.
inline constexpr std::array<Spec, 5> SPECS = {{
    {"k200", "dom", "미니코스피200선물", "A05", EVERY_MONTH, 50000, 0.02, {"nth_wd", 3, 2}, 3,
     std::nullopt, 0.12},
    {"ktb10", "dom", "10년 국채선물", "A67", QUARTER_MONTHS, 1000000, 0.01, {"nth_wd", 1, 3}, 3,
     std::nullopt, 0.04},
    {"usd", "dom", "미국달러선물", "A75", EVERY_MONTH, 10000, 0.1, {"nth_wd", 0, 3}, 3, std::nullopt,
     0.06},
    {"spx", "ovs", "CME 마이크로 S&P500", "MES", QUARTER_MONTHS, 5, 0.25, {"nth_wd", 4, 3}, 5,
     PriceRange{1500, 14000}, 0.08},
    {"ndx", "ovs", "CME 마이크로 나스닥100", "MNQ", QUARTER_MONTHS, 2, 0.25, {"nth_wd", 4, 3}, 5,
     PriceRange{5000, 49000}, 0.09},
}};

// The record of an asset; an id not in SPECS raises std::out_of_range.
const Spec& spec_for(std::string_view asset);

}  // namespace pavo::overlay_math
