#include "vault/note_list_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "base/hash.h"
#include "base/heap_release.h"
#include "base/log.h"
#include "base/parallel.h"
#include "base/utf8.h"
#include "records/json_write.h"
#include "vault/frontmatter.h"
#include "vault/link_rewrite.h"
#include "vault/note_catalogue_file.h"
#include "vault/note_head.h"
#include "vault/note_list.h"
#include "vault/note_rows.h"
#include "vault/paths.h"

namespace orvelle::vault {
namespace {

// File times are taken from a clock that ticks in steps of a few milliseconds, so a file
// changed twice within one step keeps its times. A row is kept only when its file's change
// time lies this far before the look at the file: any later write then gets a later time.
constexpr int64_t kSettledSeconds = 2;

std::optional<NoteListCache::Stamp> stamp_of(const std::filesystem::path& file) {
  return file_stamp(file);
}

bool settled(const NoteListCache::Stamp& stamp, base::Instant looked) {
  return stamp.changed.seconds + kSettledSeconds < looked.seconds;
}

// The background fill of link names yields the cores to the commands and the window, as the
// search index's first fill does.
constexpr int kFillNiceness = 10;
// While it makes the task records of a vault never listed for tasks, it still yields to them,
// but is ahead of the index's first fill, which ran alongside at the same niceness and took
// half the cores the fill had: the Tasks view's first opening then found half the notes unread.
constexpr int kTaskFillNiceness = 5;

// What a listing does with each note's row: drops it, keeps a new one, or reuses the one held.
enum Fate : char { kDropped, kKept, kReused };

// Notes a fill thread reads before it takes their names in.
constexpr size_t kFillBatch = 256;

// A listing's files are paths, or their texts when they come from a kept walk.
const std::string& listed_text(const std::filesystem::path& file) {
  return file.native();
}
const std::string& listed_text(const std::string& file) {
  return file;
}
const std::filesystem::path& listed_path(const std::filesystem::path& file) {
  return file;
}
std::filesystem::path listed_path(const std::string& file) {
  return file;
}

uint64_t link_key(std::string_view file) {
  return base::fnv1a64(file);
}

// A walk's notes as their paths' texts, its paths freed meanwhile: a vault's 100,000 filesystem
// paths took about 48 MB, their texts 9 MB.
NoteListCache::WalkedNotes walked_texts(NoteFiles walked) {
  NoteListCache::WalkedNotes texts;
  texts.paths.reserve(walked.paths.size());
  for (std::filesystem::path& note : walked.paths) {
    texts.paths.push_back(note.native());
    note = std::filesystem::path();
  }
  texts.stamps = std::move(walked.stamps);
  return texts;
}

struct KeptCopy {
  std::filesystem::path file;
  std::filesystem::path vault;
  std::vector<std::pair<std::string, std::shared_ptr<const NoteListCache::Row>>> rows;
  NoteListCache::LinkTable links;
};

template <typename Rows, typename Links>
KeptCopy copy_for_keeping(std::filesystem::path file, const std::filesystem::path& vault,
                          const Rows& rows, const Links& links) {
  KeptCopy copy{std::move(file), vault, {}, links};
  copy.rows.assign(rows.begin(), rows.end());
  return copy;
}

Status write_copy(const KeptCopy& copy) {
  Status written = write_kept_catalogue(copy.file, copy.vault, copy.rows, copy.links);
  if (!written.ok()) {
    base::logger("app_lib::vault::operations")
        ->warn("The note catalogue was not kept in {}: {}", path_text(copy.file), written.error());
  }
  return written;
}

}  // namespace

NoteListCache::NoteListCache(std::function<base::Instant()> clock) : clock_(std::move(clock)) {}

NoteListCache::~NoteListCache() {
  stop_link_fill();
  {
    std::lock_guard<std::mutex> opening(open_mutex_);
    if (opener_.joinable()) opener_.join();
  }
  {
    // A write put off is dropped; one under way ends.
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  join_keeper();
  wait_for_task_file();
}

void NoteListCache::keep_every(std::chrono::milliseconds every) {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_every_ = every;
}

void NoteListCache::keep_in(KeptFile where) {
  std::lock_guard<std::mutex> lock(mutex_);
  kept_ = std::move(where);
}

void NoteListCache::open(const std::filesystem::path& vault) {
  std::lock_guard<std::mutex> opening(open_mutex_);
  // Opened at start-up and again by the page: the second open need not wait for the first.
  if (opening_ == vault) return;
  if (opener_.joinable()) opener_.join();
  opening_ = vault;
  // Read in the background: a listing that comes first takes the lock and reads it itself.
  opener_ = std::thread([this, vault] {
    std::lock_guard<std::mutex> lock(mutex_);
    switch_vault(vault);
  });
}

void NoteListCache::switch_vault(const std::filesystem::path& vault) {
  if (vault_ == vault) return;
  // A fill of the vault held before is of no use any more.
  fill_stop_ = true;
  rows_.clear();
  tasks_.clear();
  task_bytes_ = 0;
  last_task_write_.reset();
  task_file_sound_ = false;
  task_fill_tried_ = false;
  links_ = LinkTable{};
  walk_ = KeptWalk{};
  vault_ = vault;
  changed_ = false;
  last_kept_.reset();
  if (!kept_) return;
  std::optional<std::filesystem::path> file = kept_(vault);
  if (!file) return;
  std::optional<KeptCatalogue> kept = read_kept_catalogue(*file, vault);
  if (!kept) {
    // Missing, broken or from another build: written again after the next whole listing.
    changed_ = true;
    return;
  }
  rows_ = std::move(kept->rows);
  links_ = std::move(kept->links);
}

void NoteListCache::join_keeper() {
  std::thread keeper;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hurry_ = true;
    keeper = std::move(keeper_);
  }
  wake_.notify_all();
  if (keeper.joinable()) keeper.join();
  std::lock_guard<std::mutex> lock(mutex_);
  hurry_ = false;
}

void NoteListCache::keep_later() {
  if (!changed_ || keeping_ || !kept_ || vault_.empty()) return;
  keeping_ = true;
  // The last write has ended its work under the lock: joining it here does not wait on us.
  if (keeper_.joinable()) keeper_.join();
  // Written from its own thread, put off until the last write is `keep_every_` ago: a listing
  // that comes soon after another (the tasks after the note list) is kept all the same.
  const std::optional<std::chrono::steady_clock::time_point> due =
      last_kept_ ? std::optional(*last_kept_ + keep_every_) : std::nullopt;
  keeper_ = std::thread([this, due] {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<std::chrono::steady_clock::time_point> next = due;
    // What changed while a write was under way is written next, as soon as the time allows.
    for (;;) {
      // Only a write put off is dropped when the catalogue goes; one due now is made.
      const bool dropped =
          next && (wake_.wait_until(lock, *next, [this] { return hurry_ || ending_; }), ending_);
      std::optional<std::filesystem::path> file;
      if (!dropped && changed_ && kept_ && !vault_.empty()) file = kept_(vault_);
      if (!file) break;
      const KeptCopy copy = copy_for_keeping(std::move(*file), vault_, rows_, links_);
      changed_ = false;
      last_kept_ = std::chrono::steady_clock::now();
      lock.unlock();
      const bool written = write_copy(copy).ok();
      // The copy is freed at the end of this turn, after the request: the release is later.
      base::heap_release().request();
      lock.lock();
      // A failed write is tried again at the next listing, not in a loop.
      if (!written) {
        if (vault_ == copy.vault) changed_ = true;
        break;
      }
      next = *last_kept_ + keep_every_;
    }
    keeping_ = false;
  });
}

Status NoteListCache::keep_now() {
  join_keeper();
  std::optional<KeptCopy> copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!changed_ || !kept_ || vault_.empty()) return {};
    std::optional<std::filesystem::path> file = kept_(vault_);
    if (!file) return {};
    copy = copy_for_keeping(std::move(*file), vault_, rows_, links_);
    changed_ = false;
    last_kept_ = std::chrono::steady_clock::now();
  }
  Status written = write_copy(*copy);
  if (!written.ok()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (vault_ == copy->vault) changed_ = true;
  }
  return written;
}

