#pragma once
// Filling an empty index one document at a time through one writer is the slow path of the
// engine (about a megabyte a second). A full build therefore runs one writer per thread, each
// taking slices of the notes into shard folders of their own, and merges the shards into one new
// index folder, which then replaces the live one in a single step.

#include <xapian.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "search/index_location.h"

namespace orvelle::search {

// Below this many notes the single writer is fast enough and a merge would cost more.
inline constexpr size_t kParallelBuildThreshold = 512;

// How many writers a build of `notes` notes runs: one per processor the calling thread may run
// on (its affinity, not the machine's count: a process pinned to two of eight processors would
// otherwise run eight writers taking turns on two), at most eight, and each with enough notes to
// be worth a shard.
[[nodiscard]] unsigned parallel_writer_count(size_t notes);

// How many contiguous slices, each built into a shard of its own, the `writers` of a build of
// `notes` notes share: a few per writer, so the build ends when the work does rather than when
// the slowest writer's fixed share does.
[[nodiscard]] size_t parallel_slice_count(size_t notes, unsigned writers);

// How much note text a shard writer takes in between flushes.
inline constexpr size_t kShardTextBudget = 1'000'000;

// What a parallel build left out.
struct ParallelBuildReport {
  size_t indexed = 0;
  // Notes that could not be read, with the reason, in the order they were given.
  std::vector<std::pair<std::string, std::string>> failures;
};

// Writes documents taken over from elsewhere into the new index, once the notes are built and
// `report` holds every note that could not be read.
using CarryOver =
    std::function<Status(const ParallelBuildReport& report, Xapian::WritableDatabase& into)>;

// A merged index in its new folder. The shards it was merged from are removed, and the memory
// their writers used goes back to the system, when it is destroyed: after the caller has put
// the index in place, since searches wait for that and the removal took up to half a second
// at 100,000 notes.
class BuiltIndex {
 public:
  BuiltIndex(std::filesystem::path folder, std::vector<std::filesystem::path> shards);
  BuiltIndex(BuiltIndex&& other) noexcept;
  BuiltIndex& operator=(BuiltIndex&& other) noexcept;
  BuiltIndex(const BuiltIndex&) = delete;
  BuiltIndex& operator=(const BuiltIndex&) = delete;
  ~BuiltIndex();

  const std::filesystem::path& folder() const { return folder_; }

 private:
  void release();

  std::filesystem::path folder_;
  std::vector<std::filesystem::path> shards_;
};

// Builds a complete index of `notes` (kept in that order) in a new folder under `paths.root`;
// missing notes are skipped, unreadable ones reported, and `carry` (when given) adds its
// documents after them. Engine and disk errors fail the whole build and leave nothing behind.
// Each writer flushes after `shard_text_budget` bytes of note text, so together they hold less
// than the live writer's memory budget.
[[nodiscard]] Result<BuiltIndex> build_index_in_parallel(
    const IndexPaths& paths, const std::vector<std::string>& notes, ParallelBuildReport& report,
    const CarryOver& carry = nullptr, size_t shard_text_budget = kShardTextBudget);

}  // namespace orvelle::search
