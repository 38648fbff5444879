/*
 * Shared entry point that reads the benchmark flags, lets the linked binary register its cases,
 * then runs them.
 */
#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