size_t NoteListCache::reads() const {
  return reads_.load();
}

size_t NoteListCache::task_notes_size() const {
  return task_notes_counted(false);
}

size_t NoteListCache::task_free_size() const {
  return task_notes_counted(true);
}

size_t NoteListCache::task_notes_counted(bool only_free) const {
  std::shared_ptr<const TaskRecordFile> file;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::optional<std::filesystem::path> where = task_file()) {
    file = TaskRecordFile::read(*where, vault_);
  }
  size_t count = 0;
  for (const auto& [path, note] : tasks_) {
    if (note.records && (!only_free || note.records->empty())) ++count;
  }
  for (size_t i = 0; file && i < file->size(); ++i) {
    const TaskRecordFile::Found found = file->at(i);
    if (!tasks_.contains(std::string(found.path)) && (!only_free || found.records.empty())) {
      ++count;
    }
  }
  return count;
}

size_t NoteListCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rows_.size();
}

template <typename Path>
std::vector<std::shared_ptr<const NoteListCache::Row>> NoteListCache::rows_for(
    const std::filesystem::path& vault, const std::vector<Path>& files,
    const std::vector<std::optional<Stamp>>& stamps, base::Instant looked, bool whole_vault,
    bool may_fill, std::shared_ptr<const WalkedNotes> walk) {
  const size_t count = files.size();
  std::vector<std::shared_ptr<const Row>> known(count);
  std::optional<std::filesystem::path> task_where;
  TaskScan task_scan;
  size_t whole_bytes = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch_vault(vault);
    // Only reads of the map while the lock is held: safe from several threads. Isolated, so
    // this thread never takes up unrelated work while it holds the lock.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, count, [&](size_t i) {
        auto it = rows_.find(listed_text(files[i]));
        if (it != rows_.end()) known[i] = it->second;
      });
    });
    // At a vault's first start the listing reads notes up to a bound whole, for their task
    // records, through the open that reads their heads: the fill then has next to none left to
    // open and read when the Tasks view is first opened. Larger notes are left to it.
    whole_bytes = task_listed_whole_bytes_;
    if (whole_vault && link_fill_ && task_fill_scan_ && whole_bytes > 0 && !task_file_sound_ &&
        !task_fill_tried_) {
      task_where = task_file();
      task_scan = task_fill_scan_;
    }
  }
  // The notes this listing reads whole give their task records to the fill's file.
  if (!task_where || !open_task_fill_for_listing(vault, *task_where)) task_scan = nullptr;

  std::vector<std::shared_ptr<const Row>> rows(count);
  std::vector<char> fate(count, kDropped);
  const bool walked = stamps.size() == count;
  // Settled is told by the clock before the reads, not before the walk: a stamp settled by then
  // is the last text's with it, whenever the walk took it. A kept walk that saw notes just
  // written had them read again by every listing over it, none of their rows ever kept.
  base::Instant reading = clock_();
  if (reading.seconds < looked.seconds) reading = looked;
  tbb::parallel_for(size_t{0}, count, [&](size_t i) {
    std::optional<Stamp> stamp = walked ? stamps[i] : file_stamp(listed_path(files[i]));
    // Rows are kept only at a settled stamp, so a row of the same stamp is of its text.
    if (stamp && known[i] && known[i]->stamp == *stamp) {
      rows[i] = std::move(known[i]);
      fate[i] = kReused;
      return;
    }
    reads_.fetch_add(1, std::memory_order_relaxed);
    const std::filesystem::path& file = listed_path(files[i]);
    // Task records are kept by a stamp taken before the read, as rows are.
    const bool whole = task_scan && stamp && settled(*stamp, reading);
    auto head = read_note_head_and_whole(file, whole ? whole_bytes : 0);
    if (!head.ok()) return;
    if (whole && head->whole) {
      const std::string made = task_scan(file, *head->whole);
      head->whole.reset();
      std::lock_guard<std::mutex> lock(task_fill_mutex_);
      if (task_fill_out_ && task_fill_vault_ == vault) {
        task_fill_out_->add(listed_text(files[i]), *stamp, made);
      }
    }
    records::NoteListItem item = build_note_list_item(head->text, file, vault);
    auto row = std::make_shared<Row>();
    row->modified = item.meta.modified;
    row->title = frontmatter_title(head->text);
    row->tags = item.meta.tags;
    row->pinned = item.meta.pinned;
    row->json = records::to_compact(item);
    row->json.shrink_to_fit();  // grown by appending: up to twice its size otherwise
    // Without a stamp taken before the read, the row could belong to an older text.
    if (stamp && settled(*stamp, reading)) {
      row->stamp = *stamp;
      fate[i] = kKept;
    }
    rows[i] = std::move(row);
  });
  known.clear();

  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (vault_ == vault) {
      size_t held = 0;
      for (size_t i = 0; i < count; ++i) {
        if (fate[i] == kKept) {
          rows_.insert_or_assign(listed_text(files[i]), rows[i]);
          changed_ = true;
        } else if (fate[i] == kDropped) {
          if (rows_.erase(listed_text(files[i])) != 0) changed_ = true;
        }
        if (fate[i] != kDropped) ++held;
      }
      // After a whole-vault list the rows of notes that went are the only others left.
      if (whole_vault && rows_.size() != held) {
        decltype(rows_) current;
        current.reserve(held);
        for (size_t i = 0; i < count; ++i) {
          if (fate[i] != kDropped) current.emplace(listed_text(files[i]), rows[i]);
        }
        rows_.swap(current);
        changed_ = true;
      }
      if (whole_vault) {
        keep_later();
        last_listing_ = std::chrono::steady_clock::now();
        // The listing that began the fill's task file starts its pass, the top of the list
        // too: the notes larger than their heads are read while the whole list is on its way
        // (a Tasks view opened 3 s after a first start's first rows at 100,000 notes found
        // thousands of them unread when the pass waited for the whole list).
        if (may_fill || task_scan) fill_links_later(files, stamps, rows, fate, std::move(walk));
      }
    }
  }
  return rows;
}

struct NoteListCache::TaskFillPass {
  std::shared_ptr<const std::vector<std::string>> notes;
  TaskScan scan;
  std::atomic<size_t> next{0};
  // Threads at work on the pass, which may hold records not yet in the file.
  std::mutex mutex;
  std::condition_variable idle;
  size_t holding = 0;
};

void NoteListCache::fill_link_names_later(bool on, std::chrono::milliseconds pause) {
  std::lock_guard<std::mutex> lock(mutex_);
  link_fill_ = on;
  fill_pause_ = pause;
}

void NoteListCache::fill_tasks_with(TaskScan scan, size_t listed_whole_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  task_fill_scan_ = std::move(scan);
  task_listed_whole_bytes_ = listed_whole_bytes;
}

