// The whole-vault task listing on generated vaults: as records then JSON, and streamed into the
// answer with and without the catalogue's memory and from the file it was kept in, with the peak
// memory of each; beside its floor: the same walk reading every note whole with no parsing. And
// the first note listing of a vault with its task file made behind it.
//
// Sizes come from ORVELLE_BENCH_SIZES (comma-separated note counts, default "1000,10000"), each
// with the generator's full task mix (about 6.8 tasks a note) and a thinned one (about two);
// vaults are generated once under the temporary folder and reused.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "generator/bench_vault.h"
#include "tasks/task_list.h"
#include "vault/note_list.h"
#include "vault/note_list_cache.h"
#include "vault/task_record_file.h"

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

// A line of /proc/self/status, in megabytes.
double status_megabytes(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  }
  return -1;
}

// Resets the peak resident size; returns the resident size it starts from.
double reset_peak() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_megabytes("VmRSS:");
}

// How far the resident size rose above `base` since reset_peak().
double peak_megabytes(double base) {
  return status_megabytes("VmHWM:") - base;
}

// What the command answers now: the answer written while the notes are read, a few thousand at
// a time. Argument 2: 0 a new catalogue each time (the first listing), 1 one kept across
// listings (the catalogue skips notes it saw hold no task).
void BM_GetTasksStreamed(benchmark::State& state) {
  const auto root = vault_for(state);
  if (root.empty()) return;
  orvelle::vault::NoteListCache kept([] { return orvelle::base::Instant{INT64_MAX / 2, 0}; });
  // What the kept catalogue holds between listings, beside the peak of one listing.
  double held = 0;
  if (state.range(2) == 1) {
    const double before = reset_peak();
    benchmark::DoNotOptimize(orvelle::tasks::vault_tasks_json(root, kept));
    held = reset_peak() - before;
  }
  size_t bytes = 0;
  double peak = 0;
  for (auto _ : state) {
    const double base = reset_peak();
    orvelle::vault::NoteListCache fresh;
    std::string json = orvelle::tasks::vault_tasks_json(root, state.range(2) == 1 ? kept : fresh);
    bytes = json.size();
    peak = std::max(peak, peak_megabytes(base));
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rise_MB"] = peak;
  if (state.range(2) == 1) state.counters["held_MB"] = held;
}

// The tasks view's first screen (a hundred rows, open tasks by due date) from a catalogue that
// holds every note, beside the whole packed listing from the same catalogue.
void BM_GetTasksFirstScreen(benchmark::State& state) {
  const auto root = vault_for(state);
  if (root.empty()) return;
  orvelle::vault::NoteListCache kept([] { return orvelle::base::Instant{INT64_MAX / 2, 0}; });
  benchmark::DoNotOptimize(orvelle::tasks::vault_tasks_json(root, kept));
  const orvelle::records::TaskScreen screen{100, "due", true, false};
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json =
        state.range(2) == 1
            ? orvelle::tasks::vault_tasks_screen_json(root, kept, screen).value()
            : orvelle::tasks::vault_tasks_json(root, kept, orvelle::tasks::TaskForm::Packed);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
}

// The next launch: a catalogue taken up from the file the last one kept, then one listing that
// reads no note, with the file's size and what the catalogue holds.
void BM_GetTasksFromKeptFile(benchmark::State& state) {
  const auto root = vault_for(state);
  if (root.empty()) return;
  const std::filesystem::path file = root.parent_path() / (root.filename().native() + ".catalogue");
  auto where = [file](const std::filesystem::path&) { return std::optional(file); };
  auto settled = [] { return orvelle::base::Instant{INT64_MAX / 2, 0}; };
  {
    orvelle::vault::NoteListCache first(settled);
    first.keep_in(where);
    benchmark::DoNotOptimize(orvelle::tasks::vault_tasks_json(root, first));
    if (!first.keep_now().ok()) state.SkipWithError("the catalogue was not kept");
    first.wait_for_task_file();
  }
  size_t reads = 0;
  double held = 0;
  for (auto _ : state) {
    const double base = reset_peak();
    orvelle::vault::NoteListCache next(settled);
    next.keep_in(where);
    benchmark::DoNotOptimize(orvelle::tasks::vault_tasks_json(root, next));
    reads = next.reads();
    state.PauseTiming();
    held = reset_peak() - base;
    state.ResumeTiming();
  }
  std::error_code ec;
  state.counters["file_MB"] =
      static_cast<double>(std::filesystem::file_size(file, ec) +
                          std::filesystem::file_size(orvelle::vault::task_file_beside(file), ec)) /
      1e6;
  state.counters["held_MB"] = held;
  state.counters["reads"] = static_cast<double>(reads);
}

// Reading the kept task file alone, as every whole-vault task listing does first.
void BM_TaskRecordFileRead(benchmark::State& state) {
  const auto root = vault_for(state);
  if (root.empty()) return;
  const std::filesystem::path file = root.parent_path() / (root.filename().native() + ".readonly");
  auto where = [file](const std::filesystem::path&) { return std::optional(file); };
  {
    orvelle::vault::NoteListCache first([] { return orvelle::base::Instant{INT64_MAX / 2, 0}; });
    first.keep_in(where);
    benchmark::DoNotOptimize(orvelle::tasks::vault_tasks_json(root, first));
    first.wait_for_task_file();
  }
  const std::filesystem::path tasks = orvelle::vault::task_file_beside(file);
  size_t notes = 0;
  for (auto _ : state) {
    auto read = orvelle::vault::TaskRecordFile::read(tasks, root);
    if (!read) {
      state.SkipWithError("the task file was not read");
      return;
    }
    notes = read->size();
  }
  std::error_code ec;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(tasks, ec)) / 1e6;
  state.counters["notes"] = static_cast<double>(notes);
}

