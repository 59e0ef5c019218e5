// Reading a file's text: an object of n members and an array of n elements, up to the largest
// the parser takes. Linear in n: the time per member stays flat as n grows.
#include <benchmark/benchmark.h>

#include <string>

#include "common/json.h"

namespace {

std::string object_of(int64_t n) {
  std::string t = "{";
  for (int64_t i = 0; i < n; ++i) t += (i ? ", \"" : "\"") + std::to_string(100000 + i) + "\": 1";
  return t + "}";
}

std::string array_of(int64_t n) {
  std::string t = "[";
  for (int64_t i = 0; i < n; ++i) t += (i ? ", \"" : "\"") + std::to_string(100000 + i) + ":2025\"";
  return t + "]";
}

void BM_ParseObject(benchmark::State& state) {
  const std::string text = object_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(pavo::parse_json(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseObject)->Arg(1'000)->Arg(5'000)->Arg(static_cast<int64_t>(pavo::MAX_JSON_OBJECT_MEMBERS));

void BM_ParseArray(benchmark::State& state) {
  const std::string text = array_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(pavo::parse_json(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseArray)->Arg(10'000)->Arg(100'000)->Arg(static_cast<int64_t>(pavo::MAX_JSON_ARRAY_ELEMENTS));

// The refusal of an object far past the bound comes at the bound, whatever follows it.
void BM_RefuseHundredThousandKeys(benchmark::State& state) {
  const std::string text = object_of(100'000);
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(pavo::parse_json(text));
    } catch (const nlohmann::json::parse_error&) {
    }
  }
}
BENCHMARK(BM_RefuseHundredThousandKeys);

}  // namespace

BENCHMARK_MAIN();
