// Masking a text of the screen's size with every remembered account and key: the time per byte
// stays flat as the number remembered grows to the most the process keeps, and as the texts
// remembered grow to the longest kept.
#include <benchmark/benchmark.h>

#include <string>

#include "common/masking.h"

namespace {

// A dashboard answer's worth of text: numbers, Korean words, a JSON member or two.
std::string screen_text() {
  std::string t;
  while (t.size() < 16 * 1024)
    t += "{\"title\": \"파보 배당 모멘텀을 켰습니다\", \"body\": \"운용 금액 5,000,000원 · 069500 20250131 "
         "1234-5678\"}, ";
  return t;
}

// Remembers n accounts and n keys of `length` characters (once per process: what is
// remembered stays).
void remember(int64_t n, int64_t length) {
  for (int64_t i = 0; i < n; ++i) {
    pavo::remember_account(std::to_string(5000000000 + i * 7919));
    std::string key = "K" + std::to_string(100000 + i);
    key.resize(static_cast<size_t>(length), 'x');
    pavo::remember_secret(key);
  }
}

void BM_Redact(benchmark::State& state) {
  remember(state.range(0), state.range(1));
  const std::string text = screen_text();
  for (auto _ : state) benchmark::DoNotOptimize(pavo::redact(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Redact)
    ->Args({1, 40})
    ->Args({8, 40})
    ->Args({static_cast<int64_t>(pavo::MAX_REMEMBERED_SECRETS), 40})
    ->Args({static_cast<int64_t>(pavo::MAX_REMEMBERED_SECRETS), static_cast<int64_t>(pavo::MAX_REMEMBERED_SECRET)});

}  // namespace

BENCHMARK_MAIN();
