// The dividend-momentum sleeve's fixed universe: which ETF stands for each asset, whose
// closes signal it, and which modes and strengths the investor may choose.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace pavo::harvest_math {

// A listed fund: Korea Exchange code (leading zeros kept) and its product name.
struct Etf {
  std::string_view code;
  std::string_view name;
};

inline constexpr Etf HD{"161510", "PLUS 고배당주"};
inline constexpr Etf IDX{"278530", "KODEX 200TR"};
// No longer traded by the sleeve, but its close history is the KOSPI 200 signal.
inline constexpr Etf IDX_OLD{"069500", "KODEX 200"};
// Holds the money the strength leaves uninvested, and everything while out of the market.
inline constexpr Etf CASH{"357870", "TIGER CD금리투자KIS(합성)"};

// One entry of a table keyed by asset ("hd", "idx", "cash").
struct AssetText {
  std::string_view asset;
  std::string_view text;
};

// Code traded for the asset.
inline constexpr std::array<AssetText, 3> CODE{{{"hd", HD.code}, {"idx", IDX.code}, {"cash", CASH.code}}};
// Code whose daily closes are the asset's signal; "cash" has none.
inline constexpr std::array<AssetText, 2> SIG{{{"hd", HD.code}, {"idx", IDX_OLD.code}}};
// Label shown to the investor.
inline constexpr std::array<AssetText, 3> LABEL{
    {{"hd", "고배당"}, {"idx", "코스피200"}, {"cash", "쉬는 중(CD금리)"}}};

// Momentum look-back of decide, in calendar months.
inline constexpr int LOOKBACK_MONTHS = 6;
// Closes in the falling-market guard's moving average.
inline constexpr int GUARD_DAYS = 100;
// Open days after the year-end window's day x until the window ends.
inline constexpr int ROT_DAYS = 5;
// Share of the sleeve's capital put into the chosen ETF.
inline constexpr std::array<double, 3> STRENGTHS{0.5, 0.75, 1.0};
// "mom" picks by momentum, "hold" always picks hd.
inline constexpr std::array<std::string_view, 2> MODES{"mom", "hold"};

// The table's text for the asset, or none when the table has no such asset.
template <std::size_t N>
constexpr std::optional<std::string_view> lookup(const std::array<AssetText, N>& table, std::string_view asset) {
  for (const auto& e : table)
    if (e.asset == asset) return e.text;
  return std::nullopt;
}

}  // namespace pavo::harvest_math
