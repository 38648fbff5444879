// The work queue of an index and the "search-index" thread that drains it: a refresh
// reconciles a folder with the notes on disk by comparing stamps, a batch (re)indexes queued
// notes. Callers only queue and return.

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/fs.h"
#include "base/heap_release.h"
#include "base/log.h"
#include "base/parallel.h"
#include "search/index_engine.h"
#include "search/index_schema.h"
#include "search/note_walk.h"
#include "search/parallel_build.h"
#include "search/search_index.h"

namespace orvelle::search {
namespace {

namespace fs = std::filesystem;

// Every cycle starts with this pause so an autosave, the watcher's report of the same write
// and a sync touching the note are indexed once.
constexpr auto kWorkerPause = std::chrono::milliseconds(300);
// The first fill reads every note anyway, and a note saved while it runs is queued for the next
// cycle; it only waits for the requests that come together when the vault opens.
constexpr auto kFirstFillPause = std::chrono::milliseconds(20);

std::shared_ptr<spdlog::logger> search_log() {
  return base::logger("app_lib::search");
}

std::string value_at(Xapian::Database& db, Xapian::ValueIterator& it, Xapian::valueno slot,
                     Xapian::docid id) {
  const Xapian::ValueIterator end = db.valuestream_end(slot);
  if (it == end) return {};
  if (it.get_docid() < id) it.skip_to(id);
  if (it == end || it.get_docid() != id) return {};
  return *it;
}

// Path and stamp of every document, read from the value streams so no body is loaded.
Result<std::unordered_map<std::string, NoteStamp>> stored_stamps(IndexEngine& engine,
                                                                 uint64_t& documents) {
  ORV_ASSIGN(ReaderPool::Lease lease, engine.readers.acquire());
  std::unordered_map<std::string, NoteStamp> stamps;
  try {
    Xapian::Database& db = lease.db();
    documents = db.get_doccount();
    Xapian::ValueIterator seconds = db.valuestream_begin(schema::kSecondsSlot);
    Xapian::ValueIterator nanos = db.valuestream_begin(schema::kNanosSlot);
    Xapian::ValueIterator size = db.valuestream_begin(schema::kSizeSlot);
    const Xapian::ValueIterator end = db.valuestream_end(schema::kPathSlot);
    for (Xapian::ValueIterator path = db.valuestream_begin(schema::kPathSlot); path != end;
         ++path) {
      const Xapian::docid id = path.get_docid();
      NoteStamp stamp;
      stamp.seconds = schema::decode_signed(value_at(db, seconds, schema::kSecondsSlot, id));
      stamp.nanos = schema::decode_signed(value_at(db, nanos, schema::kNanosSlot, id));
      stamp.size = schema::decode_unsigned(value_at(db, size, schema::kSizeSlot, id));
      stamps.emplace(*path, stamp);
    }
  } catch (const Xapian::Error& error) {
    return make_error(error.get_msg());
  }
  return stamps;
}

// True when nothing is at `path` any more, or a folder is.
bool gone_or_folder(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  return S_ISDIR(info.st_mode);
}

Status reconcile(IndexEngine& engine, const std::string& folder) {
  if (!engine.writer) return make_error(std::string(kWriterNotAvailable));
  uint64_t documents = 0;
  ORV_ASSIGN(auto stored, stored_stamps(engine, documents));

  NoteWalk walk = walk_notes(folder);
  for (const std::string& error : walk.errors) {
    search_log()->error("Could not inspect vault for search: {}", error);
  }

  // An empty index with many notes to read is filled by parallel writers; there is nothing in
  // it that the refresh could have to delete, nor a stamp to compare with, so the notes are read
  // straight away (one that went since the walk is skipped by the build).
  if (documents == 0 && walk.notes.size() >= kParallelBuildThreshold) {
    ParallelBuildReport report;
    ORV_ASSIGN(BuiltIndex built, build_index_in_parallel(engine.paths, walk.notes, report));
    for (const auto& [note, error] : report.failures) {
      search_log()->error("Could not index note {}: {}", note, error);
    }
    if (Status swapped = swap_in_index(engine, built.folder()); !swapped) {
      std::error_code ignored;
      fs::remove_all(built.folder(), ignored);
      return swapped;
    }
    return {};
  }

  std::vector<std::string> changed_notes;
  for (const std::string& note : walk.notes) {
    std::optional<NoteStamp> known;
    if (auto it = stored.find(note); it != stored.end()) {
      known = it->second;
      stored.erase(it);
    }
    auto stamp = read_note_stamp(note);
    if (!stamp.ok() || !stamp->has_value()) {
      search_log()->error("Could not inspect note {}: {}", note,
                          stamp.ok() ? base::system_error_text(ENOENT) : stamp.error());
      continue;
    }
    if (!known.has_value() || !(*known == **stamp)) changed_notes.push_back(note);
  }

  bool changed = false;
  for (const std::string& note : changed_notes) {
    auto built = build_note_document(note);
    if (!built.ok()) {
      search_log()->error("Could not index note {}: {}", note, built.error());
      continue;
    }
    ORV_TRY(replace_note_document(engine, note, *built));
    ORV_TRY(commit_if_over_budget(engine));
    changed = true;
  }

  // A folder that could not be listed must never empty the index, so deletions need a clean
  // walk.
  if (walk.errors.empty()) {
    for (const auto& [path, stamp] : stored) {
      if (!gone_or_folder(path)) continue;
      ORV_TRY(replace_note_document(engine, path, std::nullopt));
      changed = true;
    }
  }
  if (changed) ORV_TRY(commit_index(engine));
  return {};
}

void refresh_folder(IndexEngine& engine, const std::string& folder) {
  {
    std::lock_guard writer_lock(engine.writer_mutex);
    if (Status done = reconcile(engine, folder); !done) {
      search_log()->error("Could not reconcile search index: {}", done.error());
    }
  }
  end_first_fill(engine);
  // Load the fuzzy vocabulary now, in the background, rather than in the first search.
  if (auto lease = engine.readers.acquire(); lease.ok()) {
    try {
      engine.vocabulary.warm(lease->db());
    } catch (const Xapian::Error& error) {
      search_log()->error("Could not load the search vocabulary: {}", error.get_msg());
    }
  }
  // A refresh that read many notes leaves their freed buffers with the allocator; the release
  // also covers the readers and writers let go after it.
  base::heap_release().request();
}

void index_batch(IndexEngine& engine, const std::unordered_set<std::string>& notes) {
  std::lock_guard writer_lock(engine.writer_mutex);
  if (!engine.writer) {
    search_log()->error("Could not commit search index batch: {}", kWriterNotAvailable);
    return;
  }
  bool replaced = false;
  for (const std::string& note : notes) {
    auto built = build_note_document(note);
    if (!built.ok()) {
      search_log()->error("Could not index note {}: {}", note, built.error());
      continue;
    }
    if (Status done = replace_note_document(engine, note, *built); !done) {
      search_log()->error("Could not commit search index batch: {}", done.error());
      return;
    }
    if (Status done = commit_if_over_budget(engine); !done) {
      search_log()->error("Could not commit search index batch: {}", done.error());
      return;
    }
    replaced = true;
  }
  if (!replaced) return;
  if (Status committed = commit_index(engine); !committed) {
    search_log()->error("Could not commit search index batch: {}", committed.error());
  }
}

// Indexing is background work: its thread, and the writers a first fill starts from it (a
// thread takes its maker's nice value), yield to the commands and the window, which on a small
// machine otherwise waited seconds for the cores a fill held.
constexpr int kWorkerNiceness = 10;

void search_worker_loop(std::shared_ptr<SearchIndex> index) {
  pthread_setname_np(pthread_self(), "search-index");
  base::lower_thread_priority(kWorkerNiceness);
  IndexEngine& engine = index->engine();
  std::unordered_set<std::string> taken;
  while (true) {
    std::this_thread::sleep_for(worker_pause(engine));
    std::optional<std::string> root;
    {
      std::lock_guard lock(engine.queue_mutex);
      std::swap(taken, engine.pending_notes);
      root = std::exchange(engine.refresh_root, std::nullopt);
    }
    if (root.has_value()) refresh_folder(engine, *root);
    if (!taken.empty()) index_batch(engine, taken);
    taken.clear();
    {
      std::lock_guard lock(engine.queue_mutex);
      if (engine.pending_notes.empty() && !engine.refresh_root.has_value()) {
        engine.worker_running = false;
        engine.queue_changed.notify_all();
        return;
      }
    }
  }
}

}  // namespace

std::chrono::milliseconds worker_pause(IndexEngine& engine) {
  std::lock_guard lock(engine.queue_mutex);
  return engine.first_fill_pending && engine.refresh_root.has_value() ? kFirstFillPause
                                                                      : kWorkerPause;
}

Status SearchIndex::queue_note_index(const std::string& path) {
  std::lock_guard lock(engine_->queue_mutex);
  engine_->pending_notes.insert(path);
  return ensure_worker();
}

Status SearchIndex::queue_index_refresh(const std::string& folder) {
  std::lock_guard lock(engine_->queue_mutex);
  engine_->refresh_root = folder;
  return ensure_worker();
}

Status SearchIndex::ensure_worker() {
  if (engine_->worker_running) return {};
  engine_->worker_running = true;
  try {
    std::thread(search_worker_loop, shared_from_this()).detach();
  } catch (const std::system_error& error) {
    engine_->worker_running = false;
    engine_->queue_changed.notify_all();
    return make_error(std::string("Could not start search index worker: ") + error.what());
  }
  return {};
}

}  // namespace orvelle::search