template <typename Path>
void NoteListCache::fill_links_later(const std::vector<Path>& files,
                                     const std::vector<std::optional<Stamp>>& stamps,
                                     const std::vector<std::shared_ptr<const Row>>& rows,
                                     const std::vector<char>& fate,
                                     std::shared_ptr<const WalkedNotes> walk) {
  if (!link_fill_ || filling_) return;
  // The fill looks at the task file itself, off this listing's way.
  const bool tasks = task_fill_scan_ && !task_file_sound_ && !task_fill_tried_ && task_file();
  // Most listings read nothing and find every note's names held: no look at each of them.
  const size_t count = files.size();
  size_t kept = 0;
  size_t reused = 0;
  size_t unsettled = 0;
  for (size_t i = 0; i < count; ++i) {
    kept += fate[i] == kKept ? 1 : 0;
    reused += fate[i] == kReused ? 1 : 0;
    unsettled += fate[i] == kDropped && rows[i] ? 1 : 0;
  }
  // When the names may all be there, only the few notes this listing read are looked up: a
  // refresh after one change does not look up every note. Otherwise the fill finds what it
  // lacks on its own thread, so the listing's answer does not wait for that.
  std::optional<std::vector<std::string>> missing;
  constexpr size_t kLookedUpHere = 4096;
  if (links_.notes.size() >= reused && kept + unsettled <= kLookedUpHere) {
    missing.emplace();
    for (size_t i = 0; i < count && (kept > 0 || unsettled > 0); ++i) {
      // A note read but not held had changed too lately: the fill reads it once it settled.
      if (fate[i] == kReused || !rows[i]) continue;
      auto it = fate[i] == kKept ? links_.notes.find(link_key(listed_text(files[i])))
                                 : links_.notes.end();
      if (it == links_.notes.end() || !(it->second.stamp == rows[i]->stamp)) {
        missing->push_back(listed_text(files[i]));
      }
    }
    if (missing->empty() && !tasks) return;
  }
  // A fill that looks at every note takes this listing's: a walk of its own, at the fill's
  // priority, took seconds at 100,000 notes while the page drew the list.
  // As the paths' texts: the fill holds them while it runs, and 100,000 filesystem paths took
  // about 48 MB, their texts 9 MB.
  // Copied on the fill's thread when the listing's walk is shared: the first rows of a vault's
  // first start, which start the fill, do not wait for 100,000 texts to be copied.
  std::optional<WalkedNotes> listed;
  const bool takes_walk = (tasks || !missing) && stamps.size() == count;
  if (!walk || walk->paths.size() != count || &walk->stamps != &stamps) walk.reset();
  if (takes_walk && !walk) {
    listed.emplace();
    listed->paths.reserve(count);
    for (const Path& file : files) listed->paths.push_back(listed_text(file));
    listed->stamps = stamps;
  }
  if (!takes_walk) walk.reset();
  filling_ = true;
  fill_stop_ = false;
  // A fill that ended left its last step under the lock: joining it does not wait on us.
  if (filler_.joinable()) filler_.join();
  filler_ = std::thread([this, vault = vault_, missing = std::move(missing),
                         listed = std::move(listed), walk = std::move(walk)]() mutable {
    if (walk) listed = *walk;
    walk.reset();
    fills_begun_.fetch_add(1);
    fill_links(vault, std::move(missing), std::move(listed));
  });
}

std::vector<std::string> NoteListCache::notes_without_link_names(const std::filesystem::path& vault,
                                                                 std::optional<WalkedNotes> listed,
                                                                 bool every,
                                                                 std::vector<char>* lacking) {
  WalkedNotes walked = listed ? std::move(*listed) : walked_texts(walk_vault_notes_stamped(vault));
  std::vector<std::string> missing;
  if (walked.stamps.size() != walked.paths.size()) return missing;
  if (lacking != nullptr) lacking->assign(walked.paths.size(), 1);
  // A few thousand notes per take of the lock, which a listing may be waiting for.
  constexpr size_t kLookups = 4096;
  for (size_t begin = 0; begin < walked.paths.size() && !fill_stop_; begin += kLookups) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (vault_ != vault) return {};
    const size_t end = std::min(walked.paths.size(), begin + kLookups);
    for (size_t i = begin; i < end; ++i) {
      if (!walked.stamps[i]) continue;
      auto it = links_.notes.find(link_key(walked.paths[i]));
      if (it == links_.notes.end() || !(it->second.stamp == *walked.stamps[i])) {
        if (!every) missing.push_back(walked.paths[i]);
      } else if (lacking != nullptr) {
        (*lacking)[i] = 0;
      }
    }
  }
  if (every && !fill_stop_) return std::move(walked.paths);
  return missing;
}

