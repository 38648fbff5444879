// The compression of a big answer before it goes to the page: the whole-vault note list of a
// generated vault, as get_notes answers it from a filled catalogue, made into the gzip body the
// bridge sends, with the sizes in and out. Sizes come from ORVELLE_BENCH_SIZES (default
// "1000,10000").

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

BENCHMARK(BM_BridgeReplyGzip)->Apply([](benchmark::internal::Benchmark* bench) {
  for (int64_t size : orvelle::bench::bench_sizes()) bench->Arg(size);
  bench->ArgName("notes")->Unit(benchmark::kMillisecond)->UseRealTime();
});

}  // namespace

BENCHMARK_MAIN();
