#pragma once
// For benchmarks only: when ORVELLE_BENCH_LOOP_GAPS names a file, a 5 ms timer on the GTK main
// loop appends a line "<monotonic µs> <gap µs> <main-thread CPU µs in the gap>" for every gap
// between two ticks above 10 ms, so a bench script can tell how long the loop stalled during a
// call, and whether it was busy or only not scheduled on a loaded machine. Off otherwise.

namespace orvelle::platform {

// Main thread, once, after the toolkit is initialised.
void start_loop_probe_if_requested();

}  // namespace orvelle::platform