void NoteListCache::fill_links(const std::filesystem::path& vault,
                               std::optional<std::vector<std::string>> missing,
                               std::optional<WalkedNotes> listed) {
  // Lowered further below unless it makes the task records.
  bool may_make_tasks = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    may_make_tasks = task_fill_scan_ && !task_file_sound_ && !task_fill_tried_;
  }
  base::lower_thread_priority(may_make_tasks ? kTaskFillNiceness : kFillNiceness);
  // The start-up lists the notes, their titles and tags one after another while the window
  // draws the first rows: the names wait for the listings to pause, not to share those cores.
  auto wait_for_pause = [&] {
    for (;;) {
      std::chrono::steady_clock::duration since;
      std::chrono::steady_clock::duration pause;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        since = std::chrono::steady_clock::now() - last_listing_;
        pause = fill_pause_;
      }
      if (fill_stop_ || since >= pause) break;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          pause - since, std::chrono::milliseconds(100)));
    }
  };
  // The task records start at once, beside the end of the whole list that started the fill
  // but at a priority below it and the window's: a Tasks view opened 3 s after a first start's
  // first rows at 100,000 notes found the pass half done when it had waited the second too, and
  // read the rest itself.
  if (!may_make_tasks) wait_for_pause();
  // The task records too, into the kept task file, when it is missing or unsound.
  TaskScan task_scan;
  std::optional<std::filesystem::path> task_where;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (vault_ == vault && task_fill_scan_ && !task_file_sound_ && !task_fill_tried_) {
      task_scan = task_fill_scan_;
      task_where = task_file();
      // Once a run: a file that cannot be written is not made again at every listing.
      task_fill_tried_ = task_where.has_value();
    }
  }
  bool tasks = false;
  auto lower_priority = [&] {
    base::lower_thread_priority(tasks && task_fill_open_ ? kTaskFillNiceness : kFillNiceness);
  };
  if (task_where && !fill_stop_) {
    bool begun = false;
    {
      // Begun by a listing, which gave it the records of the notes it read whole.
      std::lock_guard<std::mutex> lock(task_fill_mutex_);
      begun = task_fill_out_ && task_fill_vault_ == vault && task_fill_open_;
    }
    if (begun) {
      tasks = true;
    } else if (TaskRecordFile::read(*task_where, vault)) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (vault_ == vault) task_file_sound_ = true;
    } else if (auto out = TaskRecordFileWriter::create(*task_where, vault); out.ok()) {
      std::lock_guard<std::mutex> lock(task_fill_mutex_);
      task_fill_out_ = std::move(*out);
      task_fill_vault_ = vault;
      task_fill_open_ = true;
      tasks = true;
    }
  }
  lower_priority();
  if (!tasks) wait_for_pause();
  // With the task records every note is read, and its names made where they lack.
  std::vector<char> lacking;
  const auto listed_files = std::make_shared<const std::vector<std::string>>(
      tasks        ? notes_without_link_names(vault, std::move(listed), true, &lacking)
      : missing    ? std::move(*missing)
      : fill_stop_ ? std::vector<std::string>{}
                   : notes_without_link_names(vault, std::move(listed)));
  const std::vector<std::string>& files = *listed_files;
  // Notes changed too lately for their names to be kept, and the latest change among them.
  std::mutex later_mutex;
  std::vector<std::string> later;
  int64_t latest = 0;
  // Whether a note of a pass lacks its names: every note of the later pass and of a fill without
  // the task records does.
  auto lacks_names = [&](const std::vector<std::string>& list, size_t i) {
    return &list != &files || lacking.empty() || lacking[i] != 0;
  };
  // As many threads as the process may run on, this one among them.
  auto on_every_core = [&](const std::function<void()>& work) {
    const int helpers = std::max(1, tbb::this_task_arena::max_concurrency()) - 1;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(helpers));
    for (int i = 0; i < helpers; ++i) {
      threads.emplace_back([&] {
        lower_priority();
        work();
      });
    }
    work();
    for (std::thread& thread : threads) thread.join();
  };
  // The task records come first, alone: a Tasks view opened meanwhile reads every note they
  // lack, and the names, which only a rename wants, took as long again to make. A task listing
  // that comes meanwhile joins this pass (join_task_fill).
  auto task_pass = [&](std::shared_ptr<const std::vector<std::string>> list, bool defer) {
    auto shared = std::make_shared<TaskFillPass>();
    shared->notes = std::move(list);
    shared->scan = task_scan;
    {
      std::lock_guard<std::mutex> lock(task_fill_mutex_);
      task_fill_pass_ = shared;
    }
    on_every_core([&] {
      std::vector<std::pair<std::string, int64_t>> unsettled;
      work_task_pass(*shared, defer ? &unsettled : nullptr);
      std::lock_guard<std::mutex> lock(later_mutex);
      for (auto& [file, changed] : unsettled) {
        later.push_back(std::move(file));
        latest = std::max(latest, changed);
      }
    });
    std::lock_guard<std::mutex> lock(task_fill_mutex_);
    if (task_fill_pass_ == shared) task_fill_pass_.reset();
  };
  auto names_pass = [&](const std::vector<std::string>& list, bool defer) {
    std::atomic<size_t> next{0};
    on_every_core([&] {
      struct Made {
        uint64_t key;
        Stamp stamp;
        size_t first;
        size_t count;
      };
      std::vector<Made> made;
      std::vector<LinkName> names;
      std::vector<std::pair<std::string, int64_t>> unsettled;
      while (!fill_stop_) {
        const size_t begin = next.fetch_add(kFillBatch);
        if (begin >= list.size()) break;
        const size_t end = std::min(list.size(), begin + kFillBatch);
        const base::Instant looked = clock_();
        for (size_t i = begin; i < end && !fill_stop_; ++i) {
          if (!lacks_names(list, i)) continue;
          // The stamp is taken before the read, from the opened file: names of a later text are
          // read again at the next rename, never matched for it.
          const std::filesystem::path note(list[i]);
          auto opened = OpenedFile::open(note);
          if (!opened.ok()) continue;
          const Stamp stamp = opened->stamp();
          if (!settled(stamp, looked)) {
            if (defer) unsettled.emplace_back(list[i], stamp.changed.seconds);
            continue;
          }
          reads_.fetch_add(1, std::memory_order_relaxed);
          auto text = opened->read_utf8();
          if (!text.ok()) continue;
          const std::vector<LinkName> found = note_link_names(vault, note, *text);
          made.push_back(Made{link_key(list[i]), stamp, names.size(), found.size()});
          names.insert(names.end(), found.begin(), found.end());
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (vault_ != vault) break;
        for (const Made& note : made) {
          auto it = links_.notes.find(note.key);
          if (it != links_.notes.end() && it->second.stamp == note.stamp) continue;
          put_link_names(note.key, note.stamp, names.data() + note.first, note.count);
          changed_ = true;
        }
        pack_link_names();
        made.clear();
        names.clear();
      }
      std::lock_guard<std::mutex> lock(later_mutex);
      for (auto& [file, changed] : unsettled) {
        later.push_back(std::move(file));
        latest = std::max(latest, changed);
      }
    });
  };
  // Notes written just before the listing (a vault copied in a moment ago) are read once they
  // have settled, a few seconds later at most; later ones are left for the rename to read.
  auto pass_and_later = [&](bool records) {
    later.clear();
    latest = 0;
    if (records) {
      task_pass(listed_files, true);
    } else {
      names_pass(files, true);
    }
    constexpr auto kLatestWait = std::chrono::seconds(kSettledSeconds + 3);
    const auto waited = std::chrono::steady_clock::now();
    // A task file taken over by a listing wants no more records.
    auto wanted = [&] { return !records || task_fill_open_; };
    while (!later.empty() && !fill_stop_ && wanted() &&
           clock_().seconds <= latest + kSettledSeconds &&
           std::chrono::steady_clock::now() - waited < kLatestWait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (later.empty() || !wanted()) return;
    if (records) {
      task_pass(std::make_shared<const std::vector<std::string>>(std::move(later)), false);
    } else {
      names_pass(later, false);
    }
  };
  const auto pass_began = std::chrono::steady_clock::now();
  if (base::tracing()) {
    base::logger("app_lib::trace")
        ->warn("catalogue fill of {} began", tasks ? "task records" : "link names");
  }
  auto since = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from)
        .count();
  };
  pass_and_later(tasks);
  if (base::tracing()) {
    base::logger("app_lib::trace")
        ->warn("catalogue fill {} of {} notes in {:.1f} ms", tasks ? "task records" : "link names",
               files.size(), since(pass_began));
  }
  auto finish_task_file = [&] {
    bool whole = false;
    {
      // Held while the file is put in place: a task listing that comes meanwhile waits for it
      // instead of finding no file and reading every note.
      std::lock_guard<std::mutex> lock(task_fill_mutex_);
      task_fill_open_ = false;
      // A fill stopped (another vault) leaves no file; a whole one is put in place. A listing
      // of the vault switched to may have begun a file of its own meanwhile.
      if (task_fill_vault_ == vault) {
        whole = task_fill_out_ && !fill_stop_ && task_fill_out_->finish().ok();
        task_fill_out_.reset();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (whole && vault_ == vault) task_file_sound_ = true;
  };
  finish_task_file();
  if (tasks && !fill_stop_) {
    // The records' texts were freed on the fill's threads: handed back before the names pass,
    // which a Tasks view's first opening may meet.
    base::heap_release().request();
    // Then the names, of the notes that lack them, behind the index's fill again.
    tasks = false;
    lower_priority();
    wait_for_pause();
    const auto names_began = std::chrono::steady_clock::now();
    pass_and_later(false);
    if (base::tracing()) {
      base::logger("app_lib::trace")
          ->warn("catalogue fill link names in {:.1f} ms", since(names_began));
    }
  }
  // The threads' arenas held the texts read: handed back, as after a listing.
  base::heap_release().request();
  std::lock_guard<std::mutex> lock(mutex_);
  filling_ = false;
  if (vault_ != vault) return;
  // Grown a batch at a time, the table can hold up to twice what its names need.
  pack_link_names();
  links_.names.shrink_to_fit();
  keep_later();
}

void NoteListCache::work_task_pass(TaskFillPass& pass,
                                   std::vector<std::pair<std::string, int64_t>>* later,
                                   std::atomic<size_t>* read) {
  const std::vector<std::string>& notes = *pass.notes;
  {
    std::lock_guard<std::mutex> lock(pass.mutex);
    ++pass.holding;
  }
  // A run of notes of one folder is opened through that folder: looking up every note's whole
  // path took a tenth of the pass.
  struct Folders {
    std::string path;
    int fd = -1;
    ~Folders() {
      if (fd >= 0) ::close(fd);
    }
    Result<OpenedFile> open(const std::string& note) {
      const size_t slash = note.rfind('/');
      if (slash == std::string::npos || slash == 0) return OpenedFile::open(note);
      const std::string_view folder(note.data(), slash);
      if (fd < 0 || folder != path) {
        if (fd >= 0) ::close(fd);
        path.assign(folder);
        fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      }
      if (fd < 0) return OpenedFile::open(note);
      return OpenedFile::open_at(fd, note.c_str() + slash + 1);
    }
  } folders;
  // Notes are taken and put into the file one at a time, so that a listing joining the pass
  // waits for no more than the note each thread is reading.
  while (!fill_stop_ && task_fill_open_) {
    const size_t i = pass.next.fetch_add(1);
    if (i >= notes.size()) break;
    {
      // Most notes were read whole by the listing that began the file.
      std::lock_guard<std::mutex> lock(task_fill_mutex_);
      if (task_fill_out_ && task_fill_out_->holds(notes[i])) continue;
    }
    const base::Instant looked = clock_();
    // The stamp is taken before the read, from the opened file: records of a later text are
    // never kept by it.
    auto opened = folders.open(notes[i]);
    if (!opened.ok()) continue;
    const Stamp stamp = opened->stamp();
    if (!settled(stamp, looked)) {
      if (later != nullptr) later->emplace_back(notes[i], stamp.changed.seconds);
      continue;
    }
    reads_.fetch_add(1, std::memory_order_relaxed);
    if (read != nullptr) read->fetch_add(1, std::memory_order_relaxed);
    auto text = opened->read_utf8();
    if (!text.ok()) continue;
    const std::string records = pass.scan(std::filesystem::path(notes[i]), *text);
    std::lock_guard<std::mutex> lock(task_fill_mutex_);
    // Gone when a task listing took the file over.
    if (task_fill_out_) task_fill_out_->add(notes[i], stamp, records);
  }
  {
    std::lock_guard<std::mutex> lock(pass.mutex);
    --pass.holding;
  }
  pass.idle.notify_all();
}

void NoteListCache::join_task_fill(const std::filesystem::path& vault) {
  std::shared_ptr<TaskFillPass> pass;
  {
    std::lock_guard<std::mutex> lock(task_fill_mutex_);
    if (!task_fill_out_ || task_fill_vault_ != vault) return;
    pass = task_fill_pass_;
  }
  if (!pass) return;
  const auto began = std::chrono::steady_clock::now();
  std::atomic<size_t> read{0};
  // On the listing's own threads, at its priority: the fill's run behind the window.
  const int threads = std::max(1, tbb::this_task_arena::max_concurrency());
  tbb::this_task_arena::isolate(
      [&] { tbb::parallel_for(0, threads, [&](int) { work_task_pass(*pass, nullptr, &read); }); });
  const auto joined = std::chrono::steady_clock::now();
  // The fill's threads each finish the note they read and put their records in; one that
  // does not within a second (stopped, or starved) leaves its notes for the listing to read.
  std::unique_lock<std::mutex> lock(pass->mutex);
  pass->idle.wait_for(lock, std::chrono::seconds(1), [&] { return pass->holding == 0; });
  if (base::tracing()) {
    auto ms = [](auto from, auto to) {
      return std::chrono::duration<double, std::milli>(to - from).count();
    };
    base::logger("app_lib::trace")
        ->warn(
            "task listing joined the fill: {} notes read in {:.1f} ms, then {:.1f} ms for the "
            "fill's last notes",
            read.load(), ms(began, joined), ms(joined, std::chrono::steady_clock::now()));
  }
}

bool NoteListCache::open_task_fill_for_listing(const std::filesystem::path& vault,
                                               const std::filesystem::path& where) {
  std::lock_guard<std::mutex> lock(task_fill_mutex_);
  if (task_fill_out_) {
    if (task_fill_vault_ == vault) return task_fill_open_;
    // Another vault's: a fill of it is ending, or no fill came after the listing that began it.
    if (task_fill_pass_) return false;
    task_fill_out_.reset();
  }
  // A file of this build is most likely sound: the fill checks it whole.
  if (TaskRecordFile::made_for(where, vault)) return false;
  auto out = TaskRecordFileWriter::create(where, vault);
  if (!out.ok()) return false;
  task_fill_out_ = std::move(*out);
  task_fill_vault_ = vault;
  task_fill_open_ = true;
  return true;
}

void NoteListCache::take_over_task_fill(const std::filesystem::path& vault) {
  {
    // Held while the file is put in place, as at the fill's end: another listing waits for it.
    std::lock_guard<std::mutex> lock(task_fill_mutex_);
    if (!task_fill_out_ || task_fill_vault_ != vault) return;
    task_fill_open_ = false;
    const bool whole = task_fill_out_->finish().ok();
    task_fill_out_.reset();
    if (!whole) return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (vault_ == vault) task_file_sound_ = true;
}

void NoteListCache::stop_link_fill() {
  std::thread filler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (filling_) fill_stop_ = true;
    filler = std::move(filler_);
  }
  if (filler.joinable()) filler.join();
}

void NoteListCache::wait_for_link_fill() {
  std::thread filler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    filler = std::move(filler_);
  }
  if (filler.joinable()) filler.join();
}