// Finding every note's records in the kept task file, as a whole-vault task listing does
// for each note of its walk.
void BM_TaskRecordFileFind(benchmark::State& state) {
  const auto root = vault_for(state);
  if (root.empty()) return;
  const std::filesystem::path file = root.parent_path() / (root.filename().native() + ".finds");
  auto where = [file](const std::filesystem::path&) { return std::optional(file); };
  {
    orvelle::vault::NoteListCache first([] { return orvelle::base::Instant{INT64_MAX / 2, 0}; });
    first.keep_in(where);
    benchmark::DoNotOptimize(orvelle::tasks::vault_tasks_json(root, first));
    first.wait_for_task_file();
  }
  const auto read = orvelle::vault::TaskRecordFile::read(orvelle::vault::task_file_beside(file), root);
  if (!read) {
    state.SkipWithError("the task file was not read");
    return;
  }
  std::vector<std::string> notes;
  for (const auto& note : orvelle::vault::walk_vault_notes(root)) notes.push_back(note.native());
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const std::string& note : notes) found += read->find(note) ? 1 : 0;
  }
  state.counters["found"] = static_cast<double>(found);
}

// The first note listing of a vault, then its background fill of link names and task records
// into the task file (argument 2 is 1) or of link names alone (0), until the fill ends; with
// what the catalogue holds then and the rise of the peak.
void BM_NoteListingFillsTasks(benchmark::State& state) {
  const auto root = vault_for(state);
  if (root.empty()) return;
  const std::filesystem::path file = root.parent_path() / (root.filename().native() + ".filled");
  auto where = [file](const std::filesystem::path&) { return std::optional(file); };
  double held = 0;
  double peak = 0;
  size_t notes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A vault never listed: no rows, names or task records kept.
    std::error_code ec;
    std::filesystem::remove(file, ec);
    std::filesystem::remove(orvelle::vault::task_file_beside(file), ec);
    const double base = reset_peak();
    state.ResumeTiming();
    orvelle::vault::NoteListCache fresh([] { return orvelle::base::Instant{INT64_MAX / 2, 0}; });
    fresh.keep_in(where);
    fresh.fill_link_names_later(true, std::chrono::milliseconds(0));
    if (state.range(2) == 1) fresh.fill_tasks_with(orvelle::tasks::note_task_records);
    benchmark::DoNotOptimize(fresh.answer(root, std::nullopt));
    fresh.wait_for_link_fill();
    state.PauseTiming();
    peak = peak_megabytes(base);
    held = reset_peak() - base;
    notes = fresh.task_notes_size();
    state.ResumeTiming();
  }
  state.counters["task_notes"] = static_cast<double>(notes);
  state.counters["held_MB"] = held;
  state.counters["peak_rise_MB"] = peak;
}

