// Runs a whole simulated year of 20-second ticks on the trial account through the real tick
// loop and prints ticks per second, files written per tick and peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "common/atomic_file.h"
#include "engine/engine.h"
#include "tests/support/sim_engine.h"

int main() {
  using namespace pavo;
  using namespace pavo::testing;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "pavo-year-bench";
  std::filesystem::remove_all(dir);

  SimClock clock(DateTime::parse_iso("2025-01-02T08:00:00"));
  EngineOptions o = sim_options(clock);
  const DateTime end = DateTime::parse_iso("2026-01-02T08:00:00");
  std::shared_ptr<Engine> e;
  int64_t ticks = 0, idle_ticks = 0, idle_writes = 0;
  uint64_t writes_before_tick = 0;
  o.idle_wait = [&](double s) {
    ++ticks;
    const uint64_t w = atomic_writes();
    // Late evening ticks change nothing: the day's markers (calendar, snapshot, reminder)
    // were all set earlier that day, so such a tick must write no file.
    const DateTime now = clock.now();
    if (now.hour() >= 20) {
      ++idle_ticks;
      idle_writes += int64_t(w - writes_before_tick);
    }
    clock.advance(s);
    writes_before_tick = atomic_writes();
    if (clock.now() >= end) e->stop();
  };
  e = Engine::create(dir, o);
  const SetupRequest req = demo_request(30'000'000, Json{{"m", 1.0}, {"booster", true}, {"safe", true}}, "now");
  e->setup(req);

  const uint64_t writes0 = atomic_writes();
  const auto t0 = std::chrono::steady_clock::now();
  writes_before_tick = atomic_writes();
  e->run_forever(20);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uint64_t writes = atomic_writes() - writes0;

  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("simulated year: %lld ticks in %.2f s (%.0f ticks/s)\n", (long long)ticks, secs, double(ticks) / secs);
  std::printf("files written: %llu in all, %.5f per tick; %lld on %lld late-evening ticks\n",
              (unsigned long long)writes, double(writes) / double(ticks), (long long)idle_writes,
              (long long)idle_ticks);
  std::printf("peak memory: %.1f MB\n", double(ru.ru_maxrss) / 1024.0);
  std::filesystem::remove_all(dir);
  return idle_writes == 0 ? 0 : 1;
}
