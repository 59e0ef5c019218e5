#include "tools/demo_data/book_generator.h"

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/numeric.h"

namespace pavo::demo_data {
namespace {

// An index the ETFs track: yearly drift and volatility, and the first close of its ETF.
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

const Index kIndexes[] = {
    {"k200", 0.05, 0.17},  {"ktb10", 0.02, 0.07}, {"gold", 0.06, 0.14}, {"usd", 0.01, 0.07},
    {"spx", 0.09, 0.16},   {"ndx", 0.12, 0.22},   {"kosdaq", 0.03, 0.24}, {"hd", 0.07, 0.15},
};

const Etf kEtfs[] = {
    {"278530", "k200", 1, 10000},  {"069500", "k200", 1, 25000},  {"122630", "k200", 2, 10000},
    {"148070", "ktb10", 1, 100000}, {"167860", "ktb10", 2, 50000}, {"132030", "gold", 1, 9000},
    {"225130", "gold", 2, 8000},   {"261240", "usd", 1, 10000},   {"261250", "usd", 2, 10000},
    {"219480", "spx", 1, 20000},   {"225040", "spx", 2, 15000},   {"379810", "ndx", 1, 10000},
    {"133690", "ndx", 1, 30000},   {"418660", "ndx", 2, 10000},   {"233740", "kosdaq", 2, 10000},
    {"251340", "kosdaq", -1, 10000}, {"161510", "hd", 1, 10000},
};

const char* kCdRate = "357870";
constexpr double kCdYearly = 0.03;
constexpr double kTradingDays = 252;

// Box-Muller over the engine's raw output: the standard library's normal distribution may
// differ between library versions, the book must not.
class Normal {
 public:
  explicit Normal(uint64_t seed) : rng_(seed) {}
  double next() {
    auto u = [&] { return (double(rng_() >> 11) + 0.5) / 9007199254740992.0; };
    return std::sqrt(-2.0 * std::log(u())) * std::cos(2.0 * M_PI * u());
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace

Json generate_book(const OpenDays& cal, uint64_t seed, Date start, Date end) {
  std::vector<Date> days;
  for (Date d = cal.open_on_or_after(start); d <= end; d = cal.next_open(d)) days.push_back(d);

  // Daily returns of every index, drawn in a fixed order.
  Normal normal(seed);
  std::map<std::string, std::vector<double>> returns;
  for (const auto& ix : kIndexes) returns[ix.id].resize(days.size(), 0.0);
  for (size_t t = 1; t < days.size(); ++t) {
    for (const auto& ix : kIndexes) {
      const double mu = ix.drift / kTradingDays, sigma = ix.vol / std::sqrt(kTradingDays);
      returns[ix.id][t] = mu + sigma * normal.next();
    }
  }

  Json book = Json::object();
  auto emit = [&](const std::string& code, const std::vector<double>& closes) {
    Json rows = Json::array();
    for (size_t t = 0; t < days.size(); ++t)
      rows.push_back(Json::array({days[t].iso(), std::max<int64_t>(5, round_half_even(closes[t]))}));
    book[code] = std::move(rows);
  };
  {
    std::vector<double> cd(days.size());
    for (size_t t = 0; t < days.size(); ++t) cd[t] = 50000.0 * std::pow(1.0 + kCdYearly, double(t) / kTradingDays);
    emit(kCdRate, cd);
  }
  for (const auto& etf : kEtfs) {
    std::vector<double> closes(days.size());
    double p = etf.start;
    for (size_t t = 0; t < days.size(); ++t) {
      if (t > 0) p *= std::max(0.05, 1.0 + etf.mult * returns[etf.index][t]);
      closes[t] = p;
    }
    emit(etf.code, closes);
  }
  return book;
}

}  // namespace pavo::demo_data
