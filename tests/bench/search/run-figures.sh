#!/usr/bin/env bash
# Prints the search figures on generated vaults of 10,000 and 100,000 notes: full index beside
# the plain Xapian reference (one and eight writers), query latency per query class, the memory
# of the first fill, and the time from an outside write to a search that finds it. Run
# BM_FirstFillMemory on its own (--benchmark_filter) for a clean memory figure, and
# first-fill-memory.mjs for the real application's core. Needs a Release build:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_BUILD_WEBUI=OFF
#   cmake --build build/release --target bench_search
#   tests/bench/search/run-figures.sh build/release
set -euo pipefail
build="${1:-build/release}"
export ORVELLE_BENCH_SIZES="${ORVELLE_BENCH_SIZES:-10000,100000}"
export ORVELLE_BENCH_SLOW=1      # the single-writer reference at 100,000 notes too (minutes)
export ORVELLE_BENCH_VERBOSE=1   # each query's median and maximum
exec "$build/tests/bench/search/bench_search" "${@:2}"
