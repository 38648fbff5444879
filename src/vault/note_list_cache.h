#pragma once
// The catalogue of a vault's note heads: the note list, the note titles and the tag counts
// without reading every note again. Start-up and every refresh ask for all three over the whole
// vault; most notes have not changed since the last time, so what their heads say is kept per
// note (the list row as JSON text, the title, the tags), keyed by what the file system says of
// the file. A file changed since then has another change time, size or inode and is read again
// before it is served, so every answer is the one a fresh read gives. What is held can be kept
// in a file between launches and taken up again when the vault is next listed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "records/results.h"
#include "vault/dir_listing.h"
#include "vault/note_list.h"
#include "vault/tag_count.h"
#include "vault/task_record_file.h"

namespace orvelle::vault {

class NoteListCache {
 public:
  // `clock` is the wall clock the file times are compared with (tests move it).
  explicit NoteListCache(std::function<base::Instant()> clock = base::now);
  // Waits for a write of the kept file that is under way.
  ~NoteListCache();
  NoteListCache(const NoteListCache&) = delete;
  NoteListCache& operator=(const NoteListCache&) = delete;

  // Where the catalogue of a vault is kept between launches; none keeps nothing.
  using KeptFile =
      std::function<std::optional<std::filesystem::path>(const std::filesystem::path& vault)>;
  void keep_in(KeptFile where);

  // Takes up `vault` now, with what its kept file holds, unless it is the vault held already.
  void open(const std::filesystem::path& vault);

  // Writes what is held to the kept file when it changed since it was last written, and waits
  // for that. Listings of the whole vault do this on their own, at most every `every` (half a
  // minute unless a test sets it): a change that comes sooner is written once that time is up.
  [[nodiscard]] Status keep_now();
  void keep_every(std::chrono::milliseconds every);

  // The text of to_compact(scan_notes(vault, notebook)), byte for byte. Safe to call from
  // several threads at once. With `first`, only the first `first` rows of that list and every
  // pinned row after them, in the list's order: enough to draw the top of a list that shows
  // pinned notes first while the whole list is still on its way.
  [[nodiscard]] Result<std::string> answer(const std::filesystem::path& vault,
                                           const std::optional<std::filesystem::path>& notebook,
                                           std::optional<size_t> first = std::nullopt);

  // The rows of get_all_note_titles(vault), in walk order.
  [[nodiscard]] std::vector<records::NoteTitleItem> titles(const std::filesystem::path& vault);

  // The tag counts of get_all_tags(vault).
  [[nodiscard]] std::vector<TagCount> tags(const std::filesystem::path& vault);

  // For the task listing: the task records of each of `files` as `scan(file, text)` made them
  // from its text (an empty text for a note without tasks; none for a file that cannot be read
  // or is not UTF-8). A note whose stamp is unchanged since its records were made is not read
  // again. `scan` runs in parallel. The records of notes read lately are held in memory; the
  // others live in a kept file of their own beside the catalogue's, which a listing reads and
  // holds only until its answer is written. After a listing of the whole vault (all its notes
  // in `files`) that read notes, or found notes gone, that file is written again from its own
  // thread, and the notes' records in memory go.
  using TaskScan = std::function<std::string(const std::filesystem::path&, std::string_view)>;
  // Each note's records, as views into the file read for the listing or into what memory
  // holds; both are kept alive until the listing drops this.
  class TaskRecords {
   public:
    size_t size() const { return of_.size(); }
    const std::optional<std::string_view>& operator[](size_t i) const { return of_[i]; }

   private:
    friend class NoteListCache;
    std::shared_ptr<const TaskRecordFile> file_;
    std::vector<std::shared_ptr<const std::string>> held_;
    std::vector<std::optional<std::string_view>> of_;
  };
  // Whether `files` are all the notes of the vault: only then are notes missing from them gone.
  enum class TaskListing { Some, WholeVault };
  // `stamps`: the stamp of each file as a walk that began at `looked` read it, or empty to stat
  // each here. The files may be given as their paths' texts.
  TaskRecords task_records(const std::filesystem::path& vault,
                           const std::vector<std::string>& files, const TaskScan& scan,
                           TaskListing listing = TaskListing::Some,
                           const std::vector<std::optional<FileStamp>>& walk_stamps = {},
                           std::optional<base::Instant> walk_looked = std::nullopt);
  TaskRecords task_records(const std::filesystem::path& vault,
                           const std::vector<std::filesystem::path>& files, const TaskScan& scan,
                           TaskListing listing = TaskListing::Some,
                           const std::vector<std::optional<FileStamp>>& walk_stamps = {},
                           std::optional<base::Instant> walk_looked = std::nullopt);
  // Waits for a write of the kept task file under way, for tests and figures.
  void wait_for_task_file();

