/*
 * Checks that what one NoteListCache writes to a file serves the next cache opened over that file,
 * with the answers a fresh read of the vault gives. The fixture fills a small vault and names the
 * kept file; first_launch writes that file, then a test changes notes or the file and opens it
 * again through another Launch. Two things are compared: the text of the answers, and reads(),
 * which tells how many notes had to be opened to give them. Later tests do the same for task
 * records and link names, then cover listings in parallel, leftover temporary files and where the
 * file lives.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "list_top.h"
#include "records/json_write.h"
#include "temp_vault.h"
#include "vault/frontmatter.h"
#include "vault/link_rewrite.h"
#include "vault/note_catalogue_file.h"
#include "vault/note_head.h"
#include "vault/note_list.h"
#include "vault/note_list_cache.h"
#include "vault/note_rows.h"
#include "vault/notes.h"
#include "vault/paths.h"
#include "vault/tag_count.h"
#include "vault/task_record_file.h"

namespace orvelle::vault {
namespace {

using testing::TempVault;
using testing::top_as_read;

namespace fs = std::filesystem;

// The tags text goes between the brackets as it is, so a caller passes several as "t1, all". The
// modified date is the same for each note, which leaves title, tags, body and pin to tell notes
// apart.
std::string kept_note(std::string_view title, std::string_view tags, std::string_view body,
                      bool pinned = false) {
  return "---\ntitle: " + std::string(title) + "\ntags: [" + std::string(tags) +
         "]\npinned: " + (pinned ? "true" : "false") + "\nmodified: 2024-01-02\n---\n" +
         std::string(body);
}

// A failed scan is recorded as a test failure and gives an empty string, so the comparison in the
// caller still runs.
std::string list_as_read(const fs::path& vault) {
  auto rows = scan_notes(vault, std::nullopt);
  EXPECT_TRUE(rows.ok()) << rows.error();
  return rows.ok() ? records::to_compact(*rows) : std::string();
}

// The title comes from the frontmatter, else from the file name without its extension. A head that
// cannot be read takes the same way as one without a title. Rows keep the order of the walk, which
// the comparison with titles() depends on.
std::vector<records::NoteTitleItem> titles_as_read(const fs::path& vault) {
  std::vector<records::NoteTitleItem> rows;
  for (const fs::path& file : walk_vault_notes(vault)) {
    auto head = read_note_head(file);
    records::NoteTitleItem row;
    std::optional<std::string> own = head.ok() ? frontmatter_title(*head) : std::nullopt;
    row.title = own ? *own : path_text(file.stem());
    row.path = relative_path_text(file, vault);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The digest the file ends with: 64-bit FNV-1a of everything before it.
std::string kept_digest(std::string_view bytes) {
  uint64_t value = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    // The cast keeps a byte above 0x7f from being sign-extended, which would flip the upper bits
    // of the value and give another digest.
    value ^= static_cast<unsigned char>(c);
    value *= 0x100000001b3ULL;
  }
  // The eight bytes are appended as they lie in memory, the same length the damage test cuts off
  // before it seals a file again.
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Every file looks long settled, so unchanged rows are always taken over.
base::Instant long_settled() {
  return base::Instant{base::now().seconds + 3600, 0};
}

// A catalogue kept in `file`, as the application makes it at each launch.
struct Launch {
  // The callback ignores which vault is asked for and names the same file for it. That lets a test
  // put another vault's catalogue in this place. The path is captured by value, so the callback
  // does not depend on the argument's lifetime.
  explicit Launch(const fs::path& file) : cache(long_settled) {
    cache.keep_in([file](const fs::path&) { return std::optional<fs::path>(file); });
  }
  NoteListCache cache;
};

class KeptCatalogue : public ::testing::Test {
 protected:
  // Twelve notes, four in each of F0, F1 and F2. Notes 0, 4 and 8 have no frontmatter, so of the
  // two numbers that ask for a pin, 3 and 8, just n3 is pinned.
  void SetUp() override {
    for (int i = 0; i < 12; ++i) {
      const std::string n = std::to_string(i);
      vault.write("F" + std::to_string(i % 3) + "/n" + n + ".md",
                  i % 4 == 0 ? "no frontmatter " + n
                             : kept_note("Note " + n, "t" + std::to_string(i % 2) + ", all", "body",
                                         i % 5 == 3));
    }
    file = vault.outside() / "cache" / "catalogue";
  }

  // Answers of a launch against what a fresh read of the vault gives.
  void expect_fresh(NoteListCache& cache, std::string_view step) {
    // An ASSERT here leaves this function but not the test that called it. All four kinds of
    // answer are asked of one cache, so a caller that looks at reads() afterwards counts the notes
    // opened for the four together.
    auto list = cache.answer(vault.root(), std::nullopt);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(*list, list_as_read(vault.root())) << step;
    // The top of the list knows its pinned notes from what was kept too.
    auto top = cache.answer(vault.root(), std::nullopt, 1);
    ASSERT_TRUE(top.ok()) << top.error();
    EXPECT_EQ(*top, top_as_read(vault.root(), 1)) << step;
    EXPECT_EQ(cache.titles(vault.root()), titles_as_read(vault.root())) << step;
    EXPECT_EQ(cache.tags(vault.root()), get_all_tags(vault.root())) << step;
  }

  // A first launch that lists the vault and keeps what it read.
  void first_launch() {
    // Also used inside loops: it opens whatever file is there, brings it up to the vault's present
    // state and writes it. Changes made in an earlier step are thus already kept when the next
    // step begins.
    Launch first(file);
    expect_fresh(first.cache, "first launch");
    // Writes at once, so the file is complete before the next Launch opens it.
    ASSERT_TRUE(first.cache.keep_now().ok());
    ASSERT_TRUE(fs::exists(file));
  }

  TempVault vault;
  fs::path file;
};

TEST_F(KeptCatalogue, TheNextLaunchServesKeptRowsWithoutReadingNotes) {
  first_launch();
  Launch second(file);
  expect_fresh(second.cache, "second launch");
  // Zero covers the list, its top, the titles and the tags: the kept rows hold enough for each of
  // them.
  EXPECT_EQ(second.cache.reads(), 0u);
  EXPECT_EQ(second.cache.size(), 12u);
}

TEST_F(KeptCatalogue, NotesChangedWhileClosedAreServedAsTheyAreNow) {
  first_launch();
  struct Change {
    std::string name;
    std::function<void()> apply;
    size_t reads;  // notes the next launch must read again
  };
  const std::vector<Change> changes = {
      {"edited, same size",
       [&] {
         // "Note X" is as long as "Note 1" and the rest of the note is unchanged, so the size
         // cannot give the edit away. The time set below does; UTIME_OMIT leaves the access time
         // as it is.
         const fs::path note = vault.write("F1/n1.md", kept_note("Note X", "t1, all", "body"));
         // Another modification time for sure, even within one step of the file clock.
         const timespec times[2] = {{0, UTIME_OMIT}, {1'500'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), times, 0), 0);
       },
       1},
      {"retagged", [&] { vault.write("F2/n2.md", kept_note("Note 2", "fresh", "longer body")); },
       1},
      {"deleted", [&] { fs::remove(vault.root() / "F0/n3.md"); }, 0},
      {"added", [&] { vault.write("F0/new.md", kept_note("New", "all", "x")); }, 1},
      {"renamed", [&] { fs::rename(vault.root() / "F2/n5.md", vault.root() / "F2/moved.md"); }, 1},
      {"replaced by another file",
       [&] {
         // The path n6.md stays while the file behind it becomes another one, so a row looked up
         // by path alone would show the old note.
         vault.write("F0/tmp.md", kept_note("Swapped", "t0", "swapped in"));
         fs::rename(vault.root() / "F0/tmp.md", vault.root() / "F0/n6.md");
       },
       1},
  };
  for (const Change& change : changes) {
    // The vault is not reset between steps. Keeping it afresh here makes the count below cover
    // this step's change and none of the earlier ones.
    first_launch();
    change.apply();
    Launch next(file);
    expect_fresh(next.cache, change.name);
    // The rename keeps the inode but not the key; the others change the stamp.
    EXPECT_EQ(next.cache.reads(), change.reads) << change.name;
  }
}

TEST_F(KeptCatalogue, ABrokenOrForeignFileIsIgnoredAndWrittenAgain) {
  TempVault other;
  other.write("o.md", kept_note("Other", "o", "other vault"));
  struct Damage {
    std::string name;
    std::function<void(std::string&)> apply;
    bool resealed = false;  // the digest made to fit again, so only the header tells
  };
  const std::vector<Damage> damages = {
      {"truncated", [](std::string& bytes) { bytes.resize(bytes.size() / 2); }},
      {"digest cut off", [](std::string& bytes) { bytes.resize(bytes.size() - 3); }},
      {"empty", [](std::string& bytes) { bytes.clear(); }},
      {"one byte flipped", [](std::string& bytes) { bytes[bytes.size() * 2 / 3] ^= 0x20; }},
      {"another format", [](std::string& bytes) { bytes[8] = 99; }, true},
      // Magic, format, length of the build's identity, then the identity itself.
      {"another build", [](std::string& bytes) { bytes[8 + 8 + 8 + 4] ^= 0x01; }, true},
      {"a row cut short", [](std::string& bytes) { bytes.resize(bytes.size() - 40); }, true},
      {"not a catalogue", [](std::string& bytes) { bytes = std::string(4096, 'z'); }},
      {"another vault's",
       [&](std::string& bytes) {
         // This file is whole and its digest fits; what sets it apart is the vault it was made
         // for. Taking it up would list o.md in place of the twelve notes.
         const fs::path foreign = other.outside() / "foreign";
         Launch first(foreign);
         ASSERT_TRUE(first.cache.answer(other.root(), std::nullopt).ok());
         ASSERT_TRUE(first.cache.keep_now().ok());
         bytes = *base::read_file(foreign);
       }},
  };
  for (const Damage& damage : damages) {
    first_launch();
    std::string bytes = *base::read_file(file);
    // The old digest goes first, so the damage falls on the content. For the row cut short, 40
    // bytes of content are lost, and the eight bytes added below fit what is left.
    if (damage.resealed) bytes.resize(bytes.size() - sizeof(uint64_t));
    damage.apply(bytes);
    if (damage.resealed) bytes += kept_digest(bytes);
    ASSERT_TRUE(base::atomic_write(file, bytes, "test").ok());

    Launch broken(file);
    // A listing of part of the vault drops nothing: all it holds is what it read itself.
    EXPECT_EQ(broken.cache.tags(vault.root()), get_all_tags(vault.root())) << damage.name;
    // Rows taken from the damaged file would be held without having been read, and size() would
    // come out above reads().
    EXPECT_EQ(broken.cache.size(), broken.cache.reads()) << damage.name;
    expect_fresh(broken.cache, damage.name);
    // The tags above and the four answers of expect_fresh together open each of the twelve notes
    // once.
    EXPECT_EQ(broken.cache.reads(), 12u) << damage.name;
    ASSERT_TRUE(broken.cache.keep_now().ok()) << damage.name;

    Launch rebuilt(file);
    expect_fresh(rebuilt.cache, damage.name);
    // No reads here means the file written by keep_now replaced the damaged one and is accepted in
    // full.
    EXPECT_EQ(rebuilt.cache.reads(), 0u) << damage.name << ": not written again";
  }
}

TEST_F(KeptCatalogue, AWholeListingKeepsItsRowsOnItsOwn) {
  {
    Launch first(file);
    // There is no keep_now in this test: the listing of the whole vault has to start the write
    // itself.
    ASSERT_TRUE(first.cache.answer(vault.root(), std::nullopt).ok());
  }  // the write it started has ended when the catalogue is gone
  Launch second(file);
  expect_fresh(second.cache, "second launch");
  EXPECT_EQ(second.cache.reads(), 0u);
}

TEST_F(KeptCatalogue, TaskRecordsAreKnownAgainAtTheNextLaunch) {
  // Walked before the two notes with boxes are added, so this list holds the twelve notes without
  // tasks and the next walk holds fourteen.
  const std::vector<fs::path> notes = walk_vault_notes(vault.root());
  // Records as the task listing makes them: here the note's text itself when it has a box.
  auto scan = [](const fs::path&, std::string_view text) {
    return text.find("[ ]") != std::string::npos ? std::string(text) : std::string();
  };
  vault.write("F0/tasks.md", "- [ ] one task\n");
  vault.write("F1/more.md", "- [ ] two\n- [ ] three\n");
  const std::vector<fs::path> with_tasks = walk_vault_notes(vault.root());
  {
    Launch first(file);
    first.cache.task_records(vault.root(), with_tasks, scan,
                             NoteListCache::TaskListing::WholeVault);
    first.cache.wait_for_task_file();
    ASSERT_EQ(first.cache.task_free_size(), notes.size());
    // Fourteen, not two: a note whose scan gave an empty text is held too. Without that, the next
    // launch would have to scan the twelve task-free notes again.
    ASSERT_EQ(first.cache.task_notes_size(), with_tasks.size());
    ASSERT_TRUE(first.cache.keep_now().ok());
  }
  // The new text is shorter, so the size changes even if the write falls within the same step of
  // the file clock.
  vault.write("F1/more.md", "- [ ] two\n- [ ] 3\n");
  Launch second(file);
  std::vector<fs::path> scanned;
  std::mutex mutex;
  const auto records =
      second.cache.task_records(vault.root(), with_tasks, [&](const fs::path& note, auto text) {
        // The lock keeps the vector whole should the scan run on several threads at once.
        std::lock_guard<std::mutex> lock(mutex);
        scanned.push_back(note);
        return scan(note, text);
      });
  EXPECT_EQ(scanned, std::vector<fs::path>{vault.root() / "F1/more.md"});
  ASSERT_EQ(records.size(), with_tasks.size());
  for (size_t i = 0; i < with_tasks.size(); ++i) {
    ASSERT_TRUE(records[i]) << with_tasks[i];
    auto text = read_utf8_file(with_tasks[i]);
    ASSERT_TRUE(text.ok());
    // Records come back in the order of the notes passed in. For a note without a box both sides
    // are empty, but the record itself must still be there.
    EXPECT_EQ(*records[i], scan(with_tasks[i], *text)) << with_tasks[i];
  }
}

TEST_F(KeptCatalogue, LinkNamesAreKnownAgainAtTheNextLaunch) {
  vault.write("F0/links.md", "[[Target]] and [t](../Other.md)\n");
  // No note links to this name, so a plan for it has nothing to rewrite. Its use is that planning
  // makes the cache learn the link names of all thirteen notes.
  const RenameRule unnamed{"Nowhere", "Elsewhere", "Nowhere", "Elsewhere", true, true};
  {
    Launch first(file);
    (void)plan_link_rewrite(vault.root(), walk_vault_notes_stamped(vault.root()), long_settled(),
                            {unnamed}, {}, std::nullopt, first.cache);
    ASSERT_EQ(first.cache.link_notes_size(), 13u);
    ASSERT_TRUE(first.cache.keep_now().ok());
  }
  vault.write("F1/n1.md", "now [[Target]]\n");
  Launch second(file);
  // Only the note changed since is read for a rule nothing else names; the kept names of the
  // others still find the note that links to Target.
  (void)plan_link_rewrite(vault.root(), walk_vault_notes_stamped(vault.root()), long_settled(),
                          {unnamed}, {}, std::nullopt, second.cache);
  EXPECT_EQ(second.cache.reads(), 1u);
  const LinkRewritePlan plan =
      plan_link_rewrite(vault.root(), walk_vault_notes_stamped(vault.root()), long_settled(),
                        {RenameRule{"Target", "Renamed", "Target", "Renamed", true, true}}, {},
                        std::nullopt, second.cache);
  // One read from the plan before, and two more for links.md and n1.md, whose names include
  // Target. The other eleven are ruled out by the names kept for them.
  EXPECT_EQ(second.cache.reads(), 3u);
  ASSERT_EQ(plan.notes.size(), 2u);
  for (const PlannedRewrite& note : plan.notes) {
    EXPECT_NE(note.new_raw.find("[[Renamed]]"), std::string::npos) << note.path;
  }
}

TEST_F(KeptCatalogue, ATaskListingRightAfterTheListIsKeptOnItsOwnToo) {
  vault.write("F0/tasks.md", "- [ ] one task\n");
  const std::vector<fs::path> notes = walk_vault_notes(vault.root());
  auto scan = [](const fs::path&, std::string_view text) {
    return text.find("[ ]") != std::string::npos ? std::string(text) : std::string();
  };
  {
    Launch first(file);
    first.cache.keep_every(std::chrono::milliseconds(100));
    // The list writes the kept file; the tasks come within the time between two writes.
    ASSERT_TRUE(first.cache.answer(vault.root(), std::nullopt).ok());
    first.cache.task_records(vault.root(), notes, scan, NoteListCache::TaskListing::WholeVault);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The task records are written in the background, so the test polls the file on disk until it
    // holds a record for each note, and gives up after twenty seconds.
    for (;;) {
      auto kept = TaskRecordFile::read(task_file_beside(file), vault.root());
      if (kept && kept->size() == notes.size()) break;
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the task records were not kept";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  Launch second(file);
  std::atomic<size_t> scanned{0};
  second.cache.task_records(vault.root(), notes, [&](const fs::path& note, auto text) {
    ++scanned;
    return scan(note, text);
  });
  EXPECT_EQ(scanned, 0u);
  expect_fresh(second.cache, "second launch");
  EXPECT_EQ(second.cache.reads(), 0u);
}

TEST_F(KeptCatalogue, ListingsWhileTheKeptFileIsTakenUpGetTheWholeList) {
  first_launch();
  // One note the kept file does not know, so a listing that took the file as it stands would miss
  // it.
  vault.write("F2/late.md", kept_note("Late", "all", "written after the first launch"));
  const std::string want = list_as_read(vault.root());
  for (int round = 0; round < 5; ++round) {
    Launch next(file);
    // Sized before the threads start and not resized after, so each thread can write its own slot
    // without a lock.
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { next.cache.open(vault.root()); });
    for (size_t t = 0; t < got.size(); ++t) {
      threads.emplace_back([&, t] {
        auto list = next.cache.answer(vault.root(), std::nullopt);
        if (list.ok()) got[t] = *list;
      });
    }
    for (auto& thread : threads) thread.join();
    for (const std::string& list : got) EXPECT_EQ(list, want) << "round " << round;
    // Each of the four listings may find the late note unknown and read it, which makes four at
    // most. Listings that did not wait for the kept rows would read all thirteen.
    EXPECT_LE(next.cache.reads(), got.size()) << "round " << round;
  }
}

TEST_F(KeptCatalogue, TemporaryFilesLeftByAnEndedProcessGo) {
  const fs::path folder = file.parent_path();
  fs::create_directories(folder);
  const fs::path old_one = folder / ".orvelle-catalogue-Ab12Cd";
  const fs::path recent = folder / ".orvelle-catalogue-Xy34Zw";
  const fs::path other = folder / ".orvelle-save-Qq11Rr";
  for (const fs::path& path : {old_one, recent, other}) vault.write(path, "partial");
  // Two hours back, which makes these two files old; the third keeps the time it was just given.
  const timespec times[2] = {{0, UTIME_OMIT}, {base::now().seconds - 7200, 0}};
  for (const fs::path& path : {old_one, other}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // Writing the catalogue is what clears the folder. A file goes when it has both the catalogue's
  // prefix and an old time: one file here lacks the age, another the prefix.
  first_launch();
  EXPECT_FALSE(fs::exists(old_one));
  EXPECT_TRUE(fs::exists(recent)) << "may be another writer's";
  EXPECT_TRUE(fs::exists(other));
}

TEST(KeptCatalogueFile, LivesInTheCacheFolderByTheVaultsName) {
  const fs::path cache = "/home/u/.cache";
  const fs::path a = kept_catalogue_path("/notes/a", cache);
  EXPECT_EQ(a.parent_path(), cache / "orvelle" / "catalogue");
  EXPECT_EQ(a.filename().native().size(), 16u);
  EXPECT_NE(a, kept_catalogue_path("/notes/b", cache));
  EXPECT_EQ(a, kept_catalogue_path("/notes/a", cache));
  // Without a cache folder the catalogue lives inside the vault itself, under a fixed name, since
  // there it needs nothing to tell vaults apart.
  EXPECT_EQ(kept_catalogue_path("/notes/a", std::nullopt), fs::path("/notes/a/.orvelle/catalogue"));
}

}  // namespace
}  // namespace orvelle::vault
