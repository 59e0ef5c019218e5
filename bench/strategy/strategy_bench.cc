// One month's decision: the weights from a year and a half of closes per asset, then the
// target values for the day's capital and booster event.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "strategy/tables.h"
#include "strategy/targets.h"
#include "strategy/weights.h"

namespace {

using namespace pavo::strategy;

// Every asset in ASSETS gets 380 closes from one 64-bit linear congruential stream seeded with 42,
// so every run and each benchmark sees the same series.
Closes sample_closes() {
  Closes c;
  uint64_t x = 42;
  for (const auto& a : ASSETS) {
    std::vector<double> px;
    double p = 10000;
    for (int i = 0; i < 380; ++i) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      // x >> 11 keeps 53 bits, and dividing by 2^53 gives a value in [0, 1); shifted by 0.49 and
      // scaled by 0.04, each step moves the price between -1.96% and +2.04%.
      p *= 1.0 + (static_cast<double>(x >> 11) / 9007199254740992.0 - 0.49) * 0.04;
      // Closes are truncated to whole units before they are stored.
      px.push_back(static_cast<double>(static_cast<int64_t>(p)));
    }
    c[std::string(a.id)] = std::move(px);
  }
  return c;
}

void BM_MonthlyDecision(benchmark::State& state) {
  const Closes closes = sample_closes();
  for (auto _ : state) {
    const auto w = compute_weights(closes, true);
    const auto plan = targets(w.weights, 1.0, true, 123456789.0, "holiday");
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_MonthlyDecision);

void BM_ComputeWeights(benchmark::State& state) {
  const Closes closes = sample_closes();
  for (auto _ : state) benchmark::DoNotOptimize(compute_weights(closes, true));
}
BENCHMARK(BM_ComputeWeights);

void BM_Targets(benchmark::State& state) {
  // The weights are computed once, outside the loop, so only targets is timed.
  const auto w = compute_weights(sample_closes(), false);
  for (auto _ : state) benchmark::DoNotOptimize(targets(w.weights, 1.0, true, 123456789.0, "holiday"));
}
BENCHMARK(BM_Targets);

}  // namespace

BENCHMARK_MAIN();
