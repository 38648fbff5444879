#include "search/parallel_build.h"

#include <malloc.h>
#include <xapian.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "base/fs.h"
#include "base/random.h"
#include "search/index_engine.h"
#include "search/index_schema.h"
#include "search/note_document.h"

namespace orvelle::search {
namespace {

namespace fs = std::filesystem;

// More writers than this stop paying off: the merge and the disk become the limit.
constexpr unsigned kMaxWriters = 8;
// Each writer should get enough notes to be worth its shard.
constexpr size_t kMinNotesPerWriter = 256;
static_assert(kWriterTextBudgetForBuild == kWriterTextBudget,
              "the build's writers together hold no more than the live writer");
// A run ends at least this often, so notes of a few bytes do not pile up either.
constexpr size_t kShardCommitEvery = 4000;
// How many runs of one level are merged into one of the next; bounds the folders a merge opens.
constexpr size_t kRunsPerMerge = 4;

struct ShardResult {
  // The run folders written, in the order of their notes.
  std::vector<fs::path> runs;
  std::vector<std::pair<std::string, std::string>> failures;
  size_t indexed = 0;
  std::optional<std::string> error;
};

Xapian::WritableDatabase open_shard(const fs::path& dir, int extra_flags = 0) {
  Xapian::WritableDatabase db(
      dir.string(), Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS | extra_flags);
  db.set_metadata(std::string(schema::kSchemaKey), std::string(schema::kSchemaValue));
  return db;
}

// Writes notes[begin, end) as a series of runs, each a folder of its own closed once it holds
// its share of the writers' text budget: a flush into a shard that already holds much rewrites
// a block of every posting list it touches, so flushes into one growing shard wrote the index
// several times over. Runs are merged kRunsPerMerge at a time as they pile up, so a slice ends
// with a few runs whatever its size, each note written about once per level. Runs are thrown
// away after the final merge and are not flushed to disk.
void build_shard(const fs::path& dir, const std::vector<std::string>& notes, size_t begin,
                 size_t end, size_t text_budget, ShardResult& result) {
  std::vector<unsigned> levels;  // of result.runs
  size_t made = 0;
  auto next_run = [&] { return fs::path(dir.string() + "-run" + std::to_string(made++)); };
  try {
    std::optional<Xapian::WritableDatabase> db;
    size_t in_run = 0;
    size_t text_in_run = 0;
    auto close_run = [&] {
      if (!db) return;
      db->commit();
      db->close();
      db.reset();
      levels.push_back(0);
      // The last kRunsPerMerge runs of one level become one run of the next.
      while (levels.size() >= kRunsPerMerge &&
             std::all_of(levels.end() - kRunsPerMerge, levels.end(),
                         [&](unsigned level) { return level == levels.back(); })) {
        const size_t first = levels.size() - kRunsPerMerge;
        Xapian::Database group;
        for (size_t k = first; k < levels.size(); ++k) {
          group.add_database(Xapian::Database(result.runs[k].string()));
        }
        const fs::path merged = next_run();
        group.compact(merged.string(), Xapian::DBCOMPACT_MULTIPASS);
        group.close();
        std::error_code ignored;
        for (size_t k = first; k < levels.size(); ++k) fs::remove_all(result.runs[k], ignored);
        const unsigned level = levels.back() + 1;
        result.runs.resize(first);
        levels.resize(first);
        result.runs.push_back(merged);
        levels.push_back(level);
      }
    };
    for (size_t i = begin; i < end; ++i) {
      auto built = build_note_document(notes[i]);
      if (!built.ok()) {
        result.failures.emplace_back(notes[i], built.error());
        continue;
      }
      if (!built->has_value()) continue;
      const NoteDocument& note = **built;
      if (!db) {
        result.runs.push_back(next_run());
        db = open_shard(result.runs.back(), Xapian::DB_NO_SYNC);
        in_run = 0;
        text_in_run = 0;
      }
      text_in_run += note.title.size() + note.body.size() + note.tags.size();
      db->add_document(schema::make_document(note));
      ++result.indexed;
      if (++in_run >= kShardCommitEvery || text_in_run >= text_budget) close_run();
    }
    close_run();
  } catch (const Xapian::Error& error) {
    result.error = error.get_msg();
  }
}

// Each thread's allocator keeps what the writers freed; hand it back once they are gone.
void release_build_memory() {
  ::malloc_trim(0);
}

}  // namespace

Result<fs::path> build_index_in_parallel(const IndexPaths& paths,
                                         const std::vector<std::string>& notes,
                                         ParallelBuildReport& report, const CarryOver& carry,
                                         size_t total_text_budget) {
  const std::string tag = base::random_alphanumeric(6);
  const fs::path target = paths.root / ("build-" + tag + "-index");
  unsigned writers = std::max(1u, std::min(kMaxWriters, std::thread::hardware_concurrency()));
  writers = static_cast<unsigned>(
      std::max<size_t>(1, std::min<size_t>(writers, notes.size() / kMinNotesPerWriter)));

  std::vector<fs::path> shards;
  for (unsigned k = 0; k < writers; ++k) {
    shards.push_back(paths.root / ("build-" + tag + "-shard" + std::to_string(k)));
  }
  const size_t text_budget = std::max<size_t>(1, total_text_budget / writers);
  auto clean_up = [&](bool keep_target) {
    // Every shard and run folder of this build, also one a failed merge left half-written.
    const std::string ours = "build-" + tag + "-shard";
    std::error_code ignored;
    std::vector<fs::path> leftovers;
    for (auto it = fs::directory_iterator(paths.root, ignored);
         !ignored && it != fs::directory_iterator(); it.increment(ignored)) {
      if (it->path().filename().string().starts_with(ours)) leftovers.push_back(it->path());
    }
    for (const fs::path& shard : shards) fs::remove_all(shard, ignored);
    for (const fs::path& leftover : leftovers) fs::remove_all(leftover, ignored);
    if (!keep_target) fs::remove_all(target, ignored);
    release_build_memory();
  };

  // Contiguous slices keep document numbers in walk order after the merge, so equal scores
  // keep coming back in the same order.
  std::vector<ShardResult> results(writers);
  {
    std::vector<std::thread> threads;
    for (unsigned k = 0; k < writers; ++k) {
      const size_t begin = notes.size() * k / writers;
      const size_t end = notes.size() * (k + 1) / writers;
      try {
        threads.emplace_back(build_shard, shards[k], std::cref(notes), begin, end, text_budget,
                             std::ref(results[k]));
      } catch (const std::system_error&) {
        // Too few threads available: this slice is built on the calling thread instead.
        build_shard(shards[k], notes, begin, end, text_budget, results[k]);
      }
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (ShardResult& result : results) {
    if (result.error.has_value()) {
      clean_up(false);
      return make_error(*result.error);
    }
    report.indexed += result.indexed;
    for (auto& failure : result.failures) report.failures.push_back(std::move(failure));
  }

  // Taken-over documents go last, in a shard of their own.
  if (carry) {
    shards.push_back(paths.root / ("build-" + tag + "-carried"));
    std::optional<std::string> failed;
    try {
      Xapian::WritableDatabase db = open_shard(shards.back());
      if (Status carried = carry(report, db); !carried) {
        failed = carried.error();
      } else {
        db.commit();
      }
    } catch (const Xapian::Error& error) {
      failed = error.get_msg();
    }
    if (failed.has_value()) {
      clean_up(false);
      return make_error(*failed);
    }
  }

  try {
    Xapian::Database merged;
    for (const ShardResult& result : results) {
      for (const fs::path& run : result.runs) merged.add_database(Xapian::Database(run.string()));
    }
    if (carry) merged.add_database(Xapian::Database(shards.back().string()));
    merged.compact(target.string(), Xapian::DBCOMPACT_MULTIPASS);
  } catch (const Xapian::Error& error) {
    clean_up(false);
    return make_error(error.get_msg());
  }
  clean_up(true);
  return target;
}

}  // namespace orvelle::search
