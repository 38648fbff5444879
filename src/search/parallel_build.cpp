#include "search/parallel_build.h"

#include <xapian.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "base/fs.h"
#include "base/random.h"
#include "search/index_schema.h"
#include "search/note_document.h"

namespace orvelle::search {
namespace {

namespace fs = std::filesystem;

// More writers than this stop paying off: the merge and the disk become the limit.
constexpr unsigned kMaxWriters = 8;
// Each writer should get enough notes to be worth its shard.
constexpr size_t kMinNotesPerWriter = 256;
// Shard writers flush this often, which bounds the memory a writer holds.
constexpr size_t kShardCommitEvery = 4000;

struct ShardResult {
  std::vector<std::pair<std::string, std::string>> failures;
  size_t indexed = 0;
  std::optional<std::string> error;
};

void build_shard(const fs::path& dir, const std::vector<std::string>& notes, size_t begin,
                 size_t end, ShardResult& result) {
  try {
    Xapian::WritableDatabase db(dir.string(),
                                Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
    db.set_metadata(std::string(schema::kSchemaKey), std::string(schema::kSchemaValue));
    size_t since_commit = 0;
    for (size_t i = begin; i < end; ++i) {
      auto built = build_note_document(notes[i]);
      if (!built.ok()) {
        result.failures.emplace_back(notes[i], built.error());
        continue;
      }
      if (!built->has_value()) continue;
      db.add_document(schema::make_document(**built));
      ++result.indexed;
      if (++since_commit >= kShardCommitEvery) {
        db.commit();
        since_commit = 0;
      }
    }
    db.commit();
  } catch (const Xapian::Error& error) {
    result.error = error.get_msg();
  }
}

}  // namespace

Result<fs::path> build_index_in_parallel(const IndexPaths& paths,
                                         const std::vector<std::string>& notes,
                                         ParallelBuildReport& report) {
  const std::string tag = base::random_alphanumeric(6);
  const fs::path target = paths.root / ("build-" + tag + "-index");
  unsigned writers = std::max(1u, std::min(kMaxWriters, std::thread::hardware_concurrency()));
  writers = static_cast<unsigned>(
      std::max<size_t>(1, std::min<size_t>(writers, notes.size() / kMinNotesPerWriter)));

  std::vector<fs::path> shards;
  for (unsigned k = 0; k < writers; ++k) {
    shards.push_back(paths.root / ("build-" + tag + "-shard" + std::to_string(k)));
  }
  auto clean_up = [&](bool keep_target) {
    std::error_code ignored;
    for (const fs::path& shard : shards) fs::remove_all(shard, ignored);
    if (!keep_target) fs::remove_all(target, ignored);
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
        threads.emplace_back(build_shard, shards[k], std::cref(notes), begin, end,
                             std::ref(results[k]));
      } catch (const std::system_error&) {
        // Too few threads available: this slice is built on the calling thread instead.
        build_shard(shards[k], notes, begin, end, results[k]);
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

  try {
    Xapian::Database merged;
    for (const fs::path& shard : shards) merged.add_database(Xapian::Database(shard.string()));
    merged.compact(target.string(), Xapian::DBCOMPACT_MULTIPASS);
  } catch (const Xapian::Error& error) {
    clean_up(false);
    return make_error(error.get_msg());
  }
  clean_up(true);
  return target;
}

}  // namespace orvelle::search
