// A burst of version snapshots, as a rename that rewrites the links of many notes takes them:
// one new version in each of `versions` note folders, written from `threads` threads at once.
// "PerVersion" flushes each version's folder as it is written; "Batched" leaves the names to one
// flush of the file system at the end of the burst. The folders lie under the system's temporary
// folder (TMPDIR), which must be a disk for the figures to mean anything.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "history/version_store.h"

namespace {

namespace fs = std::filesystem;
using orvelle::history::VersionBatch;

fs::path make_root() {
  std::string pattern = (fs::temp_directory_path() / "orvelle-bench-history-XXXXXX").string();
  return fs::path(::mkdtemp(pattern.data()));
}

void burst(benchmark::State& state, bool batched) {
  const int versions = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const fs::path root = make_root();
  std::vector<fs::path> folders;
  for (int i = 0; i < versions; ++i) {
    folders.push_back(root / fmt::format("note-{:04}", i));
    fs::create_directories(folders.back());
  }
  const std::string text(6 * 1024, 'x');
  int64_t millis = 1'700'000'000'000;
  for (auto _ : state) {
    // Each round takes the next millisecond, so no name is taken twice.
    const int64_t at = millis++;
    const orvelle::history::Clock clock = [at] {
      return orvelle::base::Instant{at / 1000, static_cast<uint32_t>(at % 1000) * 1'000'000};
    };
    VersionBatch batch;
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (int i = next++; i < versions; i = next++) {
          if (!orvelle::history::write_version_file(folders[i], text, clock,
                                                    batched ? &batch : nullptr)
                   .ok()) {
            ++failed;
          }
        }
      });
    }
    for (std::thread& thread : pool) thread.join();
    batch.flush();
    if (failed.load() != 0) state.SkipWithError("a version could not be written");
  }
  state.SetItemsProcessed(state.iterations() * versions);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

void PerVersion(benchmark::State& state) { burst(state, false); }
void Batched(benchmark::State& state) { burst(state, true); }

BENCHMARK(PerVersion)->Args({200, 1})->Args({200, 32})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Batched)->Args({200, 1})->Args({200, 32})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