  // The notes of the whole vault with their stamps (walk_vault_notes_stamped), and the clock
  // before that walk. While a watcher of the vault is on, the walk of the last whole-vault
  // listing is taken again as long as the watcher heard of no change since it began: one
  // opening of the Tasks view lists twice, shortly after the note list did, and each walk of
  // 100,000 notes took seconds on a busy machine. A listing that comes while another walks,
  // and no change was heard since that walk began, waits for that walk instead: a full
  // refresh of the note list asks for the notes and the tags at once. The whole-vault note
  // list, titles and tags take their walk the same way.
  // The notes as their paths' texts: the task listings need no more, and making 100,000
  // filesystem paths again took 0.15 s of a quiet core at each of them.
  struct WalkedNotes {
    std::vector<std::string> paths;
    std::vector<std::optional<FileStamp>> stamps;
  };
  struct Walked {
    std::shared_ptr<const WalkedNotes> files;
    base::Instant looked;
  };
  Walked note_walk(const std::filesystem::path& vault);
  // The vault's watcher began (it returns the watch's number) or ended. A watch that missed
  // anything (an error) ends too. While one is on, it tells every change it hears of, before
  // anything else is done with it.
  uint64_t watch_began(const std::filesystem::path& vault);
  void watch_ended(uint64_t watch);
  void saw_change();
  // Whole-vault walks taken again, and the bytes the kept one holds, for tests and figures.
  size_t walks_reused() const;
  size_t kept_walk_bytes() const;
  // Listings waiting now for another listing's walk, for tests and figures.
  size_t walks_waiting() const;
  // Called by each whole-vault walk once it has walked, before it is kept, so that a test can
  // have listings meet in the middle of a walk, or a change heard there.
  void on_walked(std::function<void()> seam);
  // The names a link rewrite found a note's links asking for (link_rewrite.h), as 32-bit
  // hashes of their lower-cased texts.
  using LinkName = uint32_t;
  // For each of `files`: 0 when the names kept for it at `stamps[i]` (read by a walk that began
  // at `looked`, and settled then) hold none of `wanted` (sorted), so its links cannot name any
  // of them; 1 otherwise (nothing kept, another stamp, or a name wanted).
  std::vector<char> may_name(const std::filesystem::path& vault,
                             const std::vector<std::filesystem::path>& files,
                             const std::vector<std::optional<FileStamp>>& stamps,
                             base::Instant looked, const std::vector<LinkName>& wanted);
  // Keeps `names[i]` (sorted, without repeats), read from `files[i]` after the walk took
  // `stamps[i]`, where both are set and that stamp had settled by `looked`; drops what was kept
  // for a file read again (`read[i]`) without names.
  void keep_link_names(const std::filesystem::path& vault,
                       const std::vector<std::filesystem::path>& files,
                       const std::vector<std::optional<FileStamp>>& stamps, base::Instant looked,
                       const std::vector<std::optional<std::vector<LinkName>>>& names,
                       const std::vector<char>& read);
  // Notes whose link names are held, for tests and figures.
  size_t link_notes_size() const;