Result<std::string> NoteListCache::answer(const std::filesystem::path& vault,
                                          const std::optional<std::filesystem::path>& notebook,
                                          std::optional<size_t> first) {
  std::vector<std::shared_ptr<const Row>> rows;
  if (notebook) {
    // Before the walk, which stats each note: a row is kept only for a file that had settled by
    // then.
    const base::Instant looked = clock_();
    ORV_ASSIGN(NoteFiles files, list_note_files_stamped(vault, notebook, true));
    rows = rows_for(vault, files.paths, files.stamps, looked, false, !first);
  } else {
    ORV_TRY(check_note_list_folder(vault, std::nullopt));
    const ListingWalk walk = whole_walk(vault);
    rows =
        rows_for(vault, walk.kept->paths, walk.kept->stamps, walk.looked, true, !first, walk.kept);
  }
  const size_t count = rows.size();

  // The order of scan_notes: newest first, notes of equal time in walk order.
  std::vector<std::pair<base::Instant, size_t>> order;
  order.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (rows[i]) order.emplace_back(rows[i]->modified, i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  if (first && *first < order.size()) {
    size_t kept = *first;
    for (size_t i = *first; i < order.size(); ++i) {
      if (rows[order[i].second]->pinned) order[kept++] = order[i];
    }
    order.resize(kept);
  }
  // The rows' texts are known: the list is written into one string of its final size, in
  // parallel, rather than in pieces that are then joined (twice the memory, one more copy).
  const size_t listed = order.size();
  std::vector<size_t> at(listed + 1);
  at[0] = 1;
  for (size_t i = 0; i < listed; ++i) {
    at[i + 1] = at[i] + rows[order[i].second]->json.size() + (i + 1 < listed ? 1 : 0);
  }
  std::string out(at[listed] + 1, ',');
  out.front() = '[';
  out.back() = ']';
  tbb::parallel_for(tbb::blocked_range<size_t>(0, listed, 256),
                    [&](const tbb::blocked_range<size_t>& range) {
                      for (size_t i = range.begin(); i != range.end(); ++i) {
                        const std::string& json = rows[order[i].second]->json;
                        std::memcpy(out.data() + at[i], json.data(), json.size());
                      }
                    });
  return out;
}

namespace {

// What titles answers for a note without a title of its own: relative_path_text and the
// file's stem, from the path's text. The walk makes each path as the vault's, a separator and
// the names below it, so the text past the vault's is the relative path; making a
// std::filesystem::path of each to take it apart took a good part of the listing.
std::string listed_relative_text(std::string_view file, const std::filesystem::path& vault) {
  const std::string_view head = vault.native();
  if (!file.starts_with(head)) return relative_path_text(std::filesystem::path(file), vault);
  std::string_view rest = file.substr(head.size());
  if (!head.empty() && head.back() != '/') {
    if (!rest.starts_with('/')) return relative_path_text(std::filesystem::path(file), vault);
    rest.remove_prefix(1);
  }
  return base::to_valid_utf8_lossy(rest);
}

std::string listed_stem_text(std::string_view file) {
  std::string_view name = file.substr(file.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (name != "." && name != ".." && dot != std::string_view::npos && dot != 0) {
    name = name.substr(0, dot);
  }
  return base::to_valid_utf8_lossy(name);
}

}  // namespace

std::vector<records::NoteTitleItem> NoteListCache::titles(const std::filesystem::path& vault) {
  const ListingWalk walk = whole_walk(vault);
  auto listed = [&](const auto& files, const std::vector<std::optional<Stamp>>& stamps) {
    const std::vector<std::shared_ptr<const Row>> rows =
        rows_for(vault, files, stamps, walk.looked, true);
    std::vector<records::NoteTitleItem> out(files.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, files.size(), 1024),
                      [&](const tbb::blocked_range<size_t>& range) {
                        for (size_t i = range.begin(); i != range.end(); ++i) {
                          const std::string& file = listed_text(files[i]);
                          // A note that cannot be read, or has no title of its own, goes by
                          // its file name.
                          out[i].title =
                              rows[i] && rows[i]->title ? *rows[i]->title : listed_stem_text(file);
                          out[i].path = listed_relative_text(file, vault);
                        }
                      });
    return out;
  };
  return listed(walk.kept->paths, walk.kept->stamps);
}

std::vector<TagCount> NoteListCache::tags(const std::filesystem::path& vault) {
  const ListingWalk walk = whole_walk(vault);
  std::unordered_map<std::string, uint64_t> counts;
  auto count = [&](const std::vector<std::shared_ptr<const Row>>& rows) {
    for (const auto& row : rows) {
      if (!row) continue;
      for (const std::string& tag : row->tags) ++counts[tag];
    }
  };
  count(rows_for(vault, walk.kept->paths, walk.kept->stamps, walk.looked, false));
  // The watcher hears nothing inside the folders the walk left out: they are walked now.
  const std::vector<std::filesystem::path> left_out =
      tagged_left_out(vault, walk.left_out_folders, walk.left_out_notes);
  if (!left_out.empty()) count(rows_for(vault, left_out, {}, clock_(), false));
  return sorted_tag_counts(std::move(counts));
}

// What a task file write takes: every note of a whole-vault listing with records made at a
// settled stamp, from the file read for the listing or from memory.
struct NoteListCache::TaskFileWrite {
  std::filesystem::path vault;
  std::filesystem::path file;
  std::vector<std::string> notes;
  std::vector<Stamp> stamps;
  std::vector<char> written;  // whether notes[i] goes into the file
  TaskRecords records;
};

std::optional<std::filesystem::path> NoteListCache::task_file() const {
  if (!kept_ || vault_.empty()) return std::nullopt;
  std::optional<std::filesystem::path> catalogue = kept_(vault_);
  if (!catalogue) return std::nullopt;
  return task_file_beside(*catalogue);
}

NoteListCache::TaskRecords NoteListCache::task_records(
    const std::filesystem::path& vault, const std::vector<std::filesystem::path>& files,
    const TaskScan& scan, TaskListing listing,
    const std::vector<std::optional<FileStamp>>& walk_stamps,
    std::optional<base::Instant> walk_looked) {
  std::vector<std::string> texts;
  texts.reserve(files.size());
  for (const std::filesystem::path& file : files) texts.push_back(file.native());
  return task_records(vault, texts, scan, listing, walk_stamps, walk_looked);
}

NoteListCache::TaskRecords NoteListCache::task_records(
    const std::filesystem::path& vault, const std::vector<std::string>& files, const TaskScan& scan,
    TaskListing listing, const std::vector<std::optional<FileStamp>>& walk_stamps,
    std::optional<base::Instant> walk_looked) {
  const size_t count = files.size();
  const bool walked = walk_stamps.size() == count && walk_looked.has_value();
  std::optional<std::filesystem::path> where;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch_vault(vault);
    where = task_file();
  }
  const auto began = std::chrono::steady_clock::now();
  auto since = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from)
        .count();
  };
  if (where) {
    join_task_fill(vault);
    take_over_task_fill(vault);
  }
  const double took_over = since(began);
  TaskRecords out;
  out.of_.resize(count);
  out.held_.resize(count);
  // Read before the records in memory are looked up: a write that ends in between only makes
  // a note read again, never one served from a file that lacks it.
  if (where) out.file_ = TaskRecordFile::read(*where, vault);
  const double file_read = since(began);
  const size_t reads_before = reads_.load();
  const TaskRecordFile* file = out.file_.get();

  // Of each note, what memory holds: nothing, its records, or word that it was forgotten.
  enum Held : char { kNotHeld, kHeld, kForgotten };
  std::vector<char> held(count, kNotHeld);
  std::vector<Stamp> stamps(count);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (vault_ == vault && !tasks_.empty()) {
      // Only reads of the map while the lock is held, as in rows_for.
      tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(size_t{0}, count, [&](size_t i) {
          auto it = tasks_.find(files[i]);
          if (it == tasks_.end()) return;
          held[i] = it->second.records ? kHeld : kForgotten;
          if (it->second.records) {
            stamps[i] = it->second.stamp;
            out.held_[i] = it->second.records;
          }
        });
      });
    }
  }

  // Most notes hold no task: they all share one empty text.
  static const auto kNone = std::make_shared<const std::string>();
  // As in rows_for, settled is told by the clock before the reads: a kept walk that saw notes
  // unsettled had them read again by every task listing over it otherwise.
  base::Instant looked = clock_();
  if (walked && looked.seconds < walk_looked->seconds) looked = *walk_looked;
  enum Fate : char { kDropped, kKept, kReused, kFromFile };
  std::vector<char> fate(count, kDropped);
  std::vector<char> in_file(count, 0);
  tbb::parallel_for(size_t{0}, count, [&](size_t i) {
    std::optional<Stamp> stamp =
        walked ? walk_stamps[i] : stamp_of(std::filesystem::path(files[i]));
    const bool usable = stamp && settled(*stamp, looked);
    // Records held were made once their stamp had settled, so they are of the last text with
    // it: they serve a walk that saw that stamp before it settled (the kept walk of a vault
    // copied in just before the start).
    if (held[i] == kHeld) {
      if (stamp && stamps[i] == *stamp) {
        fate[i] = kReused;
        out.of_[i] = *out.held_[i];
        return;
      }
      out.held_[i].reset();
    } else if (held[i] == kNotHeld && file != nullptr) {
      if (std::optional<TaskRecordFile::Found> found = file->find(files[i])) {
        in_file[i] = 1;
        if (stamp && found->stamp == *stamp) {
          fate[i] = kFromFile;
          stamps[i] = *stamp;
          out.of_[i] = found->records;
          return;
        }
      }
    }
    reads_.fetch_add(1, std::memory_order_relaxed);
    const std::filesystem::path note(files[i]);
    auto text = read_utf8_file(note);
    if (!text.ok()) return;
    std::string made = scan(note, *text);
    out.held_[i] = made.empty() ? kNone : std::make_shared<const std::string>(std::move(made));
    out.of_[i] = *out.held_[i];
    // Without a stamp taken before the read, the records could be of an older text.
    if (!usable) return;
    fate[i] = kKept;
    stamps[i] = *stamp;
  });

  if (base::tracing()) {
    base::logger("app_lib::trace")
        ->warn(
            "task records of {} notes: fill taken over {:.1f} ms, file of {} notes read {:.1f} "
            "ms, {} notes read, done {:.1f} ms",
            count, took_over, out.file_ ? out.file_->size() : 0, file_read,
            reads_.load() - reads_before, since(began));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (vault_ != vault) return out;
  bool changed = false;
  for (size_t i = 0; i < count; ++i) {
    if (fate[i] == kKept) {
      auto [it, added] = tasks_.try_emplace(files[i]);
      if (!added && it->second.records) task_bytes_ -= it->second.records->size();
      it->second = TaskNote{stamps[i], out.held_[i]};
      task_bytes_ += out.held_[i]->size();
      changed = true;
    } else if (fate[i] == kDropped && (held[i] == kHeld || in_file[i])) {
      // Neither what memory held nor what the file holds is to be served again.
      auto [it, added] = tasks_.try_emplace(files[i]);
      if (!added && it->second.records) task_bytes_ -= it->second.records->size();
      it->second = TaskNote{};
      changed = true;
    }
  }
  if (listing != TaskListing::WholeVault || !where) return out;

  // After a whole-vault listing, what memory holds of notes that went is of no use.
  size_t listed_in_memory = 0;
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    listed_in_memory += held[i] != kNotHeld || fate[i] == kKept || in_file[i] ? 1 : 0;
    kept += fate[i] != kDropped ? 1 : 0;
  }
  if (tasks_.size() > listed_in_memory) {
    decltype(tasks_) current;
    size_t bytes = 0;
    for (const std::string& note : files) {
      auto it = tasks_.find(note);
      if (it == tasks_.end()) continue;
      if (it->second.records) bytes += it->second.records->size();
      current.emplace(it->first, it->second);
    }
    tasks_.swap(current);
    task_bytes_ = bytes;
  }
  // The file is written again when it would hold anything else: notes read, forgotten or gone.
  // After a few changes, at most every `keep_every_`: each write is the whole file.
  const bool same =
      !changed && file != nullptr && kept == file->size() &&
      std::count(fate.begin(), fate.end(), kFromFile) == static_cast<std::ptrdiff_t>(kept);
  if (same || task_writing_) return out;
  constexpr size_t kWriteAtOnceBytes = size_t{4} << 20;
  const auto now = std::chrono::steady_clock::now();
  if (file != nullptr && last_task_write_ && now - *last_task_write_ < keep_every_ &&
      task_bytes_ < kWriteAtOnceBytes) {
    return out;
  }
  auto write = std::make_unique<TaskFileWrite>();
  write->vault = vault;
  write->file = *where;
  write->notes = files;
  write->stamps = std::move(stamps);
  write->written.resize(count);
  for (size_t i = 0; i < count; ++i) write->written[i] = fate[i] != kDropped ? 1 : 0;
  write->records = out;
  write_task_file_later(std::move(write));
  return out;
}

