// The compression of a big answer before it goes to the page: the whole-vault note list of a
// generated vault, as get_notes answers it from a filled catalogue, made into the gzip body the
// bridge sends, with the sizes in and out; and again with the blocks of the answers before kept.
// Sizes come from ORVELLE_BENCH_SIZES (default "1000,10000").

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <thread>

#include "generator/bench_vault.h"
#include "platform/bridge_request.h"
#include "vault/note_list_cache.h"

namespace {

void BM_BridgeReplyGzip(benchmark::State& state) {
  orvelle::bench::VaultOptions options;
  options.notes = static_cast<size_t>(state.range(0));
  const auto root = orvelle::bench::bench_vault(state, options);
  if (root.empty()) return;
  orvelle::vault::NoteListCache catalogue;
  const auto listed = catalogue.answer(root, std::nullopt);
  if (!listed.ok()) {
    state.SkipWithError("the vault was not listed");
    return;
  }
  size_t packed = 0;
  for (auto _ : state) {
    const std::optional<std::string> body = orvelle::platform::bridge_reply_gzip(true, *listed);
    packed = body ? body->size() : 0;
    benchmark::DoNotOptimize(body);
  }
  state.counters["answer_MB"] = static_cast<double>(listed->size()) / 1e6;
  state.counters["gzip_MB"] = static_cast<double>(packed) / 1e6;
}

// The same with the blocks of earlier answers kept, as the shell keeps them: asked again for an
// unchanged list (0), or for a list with one note added at its top since the last answer (1).
void BM_BridgeReplyGzipKept(benchmark::State& state) {
  orvelle::bench::VaultOptions options;
  options.notes = static_cast<size_t>(state.range(0));
  const auto root = orvelle::bench::bench_vault(state, options);
  if (root.empty()) return;
  orvelle::vault::NoteListCache catalogue;
  const auto listed = catalogue.answer(root, std::nullopt);
  if (!listed.ok()) {
    state.SkipWithError("the vault was not listed");
    return;
  }
  const bool added = state.range(1) != 0;
  orvelle::platform::ReplyBlocks kept(orvelle::platform::kReplyBlocksBudget);
  (void)orvelle::platform::bridge_reply_gzip(true, *listed, &kept);
  std::string text = *listed;
  size_t packed = 0;
  size_t made = 0;
  for (auto _ : state) {
    if (added) {
      state.PauseTiming();
      text = "[{\"path\":\"/bench/New " + std::to_string(made++) + ".md\",\"preview\":\"\"}," +
             listed->substr(1);
      state.ResumeTiming();
    }
    const std::optional<std::string> body = orvelle::platform::bridge_reply_gzip(true, text, &kept);
    packed = body ? body->size() : 0;
    benchmark::DoNotOptimize(body);
  }
  state.counters["gzip_MB"] = static_cast<double>(packed) / 1e6;
  state.counters["kept_MB"] = static_cast<double>(kept.bytes()) / 1e6;
}

// Where the list is cut into blocks, alone: the part of a kept answer's cost that is not its
// digests.
void BM_ReplyBlockStarts(benchmark::State& state) {
  orvelle::bench::VaultOptions options;
  options.notes = static_cast<size_t>(state.range(0));
  const auto root = orvelle::bench::bench_vault(state, options);
  if (root.empty()) return;
  orvelle::vault::NoteListCache catalogue;
  const auto listed = catalogue.answer(root, std::nullopt);
  if (!listed.ok()) {
    state.SkipWithError("the vault was not listed");
    return;
  }
  size_t blocks = 0;
  for (auto _ : state) {
    const std::vector<size_t> starts = orvelle::platform::reply_block_starts(*listed);
    blocks = starts.size();
    benchmark::DoNotOptimize(starts);
  }
  state.counters["blocks"] = static_cast<double>(blocks);
}

BENCHMARK(BM_ReplyBlockStarts)->Apply([](benchmark::internal::Benchmark* bench) {
  for (int64_t size : orvelle::bench::bench_sizes()) bench->Arg(size);
  bench->ArgName("notes")->Unit(benchmark::kMillisecond)->UseRealTime();
});

BENCHMARK(BM_BridgeReplyGzipKept)->Apply([](benchmark::internal::Benchmark* bench) {
  for (int64_t size : orvelle::bench::bench_sizes()) {
    bench->Args({size, 0});
    bench->Args({size, 1});
  }
  bench->ArgNames({"notes", "added"})->Unit(benchmark::kMillisecond)->UseRealTime();
});

BENCHMARK(BM_BridgeReplyGzip)->Apply([](benchmark::internal::Benchmark* bench) {
  for (int64_t size : orvelle::bench::bench_sizes()) bench->Arg(size);
  bench->ArgName("notes")->Unit(benchmark::kMillisecond)->UseRealTime();
});

}  // namespace

BENCHMARK_MAIN();
