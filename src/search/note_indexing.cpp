// Writes that do not go through the worker queue: removing one note and rebuilding everything.

#include <fmt/format.h>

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

// The rebuild's answer when some notes or folders could not be read: the index holds
// everything else, and the user learns that it is incomplete.
Status incomplete_rebuild(const std::vector<std::string>& problems) {
  if (problems.empty()) return {};
  std::string text =
      fmt::format("Search index rebuilt without {} unreadable {}: {}", problems.size(),
                  problems.size() == 1 ? "item" : "items", problems.front());
  if (problems.size() > 1) text += fmt::format(" (and {} more, see the log)", problems.size() - 1);
  return make_error(std::move(text));
}

// Rebuild through the live writer: delete every document, add every note, one commit; any
// engine failure rolls back to the index as it was.
Status rebuild_in_place(IndexEngine& engine, const std::vector<std::string>& notes,
                        std::vector<std::string>& problems) {
  try {
    ORV_ASSIGN(ReaderPool::Lease lease, engine.readers.acquire());
    std::vector<Xapian::docid> existing;
    for (auto it = lease.db().postlist_begin(""); it != lease.db().postlist_end(""); ++it) {
      existing.push_back(*it);
    }
    for (Xapian::docid id : existing) engine.writer->delete_document(id);
  } catch (const Xapian::Error& error) {
    rollback_index(engine);
    return make_error(error.get_msg());
  }
  for (const std::string& note : notes) {
    auto built = build_note_document(note);
    if (!built.ok()) {
      search_log()->error("Could not index note {}: {}", note, built.error());
      problems.push_back(note + ": " + built.error());
      continue;
    }
    if (!built->has_value()) continue;
    try {
      engine.writer->add_document(schema::make_document(**built, &engine.uncommitted_terms));
    } catch (const Xapian::Error& error) {
      rollback_index(engine);
      return make_error(error.get_msg());
    }
  }
  return commit_index(engine);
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
  std::vector<std::string> problems;
  for (const std::string& error : walk.errors) {
    search_log()->error("Could not inspect vault for search: {}", error);
    problems.push_back(error);
  }

  uint64_t current = 0;
  {
    ORV_ASSIGN(ReaderPool::Lease lease, engine.readers.acquire());
    current = lease.db().get_doccount();
  }
  if (walk.notes.size() < kParallelBuildThreshold && current < kParallelBuildThreshold) {
    ORV_TRY(rebuild_in_place(engine, walk.notes, problems));
    return incomplete_rebuild(problems);
  }

  ParallelBuildReport report;
  ORV_ASSIGN(std::filesystem::path built,
             build_index_in_parallel(engine.paths, walk.notes, report));
  if (Status swapped = swap_in_index(engine, built); !swapped) {
    std::error_code ignored;
    std::filesystem::remove_all(built, ignored);
    return swapped;
  }
  for (const auto& [note, error] : report.failures) {
    search_log()->error("Could not index note {}: {}", note, error);
    problems.push_back(note + ": " + error);
  }
  return incomplete_rebuild(problems);
}

}  // namespace orvelle::search
