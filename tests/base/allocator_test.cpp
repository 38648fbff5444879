#include "base/allocator.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace orvelle::base {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(AllocatorTuning, LeavesToGlibcWhatTheEnvironmentSets) {
  struct Case {
    std::string tunables, mmap_variable, trim_variable;
    bool mmap, trim;
  };
  const std::vector<Case> cases = {
      {"", "", "", true, true},
      {"glibc.malloc.mmap_threshold=65536", "", "", false, true},
      {"glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=0", "", "", true, false},
      {"glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=1:glibc.malloc.trim_threshold=1",
       "", "", false, false},
      // Only a whole name counts.
      {"glibc.malloc.mmap_threshold_x=1:xglibc.malloc.trim_threshold=1", "", "", true, true},
      {"glibc.malloc.mmap_threshold", "", "", true, true},
      {"", "1048576", "", false, true},
      {"", "", "0", true, false},
  };
  for (const Case& c : cases) {
    const AllocatorTuning tuning = allocator_tuning(c.tunables, c.mmap_variable, c.trim_variable);
    EXPECT_EQ(tuning.mmap_threshold, c.mmap) << c.tunables << " / " << c.mmap_variable;
    EXPECT_EQ(tuning.trim_threshold, c.trim) << c.tunables << " / " << c.trim_variable;
  }
}

// Called through these, the blocks cannot be left out by the compiler.
void* (*volatile allocate)(size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

// Whether a block of `bytes` gets a mapping of its own.
bool mapped_alone(size_t bytes) {
  const size_t before = ::mallinfo2().hblks;
  void* block = allocate(bytes);
  const size_t during = ::mallinfo2().hblks;
  release(block);
  return during == before + 1;
}

// The process's allocator settings change for good: the suite runs in a process of its own.
TEST(AllocatorSettings, ABigBlockFreedDoesNotRaiseTheMappingThreshold) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
  const AllocatorTuning tuning = tune_allocator();
  if (!tuning.mmap_threshold) GTEST_SKIP() << "the environment sets the threshold";
  // Freed, a mapped block of 8 MiB made glibc map only blocks larger than it from then on. The
  // block asked for next is larger than all the main heap holds, so no free chunk serves it.
  release(allocate(8 << 20));
  ASSERT_LT(::mallinfo2().arena, size_t{6} << 20);
  EXPECT_TRUE(mapped_alone(size_t{6} << 20));
  EXPECT_FALSE(mapped_alone(kMmapThresholdBytes / 4));
}

}  // namespace
}  // namespace orvelle::base
