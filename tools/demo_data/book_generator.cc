#include "tools/demo_data/book_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/numeric.h"

namespace pavo::demo_data {
namespace {

// An index the ETFs track: yearly drift and long-run yearly volatility.
struct Index {
  const char* id;
  double drift;
  double vol;
};

// How one ETF follows an index: `mult` times the index's daily return (2 for the two-times
// ETFs, -1 for the inverse one), starting at `start` won.
struct Etf {
  const char* code;
  const char* index;
  double mult;
  double start;
};

constexpr size_t N = 8;
const std::array<Index, N> INDEXES = {{
    {"k200", 0.05, 0.17},  {"ktb10", 0.02, 0.07}, {"gold", 0.06, 0.14},   {"usd", 0.01, 0.07},
    {"spx", 0.09, 0.16},   {"ndx", 0.12, 0.22},   {"kosdaq", 0.03, 0.24}, {"hd", 0.07, 0.15},
}};

// Daily correlations in INDEXES order (lower triangle). Korean shares move together and
// against the dollar (the won weakens when they fall); the two US indexes move together;
// bonds lean against shares.
const double CORR[N][N] = {
    {1.00},
    {-0.15, 1.00},
    {0.05, 0.15, 1.00},
    {-0.45, 0.10, 0.10, 1.00},
    {0.35, -0.10, 0.05, -0.20, 1.00},
    {0.30, -0.10, 0.02, -0.15, 0.90, 1.00},
    {0.80, -0.10, 0.05, -0.35, 0.30, 0.32, 1.00},
    {0.80, -0.05, 0.05, -0.35, 0.25, 0.18, 0.60, 1.00},
};

// Volatility clusters (calm years, sharp sell-offs) as in GARCH(1,1): today's variance
// leans on yesterday's squared move; the long-run level stays each index's `vol`.
constexpr double ARCH = 0.08;
constexpr double GARCH = 0.90;

const std::array<Etf, 17> ETFS = {{
    {"278530", "k200", 1, 10000},    {"069500", "k200", 1, 25000},  {"122630", "k200", 2, 10000},
    {"148070", "ktb10", 1, 100000},  {"167860", "ktb10", 2, 50000}, {"132030", "gold", 1, 9000},
    {"225130", "gold", 2, 8000},     {"261240", "usd", 1, 10000},   {"261250", "usd", 2, 10000},
    {"219480", "spx", 1, 20000},     {"225040", "spx", 2, 15000},   {"379810", "ndx", 1, 10000},
    {"133690", "ndx", 1, 30000},     {"418660", "ndx", 2, 10000},   {"233740", "kosdaq", 2, 10000},
    {"251340", "kosdaq", -1, 10000}, {"161510", "hd", 1, 10000},
}};

const char* CD_RATE = "357870";
constexpr double CD_START = 50000;
constexpr double CD_YEARLY = 0.03;  // accrues on calendar days, weekends included
constexpr double TRADING_DAYS = 252;
constexpr int64_t MIN_CLOSE = 5;

// Box-Muller over the engine's raw output: the standard library's normal distribution may
// differ between library versions, the book must not.
class Normal {
 public:
  explicit Normal(uint64_t seed) : rng_(seed) {}
  double next() {
    auto u = [&] { return (double(rng_() >> 11) + 0.5) / 9007199254740992.0; };
    const double u1 = u(), u2 = u();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
  }

 private:
  std::mt19937_64 rng_;
};

// Lower-triangular L with L·Lᵀ = CORR.
std::array<std::array<double, N>, N> cholesky() {
  std::array<std::array<double, N>, N> l{};
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = 0; j <= i; ++j) {
      double s = CORR[i][j];
      for (size_t k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
      if (i == j) {
        if (s <= 0) throw std::logic_error("the index correlations are not positive definite");
        l[i][i] = std::sqrt(s);
      } else {
        l[i][j] = s / l[j][j];
      }
    }
  }
  return l;
}

size_t index_of(const char* id) {
  for (size_t i = 0; i < N; ++i)
    if (std::string(INDEXES[i].id) == id) return i;
  throw std::logic_error(std::string("unknown index ") + id);
}

}  // namespace

Json generate_book(const OpenDays& cal, uint64_t seed, Date start, Date end) {
  std::vector<Date> days;
  for (Date d = cal.open_on_or_after(start); d <= end; d = cal.next_open(d)) days.push_back(d);

  // Daily returns of every index: eight draws per day in a fixed order, correlated through
  // L, each scaled by its index's current volatility.
  const auto l = cholesky();
  Normal normal(seed);
  std::vector<std::array<double, N>> returns(days.size(), std::array<double, N>{});
  std::array<double, N> var{};
  for (size_t i = 0; i < N; ++i) var[i] = INDEXES[i].vol * INDEXES[i].vol / TRADING_DAYS;
  for (size_t t = 1; t < days.size(); ++t) {
    std::array<double, N> z{};
    for (auto& x : z) x = normal.next();
    for (size_t i = 0; i < N; ++i) {
      double e = 0;
      for (size_t k = 0; k <= i; ++k) e += l[i][k] * z[k];
      const double long_run = INDEXES[i].vol * INDEXES[i].vol / TRADING_DAYS;
      returns[t][i] = INDEXES[i].drift / TRADING_DAYS + std::sqrt(var[i]) * e;
      var[i] = long_run * (1.0 - ARCH - GARCH) + ARCH * var[i] * e * e + GARCH * var[i];
    }
  }

  Json book = Json::object();
  auto emit = [&](const std::string& code, const std::vector<double>& closes) {
    Json rows = Json::array();
    for (size_t t = 0; t < days.size(); ++t)
      rows.push_back(Json::array({days[t].iso(), std::max(MIN_CLOSE, round_half_even(closes[t]))}));
    book[code] = std::move(rows);
  };
  {
    std::vector<double> cd(days.size());
    for (size_t t = 0; t < days.size(); ++t)
      cd[t] = CD_START * std::pow(1.0 + CD_YEARLY, double(days[t] - days.front()) / 365.0);
    emit(CD_RATE, cd);
  }
  for (const auto& etf : ETFS) {
    const size_t ix = index_of(etf.index);
    std::vector<double> closes(days.size());
    double p = etf.start;
    for (size_t t = 0; t < days.size(); ++t) {
      // A daily-reset ETF cannot lose more than it holds; 5 % of a day's start is its floor.
      if (t > 0) p *= std::max(0.05, 1.0 + etf.mult * returns[t][ix]);
      closes[t] = p;
    }
    emit(etf.code, closes);
  }
  return book;
}

std::string book_text(const Json& book) { return book.dump() + "\n"; }

}  // namespace pavo::demo_data
