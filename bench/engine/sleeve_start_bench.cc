// A configured trial profile's engine start, from Engine::create to the end of its first tick
// (a Sunday: the full round of checks, no trade), with the program's four sleeves built and
// harvest.json's own holding n codes, up to the most one object may hold. Linear in n: the time
// per code stays flat as n grows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/sleeve_factories.h"
#include "engine/engine.h"
#include "tests/support/sim_engine.h"

namespace {

using namespace pavo;
namespace fs = std::filesystem;

const int64_t MOST = static_cast<int64_t>(MAX_JSON_OBJECT_MEMBERS);

std::string harvest_file(int64_t n) {
  Json own = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(own.get_ref<Json::object_t&>());
  for (int64_t i = 0; i < n; ++i) members.emplace_back(std::to_string(100000 + i), 1);
  return dump_pretty(Json{{"enabled", true}, {"principal", 10'000'000}, {"cash", 0}, {"own", std::move(own)}});
}

void BM_StartWithHarvestCodes(benchmark::State& state) {
  register_sleeves();
  const fs::path home = fs::temp_directory_path() / ("pavo-sleeve-start-bench-" + std::to_string(getpid()));
  fs::remove_all(home);
  testing::SimClock clock(DateTime::parse_iso("2025-03-04T10:00:00"));
  EngineOptions o = testing::sim_options(clock);
  o.sleeves = sleeve_factories();
  Engine::create(home, o)->setup(testing::demo_request(50'000'000, testing::PLAIN_STRENGTH, "later"));
  std::ofstream(home / "harvest.json", std::ios::binary) << harvest_file(state.range(0));
  clock.set(DateTime::parse_iso("2025-03-09T10:00:00"));
  for (auto _ : state) {
    auto e = Engine::create(home, o);
    e->tick();
    if (!e->damage_text().empty()) state.SkipWithError(e->damage_text().c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fs::remove_all(home);
}
BENCHMARK(BM_StartWithHarvestCodes)->Arg(1'000)->Arg(5'000)->Arg(10'000)->Arg(MOST)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
