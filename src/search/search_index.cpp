/*
 * Opens, commits, rolls back and swaps the on-disk index behind a SearchIndex. Edits gather in one
 * open Xapian transaction; commit_index writes them out and only then advances the reader pool, so
 * searches see whole commits. The uncommitted terms and text size describe that transaction and
 * are emptied when it is committed or dropped. When the writer cannot be reopened or restarted it
 * stays empty, and later edits and commits return an error.
 */
#include "search/search_index.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "base/fs.h"
#include "base/log.h"
#include "base/random.h"
#include "base/utf8.h"
#include "search/index_engine.h"
#include "search/index_schema.h"

namespace orvelle::search {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOldIndexPrefix = "index.old-";
constexpr std::string_view kBuildPrefix = "build-";

// A missing file, invalid UTF-8 or a different marker all count as a mismatch, which makes open()
// discard the index. Whitespace around the marker is ignored.
bool version_matches(const fs::path& version_file) {
  std::ifstream in(version_file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  if (!base::is_valid_utf8(content)) return false;
  return base::trim_whitespace(content) == kIndexVersion;
}

void write_version(const fs::path& version_file) {
  std::ofstream out(version_file, std::ios::binary | std::ios::trunc);
  out << kIndexVersion;
}

// Leftovers of a swap or a parallel build that a crash interrupted.
void remove_leftovers(const fs::path& root) {
  std::error_code ec;
  // The error_code overloads end the loop on a failed listing instead of throwing, so cleanup
  // cannot stop the index from opening.
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kOldIndexPrefix) || name.starts_with(kBuildPrefix)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

Status create_index_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return make_error(base::system_error_text(ec.value()));
  return {};
}

// Refuses an index that holds commits but was not written with this layout; an empty folder
// is a new index.
Status check_existing_index(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_empty(dir, ec) || ec) return {};
  try {
    Xapian::Database db(dir.string());
    // Revision 0 means nothing was ever committed. The schema key is written with the first
    // commit, so its absence is no mismatch before then.
    if (db.get_revision() > 0 &&
        db.get_metadata(std::string(schema::kSchemaKey)) != schema::kSchemaValue) {
      return make_error(std::string(schema::kSchemaMismatch));
    }
  } catch (const Xapian::Error& error) {
    return make_error(error.get_msg());
  }
  return {};
}

Status open_writer(IndexEngine& engine) {
  try {
    engine.writer.emplace(engine.paths.index_dir.string(),
                          Xapian::DB_CREATE_OR_OPEN | Xapian::DB_BACKEND_GLASS);
    // Edits go into a transaction from the start, so that a rollback can cancel them. Passing
    // false leaves the flush to the explicit commit() in commit_index.
    engine.writer->begin_transaction(false);
  } catch (const Xapian::Error& error) {
    engine.writer.reset();
    return make_error(error.get_msg());
  }
  return {};
}

// Serves both after a failure, when the open transaction is cancelled, and after a commit, when
// cancelling throws because none is open and the error is swallowed. If no new transaction can
// begin, the writer is closed rather than left taking edits that could not be rolled back.
void restart_transaction(IndexEngine& engine) {
  if (!engine.writer) return;
  try {
    engine.writer->cancel_transaction();
  } catch (const Xapian::Error&) {
    // No transaction was open; nothing to discard.
  }
  try {
    engine.writer->begin_transaction(false);
  } catch (const Xapian::Error& error) {
    base::logger("app_lib::search")
        ->error("Search index writer closed after a failed transaction: {}", error.get_msg());
    engine.writer.reset();
  }
}

void forget_uncommitted(IndexEngine& engine) {
  engine.uncommitted_terms = {};
  engine.uncommitted_text = 0;
}

}  // namespace

