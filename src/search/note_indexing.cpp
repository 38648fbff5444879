// Writes that do not go through the worker queue: removing one note and rebuilding everything.

#include <fmt/format.h>

#include <unordered_set>

#include "base/heap_release.h"
#include "base/log.h"
#include "search/index_engine.h"
#include "search/index_schema.h"
#include "search/note_walk.h"
#include "search/parallel_build.h"
#include "search/search_index.h"

namespace orvelle::search {
namespace {

std::shared_ptr<spdlog::logger> search_log() {
  return base::logger("app_lib::search");
}

// What a rebuild could not read. The index is a cache of the notes, and a note that cannot be
// read now still exists: its documents, and those of every note inside a folder that cannot
// be listed, stay as they were rather than vanish from search.
class RebuildSkips {
 public:
  explicit RebuildSkips(const NoteWalk& walk) {
    for (const std::string& error : walk.errors) problems_.push_back(error);
    for (const std::string& folder : walk.unreadable_folders) folders_.push_back(folder + "/");
  }

  void skip_note(const std::string& note, const std::string& reason) {
    notes_.insert(note);
    problems_.push_back(note + ": " + reason);
  }

  // True when the document of `path` is kept from the index as it was.
  bool keeps(const std::string& path) const {
    if (notes_.count(path) != 0) return true;
    for (const std::string& folder : folders_) {
      if (path.starts_with(folder)) return true;
    }
    return false;
  }

  // One log line per path left as it was, then a summary.
  void log() const {
    if (problems_.empty()) return;
    for (const std::string& problem : problems_) {
      search_log()->warn("Search index rebuild kept the previous entries of {}", problem);
    }
    search_log()->warn("Search index rebuilt; {} unreadable {} kept as they were indexed before",
                       problems_.size(), problems_.size() == 1 ? "path" : "paths");
  }

 private:
  std::unordered_set<std::string> notes_;
  std::vector<std::string> folders_;
  std::vector<std::string> problems_;
};

// Every document of the snapshot as (document number, path text).
std::vector<std::pair<Xapian::docid, std::string>> indexed_paths(Xapian::Database& db) {
  std::vector<std::pair<Xapian::docid, std::string>> paths;
  const Xapian::ValueIterator end = db.valuestream_end(schema::kPathSlot);
  for (auto it = db.valuestream_begin(schema::kPathSlot); it != end; ++it) {
    paths.emplace_back(it.get_docid(), *it);
  }
  return paths;
}

// Rebuild through the live writer: every readable note replaces its document, documents of
// notes that are gone are deleted, one commit; any engine failure rolls back to the index as
// it was.
Status rebuild_in_place(IndexEngine& engine, const std::vector<std::string>& notes,
                        RebuildSkips& skips) {
  std::unordered_set<std::string> written;
  for (const std::string& note : notes) {
    auto built = build_note_document(note);
    if (!built.ok()) {
      skips.skip_note(note, built.error());
      continue;
    }
    if (!built->has_value()) continue;
    try {
      engine.writer->replace_document(schema::path_term(note),
                                      schema::make_document(**built, &engine.uncommitted_terms));
    } catch (const Xapian::Error& error) {
      rollback_index(engine);
      return make_error(error.get_msg());
    }
    written.insert(note);
  }
  try {
    ORV_ASSIGN(ReaderPool::Lease lease, engine.readers.acquire());
    for (const auto& [id, path] : indexed_paths(lease.db())) {
      if (written.count(path) == 0 && !skips.keeps(path)) engine.writer->delete_document(id);
    }
  } catch (const Xapian::Error& error) {
    rollback_index(engine);
    return make_error(error.get_msg());
  }
  return commit_index(engine);
}

// Rebuild into a new folder by parallel writers, then swap it in; the documents that are kept
// are copied over from the live index.
Status rebuild_in_parallel(IndexEngine& engine, const std::vector<std::string>& notes,
                           RebuildSkips& skips) {
  ParallelBuildReport report;
  auto carry = [&](const ParallelBuildReport& built, Xapian::WritableDatabase& into) -> Status {
    for (const auto& [note, error] : built.failures) skips.skip_note(note, error);
    ORV_ASSIGN(ReaderPool::Lease lease, engine.readers.acquire());
    try {
      for (const auto& [id, path] : indexed_paths(lease.db())) {
        if (skips.keeps(path)) into.add_document(lease.db().get_document(id));
      }
    } catch (const Xapian::Error& error) {
      return make_error(error.get_msg());
    }
    return {};
  };
  ORV_ASSIGN(BuiltIndex built, build_index_in_parallel(engine.paths, notes, report, carry));
  if (Status swapped = swap_in_index(engine, built.folder()); !swapped) {
    std::error_code ignored;
    std::filesystem::remove_all(built.folder(), ignored);
    return swapped;
  }
  return {};
}

}  // namespace

Status SearchIndex::remove_note(const std::string& path) {
  IndexEngine& engine = *engine_;
  std::lock_guard writer_lock(engine.writer_mutex);
  if (!engine.writer) return make_error(std::string(kWriterNotAvailable));
  ORV_TRY(replace_note_document(engine, path, std::nullopt));
  return commit_index(engine);
}

Status SearchIndex::rebuild(const std::string& vault_path) {
  IndexEngine& engine = *engine_;
  std::lock_guard writer_lock(engine.writer_mutex);
  if (!engine.writer) return make_error(std::string(kWriterNotAvailable));

  NoteWalk walk = walk_notes(vault_path);
  RebuildSkips skips(walk);

  uint64_t current = 0;
  {
    ORV_ASSIGN(ReaderPool::Lease lease, engine.readers.acquire());
    current = lease.db().get_doccount();
  }
  const bool small =
      walk.notes.size() < kParallelBuildThreshold && current < kParallelBuildThreshold;
  ORV_TRY(small ? rebuild_in_place(engine, walk.notes, skips)
                : rebuild_in_parallel(engine, walk.notes, skips));
  skips.log();
  base::heap_release().request();
  return {};
}

}  // namespace orvelle::search
