#pragma once
// For benchmarks whose cases depend on the run (sizes from the environment): each binary
// registers them here, and the shared main calls it after reading the command line.

void register_all();
