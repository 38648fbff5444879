#pragma once
// The process's malloc settings. glibc's default lets the threshold for mapping a block of its
// own grow to the largest block freed (up to 32 MiB), and the free space an arena keeps at its
// top with it (up to 64 MiB, which malloc_trim never gives back outside the main arena): after
// the listings of a large vault, every worker's arena then held tens of megabytes it no longer
// used.

#include <cstddef>
#include <string_view>

namespace orvelle::base {

// Blocks this large or larger get a mapping of their own, unmapped when freed.
inline constexpr size_t kMmapThresholdBytes = 256 * 1024;
// An arena's free top past this much goes back to the system when a block next to it is freed.
inline constexpr size_t kTrimThresholdBytes = 128 * 1024;

// Which of the two settings the process sets: one the person set through the environment
// (GLIBC_TUNABLES, or the older MALLOC_*_ variables) is left to glibc, which read it already.
struct AllocatorTuning {
  bool mmap_threshold = true;
  bool trim_threshold = true;
};

// The settings to make, given GLIBC_TUNABLES and the MALLOC_MMAP_THRESHOLD_ and
// MALLOC_TRIM_THRESHOLD_ variables (empty when unset).
[[nodiscard]] AllocatorTuning allocator_tuning(std::string_view tunables,
                                               std::string_view mmap_variable,
                                               std::string_view trim_variable);

// Makes the settings the environment leaves to us. Called first in main, before any thread.
AllocatorTuning tune_allocator();

}  // namespace orvelle::base