Status commit_index(IndexEngine& engine) {
  if (!engine.writer) return make_error(std::string(kWriterNotAvailable));
  try {
    // The layout marker joins the first commit, so check_existing_index finds it on any index this
    // function has committed.
    if (engine.writer->get_revision() == 0) {
      engine.writer->set_metadata(std::string(schema::kSchemaKey),
                                  std::string(schema::kSchemaValue));
    }
    engine.writer->commit_transaction();
    engine.writer->commit();
  } catch (const Xapian::Error& error) {
    forget_uncommitted(engine);
    restart_transaction(engine);
    return make_error(error.get_msg());
  }
  restart_transaction(engine);
  // Runs after the commit has succeeded: the next borrower then reopens its snapshot and finds the
  // new documents. The vocabulary likewise learns terms only once they are committed, and must do
  // so before forget_uncommitted empties them.
  engine.readers.advance();
  engine.vocabulary.learn(engine.uncommitted_terms);
  forget_uncommitted(engine);
  end_first_fill(engine);
  return {};
}

Status commit_if_over_budget(IndexEngine& engine) {
  if (engine.uncommitted_text < kWriterTextBudget) return {};
  return commit_index(engine);
}

void rollback_index(IndexEngine& engine) {
  forget_uncommitted(engine);
  restart_transaction(engine);
}

// The path term identifies the note, so indexing it again replaces its document, and an empty
// `document` deletes it. An engine error rolls back every edit since the last commit, not just
// this one.
Status replace_note_document(IndexEngine& engine, const std::string& path,
                             const std::optional<NoteDocument>& document) {
  if (!engine.writer) return make_error(std::string(kWriterNotAvailable));
  try {
    const std::string term = schema::path_term(path);
    if (document.has_value()) {
      engine.writer->replace_document(term,
                                      schema::make_document(*document, &engine.uncommitted_terms));
      // Counts bytes toward the commit budget: a 10-byte title, 4000-byte body and 20 bytes of
      // tags add 4030. Deletions add nothing.
      engine.uncommitted_text +=
          document->title.size() + document->body.size() + document->tags.size();
    } else {
      engine.writer->delete_document(term);
    }
  } catch (const Xapian::Error& error) {
    rollback_index(engine);
    return make_error(error.get_msg());
  }
  return {};
}

// Wakes searches that wait in SearchIndex::query for a new index to be filled. The flag changes
// under the queue mutex because their wait condition reads it there.
void end_first_fill(IndexEngine& engine) {
  {
    std::lock_guard lock(engine.queue_mutex);
    engine.first_fill_pending = false;
  }
  engine.queue_changed.notify_all();
}

// Moves the live folder aside, renames `built` into its place and opens a writer on it. If a step
// fails, the old folder is moved back where needed, the writer is reopened on it and the first
// error is returned. Uncommitted edits are dropped in either case, so callers must commit or
// requeue them beforehand.
Status swap_in_index(IndexEngine& engine, const fs::path& built) {
  const fs::path& live = engine.paths.index_dir;
  const fs::path old =
      engine.paths.root / (std::string(kOldIndexPrefix) + base::random_alphanumeric(6));
  // Idle snapshots and the writer let go of their files before the folder is renamed; borrowed
  // snapshots stay open.
  engine.readers.clear();
  forget_uncommitted(engine);
  engine.writer.reset();
  std::error_code ec;
  fs::rename(live, old, ec);
  if (ec) {
    Status reopened = open_writer(engine);
    (void)reopened;
    return make_error(base::system_error_text(ec.value()));
  }
  fs::rename(built, live, ec);
  if (ec) {
    std::error_code ignored;
    fs::rename(old, live, ignored);
    Status reopened = open_writer(engine);
    (void)reopened;
    return make_error(base::system_error_text(ec.value()));
  }
  // The old folder is kept until the new one has proved it can be opened for writing.
  if (Status opened = open_writer(engine); !opened) {
    std::error_code ignored;
    fs::remove_all(live, ignored);
    fs::rename(old, live, ignored);
    Status reopened = open_writer(engine);
    (void)reopened;
    return opened;
  }
  // Searches that started before the swap may still read the old files; they go once the last
  // of those searches has ended.
  engine.readers.replace([old] {
    std::error_code ignored;
    fs::remove_all(old, ignored);
  });
  engine.vocabulary.forget_all();
  end_first_fill(engine);
  return {};
}

