// The whole-vault task listing (walk, read and parse every note in parallel, then the JSON
// answer) on generated vaults, beside its floor: the same walk reading every note whole with no
// parsing.
//
// Sizes come from ORVELLE_BENCH_SIZES (comma-separated note counts, default "1000,10000"), each
// with the generator's full task mix (about 6.8 tasks a note) and a thinned one (about two);
// vaults are generated once under the temporary folder and reused.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "generator/bench_vault.h"
#include "tasks/task_list.h"
#include "vault/note_list.h"

namespace {

// Argument 0 is the note count, argument 1 the share of task blocks kept (see VaultOptions).
std::filesystem::path vault_for(benchmark::State& state) {
  orvelle::bench::VaultOptions options;
  options.notes = static_cast<size_t>(state.range(0));
  options.task_percent = static_cast<unsigned>(state.range(1));
  return orvelle::bench::bench_vault(state, options);
}

void BM_GetTasksWholeVault(benchmark::State& state) {
  const auto root = vault_for(state);
  if (root.empty()) return;
  size_t tasks = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto list = orvelle::tasks::vault_tasks(root);
    std::string json = orvelle::tasks::tasks_json(list);
    tasks = list.size();
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["tasks"] = static_cast<double>(tasks);
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

// The scan without the JSON answer.
void BM_TaskScanOnly(benchmark::State& state) {
  const auto root = vault_for(state);
  if (root.empty()) return;
  for (auto _ : state) benchmark::DoNotOptimize(orvelle::tasks::vault_tasks(root));
}

// The JSON answer alone, for tasks listed once before the timing.
void BM_TasksJsonOnly(benchmark::State& state) {
  const auto root = vault_for(state);
  if (root.empty()) return;
  const auto list = orvelle::tasks::vault_tasks(root);
  for (auto _ : state) benchmark::DoNotOptimize(orvelle::tasks::tasks_json(list));
}

// The floor: the same walk, then open, read whole and close every note in parallel.
void BM_ReadWholeFloor(benchmark::State& state) {
  const auto root = vault_for(state);
  if (root.empty()) return;
  for (auto _ : state) {
    auto notes = orvelle::vault::walk_vault_notes(root);
    std::vector<size_t> sizes(notes.size());
    tbb::parallel_for(size_t{0}, notes.size(), [&](size_t i) {
      int fd = ::open(notes[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      char buffer[65536];
      size_t total = 0;
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(n);
      ::close(fd);
      sizes[i] = total;
    });
    benchmark::DoNotOptimize(sizes);
  }
}

void apply_sizes(benchmark::internal::Benchmark* bench) {
  for (int64_t size : orvelle::bench::bench_sizes()) {
    bench->Args({size, 100});
    bench->Args({size, 33});
  }
  bench->ArgNames({"notes", "task_percent"});
  bench->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_GetTasksWholeVault)->Apply(apply_sizes);
BENCHMARK(BM_TaskScanOnly)->Apply(apply_sizes);
BENCHMARK(BM_TasksJsonOnly)->Apply(apply_sizes);
BENCHMARK(BM_ReadWholeFloor)->Apply(apply_sizes);

}  // namespace

BENCHMARK_MAIN();
