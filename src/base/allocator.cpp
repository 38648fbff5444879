/*
 * Decides from the environment which malloc thresholds the process may set, then applies just
 * those through mallopt; the decision works on plain strings and touches neither the environment
 * nor malloc.
 */
#include "base/allocator.h"

#include <malloc.h>

#include <cstdlib>

namespace orvelle::base {

namespace {

// Whether the GLIBC_TUNABLES text (name=value pairs joined by ':') sets `name`.
bool tunable_set(std::string_view tunables, std::string_view name) {
  while (!tunables.empty()) {
    const size_t end = tunables.find(':');
    // Without a further ':' `end` is npos and substr takes the whole rest, so the last pair is
    // still compared before the loop breaks.
    const std::string_view pair = tunables.substr(0, end);
    const size_t equals = pair.find('=');
    // The full name must match, and a piece without '=' sets nothing.
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) return true;
    if (end == std::string_view::npos) break;
    tunables.remove_prefix(end + 1);
  }
  return false;
}

// Unset and set-to-nothing both come back empty, so either one leaves the setting to the process.
// The null check matters because a string_view cannot be built from null.
std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

AllocatorTuning allocator_tuning(std::string_view tunables, std::string_view mmap_variable,
                                 std::string_view trim_variable) {
  AllocatorTuning tuning;
  tuning.mmap_threshold =
      mmap_variable.empty() && !tunable_set(tunables, "glibc.malloc.mmap_threshold");
  tuning.trim_threshold =
      trim_variable.empty() && !tunable_set(tunables, "glibc.malloc.trim_threshold");
  return tuning;
}

AllocatorTuning tune_allocator() {
  const AllocatorTuning tuning =
      allocator_tuning(variable("GLIBC_TUNABLES"), variable("MALLOC_MMAP_THRESHOLD_"),
                       variable("MALLOC_TRIM_THRESHOLD_"));
  // Either setting also stops glibc moving both thresholds by the blocks freed.
  if (tuning.mmap_threshold) ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThresholdBytes));
  if (tuning.trim_threshold) ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThresholdBytes));
  return tuning;
}

}  // namespace orvelle::base