void NoteListCache::write_task_file_later(std::unique_ptr<TaskFileWrite> write) {
  task_writing_ = true;
  last_task_write_ = std::chrono::steady_clock::now();
  // The last write has ended its work under the lock: joining it here does not wait on us.
  if (task_writer_.joinable()) task_writer_.join();
  task_writer_ = std::thread([this, write = std::move(write)]() mutable {
    Status written = [&]() -> Status {
      ORV_ASSIGN(std::unique_ptr<TaskRecordFileWriter> out,
                 TaskRecordFileWriter::create(write->file, write->vault));
      for (size_t i = 0; i < write->notes.size(); ++i) {
        if (write->written[i]) {
          out->add(write->notes[i], write->stamps[i], *write->records[i]);
        }
      }
      return out->finish();
    }();
    if (!written.ok()) {
      base::logger("app_lib::vault::operations")
          ->warn("The task records were not kept in {}: {}", path_text(write->file),
                 written.error());
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (written.ok() && vault_ == write->vault) {
        task_file_sound_ = true;
        // What the file now holds leaves memory, unless a later listing made it anew; the
        // notes forgotten since stay forgotten.
        for (size_t i = 0; i < write->notes.size(); ++i) {
          if (!write->written[i] || !write->records.held_[i]) continue;
          auto it = tasks_.find(write->notes[i]);
          if (it != tasks_.end() && it->second.records == write->records.held_[i]) {
            task_bytes_ -= it->second.records->size();
            tasks_.erase(it);
          }
        }
        // A note forgotten that the file does not hold needs no word of it any more.
        for (size_t i = 0; i < write->notes.size(); ++i) {
          if (write->written[i]) continue;
          auto it = tasks_.find(write->notes[i]);
          if (it != tasks_.end() && !it->second.records) tasks_.erase(it);
        }
        if (tasks_.empty()) decltype(tasks_)().swap(tasks_);
      }
      task_writing_ = false;
    }
    write.reset();
    // The records made on the pool's threads were freed here: handed back, as after a listing.
    base::heap_release().request();
  });
}

