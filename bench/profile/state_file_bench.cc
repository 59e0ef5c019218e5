// Loading a state file (parse, merge onto the defaults, the field table's checks) whose map of
// codes holds n members, up to the most one object may hold: harvest.json's and state.json's
// own, futures.json's fx.own and overlay.json's own.dom, and surprise.json with n held
// records; and a change of harvest.json's own written back through its typed view. Linear in n:
// the time per member stays flat as n grows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "profile/json_file.h"
#include "profile/settings.h"
#include "profile/sleeve_files.h"

namespace {

using pavo::Json;
namespace fs = std::filesystem;

const int64_t MOST = static_cast<int64_t>(pavo::MAX_JSON_OBJECT_MEMBERS);

Json codes(int64_t n) {
  Json own = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(own.get_ref<Json::object_t&>());
  for (int64_t i = 0; i < n; ++i) members.emplace_back(std::to_string(100000 + i), 1);
  return own;
}

Json records(int64_t n) {
  Json list = Json::array();
  for (int64_t i = 0; i < n; ++i)
    list.push_back(Json{{"code", std::to_string(100000 + i)},
                        {"name", "가나"},
                        {"qty", 1},
                        {"cost", 10000},
                        {"entry", "2025-03-04"},
                        {"exit", "2025-05-30"}});
  return list;
}

const pavo::SleeveFileKind& kind_of(const std::string& name) {
  for (const auto& k : pavo::sleeve_file_kinds())
    if (name == k.name) return k;
  throw std::logic_error(name);
}

// Loads `stored` as the file `name` over and over; n members per iteration.
void load(benchmark::State& state, const std::string& name, const Json& stored, const Json& defaults,
          const pavo::FieldTable& rules) {
  const fs::path dir = fs::temp_directory_path() / ("pavo-state-file-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / name;
  std::ofstream(path, std::ios::binary) << pavo::dump_pretty(stored);
  {
    pavo::JsonFile f(path, defaults, &rules);
    if (f.damage()) state.SkipWithError(("damaged at " + f.damage()->key).c_str());
  }
  for (auto _ : state) {
    pavo::JsonFile f(path, defaults, &rules);
    benchmark::DoNotOptimize(f.damage());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fs::remove_all(dir);
}

void BM_LoadHarvest(benchmark::State& state) {
  const auto& k = kind_of("harvest.json");
  load(state, k.name, Json{{"enabled", true}, {"principal", 10000000}, {"cash", 0}, {"own", codes(state.range(0))}},
       k.defaults, k.rules);
}
BENCHMARK(BM_LoadHarvest)->Arg(1'000)->Arg(5'000)->Arg(10'000)->Arg(MOST)->Unit(benchmark::kMillisecond);

void BM_LoadState(benchmark::State& state) {
  load(state, "state.json", Json{{"ledger_cash", 1000000}, {"own", codes(state.range(0))}}, pavo::state_defaults(),
       pavo::state_fields());
}
BENCHMARK(BM_LoadState)->Arg(1'000)->Arg(MOST)->Unit(benchmark::kMillisecond);

void BM_LoadFutures(benchmark::State& state) {
  const auto& k = kind_of("futures.json");
  load(state, k.name, Json{{"enabled", true}, {"fx", {{"own", codes(state.range(0))}}}}, k.defaults, k.rules);
}
BENCHMARK(BM_LoadFutures)->Arg(1'000)->Arg(MOST)->Unit(benchmark::kMillisecond);

void BM_LoadOverlay(benchmark::State& state) {
  const auto& k = kind_of("overlay.json");
  load(state, k.name, Json{{"enabled", true}, {"own", {{"dom", codes(state.range(0))}, {"ovs", Json::object()}}}},
       k.defaults, k.rules);
}
BENCHMARK(BM_LoadOverlay)->Arg(1'000)->Arg(MOST)->Unit(benchmark::kMillisecond);

void BM_LoadSurprise(benchmark::State& state) {
  const auto& k = kind_of("surprise.json");
  load(state, k.name,
       Json{{"enabled", true},
            {"principal", 10000000},
            {"cash", 0},
            {"positions", records(state.range(0))},
            {"queue", Json::array()},
            {"hedge_qty", 0}},
       k.defaults, k.rules);
}
BENCHMARK(BM_LoadSurprise)->Arg(1'000)->Arg(MOST)->Unit(benchmark::kMillisecond);

// What a fill booked into the sleeve does to harvest.json's data: one code more in own, written
// back through the typed view.
void BM_ChangeHarvestOwn(benchmark::State& state) {
  Json d = kind_of("harvest.json").defaults;
  d["own"] = codes(state.range(0));
  const pavo::HarvestFile before = pavo::read_fields<pavo::HarvestFile>(d);
  pavo::HarvestFile after = before;
  after.own.set("999999", 1);
  for (auto _ : state) {
    Json changed = d;
    pavo::write_changes(before, after, changed);
    benchmark::DoNotOptimize(changed);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChangeHarvestOwn)->Arg(1'000)->Arg(5'000)->Arg(10'000)->Arg(MOST)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
