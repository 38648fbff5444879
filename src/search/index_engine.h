#pragma once
// The parts of an open index that the store, the worker and the queries share. Internal to the
// search library; everything outside goes through SearchIndex.

#include <xapian.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "search/close_signal.h"
#include "search/fuzzy_vocabulary.h"
#include "search/index_location.h"
#include "search/note_document.h"
#include "search/reader_pool.h"

namespace orvelle::search {

inline constexpr std::string_view kWriterNotAvailable = "Writer not available";

// How much note text a writer takes in before it must flush, for the writer's memory budget of
// 50 MB: the engine holds several bytes per byte of text (postings, positions, stored text).
inline constexpr size_t kWriterTextBudget = 12'000'000;

struct IndexEngine {
  explicit IndexEngine(IndexPaths where) : paths(std::move(where)), readers(paths.index_dir) {}

  std::string vault_path;
  IndexPaths paths;
  std::shared_ptr<CloseSignal> close_signal = std::make_shared<CloseSignal>();

  // The writer lock. The writer always sits inside an open transaction, so nothing reaches the
  // disk except through commit_index and a rollback really discards everything since then.
  std::mutex writer_mutex;
  std::optional<Xapian::WritableDatabase> writer;
  // Distinct terms of documents added since the last commit, for the fuzzy vocabulary, and the
  // bytes of note text those documents brought.
  std::unordered_set<std::string> uncommitted_terms;
  size_t uncommitted_text = 0;

  ReaderPool readers;
  FuzzyVocabulary vocabulary;

  // The work queue; lock order is writer_mutex, then queue_mutex.
  std::mutex queue_mutex;
  std::condition_variable queue_changed;
  std::optional<std::string> refresh_root;
  std::unordered_set<std::string> pending_notes;
  bool worker_running = false;
  bool first_fill_pending = false;
};

// Commits pending changes, moves readers to the new commit and ends the first-fill wait. The
// caller holds the writer lock.
[[nodiscard]] Status commit_index(IndexEngine& engine);

// Discards every change since the last commit. The caller holds the writer lock.
void rollback_index(IndexEngine& engine);

// Deletes the documents of `path` and adds `document` when given; a failed add rolls the writer
// back. The caller holds the writer lock.
[[nodiscard]] Status replace_note_document(IndexEngine& engine, const std::string& path,
                                           const std::optional<NoteDocument>& document);

// Commits once the documents added since the last commit hold more text than the writer's
// budget; for long refreshes and batches, whose partial result is as valid as the whole.
[[nodiscard]] Status commit_if_over_budget(IndexEngine& engine);

// How long the worker waits before its next cycle, so that requests close together are served
// once: shorter while a refresh is queued for an index never filled.
[[nodiscard]] std::chrono::milliseconds worker_pause(IndexEngine& engine);

// Clears first_fill_pending and wakes waiting searches.
void end_first_fill(IndexEngine& engine);

// Replaces the index folder with `built` (a complete index) and reopens the writer on it. The
// caller holds the writer lock; on failure the old index stays in place.
[[nodiscard]] Status swap_in_index(IndexEngine& engine, const std::filesystem::path& built);

}  // namespace orvelle::search