void NoteListCache::wait_for_task_file() {
  std::thread writer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writer = std::move(task_writer_);
  }
  if (writer.joinable()) writer.join();
}

NoteListCache::WalkMark NoteListCache::walk_mark() const {
  // The watch first: a change heard of between the two reads is counted either way.
  WalkMark mark;
  mark.watch = watch_.load();
  mark.changes = changes_.load();
  return mark;
}

void NoteListCache::keep_walk(const std::filesystem::path& vault, const NoteFiles& files,
                              base::Instant looked, WalkMark mark) {
  // Without a watch nothing would say that the vault changed since.
  if (mark.watch == 0 || files.stamps.size() != files.paths.size()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (watched_ != vault) return;
  }
  // Every path begins with the vault's text, which is kept once.
  const std::string_view head = vault.native();
  size_t total = 0;
  for (const std::filesystem::path& file : files.paths) {
    if (!std::string_view(file.native()).starts_with(head)) return;
    total += file.native().size() - head.size();
  }
  if (total > UINT32_MAX) return;
  auto flat = std::make_shared<FlatWalk>();
  flat->tails.reserve(total);
  flat->ends.reserve(files.paths.size());
  for (const std::filesystem::path& file : files.paths) {
    flat->tails.append(file.native(), head.size());
    flat->ends.push_back(static_cast<uint32_t>(flat->tails.size()));
  }
  flat->stamps = files.stamps;
  for (const std::filesystem::path& folder : files.left_out_folders) {
    flat->left_out_folders.push_back(folder.native());
  }
  for (const std::filesystem::path& note : files.left_out_notes) {
    flat->left_out_notes.push_back(note.native());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  switch_vault(vault);
  if (watched_ != vault) return;
  walk_ = KeptWalk{vault, std::move(flat), looked, mark};
}

bool NoteListCache::kept_walk_holds(const std::filesystem::path& vault, WalkMark now) const {
  return walk_.flat && walk_.vault == vault && vault_ == vault && watched_ == vault &&
         now.watch != 0 && walk_.mark == now;
}

NoteListCache::ListingWalk NoteListCache::whole_walk(const std::filesystem::path& vault) {
  const auto began = std::chrono::steady_clock::now();
  std::shared_ptr<const FlatWalk> flat;
  std::shared_ptr<WalkUnderWay> mine;
  ListingWalk out;
  WalkMark mark;
  bool waited = false;
  std::function<void()> seam;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const WalkMark now = walk_mark();
      if (kept_walk_holds(vault, now)) {
        flat = walk_.flat;
        out.looked = walk_.looked;
        break;
      }
      // A walk that began after the last change heard of finds what a walk begun now would:
      // its end is waited for, and then it is the kept walk, unless a change came meanwhile.
      if (walking_ && !walking_->done && walking_->vault == vault && now.watch != 0 &&
          walking_->mark == now) {
        const std::shared_ptr<WalkUnderWay> joined = walking_;
        walks_waiting_.fetch_add(1);
        walk_done_.wait(lock, [&] { return joined->done; });
        walks_waiting_.fetch_sub(1);
        waited = true;
        continue;
      }
      // Before the walk, which stats each note: a row is kept only for a file that had settled
      // by then.
      out.looked = clock_();
      mark = now;
      mine = std::make_shared<WalkUnderWay>(WalkUnderWay{vault, mark, false});
      seam = walked_seam_;
      // Only a walk begun while a watch was on can be known to stay true while it goes on.
      if (mark.watch != 0) walking_ = mine;
      break;
    }
  }
  auto trace = [&](std::string_view how) {
    if (!base::tracing()) return;
    base::logger("app_lib::trace")
        ->warn("whole-vault walk {} in {:.1f} ms", how,
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                   .count());
  };
  if (flat) {
    walks_reused_.fetch_add(1, std::memory_order_relaxed);
    auto files = std::make_shared<WalkedNotes>();
    const std::string& head = vault.native();
    // Made on every core: one after another, 100,000 texts took 0.05 to 0.23 s of a Tasks view's
    // first opening on two busy cores, its pages faulted in beside the other listings'.
    const std::vector<uint32_t>& ends = flat->ends;
    files->paths.resize(ends.size());
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, ends.size(), 4096),
                        [&](const tbb::blocked_range<size_t>& range) {
                          for (size_t i = range.begin(); i != range.end(); ++i) {
                            const uint32_t begin = i == 0 ? 0 : ends[i - 1];
                            std::string& text = files->paths[i];
                            text.reserve(head.size() + (ends[i] - begin));
                            text.append(head).append(flat->tails, begin, ends[i] - begin);
                          }
                        });
    });
    files->stamps = flat->stamps;
    out.kept = std::move(files);
    out.left_out_folders.assign(flat->left_out_folders.begin(), flat->left_out_folders.end());
    out.left_out_notes.assign(flat->left_out_notes.begin(), flat->left_out_notes.end());
    trace(waited ? "of another listing, waited for," : "kept, taken again");
    return out;
  }
  // Whatever happens, the listings waiting for this walk go on.
  struct Ending {
    NoteListCache& cache;
    const std::shared_ptr<WalkUnderWay>& walk;
    ~Ending() {
      {
        std::lock_guard<std::mutex> lock(cache.mutex_);
        walk->done = true;
        if (cache.walking_ == walk) cache.walking_.reset();
      }
      cache.walk_done_.notify_all();
    }
  };
  NoteFiles walked;
  {
    const Ending ending{*this, mine};
    walked = walk_vault_notes_stamped(vault);
    if (seam) seam();
    keep_walk(vault, walked, out.looked, mark);
  }
  out.left_out_folders = std::move(walked.left_out_folders);
  out.left_out_notes = std::move(walked.left_out_notes);
  out.kept = std::make_shared<WalkedNotes>(walked_texts(std::move(walked)));
  trace("made");
  return out;
}

