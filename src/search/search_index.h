#pragma once
// The handle of one vault's open full-text index: its writer, its read snapshots, its work queue
// and the worker that drains it. Shared by reference counting between the application state,
// the worker thread and running commands; the index folder is released when the last holder
// lets go, and close_signal() tells who waits for that.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "search/close_signal.h"
#include "search/index_location.h"

namespace orvelle::records {
struct SearchResponse;
}

namespace orvelle::search {

struct IndexEngine;

// Error of a search or rebuild while no index is open for the active vault; the command layer
// answers it.
inline constexpr std::string_view kSearchIndexNotInitialized = "Search index not initialized";

class SearchIndex : public std::enable_shared_from_this<SearchIndex> {
 public:
  // Opens or creates the index of `vault_path` in the user's cache folder. An index written
  // with another version marker or layout is discarded and comes back empty, to be filled by
  // the first refresh. Fails when the folder cannot be created or another writer holds it.
  [[nodiscard]] static Result<std::shared_ptr<SearchIndex>> open(const std::string& vault_path);

  // As open(), with the local data folder given (none = inside the vault's hidden folder).
  [[nodiscard]] static Result<std::shared_ptr<SearchIndex>> open(
      const std::string& vault_path, const std::optional<std::filesystem::path>& local_folder);

  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;
  ~SearchIndex();

  const std::string& vault_path() const;
  const IndexPaths& paths() const;
  std::shared_ptr<CloseSignal> close_signal() const;

  // Queues one note for (re)indexing by the worker; a path already waiting is held once.
  [[nodiscard]] Status queue_note_index(const std::string& path);

  // Asks the worker to reconcile `folder` with the notes on disk; replaces a folder still
  // waiting.
  [[nodiscard]] Status queue_index_refresh(const std::string& folder);

  // Deletes the documents of one note and commits, even when there were none.
  [[nodiscard]] Status remove_note(const std::string& path);

  // Builds the whole index again from the notes under `vault_path`. Old documents stay
  // searchable until the new index is in place. A note that cannot be read, and every note in a
  // folder that cannot be listed, keeps the documents it had; those paths are logged. Fails
  // only on an engine or disk error, and then leaves the index as it was.
  [[nodiscard]] Status rebuild(const std::string& vault_path);

  // One page of ranked hits for `text` and the number of all matching notes.
  [[nodiscard]] Result<records::SearchResponse> query(std::string_view text, uint64_t limit,
                                                      uint64_t offset);

  // Whether the index has never been filled since it was created.
  bool first_fill_pending() const;
  bool worker_running() const;

  // Blocks until no worker serves this index; tools and tests use it to know the queue drained.
  void wait_until_idle() const;

  // Number of documents in the last commit.
  [[nodiscard]] Result<uint64_t> document_count() const;

  // The shared internals, for the search library's own store, worker and query code.
  IndexEngine& engine() { return *engine_; }

 private:
  explicit SearchIndex(std::unique_ptr<IndexEngine> engine);

  [[nodiscard]] Status ensure_worker();

  std::unique_ptr<IndexEngine> engine_;
};

// The application state's entry point: SearchIndex::open in the user's cache folder.
[[nodiscard]] inline Result<std::shared_ptr<SearchIndex>> open_search_index(
    const std::string& vault_path) {
  return SearchIndex::open(vault_path);
}

}  // namespace orvelle::search
