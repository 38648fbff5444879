/*
 * Tests how notes become index documents, from reading one note to refreshing, rebuilding and
 * filling a whole index with parallel writers. Most tests write Markdown into a fixture vault, act
 * on a SearchIndex and judge the outcome by how many notes match a word known to stand in them.
 * Queued requests are served by a worker thread, so these tests wait for it to go idle before they
 * check, whereas rebuild and remove_note have done their work on return. Some parallel build tests
 * call the build functions directly and inspect the resulting Xapian database.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "base/log.h"
#include "records/search.h"
#include "search/index_engine.h"
#include "search/index_schema.h"
#include "search/note_document.h"
#include "search/note_walk.h"
#include "search/parallel_build.h"
#include "search/search_index.h"
#include "search_test_support.h"

namespace orvelle::search {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::FixtureVault;
using testing::TempDir;
using testing::write_file;

// Gives the full number of matches, not the size of the page: the bulk tests compare it with
// counts far above the 20 asked for. A failed query is recorded and counts as 0, and the test goes
// on.
uint64_t total_of(SearchIndex& index, std::string_view text) {
  auto answer = index.query(text, 20, 0);
  EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
  return answer.ok() ? answer->total : 0;
}

// Sets access and modification time alike. The assertion returns from this helper only, so after a
// failure the calling test still continues.
void set_mtime(const fs::path& path, int64_t seconds, long nanos) {
  timespec times[2] = {{static_cast<time_t>(seconds), nanos},
                       {static_cast<time_t>(seconds), nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(BuildNoteDocument, ReadsTitleBodyTagsAndStamp) {
  TempDir temp;
  const fs::path note = temp.path() / "a-note.md";
  write_file(note, "---\ntitle: Shown title\ntags:\n  - one\n  - two words\n---\nThe body.\n");
  // Has to follow the write, which would move the modification time to the present.
  set_mtime(note, 1700000000, 123456789);
  auto built = build_note_document(note.string());
  ASSERT_TRUE(built.ok()) << built.error();
  ASSERT_TRUE(built->has_value());
  const NoteDocument& doc = **built;
  EXPECT_EQ(doc.path, note.string());
  EXPECT_EQ(doc.title, "Shown title");
  // Tags are joined by spaces, so "two words" can no longer be told from two separate tags in this
  // text.
  EXPECT_EQ(doc.tags, "one two words");
  EXPECT_EQ(doc.body, "The body.");
  // The stamp is made of seconds, nanoseconds and the size of the whole file, frontmatter
  // included.
  EXPECT_EQ(doc.stamp, (NoteStamp{1700000000, 123456789, fs::file_size(note)}));
}

TEST(BuildNoteDocument, TitleFromFileNameWithoutFrontmatter) {
  TempDir temp;
  const fs::path note = temp.path() / "road_trip-plans.md";
  write_file(note, "Only text.\n");
  auto built = build_note_document(note.string());
  ASSERT_TRUE(built.ok() && built->has_value());
  // Hyphens and underscores both become spaces, and the extension is dropped.
  EXPECT_EQ((*built)->title, "road trip plans");
  EXPECT_EQ((*built)->body, "Only text.");
  EXPECT_EQ((*built)->tags, "");
}

TEST(BuildNoteDocument, MissingFileIsNothingAndBadBytesBecomeReplacementCharacters) {
  TempDir temp;
  // A vanished note is a success that holds no value, so callers test ok() first and has_value()
  // second.
  auto missing = build_note_document((temp.path() / "gone.md").string());
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  // The byte e9 would open a three-byte sequence, but the "l" after it cannot continue one, so
  // that single byte becomes one replacement character and the "l" survives.
  write_file(temp.path() / "bad.md", "---\ntitle: T\xe9l\n---\nbad \xff bytes");
  auto bad = build_note_document((temp.path() / "bad.md").string());
  ASSERT_TRUE(bad.ok()) << bad.error();
  ASSERT_TRUE(bad->has_value());
  EXPECT_EQ((*bad)->title, "T\uFFFDl");
  EXPECT_EQ((*bad)->body, "bad \uFFFD bytes");
}

TEST(BuildNoteDocument, TimesBefore1970AreNegatedDistances) {
  TempDir temp;
  const fs::path note = temp.path() / "old.md";
  write_file(note, "old");
  set_mtime(note, -2, 500000000);  // 1.5 s before 1970
  auto built = build_note_document(note.string());
  ASSERT_TRUE(built.ok() && built->has_value());
  // The system holds this time as -2 s plus 0.5 s. The stamp holds the distance to 1970, 1 s and
  // 500000000 ns, with both parts negated, so -2 turns into -1.
  EXPECT_EQ((*built)->stamp.seconds, -1);
  EXPECT_EQ((*built)->stamp.nanos, -500000000);
  // A whole second has no fraction to carry, so -5 stays -5.
  set_mtime(note, -5, 0);
  built = build_note_document(note.string());
  EXPECT_EQ((*built)->stamp.seconds, -5);
  EXPECT_EQ((*built)->stamp.nanos, 0);
}

TEST(Rebuild, IndexesTheWalkAndFollowsNoLinks) {
  FixtureVault fixture;
  TempDir outside;
  // One link leads to a folder outside the vault, the other to a note inside it. Following the
  // first would bring in foreign text, following the second would index alpha.md twice.
  write_file(outside.path() / "linked.md", "outsideword\n");
  fs::create_directory_symlink(outside.path(), fixture.vault() / "link-to-outside");
  fs::create_symlink(fixture.vault() / "notes" / "alpha.md", fixture.vault() / "alias.md");
  auto index = fixture.open();
  ASSERT_NE(index, nullptr);
  ASSERT_TRUE(index->rebuild(fixture.vault_text()).ok());
  EXPECT_FALSE(index->first_fill_pending());
  EXPECT_EQ(total_of(*index, "outsideword"), 0u);
  EXPECT_EQ(total_of(*index, "assetword"), 1u);
  // This word stands in .hidden/secret.md, and the walk does not enter dot folders.
  EXPECT_EQ(total_of(*index, "hiddenword"), 0u);
  EXPECT_EQ(total_of(*index, "shoutword"), 0u);
  EXPECT_EQ(total_of(*index, "alone"), 1u);  // the link to alpha.md adds no second document
}

TEST(Rebuild, NoteWithInvalidUtf8IsIndexedWithReplacementCharacters) {
  FixtureVault fixture;
  auto index = fixture.open_filled();
  ASSERT_NE(index, nullptr);
  write_file(fixture.vault() / "notes" / "broken.md", "brokenword \xff\xfe tailword\n");
  write_file(fixture.vault() / "notes" / "fresh.md", "freshword\n");
  Status rebuilt = index->rebuild(fixture.vault_text());
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error();
  // Words on both sides of the bad bytes match, so reading neither stops at them nor gives up the
  // note, and the other notes of the same rebuild are not affected.
  EXPECT_EQ(total_of(*index, "brokenword"), 1u);
  EXPECT_EQ(total_of(*index, "tailword"), 1u);
  EXPECT_EQ(total_of(*index, "freshword"), 1u);
  EXPECT_EQ(total_of(*index, "alone"), 1u);
}

TEST(Rebuild, DropsDocumentsOfNotesThatAreGone) {
  FixtureVault fixture;
  auto index = fixture.open_filled();
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(total_of(*index, "alone"), 1u);
  fs::remove(fixture.vault() / "notes" / "alpha.md");
  ASSERT_TRUE(index->rebuild(fixture.vault_text()).ok());
  EXPECT_EQ(total_of(*index, "alone"), 0u);
}

TEST(RemoveNote, DeletesTheDocumentAndAlwaysCommits) {
  FixtureVault fixture;
  auto index = fixture.open();
  ASSERT_NE(index, nullptr);
  ASSERT_TRUE(index->first_fill_pending());
  // No document for this path: still a commit, which ends the first-fill wait.
  ASSERT_TRUE(index->remove_note(fixture.note("nothing.md")).ok());
  EXPECT_FALSE(index->first_fill_pending());

  ASSERT_TRUE(index->queue_index_refresh(fixture.vault_text()).ok());
  index->wait_until_idle();
  ASSERT_EQ(total_of(*index, "alone"), 1u);
  // The document is found by its path alone. alpha.md is still on disk here, and its document goes
  // all the same.
  ASSERT_TRUE(index->remove_note(fixture.note("notes/alpha.md")).ok());
  EXPECT_EQ(total_of(*index, "alone"), 0u);
}

// The pause a cycle starts with, for a refresh or a note waiting in the queue of `index`; the
// queue is set by hand so that no worker takes the request first.
std::chrono::milliseconds pause_for(SearchIndex& index, const std::optional<std::string>& refresh,
                                    const std::optional<std::string>& note) {
  IndexEngine& engine = index.engine();
  {
    // The queue fields are guarded by this mutex. The block releases it before worker_pause runs,
    // and it is taken again afterwards to clear them.
    std::lock_guard lock(engine.queue_mutex);
    engine.refresh_root = refresh;
    engine.pending_notes.clear();
    if (note.has_value()) engine.pending_notes.insert(*note);
  }
  const auto pause = worker_pause(engine);
  std::lock_guard lock(engine.queue_mutex);
  // Emptied again so that a request set by hand is never served by a later worker and the next
  // call starts with a clear queue.
  engine.refresh_root.reset();
  engine.pending_notes.clear();
  return pause;
}

TEST(Worker, OnlyTheFirstFillStartsBeforeTheFullPause) {
  FixtureVault fixture;
  auto fresh = fixture.open();
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(fresh->first_fill_pending());
  const std::string note = fixture.note("notes/alpha.md");
  const auto first_fill = pause_for(*fresh, fixture.vault_text(), std::nullopt);
  // This value stands for the full pause in the rest of the test: the first fill must come in
  // below it, and a filled index must give exactly it for a refresh and for a note.
  const auto note_before_fill = pause_for(*fresh, std::nullopt, note);
  EXPECT_LT(first_fill, note_before_fill);
  // Closed first because open_filled below needs the same folder, which takes only one writer.
  testing::close_index(fresh);

  auto filled = fixture.open_filled();
  ASSERT_NE(filled, nullptr);
  ASSERT_FALSE(filled->first_fill_pending());
  EXPECT_EQ(pause_for(*filled, fixture.vault_text(), std::nullopt), note_before_fill);
  EXPECT_EQ(pause_for(*filled, std::nullopt, note), note_before_fill);
}

TEST(Worker, LaterRefreshReplacesTheWaitingOne) {
  FixtureVault fixture;
  auto index = fixture.open();
  ASSERT_NE(index, nullptr);
  ASSERT_TRUE(index->queue_index_refresh(fixture.vault_text()).ok());
  // Arrives while the worker is still in the pause before its cycle. The new root takes the place
  // of the old one instead of joining it, so only cjk is walked and "alone" is never indexed.
  ASSERT_TRUE(index->queue_index_refresh((fixture.vault() / "cjk").string()).ok());
  index->wait_until_idle();
  EXPECT_EQ(total_of(*index, "日本"), 1u);
  EXPECT_EQ(total_of(*index, "alone"), 0u);
}

TEST(Worker, QueuedNoteThatVanishedIsRemoved) {
  FixtureVault fixture;
  auto index = fixture.open_filled();
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(total_of(*index, "alone"), 1u);
  fs::remove(fixture.vault() / "notes" / "alpha.md");
  // The request carries nothing but a path. The worker learns that the file is gone when it comes
  // to read it, and then deletes the document.
  ASSERT_TRUE(index->queue_note_index(fixture.note("notes/alpha.md")).ok());
  index->wait_until_idle();
  EXPECT_EQ(total_of(*index, "alone"), 0u);
}

TEST(Worker, QueuedNotesAreIndexedAndDuplicatesCollapse) {
  FixtureVault fixture;
  auto index = fixture.open_filled();
  ASSERT_NE(index, nullptr);
  const uint64_t before = index->document_count().value();
  write_file(fixture.vault() / "notes" / "new.md", "newword\n");
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(index->queue_note_index(fixture.note("notes/new.md")).ok());
  index->wait_until_idle();
  EXPECT_EQ(total_of(*index, "newword"), 1u);
  // Counting documents as well as hits shows that three requests for one path leave a single
  // document.
  EXPECT_EQ(index->document_count().value(), before + 1);
}

TEST(Worker, NotebookRefreshKeepsLiveNotesElsewhereAndDropsGoneOnes) {
  FixtureVault fixture;
  auto index = fixture.open_filled();
  ASSERT_NE(index, nullptr);
  // One note vanishes outside the folder that is refreshed and one inside it. Only cjk is walked,
  // yet both documents must go, so notes outside the walk have to be checked against the disk.
  fs::remove(fixture.vault() / "ranking" / "zebras.md");
  fs::remove(fixture.vault() / "cjk" / "apart.md");
  ASSERT_TRUE(index->queue_index_refresh((fixture.vault() / "cjk").string()).ok());
  index->wait_until_idle();
  EXPECT_EQ(total_of(*index, "alone"), 1u);   // elsewhere, still on disk
  EXPECT_EQ(total_of(*index, "zebras"), 2u);  // zebras.md gone; zebra, zebra-body remain
  EXPECT_EQ(total_of(*index, "side"), 0u);    // apart.md gone
}

TEST(Worker, RefreshNeverAddsDotFolderNotesButKeepsExistingOnes) {
  FixtureVault fixture;
  auto index = fixture.open_filled();
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(total_of(*index, "hiddenword"), 0u);
  // Queueing by path goes around the walk's rule on dot folders, which is how a document for such
  // a note comes to exist.
  ASSERT_TRUE(index->queue_note_index(fixture.note(".hidden/secret.md")).ok());
  index->wait_until_idle();
  ASSERT_EQ(total_of(*index, "hiddenword"), 1u);
  ASSERT_TRUE(index->queue_index_refresh(fixture.vault_text()).ok());
  index->wait_until_idle();
  // The walk does not list this note, so its document may be dropped only if the file itself is
  // gone.
  EXPECT_EQ(total_of(*index, "hiddenword"), 1u);
}

TEST(Worker, RefreshRereadsOnlyNotesWhoseStampChanged) {
  FixtureVault fixture;
  const fs::path note = fixture.vault() / "notes" / "alpha.md";
  // Fixed before the first fill, so that the index stores this exact stamp and the test can
  // restore it later.
  set_mtime(note, 1600000000, 0);
  auto index = fixture.open_filled();
  ASSERT_NE(index, nullptr);
  // Same size, same time: the refresh trusts the stamp and does not read the text.
  std::string text = testing::read_text(note);
  const size_t at = text.find("alone");
  // Both words have five letters, which keeps the size part of the stamp unchanged.
  text.replace(at, 5, "solus");
  write_file(note, text);
  // The write moved the time, so it is put back to make the stamp equal to the stored one.
  set_mtime(note, 1600000000, 0);
  ASSERT_TRUE(index->queue_index_refresh(fixture.vault_text()).ok());
  index->wait_until_idle();
  EXPECT_EQ(total_of(*index, "solus"), 0u);
  // Only the time moves: the note is read again.
  set_mtime(note, 1600000001, 0);
  ASSERT_TRUE(index->queue_index_refresh(fixture.vault_text()).ok());
  index->wait_until_idle();
  EXPECT_EQ(total_of(*index, "solus"), 1u);
  EXPECT_EQ(total_of(*index, "alone"), 0u);
}

TEST(Worker, UnlistableFolderSuppressesDeletions_Unprivileged) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  FixtureVault fixture;
  auto index = fixture.open_filled();
  ASSERT_NE(index, nullptr);
  fs::remove(fixture.vault() / "notes" / "alpha.md");
  write_file(fixture.vault() / "ranking" / "added.md", "addedword\n");
  ::chmod((fixture.vault() / "cjk").c_str(), 0);
  ASSERT_TRUE(index->queue_index_refresh(fixture.vault_text()).ok());
  // The worker must finish while cjk is still closed; giving the mode back earlier could let the
  // walk succeed.
  index->wait_until_idle();
  ::chmod((fixture.vault() / "cjk").c_str(), 0755);
  // An incomplete walk still adds what it did find; only the deletions are held back.
  EXPECT_EQ(total_of(*index, "addedword"), 1u);
  EXPECT_EQ(total_of(*index, "alone"), 1u);  // not deleted: the walk was incomplete
  EXPECT_EQ(total_of(*index, "日本"), 1u);
}

// Reads the thread names from the comm files under /proc. A thread can end between the listing and
// the read; its file then yields no line and is passed over. The kernel keeps at most 15
// characters of a name, so the 12 of "search-index" come back whole.
bool thread_named(const std::string& name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  ::closedir(tasks);
  return found;
}

TEST(Worker, RunsOnOneNamedThreadThatEndsWhenIdle) {
  FixtureVault fixture;
  auto index = fixture.open();
  ASSERT_NE(index, nullptr);
  ASSERT_TRUE(index->queue_index_refresh(fixture.vault_text()).ok());
  EXPECT_TRUE(index->worker_running());
  // A small vault's refresh can end between two looks on a loaded machine, so the look asks for
  // another one each time: a thread serving it must go by the name.
  EXPECT_TRUE(eventually([&] {
    EXPECT_TRUE(index->queue_index_refresh(fixture.vault_text()).ok());
    return thread_named("search-index");
  }));
  index->wait_until_idle();
  EXPECT_FALSE(index->worker_running());
  // The index can report its worker as done slightly before the thread has left /proc, hence the
  // repeated look.
  EXPECT_TRUE(eventually([] { return !thread_named("search-index"); }));
}

// The nice value of the thread named `name`, if one runs.
std::optional<int> nice_of_thread(const std::string& name) {
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis; the nice value is the 19th of the line.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // The process number and the command are fields 1 and 2, so the first word read here is field
    // 3. The search for the parenthesis runs from the end because a thread name may contain one
    // itself.
    for (int i = 3; i <= 19 && fields >> field; ++i) {
      if (i == 19) return std::stoi(field);
    }
  }
  return std::nullopt;
}

TEST(Worker, RunsBelowThePriorityOfTheThreadThatQueuedIt) {
  FixtureVault fixture;
  auto index = fixture.open();
  ASSERT_NE(index, nullptr);
  // -1 is a valid nice value as well as the error result of getpriority, so only errno, cleared
  // before the call, tells the two apart.
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  ASSERT_EQ(errno, 0);
  // A worker never raises itself back, so a run niced to the worker's level shows nothing.
  if (own >= 10) GTEST_SKIP() << "the tests run at nice " << own << ", the worker's level or lower";
  std::optional<int> worker;
  EXPECT_TRUE(eventually([&] {
    EXPECT_TRUE(index->queue_index_refresh(fixture.vault_text()).ok());
    worker = nice_of_thread("search-index");
    // The thread names itself a moment before it lowers itself.
    return worker.has_value() && *worker > own;
  }));
  // The expectation above lets the test go on after a failure, so the value is checked before it
  // is read. A larger nice value means a lower priority.
  ASSERT_TRUE(worker.has_value());
  EXPECT_GT(*worker, own);
  index->wait_until_idle();
}

// File names of at most 100 hits, in the order of the ranking and without their folders.
std::vector<std::string> hit_names(SearchIndex& index, std::string_view text) {
  std::vector<std::string> names;
  auto answer = index.query(text, 100, 0);
  EXPECT_TRUE(answer.ok());
  if (answer.ok()) {
    for (const auto& hit : answer->results) names.push_back(fs::path(hit.path).filename().string());
  }
  return names;
}

// Looks at the top hit only, so weaker matches behind it do not matter; no hits at all counts as
// false.
bool first_hit_is(SearchIndex& index, std::string_view text, const std::string& name) {
  const auto names = hit_names(index, text);
  return !names.empty() && names.front() == name;
}

// Judges the first 100 hits only, as that is all hit_names asks for.
bool any_hit_is(SearchIndex& index, std::string_view text, const std::string& name) {
  const auto names = hit_names(index, text);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A vault large enough for the parallel build.
void add_many_notes(const fs::path& vault, size_t count) {
  // Spreads the notes over the folders bulk0 to bulk6; note 17, for example, becomes bulk3/n17.md.
  // The word they share lets a test count them all, and the numbered word picks out a single one.
  for (size_t i = 0; i < count; ++i) {
    write_file(vault / ("bulk" + std::to_string(i % 7)) / ("n" + std::to_string(i) + ".md"),
               "---\ntitle: Bulk " + std::to_string(i) + "\n---\nbulkword number" +
                   std::to_string(i) + " 日本\n");
  }
}

// The processors the calling thread may run on, in order.
std::vector<int> allowed_processors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  std::vector<int> allowed;
  // Process 0 means the calling thread. On failure the list stays empty, which the writer count
  // test rejects before using it.
  if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) allowed.push_back(cpu);
  }
  return allowed;
}

// Runs `work` on a thread limited to the first `processors` of ours; a thread of its own so the
// narrowed mask never reaches the rest of the tests. False when the mask could not be set.
bool run_pinned(size_t processors, const std::function<void()>& work) {
  // Read on the calling thread, before the new thread narrows its own mask.
  const std::vector<int> allowed = allowed_processors();
  bool pinned_ok = false;
  std::thread pinned([&] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // Asking for more processors than there are takes all of them. Asking for none leaves the mask
    // empty, which the system refuses, so the result is then false.
    for (size_t i = 0; i < processors && i < allowed.size(); ++i) CPU_SET(allowed[i], &mask);
    if (::sched_setaffinity(0, sizeof mask, &mask) != 0) return;
    pinned_ok = true;
    work();
  });
  // After the join the flag and whatever `work` wrote can be read without a lock.
  pinned.join();
  return pinned_ok;
}

// The writer count a thread limited to the first `processors` of ours gets.
unsigned writers_when_pinned(size_t processors, size_t notes) {
  // Stays 0 if the mask could not be set. No case expects 0, so that shows up as a failure.
  unsigned writers = 0;
  run_pinned(processors, [&] { writers = parallel_writer_count(notes); });
  return writers;
}

TEST(ParallelBuild, WritersFollowTheProcessorsTheThreadMayUseNotTheMachines) {
  const size_t usable = allowed_processors().size();
  ASSERT_GE(usable, 1u);
  struct Case {
    size_t processors;
    size_t notes;
    unsigned writers;
  };
  // Falls to 1 on a machine with a single processor, so the table holds there too.
  const size_t two = std::min<size_t>(2, usable);
  // With 100000 notes the processors set the count, up to eight; at the threshold the notes do,
  // and they allow two writers at most. Four usable processors give 1, 2, 2 and 4, sixteen give 1,
  // 2, 2 and 8.
  const Case cases[] = {
      {1, 100000, 1},
      {two, 100000, static_cast<unsigned>(two)},
      // Each writer needs a few hundred notes of its own.
      {usable, kParallelBuildThreshold, static_cast<unsigned>(std::min<size_t>(usable, 2))},
      {usable, 100000, static_cast<unsigned>(std::min<size_t>(usable, 8))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writers_when_pinned(c.processors, c.notes), c.writers)
        << c.processors << " processors, " << c.notes << " notes";
  }
}

TEST(ParallelBuild, WritersShareAFewSlicesEachOfAFewHundredNotes) {
  struct Case {
    size_t notes;
    unsigned writers;
    size_t slices;
  };
  // With plenty of notes a writer gets eight slices: 8, 16 and 64 for 1, 2 and 8 writers. Fewer
  // notes lower the count to keep slices from getting too small: 10000 notes make 39 of about 256
  // each instead of 64, and 2000 notes for two writers make 7 instead of 16.
  const Case cases[] = {
      {kParallelBuildThreshold, 2, 2},
      {100000, 1, 8},
      {100000, 2, 16},
      {100000, 8, 64},
      {10000, 8, 39},
      // Too few notes for eight slices each: still one per writer.
      {2000, 8, 8},
      {2000, 2, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parallel_slice_count(c.notes, c.writers), c.slices)
        << c.notes << " notes, " << c.writers << " writers";
  }
}

// More slices than writers, taken in whatever order the writers get to them: the merged index
// still numbers its documents in walk order, each note once, and skips a note gone since the walk.
// The names beside an index that a build wrote: its shards and its merged folder.
std::vector<std::string> build_folders(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    // The prefix tells a build's folders from the index, the version file and the test vault,
    // which may lie in the same folder.
    if (name.starts_with("build-")) names.push_back(name);
  }
  // A directory listing has no fixed order; sorted names can be compared with an exact list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ParallelBuild, ShardsStayUntilTheBuiltIndexIsLetGo) {
  TempDir dir;
  const fs::path vault = dir.path() / "vault";
  add_many_notes(vault, 1200);
  const std::vector<std::string> notes = walk_notes(vault.string()).notes;
  const IndexPaths paths{dir.path(), dir.path() / "index", dir.path() / "version"};
  ParallelBuildReport report;
  Result<BuiltIndex> built = build_index_in_parallel(paths, notes, report);
  ASSERT_TRUE(built.ok()) << built.error();
  // Noted before the move below, after which `built` no longer holds the folder.
  const std::string merged = built->folder().filename().string();
  // The caller puts the index in place while the shards are still there.
  EXPECT_GT(build_folders(dir.path()).size(), 1u);
  {
    // Takes ownership for this block only. At its end the object is destroyed, and that is what
    // removes the shards.
    BuiltIndex taken = std::move(built).value();
    EXPECT_EQ(Xapian::Database(taken.folder().string()).get_doccount(), notes.size());
  }
  // Letting go deletes the shards but not the merged folder, which remains on disk.
  EXPECT_EQ(build_folders(dir.path()), std::vector<std::string>{merged});
}

TEST(ParallelBuild, SlicesMergeInWalkOrderWhateverWriterTookThem) {
  TempDir dir;
  const fs::path vault = dir.path() / "vault";
  add_many_notes(vault, 2000);
  std::vector<std::string> notes = walk_notes(vault.string()).notes;
  ASSERT_EQ(notes.size(), 2000u);
  // Deleted after the walk, so the list handed to the build still names it.
  const std::string gone = notes[1234];
  fs::remove(gone);
  std::vector<std::string> expected = notes;
  expected.erase(std::find(expected.begin(), expected.end(), gone));

  const IndexPaths paths{dir.path(), dir.path() / "index", dir.path() / "version"};
  ParallelBuildReport report;
  // Optional because the result is only assigned inside the lambda, on the pinned thread.
  std::optional<Result<BuiltIndex>> built;
  const size_t processors = std::min<size_t>(2, allowed_processors().size());
  ASSERT_TRUE(run_pinned(processors, [&] {
    const unsigned writers = parallel_writer_count(notes.size());
    // For two writers 2000 notes make 7 slices, so a writer takes several and the order in which
    // they finish is open.
    EXPECT_GT(parallel_slice_count(notes.size(), writers), writers);
    built = build_index_in_parallel(paths, notes, report);
  }));
  ASSERT_TRUE(built.has_value());
  ASSERT_TRUE(built->ok()) << built->error();
  // A note that vanished after the walk counts neither as indexed nor as a failure.
  EXPECT_EQ(report.indexed, expected.size());
  EXPECT_TRUE(report.failures.empty());

  Xapian::Database db(built->value().folder().string());
  std::vector<std::string> merged;
  // The value stream runs in order of document number, so this checks numbers and paths together.
  // The missing note would have been document 1235; notes[1235] takes that number, and no gap is
  // left.
  Xapian::docid expected_id = 1;
  for (auto it = db.valuestream_begin(schema::kPathSlot);
       it != db.valuestream_end(schema::kPathSlot); ++it, ++expected_id) {
    EXPECT_EQ(it.get_docid(), expected_id);
    merged.push_back(*it);
  }
  EXPECT_EQ(merged, expected);
}

// Notes of every kind the analyzer and the frontmatter reader tell apart: titles and tags in
// the frontmatter or from the name, words repeated, mixed case and accents, CJK runs, a long
// note, an empty one.
void add_varied_notes(const fs::path& vault, size_t count) {
  const char* words[] = {"river", "Lantern", "ÉCOLE", "müller", "quarter", "draft", "Signal"};
  const char* cjk[] = {"東京タワーの夜景", "会议记录", "한국어 문서", "検索エンジン"};
  for (size_t i = 0; i < count; ++i) {
    std::string text;
    // A third of the notes, those whose number divides by 3, get no frontmatter and so take their
    // title from the file name.
    if (i % 3 != 0) {
      text += "---\ntitle: Varied " + std::to_string(i % 97) + " " + words[i % 7] + "\n";
      // Reached only with frontmatter. Note 4 gets the title "Varied 4 quarter" and the tags t4
      // and shared.
      if (i % 4 == 0) text += "tags: [t" + std::to_string(i % 13) + ", shared]\n";
      text += "---\n";
    }
    // Notes 5, 106, 207 and so on are written empty, and any frontmatter put together above is
    // discarded.
    if (i % 101 == 5) {
      write_file(vault / ("v" + std::to_string(i % 9)) / ("empty" + std::to_string(i) + ".md"), "");
      continue;
    }
    // Between 5 and 21 words. Squares leave only four remainders modulo 7, so words repeat and
    // term frequencies rise above 1: note 0 reads "river Lantern quarter ÉCOLE ÉCOLE".
    for (size_t w = 0; w < 5 + i % 17; ++w) text += std::string(words[(i + w * w) % 7]) + " ";
    text += "item" + std::to_string(i) + "\n";
    if (i % 5 == 0) text += std::string(cjk[i % 4]) + "\n";
    // Notes 7, 257, 507 and so on grow by 400 lines, which sets the upper length bound far above
    // the other notes.
    if (i % 250 == 7) {
      for (int line = 0; line < 400; ++line)
        text += "a long note line " + std::to_string(line) + "\n";
    }
    write_file(vault / ("v" + std::to_string(i % 9)) / ("note-" + std::to_string(i) + ".md"), text);
  }
}

// Every term of the index with its document and collection frequencies.
std::vector<std::tuple<std::string, Xapian::doccount, Xapian::termcount>> term_statistics(
    const Xapian::Database& db) {
  // Xapian lists terms in sorted order, so equal statistics give equal vectors and need no sorting
  // here.
  std::vector<std::tuple<std::string, Xapian::doccount, Xapian::termcount>> terms;
  for (auto it = db.allterms_begin(); it != db.allterms_end(); ++it) {
    terms.emplace_back(*it, it.get_termfreq(), db.get_collection_freq(*it));
  }
  return terms;
}

// A document's terms with their frequencies, and its values.
std::pair<std::vector<std::pair<std::string, Xapian::termcount>>,
          std::vector<std::pair<Xapian::valueno, std::string>>>
document_contents(const Xapian::Database& db, Xapian::docid id) {
  std::pair<std::vector<std::pair<std::string, Xapian::termcount>>,
            std::vector<std::pair<Xapian::valueno, std::string>>>
      contents;
  // Terms come in sorted order and values in order of their slots, so two results can be compared
  // as they are.
  for (auto it = db.termlist_begin(id); it != db.termlist_end(id); ++it) {
    contents.first.emplace_back(*it, it.get_wdf());
  }
  const Xapian::Document doc = db.get_document(id);
  for (auto it = doc.values_begin(); it != doc.values_end(); ++it) {
    contents.second.emplace_back(it.get_valueno(), *it);
  }
  return contents;
}

// The first fill's shards, flushed every few notes here and taken by two writers, merge into
// the index one writer makes adding every note in walk order: the same documents under the
// same numbers, each with the same terms, frequencies, length and values, and the same term
// statistics, which are all a score is made of.
TEST(ParallelBuild, MergedShardsHoldWhatOneWriterAddingEachNoteWrites) {
  TempDir dir;
  const fs::path vault = dir.path() / "vault";
  add_varied_notes(vault, 1500);
  const std::vector<std::string> notes = walk_notes(vault.string()).notes;
  ASSERT_EQ(notes.size(), 1500u);

  const fs::path one_by_one = dir.path() / "one-by-one";
  {
    // The reference is written without shards or a merge, but with the same note reader and schema
    // as the build, so a difference can only come from splitting and merging.
    Xapian::WritableDatabase db(one_by_one.string(),
                                Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
    for (const std::string& note : notes) {
      auto built = build_note_document(note);
      ASSERT_TRUE(built.ok()) << built.error();
      ASSERT_TRUE(built->has_value());
      // Numbers are given out from 1 in the order of adding, which makes the walk order the
      // expected numbering.
      db.add_document(schema::make_document(**built));
    }
    db.commit();
  }

  const IndexPaths paths{dir.path(), dir.path() / "index", dir.path() / "version"};
  ParallelBuildReport report;
  std::optional<Result<BuiltIndex>> built;
  const size_t processors = std::min<size_t>(2, allowed_processors().size());
  ASSERT_TRUE(run_pinned(processors, [&] {
    EXPECT_GT(parallel_slice_count(notes.size(), parallel_writer_count(notes.size())), 2u);
    // The last argument, left out in the other tests, brings on the early flushes, so the merge
    // also meets shards that were written in several steps.
    built = build_index_in_parallel(paths, notes, report, nullptr, 4096);
  }));
  ASSERT_TRUE(built.has_value());
  ASSERT_TRUE(built->ok()) << built->error();
  EXPECT_EQ(report.indexed, notes.size());

  const Xapian::Database expected(one_by_one.string());
  const Xapian::Database got(built->value().folder().string());
  ASSERT_EQ(got.get_doccount(), expected.get_doccount());
  // The reference has no gaps in its numbering, so an equal count with an equal last number means
  // the merged index has none either.
  ASSERT_EQ(got.get_lastdocid(), expected.get_lastdocid());
  EXPECT_EQ(got.get_total_length(), expected.get_total_length());
  EXPECT_EQ(got.get_doclength_lower_bound(), expected.get_doclength_lower_bound());
  EXPECT_EQ(got.get_doclength_upper_bound(), expected.get_doclength_upper_bound());
  // Compared with the constant and not with the reference, whose loop above writes no metadata;
  // the build has to add this entry itself.
  EXPECT_EQ(got.get_metadata(std::string(schema::kSchemaKey)), schema::kSchemaValue);
  // Wrapped in a plain truth check, so a mismatch does not print two entire term lists; the loop
  // below names the notes that differ.
  EXPECT_TRUE(term_statistics(got) == term_statistics(expected));
  for (Xapian::docid id = 1; id <= expected.get_lastdocid(); ++id) {
    // Document numbers start at 1 and the list at 0, so document 1 is notes[0]. The trace adds the
    // note's path to a failure inside the loop.
    SCOPED_TRACE(notes[id - 1]);
    EXPECT_EQ(got.get_doclength(id), expected.get_doclength(id));
    EXPECT_EQ(document_contents(got, id), document_contents(expected, id));
  }
  // Bounds and frequency are kept per slot beside the documents, so equal documents alone would
  // not show that the merge got them right.
  for (Xapian::valueno slot : {schema::kPathSlot, schema::kStoredSlot}) {
    EXPECT_EQ(got.get_value_lower_bound(slot), expected.get_value_lower_bound(slot));
    EXPECT_EQ(got.get_value_upper_bound(slot), expected.get_value_upper_bound(slot));
    EXPECT_EQ(got.get_value_freq(slot), expected.get_value_freq(slot));
  }
}

TEST(ParallelBuild, FirstFillOfALargeVaultIsCompleteAndSurvivesReopen) {
  FixtureVault fixture;
  // Just above the threshold, so that the first fill takes the parallel way.
  const size_t notes = kParallelBuildThreshold + 100;
  add_many_notes(fixture.vault(), notes);
  {
    auto index = fixture.open();
    ASSERT_NE(index, nullptr);
    ASSERT_TRUE(index->queue_index_refresh(fixture.vault_text()).ok());
    // A search during the first fill waits for it instead of answering from an empty index.
    auto answer = index->query("bulkword", 5, 0);
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The full count, though only 5 hits were asked for, shows that the answer waited for the
    // merged index and not for a part of it.
    EXPECT_EQ(answer->total, notes);
    index->wait_until_idle();
    EXPECT_TRUE(first_hit_is(*index, "number17", "n17.md"));
    // Later changes go through the single writer on the merged index.
    write_file(fixture.vault() / "later.md", "laterword\n");
    ASSERT_TRUE(index->queue_note_index(fixture.note("later.md")).ok());
    index->wait_until_idle();
    EXPECT_EQ(total_of(*index, "laterword"), 1u);
    testing::close_index(index);
  }
  auto reopened = fixture.open();
  ASSERT_NE(reopened, nullptr);
  // That the fill was completed must be known from disk, as the handle that did it is gone.
  EXPECT_FALSE(reopened->first_fill_pending());
  EXPECT_EQ(total_of(*reopened, "bulkword"), notes);
  EXPECT_EQ(total_of(*reopened, "laterword"), 1u);
}

// What a process ended during the first fill leaves beside the index: the shards of the slices
// taken so far (one with a commit, one with documents never committed) and the merge's target.
TEST(ParallelBuild, FillCutShortIsClearedAndRunAgainOnTheNextOpen) {
  FixtureVault fixture;
  const size_t notes = kParallelBuildThreshold + 50;
  add_many_notes(fixture.vault(), notes);
  fs::path root;
  {
    // Opened and closed once so that the root holds an empty index and its marker, the state in
    // which a first fill begins.
    auto index = fixture.open();
    ASSERT_NE(index, nullptr);
    root = index->paths().root;
    testing::close_index(index);
  }
  for (int k = 0; k < 3; ++k) {
    // Planted under the build prefix with a term of their own, so a later search would show if a
    // leftover shard had found its way into the index.
    Xapian::WritableDatabase shard((root / ("build-Ab12Cd-shard" + std::to_string(k))).string(),
                                   Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
    Xapian::Document doc;
    doc.add_term("Bleftover");
    shard.add_document(doc);
    if (k == 0) shard.commit();
  }
  fs::create_directories(root / "build-Ab12Cd-index");

  auto index = fixture.open();
  ASSERT_NE(index, nullptr);
  // Leftovers of a build do not count as a finished fill.
  EXPECT_TRUE(index->first_fill_pending());
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) {
    names.insert(entry.path().filename().string());
  }
  // Checked before a refresh is queued, so it is the open that clears the leftovers.
  EXPECT_EQ(names, (std::set<std::string>{"index", "version"}));
  ASSERT_TRUE(index->queue_index_refresh(fixture.vault_text()).ok());
  index->wait_until_idle();
  EXPECT_EQ(total_of(*index, "bulkword"), notes);
  EXPECT_EQ(total_of(*index, "leftover"), 0u);
}

TEST(ParallelBuild, RebuildOfALargeVaultIndexesEveryNoteAndDropsGoneOnes) {
  FixtureVault fixture;
  const size_t notes = kParallelBuildThreshold + 10;
  add_many_notes(fixture.vault(), notes);
  write_file(fixture.vault() / "bulk0" / "broken.md", "bulkword \xff\n");
  auto index = fixture.open_filled();
  ASSERT_NE(index, nullptr);
  // The one extra is broken.md, which is indexed despite its invalid byte.
  ASSERT_EQ(total_of(*index, "bulkword"), notes + 1);
  fs::remove(fixture.vault() / "bulk3" / "n3.md");
  Status rebuilt = index->rebuild(fixture.vault_text());
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error();
  // One note fewer than before: broken.md still counts and n3.md no longer does.
  EXPECT_EQ(total_of(*index, "bulkword"), notes);
  // Other notes may still match this query, so the check is for the file name and not for an empty
  // answer.
  EXPECT_FALSE(any_hit_is(*index, "number3", "n3.md"));
  EXPECT_TRUE(first_hit_is(*index, "number4", "n4.md"));
  // No shard or replaced folder is left beside the index once no search reads the old one.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(index->paths().root)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"index", "version"}));
}

// Collects what the search library logs while it lives.
class SearchLogCapture {
 public:
  // Adds a sink to the shared logger of that name. It keeps the last 256 messages, so older ones
  // are no longer found by mentions().
  SearchLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    base::logger("app_lib::search")->sinks().push_back(sink_);
  }
  ~SearchLogCapture() {
    // Removes only the sink added by this object. spdlog does not lock this list, so a capture
    // must begin and end while no other thread is logging here.
    auto& sinks = base::logger("app_lib::search")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  bool mentions(std::string_view text) const {
    for (const std::string& line : sink_->last_formatted()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

struct RebuildSize {
  const char* name;
  // Bulk notes on top of the fixture's own; their number decides which way the rebuild goes.
  size_t extra_notes;
};

class RebuildKeeps : public ::testing::TestWithParam<RebuildSize> {};

// Both ways of rebuilding: in place for a small vault, parallel writers for a large one.
TEST_P(RebuildKeeps, UnreadableNoteAndFolderKeepTheirDocuments_Unprivileged) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  FixtureVault fixture;
  add_many_notes(fixture.vault(), GetParam().extra_notes);
  auto index = fixture.open_filled();
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(total_of(*index, "alone"), 1u);
  ASSERT_EQ(total_of(*index, "東京"), 1u);
  // This note is really gone, so its document has to be dropped although others are kept. Unlike
  // the queued refresh, a rebuild does not hold back all deletions when one folder cannot be
  // listed.
  fs::remove(fixture.vault() / "notes" / "alpha-beta.md");
  write_file(fixture.vault() / "notes" / "fresh.md", "freshword\n");
  const fs::path note = fixture.vault() / "notes" / "alpha.md";
  const fs::path folder = fixture.vault() / "cjk";
  // The note fails when its text is read, the folder already when the walk tries to list it, so
  // both places that keep documents are reached.
  ASSERT_EQ(::chmod(note.c_str(), 0), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0), 0);
  // Created after the fill, so that it holds messages of the rebuild and not of the setup.
  SearchLogCapture log;
  Status rebuilt = index->rebuild(fixture.vault_text());
  ::chmod(note.c_str(), 0644);
  ::chmod(folder.c_str(), 0755);
  // Unreadable entries are logged and do not fail the rebuild. The modes are restored before this
  // line because a failed assertion would leave the test at once.
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error();
  EXPECT_EQ(total_of(*index, "alone"), 1u);  // unreadable note: its document stays
  EXPECT_EQ(total_of(*index, "東京"), 1u);   // unreadable folder: its notes stay
  EXPECT_EQ(total_of(*index, "한국"), 1u);
  EXPECT_EQ(total_of(*index, "freshword"), 1u);
  EXPECT_EQ(total_of(*index, "beta"), 0u);
  EXPECT_EQ(total_of(*index, "bulkword"), GetParam().extra_notes);
  EXPECT_TRUE(log.mentions(note.string()));
  EXPECT_TRUE(log.mentions(folder.string()));
  // The next rebuild with everything readable again reads them afresh.
  ASSERT_TRUE(index->rebuild(fixture.vault_text()).ok());
  EXPECT_EQ(total_of(*index, "alone"), 1u);
  EXPECT_EQ(total_of(*index, "東京"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RebuildKeeps,
                         ::testing::Values(RebuildSize{"in_place", 0},
                                           RebuildSize{"parallel", kParallelBuildThreshold + 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParallelBuild, FailedBuildLeavesTheIndexAsItWas_Unprivileged) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  FixtureVault fixture;
  const size_t notes = kParallelBuildThreshold + 10;
  add_many_notes(fixture.vault(), notes);
  auto index = fixture.open_filled();
  ASSERT_NE(index, nullptr);
  // Gives the rebuild something to change: had it succeeded, the document for "alone" would be
  // gone.
  fs::remove(fixture.vault() / "notes" / "alpha.md");
  // The build's shard folders cannot be created beside the index.
  const fs::path root = index->paths().root;
  // Without write permission on the root no entry can be added there, while the index folder
  // inside it stays readable for the searches below.
  ASSERT_EQ(::chmod(root.c_str(), 0555), 0);
  Status rebuilt = index->rebuild(fixture.vault_text());
  ::chmod(root.c_str(), 0755);
  EXPECT_FALSE(rebuilt.ok());
  // Not even the deletion of alpha.md is applied: the new index takes the place of the old one as
  // a whole or not at all.
  EXPECT_EQ(total_of(*index, "alone"), 1u);
  EXPECT_EQ(total_of(*index, "bulkword"), notes);
}

}  // namespace
}  // namespace orvelle::search
