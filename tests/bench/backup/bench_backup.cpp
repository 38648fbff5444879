// A whole backup run (walk, deflate, flush, publish) and a whole restore (checks, extraction,
// the safety archive of the vault as it was, the swap) on generated vaults, beside the listing
// and pruning of a folder that holds many archives. Archives an iteration leaves are deleted
// afterwards so the folder does not grow. Both runs hold the vault's write lock from start to
// end in the application, so their times are also how long saves wait.
//
// Sizes come from ORVELLE_BENCH_SIZES (comma-separated note counts, default "1000,10000");
// vaults are generated once under the temporary folder and reused.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>

#include "backup/archive_name.h"
#include "backup/backup_folder.h"
#include "backup/backup_run.h"
#include "backup/restore_archive.h"
#include "bench_main.h"
#include "generator/vault_generator.h"

namespace {

namespace fs = std::filesystem;
using orvelle::bench::bench_sizes;
using orvelle::bench::VaultOptions;

fs::path scratch_folder() {
  std::string pattern = (fs::temp_directory_path() / "orvelle-bench-backups-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void BM_CreateBackup(benchmark::State& state) {
  VaultOptions options;
  options.notes = static_cast<size_t>(state.range(0));
  auto vault = orvelle::bench::cached_vault(options);
  if (!vault.ok()) {
    state.SkipWithError(vault.error().c_str());
    return;
  }
  fs::path folder = scratch_folder();
  uint64_t archive_bytes = 0;
  for (auto _ : state) {
    auto made = orvelle::backup::create_backup_archive(vault->root, folder, false);
    if (!made.ok()) {
      state.SkipWithError(made.error().c_str());
      break;
    }
    archive_bytes = made->size;
    state.PauseTiming();
    fs::remove(made->path);
    state.ResumeTiming();
  }
  state.counters["archive_MB"] = static_cast<double>(archive_bytes) / 1e6;
  fs::remove_all(folder);
}

// Restores the archive of a generated vault into a copy of it, over and over: each run replaces
// the copy's content with the same notes, so every iteration does the same work.
void BM_RestoreBackup(benchmark::State& state) {
  VaultOptions options;
  options.notes = static_cast<size_t>(state.range(0));
  auto vault = orvelle::bench::cached_vault(options);
  if (!vault.ok()) {
    state.SkipWithError(vault.error().c_str());
    return;
  }
  fs::path scratch = scratch_folder();
  fs::path folder = scratch / "backups";
  fs::path target = scratch / "vault";
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::copy(vault->root, target, fs::copy_options::recursive, ec);
  if (ec) {
    state.SkipWithError(ec.message().c_str());
    fs::remove_all(scratch);
    return;
  }
  auto made = orvelle::backup::create_backup_archive(target, folder, false);
  if (!made.ok()) {
    state.SkipWithError(made.error().c_str());
    fs::remove_all(scratch);
    return;
  }
  // As the command runs it: the vault's former entries are deleted after the restore has
  // answered and released its locks, so their deletion is not timed.
  orvelle::backup::RestoreOptions restore_options;
  restore_options.cleanup = orvelle::backup::StagingCleanup::Caller;
  for (auto _ : state) {
    auto restored =
        orvelle::backup::restore_backup_archive(target, folder, made->path, restore_options);
    if (!restored.ok()) {
      state.SkipWithError(restored.error().c_str());
      break;
    }
    state.PauseTiming();
    fs::remove(restored->before_restore.path, ec);
    if (restored->staging_to_remove) fs::remove_all(*restored->staging_to_remove, ec);
    state.ResumeTiming();
  }
  state.counters["archive_MB"] = static_cast<double>(made->size) / 1e6;
  fs::remove_all(scratch);
}

// Listing and a prune that deletes nothing, over a folder of `range` archive names.
void BM_ListAndPrune(benchmark::State& state) {
  fs::path folder = scratch_folder();
  fs::path vault = folder / "vault";
  fs::create_directories(vault);
  std::string identity = *orvelle::backup::backup_vault_identity(vault);
  for (int64_t i = 0; i < state.range(0); ++i) {
    orvelle::base::Instant t{1735689600 + i, 0};
    std::string name =
        orvelle::backup::archive_file_name(t, identity, "0f8fad5b-d9cb-469f-a165-70867728950e");
    std::FILE* f = std::fopen((folder / name).c_str(), "w");
    if (f != nullptr) std::fclose(f);
  }
  for (auto _ : state) {
    auto listed = orvelle::backup::list_backup_archives(folder, vault);
    benchmark::DoNotOptimize(listed);
    auto pruned = orvelle::backup::prune_backups(folder, vault, 1000000);
    benchmark::DoNotOptimize(pruned);
  }
  fs::remove_all(folder);
}

}  // namespace

void register_all() {
  for (int64_t size : bench_sizes()) {
    benchmark::RegisterBenchmark("BM_CreateBackup", BM_CreateBackup)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (int64_t size : bench_sizes()) {
    benchmark::RegisterBenchmark("BM_RestoreBackup", BM_RestoreBackup)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_ListAndPrune", BM_ListAndPrune)
      ->Arg(50)
      ->Arg(1000)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}
