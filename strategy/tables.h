// The fixed vocabulary of the all-weather core: its six assets with their one- and
// two-times ETFs, the CD-rate and booster ETFs, the retired ETFs a portfolio may still
// hold, the strengths and the constants of the weight and reserve rules.
//
// Everything here is a compile-time constant (no start-up order to worry about) and may be
// read from any thread. The shared code-to-name table NAMES lives in names.h.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace pavo::strategy {

// An ETF: its six-digit exchange code (leading zeros kept) and its listed name.
struct EtfPair {
  std::string_view code;
  std::string_view name;
};

struct Asset {
  std::string_view id;    // key of the asset in weights, closes and the weight record
  std::string_view name;  // Korean display name
  std::string_view sub;   // sub-label shown under the name
  EtfPair x1;             // holds the asset at one times
  std::optional<EtfPair> x2;  // holds it at two times; only "k200", "usd" and "ndx" have one
};

// The order of every per-asset loop: weights, target parts, the first error reported.
inline constexpr std::array<Asset, 6> ASSETS = {{
    {"k200", "한국 주식", "코스피200", {"278530", "KODEX 200TR"}, EtfPair{"122630", "KODEX 레버리지"}},
    {"ktb10", "한국 국채", "국고채 10년", {"148070", "KIWOOM 국고채10년"}, std::nullopt},
    {"gold", "금", "골드선물 · 환헤지", {"132030", "KODEX 골드선물(H)"}, std::nullopt},
    {"usd", "달러", "미국달러선물", {"261240", "KODEX 미국달러선물"},
     EtfPair{"261250", "KODEX 미국달러선물레버리지"}},
    {"spx", "미국 주식", "S&P500 · 환헤지", {"219480", "KODEX 미국S&P500선물(H)"}, std::nullopt},
    {"ndx", "미국 기술주", "나스닥100", {"379810", "KODEX 미국나스닥100"},
     EtfPair{"418660", "TIGER 미국나스닥100레버리지(합성)"}},
}};

// Holds uninvested money and the booster reserve while no booster event is due.
inline constexpr EtfPair CASH = {"357870", "TIGER CD금리투자KIS(합성)"};

struct EventEtf {
  std::string_view event;  // "holiday" or "yearend"
  EtfPair etf;
};
// Booster event -> booster ETF, "holiday" first. The holiday ETF is also k200's x2.
inline constexpr std::array<EventEtf, 2> EVENT_ETF = {{
    {"holiday", {"122630", "KODEX 레버리지"}},
    {"yearend", {"233740", "KODEX 코스닥150레버리지"}},
}};

// Retired ETFs: never given a target, so a held one is sold whole at the next rebalance.
inline constexpr std::array<EtfPair, 5> LEGACY = {{
    {"167860", "KIWOOM 국고채10년레버리지"},
    {"225130", "ACE 골드선물 레버리지(합성 H)"},
    {"225040", "TIGER 미국S&P500레버리지(합성 H)"},
    {"069500", "KODEX 200"},
    {"133690", "TIGER 미국나스닥100"},
}};

struct LegacyAsset {
  std::string_view code;
  std::string_view asset;  // asset id it belonged to
  std::string_view label;  // "2배" or "1배"
};
inline constexpr std::array<LegacyAsset, 5> LEGACY_ASSET = {{
    {"167860", "ktb10", "2배"},
    {"225130", "gold", "2배"},
    {"225040", "spx", "2배"},
    {"069500", "k200", "1배"},
    {"133690", "ndx", "1배"},
}};

inline constexpr int VOL_DAYS = 60;   // daily returns per volatility estimate (61 closes)
inline constexpr int MOM_DAYS = 252;  // momentum look-back, in closes
inline constexpr double MAX_RESERVE = 0.25;
// Strengths met with one- and two-times ETFs alone; membership is exact equality.
inline constexpr std::array<double, 5> STRENGTHS = {0.5, 0.75, 1.0, 1.5, 2.0};
// Aggressive levels carried by the futures overlay; the stock side then runs at 1.0.
inline constexpr std::array<double, 3> AGGRESSIVE = {3.0, 4.0, 5.0};
// Share of the 2x-capable assets the reserve ratio assumes when given no weights.
inline constexpr double TYPICAL_2X_SHARE = 0.43;

namespace detail {
consteval std::array<EtfPair, 16> builtin_names() {
  std::array<EtfPair, 16> out{};
  size_t n = 0;
  auto put = [&](EtfPair p) {
    for (size_t i = 0; i < n; ++i)
      if (out[i].code == p.code) return;  // a code already present keeps its place
    out.at(n++) = p;                       // more than 16 codes fails to compile
  };
  put(CASH);
  for (const auto& p : LEGACY) put(p);
  for (const auto& a : ASSETS) {
    put(a.x1);
    if (a.x2) put(*a.x2);
  }
  for (const auto& e : EVENT_ETF) put(e.etf);
  if (n != out.size()) throw "the built-in name table must hold 16 codes";
  return out;
}

// The code-to-name pairs NAMES starts with: CASH, LEGACY, each asset's x1 then x2, the
// booster ETFs.
inline constexpr std::array<EtfPair, 16> BUILTIN_NAMES = builtin_names();

consteval std::array<std::string_view, 16> universe() {
  std::array<std::string_view, 16> out{};
  for (size_t i = 0; i < BUILTIN_NAMES.size(); ++i) out[i] = BUILTIN_NAMES[i].code;
  return out;
}

consteval std::array<std::pair<std::string_view, std::string_view>, 6> signal_codes() {
  std::array<std::pair<std::string_view, std::string_view>, 6> out{};
  for (size_t i = 0; i < ASSETS.size(); ++i) out[i] = {ASSETS[i].id, ASSETS[i].x1.code};
  return out;
}
}  // namespace detail

// Every code the core prices and trades, in NAMES order. Fixed at 16: a name registered
// later by another module does not join it.
inline constexpr std::array<std::string_view, 16> UNIVERSE = detail::universe();
// Asset id -> code whose daily closes feed the weights (the x1 ETF), in ASSETS order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> SIGNAL_CODES =
    detail::signal_codes();

// The asset row with this id, or nullptr.
const Asset* find_asset(std::string_view id);
// The booster ETF of "holiday" or "yearend", or nullptr for any other text.
const EtfPair* event_etf(std::string_view event);

// True when m is one of STRENGTHS (exact equality).
bool is_strength(double m);
// True when m is one of the AGGRESSIVE levels (exact equality).
bool is_aggressive(double m);

// The strength the stock side runs at: 1.0 for an aggressive level (the overlay adds the
// rest), else m unchanged.
double stock_m(double m);

}  // namespace pavo::strategy