  // When on, a whole-vault note listing that leaves notes without link names of their current
  // stamp has them read in the background at a lower priority, once the listings have paused
  // for `pause`, so a vault's first rename reads only the notes that may change. A rename that
  // comes meanwhile reads whatever has no names yet. Off unless set.
  void fill_link_names_later(bool on, std::chrono::milliseconds pause = std::chrono::seconds(1));
  // With a scan, the same background fill also makes the task records of every note when the
  // vault's kept task file is missing or unsound (a vault never listed for tasks, or another
  // build's), writing them into that file as it reads, so the Tasks view's first opening reads
  // no note; nothing of them stays in memory. A task listing that comes meanwhile puts the file
  // in place with what the fill made so far and reads only the rest. Off unless set. At such a
  // start the whole-vault listings make the records of the notes they read that their heads
  // hold whole, or that are no larger than `listed_whole_bytes`, and the fill the others' (with
  // 0, every note's). What the heads hold took the listing at 100,000 notes from 3.14 to 3.56 s
  // (medians, two cores); read to their end, notes of up to 64 KiB took it a tenth to a fifth
  // longer still.
  static constexpr size_t kListedWholeBytes = 1;
  void fill_tasks_with(TaskScan scan, size_t listed_whole_bytes = kListedWholeBytes);
  // Waits for a background fill of link names to end, for tests and figures.
  void wait_for_link_fill();
  // Background fills that have taken their own copy of the listing's notes, for tests: until
  // then a fill shares the listing's walk, and its copy is made on its own thread.
  size_t link_fills_begun() const { return fills_begun_.load(); }

  // Drops what is held for these files (a write or the watcher saw them change); they are read
  // at their next use whatever their stamp says.
  void forget(const std::vector<std::filesystem::path>& files);

  // Rows held, for tests and figures.
  size_t size() const;
  // Notes whose task records are known (in memory or in the kept task file), and those of them
  // known to hold no task, for tests and figures.
  size_t task_notes_size() const;
  size_t task_free_size() const;
  // Notes read since this catalogue was made, for tests and figures.
  size_t reads() const;

  using Stamp = FileStamp;
  // What a task listing made of a note's text, by the stamp the note had then; no records for a
  // note whose kept records are not to be trusted (a write or the watcher saw it change).
  struct TaskNote {
    Stamp stamp;
    std::shared_ptr<const std::string> records;
  };
  // The link names of a note, by the stamp the note had when they were read: `count` names of
  // the table's `names` from `first` on.
  struct LinkNote {
    Stamp stamp;
    uint32_t first = 0;
    uint32_t count = 0;
  };
  // Notes by the hash of their path (link_note_key): 100,000 notes' names in a few megabytes.
  // The stamp, device and inode included, still tells apart two files whose paths' hashes meet.
  struct LinkTable {
    std::unordered_map<uint64_t, LinkNote> notes;
    std::vector<LinkName> names;
    size_t unused = 0;  // names no note points at any more
  };
  struct Row {
    Stamp stamp;
    base::Instant modified;  // the row's `modified`, the list's order
    std::string json;
    std::optional<std::string> title;  // the frontmatter's title, when it has one
    std::vector<std::string> tags;
    bool pinned = false;
  };

 private:
  // The row of each of `files` (null for a file that cannot be read), taken over when its stamp
  // is unchanged and read again otherwise. `stamps`: the stamp of each file read by the walk
  // that found it, or empty to stat each here; `looked`: the clock before the walk, or before
  // the stats. `whole_vault`: `files` are all notes of the list's walk, so rows of any other
  // file are of notes that went. `may_fill`: a whole-vault listing may start a fill of link
  // names; the top of the list does not, so a fill never comes before the whole list, unless
  // the listing began the fill's task file (a vault's first start): then its task pass starts.
  // The files are paths, or their texts (a kept walk's).
  template <typename Path>
  std::vector<std::shared_ptr<const Row>> rows_for(const std::filesystem::path& vault,
                                                   const std::vector<Path>& files,
                                                   const std::vector<std::optional<Stamp>>& stamps,
                                                   base::Instant looked, bool whole_vault,
                                                   bool may_fill = true,
                                                   std::shared_ptr<const WalkedNotes> walk = {});

  // A whole-vault walk for a listing (note_walk): its paths' texts, walked here or taken from
  // the kept walk (the walk's own paths are freed once kept: 100,000 of them took about 48 MB,
  // which a first listing held while it read every note), and what it left out for the tag
  // counts.
  struct ListingWalk {
    std::shared_ptr<WalkedNotes> kept;
    std::vector<std::filesystem::path> left_out_folders;
    std::vector<std::filesystem::path> left_out_notes;
    base::Instant looked;
  };
  ListingWalk whole_walk(const std::filesystem::path& vault);

  // Empties what is held when `vault` is another vault than the one held, and takes up what
  // its kept file holds. The lock is held.
  void switch_vault(const std::filesystem::path& vault);

