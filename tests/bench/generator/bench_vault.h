#pragma once
// The generated vault a Google Benchmark run works on: the cached vault of `state.range(0)`
// notes, or of the given options. On failure the run is marked skipped and the path is empty.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "generator/vault_generator.h"

namespace orvelle::bench {

inline std::filesystem::path bench_vault(benchmark::State& state, const VaultOptions& options) {
  auto vault = cached_vault(options);
  if (!vault.ok()) {
    state.SkipWithError(vault.error().c_str());
    return {};
  }
  return vault->root;
}

inline std::filesystem::path bench_vault(benchmark::State& state) {
  VaultOptions options;
  options.notes = static_cast<size_t>(state.range(0));
  return bench_vault(state, options);
}

}  // namespace orvelle::bench