SearchIndex::SearchIndex(std::unique_ptr<IndexEngine> engine) : engine_(std::move(engine)) {}

SearchIndex::~SearchIndex() {
  IndexEngine& engine = *engine_;
  // The callback refers to the engine, so it has to run before this destructor ends and the engine
  // is destroyed.
  engine.close_signal->raise_after([&engine] {
    engine.readers.clear();
    engine.writer.reset();
  });
}

Result<std::shared_ptr<SearchIndex>> SearchIndex::open(const std::string& vault_path) {
  return open(vault_path, local_cache_folder());
}

Result<std::shared_ptr<SearchIndex>> SearchIndex::open(
    const std::string& vault_path, const std::optional<fs::path>& local_folder) {
  IndexPaths paths = index_paths_for(vault_path, local_folder);
  auto engine = std::make_unique<IndexEngine>(paths);
  engine->vault_path = vault_path;

  // Older releases kept the index inside the vault; those files are never read again. When the
  // cache folder is unknown that folder is the index itself and is kept.
  std::error_code ignored;
  const fs::path legacy = fs::path(vault_path) / ".orvelle" / "search_index";
  if (legacy != paths.root) fs::remove_all(legacy, ignored);
  fs::remove(fs::path(vault_path) / ".orvelle" / "search_index.version", ignored);

  if (!version_matches(paths.version_file)) fs::remove_all(paths.index_dir, ignored);
  ORV_TRY(create_index_dir(paths.index_dir));
  remove_leftovers(paths.root);

  // A failed check costs only the index, which can be filled again from the notes. The second
  // check passes at once on the emptied folder.
  if (Status checked = check_existing_index(paths.index_dir); !checked) {
    base::logger("app_lib::search")
        ->warn("Recreating search index {}: {}", paths.index_dir.string(), checked.error());
    fs::remove_all(paths.index_dir, ignored);
    ORV_TRY(create_index_dir(paths.index_dir));
    ORV_TRY(check_existing_index(paths.index_dir));
  }
  write_version(paths.version_file);

  ORV_TRY(open_writer(*engine));
  {
    // Opens a first snapshot now, so an unreadable index fails here and not in a search. The
    // writer must come first, as it creates the database files in an empty folder. The lease then
    // leaves its database idle for the next borrower.
    auto lease = engine->readers.acquire();
    if (!lease.ok()) return lease.take_error();
  }
  try {
    // Judged by revision, not document count: an index whose notes were all deleted has commits
    // and is not waiting for a first fill.
    engine->first_fill_pending = engine->writer->get_revision() == 0;
  } catch (const Xapian::Error& error) {
    return make_error(error.get_msg());
  }
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<SearchIndex>(new SearchIndex(std::move(engine)));
}

const std::string& SearchIndex::vault_path() const {
  return engine_->vault_path;
}

const IndexPaths& SearchIndex::paths() const {
  return engine_->paths;
}

std::shared_ptr<CloseSignal> SearchIndex::close_signal() const {
  return engine_->close_signal;
}

bool SearchIndex::first_fill_pending() const {
  std::lock_guard lock(engine_->queue_mutex);
  return engine_->first_fill_pending;
}

bool SearchIndex::worker_running() const {
  std::lock_guard lock(engine_->queue_mutex);
  return engine_->worker_running;
}

void SearchIndex::wait_until_idle() const {
  std::unique_lock lock(engine_->queue_mutex);
  // Returns at once when no worker runs; otherwise the condition is checked again on every
  // wake-up, as the same variable also signals the end of the first fill.
  engine_->queue_changed.wait(lock, [this] { return !engine_->worker_running; });
}

Result<uint64_t> SearchIndex::document_count() const {
  ORV_ASSIGN(ReaderPool::Lease lease, engine_->readers.acquire());
  return static_cast<uint64_t>(lease.db().get_doccount());
}

}  // namespace orvelle::search