  // Starts a write of the kept file when what is held changed and the last write is long
  // enough ago. The lock is held.
  void keep_later();

  // Waits for the write under way, if any, starting a put-off one at once. The lock is not held.
  void join_keeper();

  // What task_notes_size and task_free_size count.
  size_t task_notes_counted(bool only_free) const;
  // Where the task records of the vault held are kept, if anywhere. The lock is held.
  std::optional<std::filesystem::path> task_file() const;
  // Writes the kept task file again from what the whole-vault listing of `files` found, from
  // its own thread, unless a write is under way. The lock is held.
  struct TaskFileWrite;
  void write_task_file_later(std::unique_ptr<TaskFileWrite> write);

  // Starts a background fill of link names when the whole-vault listing of `files` (the
  // `stamps` its walk took, its `rows` and what it did with each, `fate`) may have left notes
  // without names of their stamp, unless one is under way. `walk`: the listing's walk of
  // `files` and `stamps`, which the fill copies on its own thread. The lock is held.
  template <typename Path>
  void fill_links_later(const std::vector<Path>& files,
                        const std::vector<std::optional<Stamp>>& stamps,
                        const std::vector<std::shared_ptr<const Row>>& rows,
                        const std::vector<char>& fate,
                        std::shared_ptr<const WalkedNotes> walk = {});
  // The fill's work: once the listings paused, reads `missing` (or, when not given, the notes
  // of `listed`, else of a walk of `vault`, without names) on threads of lowered priority,
  // taking in their names a batch at a time.
  void fill_links(const std::filesystem::path& vault,
                  std::optional<std::vector<std::string>> missing,
                  std::optional<WalkedNotes> listed);
  // The notes of `listed` (a listing's walk), or else of a walk of `vault`, whose names are not
  // held at the stamp it found, or with `every`, all its notes, with whether each lacks its
  // names in `lacking`. The lock is not held.
  std::vector<std::string> notes_without_link_names(const std::filesystem::path& vault,
                                                    std::optional<WalkedNotes> listed,
                                                    bool every = false,
                                                    std::vector<char>* lacking = nullptr);
  // Begins the fill's task file for a whole-vault listing of a vault whose kept task file is
  // missing or another build's, so that the listing puts in the records of the notes it reads
  // whole; whether the file takes them. Neither lock is held.
  bool open_task_fill_for_listing(const std::filesystem::path& vault,
                                  const std::filesystem::path& where);
  // Puts the task file a fill is writing in place with what it holds so far, for a task listing
  // that would otherwise read every note. Neither lock is held.
  void take_over_task_fill(const std::filesystem::path& vault);
  // The fill's pass over the notes for their task records, which a task listing that comes
  // meanwhile joins on its own threads instead of reading itself every note not reached yet.
  struct TaskFillPass;
  // One thread's share of that pass: takes its notes one at a time and puts their records into
  // the fill's file a batch at a time, until none is left or a listing took the file over; a
  // note changed too lately goes into `later` when given; `read` counts the notes read. Neither
  // lock is held.
  void work_task_pass(TaskFillPass& pass, std::vector<std::pair<std::string, int64_t>>* later,
                      std::atomic<size_t>* read = nullptr);
  // Joins the fill's task pass under way, if any, until none of its notes is left, and waits a
  // moment for the fill's threads to put in what they read. Neither lock is held.
  void join_task_fill(const std::filesystem::path& vault);
  // Stops the fill under way and waits for it. The lock is not held.
  void stop_link_fill();
  // Keeps `count` names from `first` for the note of `key` at `stamp`, in place of what was
  // kept for it. The lock is held.
  void put_link_names(uint64_t key, const Stamp& stamp, const LinkName* first, size_t count);
  // Packs the name table once the names no note points at are half of it. The lock is held.
  void pack_link_names();

