#include "search/parallel_build.h"

#include <malloc.h>
#include <xapian.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/command_executor.h"
#include "base/fs.h"
#include "base/parallel.h"
#include "base/random.h"
#include "search/index_engine.h"
#include "search/index_schema.h"
#include "search/note_document.h"

namespace orvelle::search {
namespace {

namespace fs = std::filesystem;

// More writers than this stop paying off: the merge and the disk become the limit.
constexpr unsigned kMaxWriters = 8;
// Each writer, and each slice, should get enough notes to be worth a shard.
constexpr size_t kMinNotesPerWriter = 256;
// Slices per writer: enough that the last slices are short, so the writers end close together;
// smaller shards also cost less to write, and the merge takes dozens of them in one pass.
constexpr size_t kSlicesPerWriter = 8;
// The engine's pending changes grow with every distinct term, and small ones stay in the
// processor's cache: a shard flushed every megabyte of text costs less in all than one flushed
// every few (on two writers, about a tenth less at 100,000 notes), and all writers together hold
// well under the live writer's budget.
static_assert(kShardTextBudget * kMaxWriters <= kWriterTextBudget);
// A writer flushes at least this often, so notes of a few bytes do not pile up either.
constexpr size_t kShardCommitEvery = 4000;

struct ShardResult {
  std::vector<std::pair<std::string, std::string>> failures;
  size_t indexed = 0;
  std::optional<std::string> error;
};

// A shard is private to its writer and thrown away unless the whole build succeeds, so its
// commits need neither reach the disk nor keep the blocks of the revision before; the merged
// index is written durably.
Xapian::WritableDatabase open_shard(const fs::path& dir) {
  Xapian::WritableDatabase db(dir.string(), Xapian::DB_CREATE_OR_OVERWRITE |
                                                Xapian::DB_BACKEND_GLASS | Xapian::DB_NO_SYNC |
                                                Xapian::DB_DANGEROUS);
  db.set_metadata(std::string(schema::kSchemaKey), std::string(schema::kSchemaValue));
  return db;
}

void build_shard(const fs::path& dir, const std::vector<std::string>& notes, size_t begin,
                 size_t end, size_t text_budget, ShardResult& result) {
  try {
    Xapian::WritableDatabase db = open_shard(dir);
    size_t since_commit = 0;
    size_t text_since_commit = 0;
    for (size_t i = begin; i < end; ++i) {
      auto built = build_note_document(notes[i]);
      if (!built.ok()) {
        result.failures.emplace_back(notes[i], built.error());
        continue;
      }
      if (!built->has_value()) continue;
      const NoteDocument& note = **built;
      text_since_commit += note.title.size() + note.body.size() + note.tags.size();
      db.add_document(schema::make_document(note));
      ++result.indexed;
      if (++since_commit >= kShardCommitEvery || text_since_commit >= text_budget) {
        db.commit();
        since_commit = 0;
        text_since_commit = 0;
      }
    }
    db.commit();
  } catch (const Xapian::Error& error) {
    result.error = error.get_msg();
  }
}

// Each thread's allocator keeps what the writers freed; hand it back once they are gone.
void release_build_memory() {
  ::malloc_trim(0);
}

void remove_folders(const std::vector<fs::path>& folders) {
  std::error_code ignored;
  for (const fs::path& folder : folders) fs::remove_all(folder, ignored);
}

}  // namespace

BuiltIndex::BuiltIndex(fs::path folder, std::vector<fs::path> shards)
    : folder_(std::move(folder)), shards_(std::move(shards)) {}

BuiltIndex::BuiltIndex(BuiltIndex&& other) noexcept
    : folder_(std::move(other.folder_)), shards_(std::exchange(other.shards_, {})) {}

BuiltIndex& BuiltIndex::operator=(BuiltIndex&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    shards_ = std::exchange(other.shards_, {});
  }
  return *this;
}

BuiltIndex::~BuiltIndex() {
  release();
}

void BuiltIndex::release() {
  if (shards_.empty()) return;
  remove_folders(std::exchange(shards_, {}));
  release_build_memory();
}

size_t parallel_slice_count(size_t notes, unsigned writers) {
  const size_t most = static_cast<size_t>(writers) * kSlicesPerWriter;
  return std::max<size_t>(writers, std::min(most, notes / kMinNotesPerWriter));
}

unsigned parallel_writer_count(size_t notes) {
  const unsigned writers = std::min(kMaxWriters, base::usable_processors());
  return static_cast<unsigned>(
      std::max<size_t>(1, std::min<size_t>(writers, notes / kMinNotesPerWriter)));
}

Result<BuiltIndex> build_index_in_parallel(const IndexPaths& paths,
                                           const std::vector<std::string>& notes,
                                           ParallelBuildReport& report, const CarryOver& carry,
                                           size_t shard_text_budget) {
  const std::string tag = base::random_alphanumeric(6);
  const fs::path target = paths.root / ("build-" + tag + "-index");
  const unsigned writers = parallel_writer_count(notes.size());
  const size_t slices = parallel_slice_count(notes.size(), writers);

  std::vector<fs::path> shards;
  for (size_t k = 0; k < slices; ++k) {
    shards.push_back(paths.root / ("build-" + tag + "-shard" + std::to_string(k)));
  }
  auto clean_up = [&] {
    remove_folders(shards);
    std::error_code ignored;
    fs::remove_all(target, ignored);
    release_build_memory();
  };

  // Each writer takes the next slice not yet taken, so one that is slowed (longer notes, a
  // busy processor) leaves the rest to the others instead of holding up the build. Slices are
  // contiguous and merged in their order, which keeps document numbers in walk order, so equal
  // scores keep coming back in the same order.
  std::vector<ShardResult> results(slices);
  Status built = base::for_each_parallel(slices, writers, [&](size_t k) -> Status {
    const size_t begin = notes.size() * k / slices;
    const size_t end = notes.size() * (k + 1) / slices;
    build_shard(shards[k], notes, begin, end, shard_text_budget, results[k]);
    if (results[k].error.has_value()) return make_error(*results[k].error);
    return {};
  });
  if (!built.ok()) {
    clean_up();
    return built.take_error();
  }
  for (ShardResult& result : results) {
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
      clean_up();
      return make_error(*failed);
    }
  }

  try {
    Xapian::Database merged;
    for (const fs::path& shard : shards) merged.add_database(Xapian::Database(shard.string()));
    // In one pass: for the few dozen shards a build has at most, the passes' temporary
    // databases cost more than they save (at 100,000 notes on two processors the merge took
    // 0.6 s in one pass against 0.9 s in several).
    merged.compact(target.string());
  } catch (const Xapian::Error& error) {
    clean_up();
    return make_error(error.get_msg());
  }
  return BuiltIndex(target, std::move(shards));
}

}  // namespace orvelle::search