NoteListCache::Walked NoteListCache::note_walk(const std::filesystem::path& vault) {
  ListingWalk walk = whole_walk(vault);
  return Walked{std::move(walk.kept), walk.looked};
}

uint64_t NoteListCache::watch_began(const std::filesystem::path& vault) {
  std::lock_guard<std::mutex> lock(mutex_);
  watched_ = vault;
  watch_ = ++watches_;
  saw_change();
  return watch_;
}

void NoteListCache::watch_ended(uint64_t watch) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t on = watch;
  watch_.compare_exchange_strong(on, 0);
  saw_change();
}

void NoteListCache::saw_change() {
  changes_.fetch_add(1);
}

size_t NoteListCache::walks_reused() const {
  return walks_reused_.load();
}

size_t NoteListCache::walks_waiting() const {
  return walks_waiting_.load();
}

void NoteListCache::on_walked(std::function<void()> seam) {
  std::lock_guard<std::mutex> lock(mutex_);
  walked_seam_ = std::move(seam);
}

size_t NoteListCache::kept_walk_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!walk_.flat) return 0;
  const FlatWalk& flat = *walk_.flat;
  size_t left_out = 0;
  for (const auto* texts : {&flat.left_out_folders, &flat.left_out_notes}) {
    for (const std::string& text : *texts) left_out += sizeof(text) + text.capacity();
  }
  return sizeof(FlatWalk) + flat.tails.capacity() + flat.ends.capacity() * sizeof(uint32_t) +
         flat.stamps.capacity() * sizeof(flat.stamps[0]) + left_out;
}

uint64_t link_note_key(const std::filesystem::path& file) {
  return link_key(file.native());
}

size_t NoteListCache::link_notes_size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return links_.notes.size();
}

std::vector<char> NoteListCache::may_name(const std::filesystem::path& vault,
                                          const std::vector<std::filesystem::path>& files,
                                          const std::vector<std::optional<Stamp>>& stamps,
                                          base::Instant looked,
                                          const std::vector<LinkName>& wanted) {
  const size_t count = files.size();
  std::vector<char> out(count, 1);
  if (stamps.size() != count) return out;
  std::lock_guard<std::mutex> lock(mutex_);
  switch_vault(vault);
  if (links_.notes.empty()) return out;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, count, [&](size_t i) {
      if (!stamps[i] || !settled(*stamps[i], looked)) return;
      auto it = links_.notes.find(link_note_key(files[i]));
      if (it == links_.notes.end() || !(it->second.stamp == *stamps[i])) return;
      const LinkName* first = links_.names.data() + it->second.first;
      const LinkName* last = first + it->second.count;
      out[i] = std::any_of(wanted.begin(), wanted.end(),
                           [&](LinkName name) { return std::binary_search(first, last, name); });
    });
  });
  return out;
}

void NoteListCache::keep_link_names(const std::filesystem::path& vault,
                                    const std::vector<std::filesystem::path>& files,
                                    const std::vector<std::optional<Stamp>>& stamps,
                                    base::Instant looked,
                                    const std::vector<std::optional<std::vector<LinkName>>>& names,
                                    const std::vector<char>& read) {
  if (stamps.size() != files.size() || names.size() != files.size() ||
      read.size() != files.size()) {
    return;
  }
  reads_.fetch_add(static_cast<size_t>(std::count(read.begin(), read.end(), 1)),
                   std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mutex_);
  if (vault_ != vault) return;
  if (links_.notes.empty()) links_.notes.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (!read[i]) continue;
    const uint64_t key = link_note_key(files[i]);
    // Without a stamp taken before the read, the names could be of an older text.
    if (!names[i] || !stamps[i] || !settled(*stamps[i], looked)) {
      auto it = links_.notes.find(key);
      if (it != links_.notes.end()) {
        links_.unused += it->second.count;
        links_.notes.erase(it);
        changed_ = true;
      }
      continue;
    }
    put_link_names(key, *stamps[i], names[i]->data(), names[i]->size());
    changed_ = true;
  }
  pack_link_names();
  keep_later();
}

void NoteListCache::put_link_names(uint64_t key, const Stamp& stamp, const LinkName* first,
                                   size_t count) {
  LinkNote note{stamp, static_cast<uint32_t>(links_.names.size()), static_cast<uint32_t>(count)};
  links_.names.insert(links_.names.end(), first, first + count);
  auto [it, added] = links_.notes.try_emplace(key, note);
  if (!added) {
    links_.unused += it->second.count;
    it->second = note;
  }
}

void NoteListCache::pack_link_names() {
  // Names of notes read again are left behind; once they are half the table it is packed.
  if (links_.unused > 4096 && links_.unused * 2 > links_.names.size()) {
    std::vector<LinkName> packed;
    packed.reserve(links_.names.size() - links_.unused);
    for (auto& [key, note] : links_.notes) {
      const auto from = links_.names.begin() + note.first;
      note.first = static_cast<uint32_t>(packed.size());
      packed.insert(packed.end(), from, from + note.count);
    }
    links_.names.swap(packed);
    links_.unused = 0;
  }
}

NoteListCache& note_catalogue() {
  static NoteListCache catalogue;
  return catalogue;
}

void NoteListCache::forget(const std::vector<std::filesystem::path>& files) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A write elsewhere (the settings) changes no walk of the vault.
  const std::string_view vault = vault_.native();
  for (const std::filesystem::path& file : files) {
    const std::string_view path = file.native();
    if (vault.empty() || !file.is_absolute() ||
        (path.starts_with(vault) && path.size() > vault.size() &&
         (path[vault.size()] == '/' || vault.back() == '/'))) {
      saw_change();
      break;
    }
  }
  for (const std::filesystem::path& file : files) {
    if (rows_.erase(file.native()) != 0) changed_ = true;
    // The kept task file may hold the note's records: they are not to be served again.
    auto [task, added] = tasks_.try_emplace(file.native());
    if (!added && task->second.records) task_bytes_ -= task->second.records->size();
    task->second = TaskNote{};
    if (auto it = links_.notes.find(link_note_key(file)); it != links_.notes.end()) {
      links_.unused += it->second.count;
      links_.notes.erase(it);
      changed_ = true;
    }
  }
}

}  // namespace orvelle::vault