  std::function<base::Instant()> clock_;
  mutable std::mutex mutex_;
  std::filesystem::path vault_;
  std::unordered_map<std::string, std::shared_ptr<const Row>> rows_;
  // Task records read since the kept task file was written, and notes forgotten since.
  std::unordered_map<std::string, TaskNote> tasks_;
  size_t task_bytes_ = 0;  // of the records in tasks_
  bool task_writing_ = false;
  std::thread task_writer_;
  std::optional<std::chrono::steady_clock::time_point> last_task_write_;
  // The kept task file of the vault held was found sound, or written, since it was taken up.
  bool task_file_sound_ = false;
  TaskScan task_fill_scan_;
  size_t task_listed_whole_bytes_ = kListedWholeBytes;
  std::mutex task_fill_mutex_;  // guards the two below and task_fill_pass_
  std::unique_ptr<TaskRecordFileWriter> task_fill_out_;
  std::filesystem::path task_fill_vault_;
  std::atomic<bool> task_fill_open_{false};       // task_fill_out_ takes records
  std::shared_ptr<TaskFillPass> task_fill_pass_;  // the pass under way, guarded as the two above
  bool task_fill_tried_ = false;  // a fill made the task records of the vault held in this run
  LinkTable links_;

  KeptFile kept_;
  bool changed_ = false;  // since the kept file was last written or read
  bool keeping_ = false;  // a write of the kept file is under way or put off
  bool hurry_ = false;    // a put-off write is to start now
  bool ending_ = false;   // a put-off write is to be dropped
  std::condition_variable wake_;
  std::chrono::milliseconds keep_every_{std::chrono::seconds(30)};
  std::optional<std::chrono::steady_clock::time_point> last_kept_;
  std::thread keeper_;
  std::mutex open_mutex_;  // guards opener_ and opening_
  std::thread opener_;
  std::filesystem::path opening_;  // the vault opener_ was started for
  std::atomic<size_t> reads_{0};

  // What tells whether a walk may be taken again: the changes heard of and the watch on when
  // it began.
  struct WalkMark {
    uint64_t changes = 0;
    uint64_t watch = 0;
    bool operator==(const WalkMark&) const = default;
  };
  // Taken before a whole-vault walk.
  WalkMark walk_mark() const;
  // Keeps the walk of a whole-vault listing for note_walk, when a watch was on as it began.
  void keep_walk(const std::filesystem::path& vault, const NoteFiles& files, base::Instant looked,
                 WalkMark mark);
  // A walk kept flat, in a few blocks: kept as a vector of paths, its 100,000 small blocks
  // pinned some 60 MB of the threads' arenas that a listing had freed around them.
  struct FlatWalk {
    std::string tails;           // each path past the vault's text, one after another
    std::vector<uint32_t> ends;  // where each path's tail ends in `tails`
    std::vector<std::optional<FileStamp>> stamps;
    // What the walk left out that the tag counts walk again (NoteFiles), mostly nothing.
    std::vector<std::string> left_out_folders;
    std::vector<std::string> left_out_notes;
  };
  struct KeptWalk {
    std::filesystem::path vault;
    std::shared_ptr<const FlatWalk> flat;
    base::Instant looked;
    WalkMark mark;
  };
  KeptWalk walk_;  // guarded by mutex_
  // Whether the kept walk may be taken again. The lock is held.
  bool kept_walk_holds(const std::filesystem::path& vault, WalkMark now) const;
  // The whole-vault walk under way that listings may wait for: one begun while a watch was on.
  struct WalkUnderWay {
    std::filesystem::path vault;
    WalkMark mark;
    bool done = false;
  };
  std::shared_ptr<WalkUnderWay> walking_;  // guarded by mutex_, as `done`
  std::condition_variable walk_done_;
  std::atomic<size_t> walks_waiting_{0};
  std::function<void()> walked_seam_;  // guarded by mutex_
  std::atomic<uint64_t> changes_{0};
  std::atomic<uint64_t> watch_{0};  // the watch on, or 0
  uint64_t watches_ = 0;            // guarded by mutex_, as the next
  std::filesystem::path watched_;
  std::atomic<size_t> walks_reused_{0};

  bool link_fill_ = false;
  std::chrono::milliseconds fill_pause_{std::chrono::seconds(1)};
  std::chrono::steady_clock::time_point last_listing_;  // the last whole-vault note listing
  std::thread filler_;
  std::atomic<size_t> fills_begun_{0};
  bool filling_ = false;  // a fill is under way
  std::atomic<bool> fill_stop_{false};
};

// The key of a note's link names in a LinkTable.
uint64_t link_note_key(const std::filesystem::path& file);

// The process's catalogue: the commands answer from it, the watcher and note writes drop what
// they changed.
NoteListCache& note_catalogue();

}  // namespace orvelle::vault