// The first note listing of a vault alone, at a start that makes its task records: with the
// notes up to argument 2 bytes read whole for them by the listing, 1 for those its heads hold
// whole (0: every note left to the fill, which runs after the timing).
void BM_FirstListingWithTaskRecords(benchmark::State& state) {
  const auto root = vault_for(state);
  if (root.empty()) return;
  const std::filesystem::path file = root.parent_path() / (root.filename().native() + ".first");
  auto where = [file](const std::filesystem::path&) { return std::optional(file); };
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    std::filesystem::remove(file, ec);
    std::filesystem::remove(orvelle::vault::task_file_beside(file), ec);
    {
      orvelle::vault::NoteListCache fresh([] { return orvelle::base::Instant{INT64_MAX / 2, 0}; });
      fresh.keep_in(where);
      fresh.fill_link_names_later(true, std::chrono::milliseconds(0));
      fresh.fill_tasks_with(orvelle::tasks::note_task_records, static_cast<size_t>(state.range(2)));
      state.ResumeTiming();
      benchmark::DoNotOptimize(fresh.answer(root, std::nullopt, 50));
      state.PauseTiming();
      fresh.wait_for_link_fill();
    }
    state.ResumeTiming();
  }
}

// The same peak for the listing as records first, then the answer.
void BM_GetTasksRecordsPeak(benchmark::State& state) {
  const auto root = vault_for(state);
  if (root.empty()) return;
  double peak = 0;
  for (auto _ : state) {
    const double base = reset_peak();
    auto list = orvelle::tasks::vault_tasks(root);
    std::string json = orvelle::tasks::tasks_json(list);
    peak = std::max(peak, peak_megabytes(base));
    benchmark::DoNotOptimize(json);
  }
  state.counters["peak_rise_MB"] = peak;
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

void apply_sizes_kept(benchmark::internal::Benchmark* bench) {
  for (int64_t size : orvelle::bench::bench_sizes()) {
    for (int64_t percent : {100, 33}) {
      bench->Args({size, percent, 0});
      bench->Args({size, percent, 1});
    }
  }
  bench->ArgNames({"notes", "task_percent", "kept"});
  bench->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_GetTasksWholeVault)->Apply(apply_sizes);
BENCHMARK(BM_GetTasksStreamed)->Apply(apply_sizes_kept);
BENCHMARK(BM_GetTasksFromKeptFile)->Apply(apply_sizes);
BENCHMARK(BM_TaskRecordFileRead)->Apply(apply_sizes);
BENCHMARK(BM_TaskRecordFileFind)->Apply(apply_sizes);
BENCHMARK(BM_GetTasksFirstScreen)->Apply([](benchmark::internal::Benchmark* bench) {
  for (int64_t size : orvelle::bench::bench_sizes()) {
    bench->Args({size, 100, 0});
    bench->Args({size, 100, 1});
  }
  bench->ArgNames({"notes", "task_percent", "screen"});
  bench->Unit(benchmark::kMillisecond)->UseRealTime();
});
BENCHMARK(BM_NoteListingFillsTasks)->Apply([](benchmark::internal::Benchmark* bench) {
  for (int64_t size : orvelle::bench::bench_sizes()) {
    bench->Args({size, 100, 0});
    bench->Args({size, 100, 1});
  }
  bench->ArgNames({"notes", "task_percent", "fill"});
  bench->Unit(benchmark::kMillisecond)->UseRealTime();
});
BENCHMARK(BM_FirstListingWithTaskRecords)->Apply([](benchmark::internal::Benchmark* bench) {
  for (int64_t size : orvelle::bench::bench_sizes()) {
    bench->Args({size, 33, 0});
    bench->Args({size, 33, 1});
    bench->Args({size, 33, 65536});
  }
  bench->ArgNames({"notes", "task_percent", "whole_bytes"});
  bench->Unit(benchmark::kMillisecond)->UseRealTime();
});
BENCHMARK(BM_GetTasksRecordsPeak)->Apply(apply_sizes);
BENCHMARK(BM_TaskScanOnly)->Apply(apply_sizes);
BENCHMARK(BM_TasksJsonOnly)->Apply(apply_sizes);
BENCHMARK(BM_ReadWholeFloor)->Apply(apply_sizes);

}  // namespace

BENCHMARK_MAIN();
