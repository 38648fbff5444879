/*
 * Holds NoteListCache to one rule: whatever changed in the vault, its answers equal those of a
 * scan that reads the notes afresh. Most tests build a temporary vault, change it step by step and
 * compare after each step, while size(), reads() and walks_reused() show how much work the cache
 * saved. The clock given to the cache matters: rows are kept for files whose last change lies far
 * enough back, so far_future makes each file count as settled, and tests on the real clock see
 * rows that are not kept. The last test works on made-up paths and stamps, without files.
 */
#include "vault/note_list_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "list_top.h"
#include "records/json_write.h"
#include "temp_vault.h"
#include "vault/frontmatter.h"
#include "vault/note_head.h"
#include "vault/note_list.h"
#include "vault/note_rows.h"
#include "vault/paths.h"
#include "vault/tag_count.h"

namespace orvelle::vault {
namespace {

using testing::TempVault;
using testing::top_as_read;

std::string note(std::string_view title, std::string_view modified, std::string_view body) {
  return "---\ntitle: " + std::string(title) +
         "\ncreated: 2024-01-01\nmodified: " + std::string(modified) + "\n---\n" +
         std::string(body);
}

// No notebook means the whole vault. If the scan fails, the failure is recorded here and the empty
// text makes the caller's comparison fail as well.
std::string expected(const TempVault& vault, const std::optional<std::filesystem::path>& notebook) {
  auto rows = scan_notes(vault.root(), notebook);
  EXPECT_TRUE(rows.ok()) << rows.error();
  return rows.ok() ? records::to_compact(*rows) : std::string();
}

// Every file looks long settled, so unchanged rows are always taken from the cache.
base::Instant far_future() {
  return base::Instant{base::now().seconds + 3600, 0};
}

TEST(NoteListCache, AnswersAsTheScanThroughEveryKindOfChange) {
  TempVault vault;
  vault.write("a.md", note("A", "2024-01-03", "first body"));
  vault.write("Work/b.md", note("B", "2024-01-02", "second"));
  vault.write("Work/c.md", note("C", "2024-01-02", "same time as B"));
  vault.write("undated.md", "no frontmatter at all");
  NoteListCache cache(far_future);
  const std::filesystem::path work = vault.root() / "Work";

  // The whole list and the folder's list come from the same cache, one after the other, so rows
  // kept for one must serve the other without leaking notes from outside the folder.
  auto check = [&](std::string_view step) {
    auto whole = cache.answer(vault.root(), std::nullopt);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(*whole, expected(vault, std::nullopt)) << step;
    auto folder = cache.answer(vault.root(), work);
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, expected(vault, work)) << step;
  };
  check("first");
  EXPECT_EQ(cache.size(), 4u);
  check("unchanged");
  vault.write("a.md", note("A renamed", "2024-01-01", "a longer first body"));
  check("edited");
  vault.write("Work/d.md", note("D", "2024-02-01", "new"));
  check("added");
  // The file keeps its content and times but gets another path, so it must leave the list of Work
  // and appear in the whole one under its new name.
  std::filesystem::rename(work / "b.md", vault.root() / "b moved.md");
  check("moved out of the notebook");
  std::filesystem::remove(work / "c.md");
  check("removed");
  // Only the file time dates this note.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  // Sets the access and the modification time to a moment in 2001. The text stays the same, so a
  // row kept by content alone would show the old date.
  ASSERT_EQ(::utimensat(AT_FDCWD, (vault.root() / "undated.md").c_str(), times, 0), 0);
  check("touched");
  // What is left is a.md, Work/d.md, "b moved.md" and undated.md. Rows still held under the old
  // paths of b.md and c.md would make it six.
  EXPECT_EQ(cache.size(), 4u);
}

TEST(NoteListCache, TheTopOfTheListIsItsFirstRowsAndEveryPinnedNote) {
  TempVault vault;
  auto dated = [](std::string_view title, std::string_view modified, bool pinned) {
    return "---\ntitle: " + std::string(title) + "\npinned: " + (pinned ? "true" : "false") +
           "\nmodified: " + std::string(modified) + "\n---\nbody\n";
  };
  vault.write("new.md", dated("New", "2024-03-01", false));
  vault.write("old pinned.md", dated("Old pinned", "2023-01-01", true));
  vault.write("Work/mid.md", dated("Mid", "2024-02-01", false));
  vault.write("Work/mid pinned.md", dated("Mid pinned", "2024-02-01", true));
  vault.write("older.md", dated("Older", "2023-06-01", false));
  NoteListCache cache(far_future);
  // Zero leaves just the two pinned notes, five is the whole list, and fifty asks for more rows
  // than there are.
  for (size_t first : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{50}}) {
    // The first round of all reads the notes; the later ones have the kept rows to draw on, which
    // must know the pins as well.
    for (std::string_view step : {"read", "kept"}) {
      auto top = cache.answer(vault.root(), std::nullopt, first);
      ASSERT_TRUE(top.ok()) << top.error();
      EXPECT_EQ(*top, top_as_read(vault.root(), first)) << first << " " << step;
    }
  }
  // A note pinned since it was last listed moves into the top at once.
  vault.write("older.md", dated("Older", "2023-06-01", true));
  // With one row asked for, a note further down can get in by its pin alone. The pin must
  // therefore come from the file as it is now and not from the row kept above.
  auto top = cache.answer(vault.root(), std::nullopt, 1);
  ASSERT_TRUE(top.ok()) << top.error();
  EXPECT_EQ(*top, top_as_read(vault.root(), 1));
  EXPECT_NE(top->find("Older"), std::string::npos);
}

std::string tagged(std::string_view title, std::string_view tags, std::string_view body) {
  return "---\ntitle: " + std::string(title) + "\ntags: [" + std::string(tags) +
         "]\nmodified: 2024-01-01\n---\n" + std::string(body);
}

// The titles as a fresh read of every head gives them.
std::vector<records::NoteTitleItem> fresh_titles(const std::filesystem::path& vault) {
  std::vector<records::NoteTitleItem> rows;
  for (const std::filesystem::path& note : walk_vault_notes(vault)) {
    std::optional<std::string> title;
    // A head that cannot be read leaves the title unset, so the row falls back to the file name,
    // as it does for a note without a title.
    if (auto head = read_note_head(note); head.ok()) title = frontmatter_title(*head);
    rows.push_back({title ? *title : path_text(note.stem()), relative_path_text(note, vault)});
  }
  return rows;
}

TEST(NoteCatalogue, TitlesAndTagsAnswerAsAFreshReadThroughChanges) {
  TempVault vault;
  // Ten notes in each of four folders; every fifth has no frontmatter, so titles taken from the
  // file name and notes without tags are among them.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    vault.write("F" + std::to_string(i % 4) + "/n" + n + ".md",
                i % 5 == 0 ? "no frontmatter " + n
                           : tagged("Note " + n, "t" + std::to_string(i % 3) + ", all", "body"));
  }
  // Notes of ignored folders count for tags but are not listed.
  vault.write("_drafts/d.md", tagged("Draft", "draft", "x"));
  vault.write(".draft.md", tagged("Hidden", "hidden", "x"));
  NoteListCache cache(far_future);
  auto check = [&](std::string_view step) {
    EXPECT_EQ(cache.titles(vault.root()), fresh_titles(vault.root())) << step;
    EXPECT_EQ(cache.tags(vault.root()), get_all_tags(vault.root())) << step;
    auto list = cache.answer(vault.root(), std::nullopt);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(*list, expected(vault, std::nullopt)) << step;
  };
  check("first");
  check("unchanged");
  vault.write("F1/n1.md", tagged("Retitled", "t9", "other body"));
  check("retitled and retagged");
  vault.write("F2/n6.md", "now without frontmatter");
  check("frontmatter gone");
  // One note goes and one comes in the same folder, so the number of notes stays the same and
  // cannot reveal the change.
  std::filesystem::remove(vault.root() / "F3/n3.md");
  vault.write("F3/new.md", tagged("New", "all, t0", "x"));
  check("removed and added");
  std::filesystem::rename(vault.root() / "F0/n4.md", vault.root() / "F0/renamed.md");
  check("renamed");
  // Taking the permissions away changes neither the text nor the modification time, just the
  // file's change time. A row still served from before would differ from the fresh read, which can
  // no longer open the note.
  ASSERT_EQ(::chmod((vault.root() / "F0/n8.md").c_str(), 0), 0);
  // A process run as root can read the file regardless of its mode, and then there is nothing to
  // check.
  if (::access((vault.root() / "F0/n8.md").c_str(), R_OK) != 0) check("unreadable");
}

TEST(NoteCatalogue, ANoteWrittenByTheCommandsLeavesTheCatalogue) {
  TempVault vault;
  const auto a = vault.write("a.md", tagged("A", "x", "a"));
  vault.write("b.md", tagged("B", "y", "b"));
  // The catalogue shared by the process, on the real clock, and not one made for this test. It has
  // to be this one, because write_atomic is given no catalogue and still must reach it.
  NoteListCache& catalogue = note_catalogue();
  // Rows are kept only for files whose change time lies a few seconds back.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  ASSERT_TRUE(catalogue.answer(vault.root(), std::nullopt).ok());
  // Both rows have to be held first, or the drop to one below would prove nothing.
  ASSERT_EQ(catalogue.size(), 2u);
  const std::vector<std::filesystem::path> files = walk_vault_notes(vault.root());
  auto records = [](const std::filesystem::path&, std::string_view text) {
    return std::string(text);
  };
  catalogue.task_records(vault.root(), files, records);
  ASSERT_EQ(catalogue.task_notes_size(), 2u);
  ASSERT_TRUE(write_atomic(a, tagged("A", "z", "changed")).ok());
  // No listing comes between the write and this count, so the row was dropped by the write itself.
  // The task record goes in the same way.
  EXPECT_EQ(catalogue.size(), 1u);
  EXPECT_EQ(catalogue.task_notes_size(), 1u);
  const auto held = catalogue.task_records(vault.root(), files, records);
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(held[i]);
    // Tests both directions: the rewritten note must show its new text, and the other must not
    // have received it through a mix-up of positions.
    EXPECT_EQ(held[i]->find("changed") != std::string::npos, files[i] == a) << files[i];
  }
  auto list = catalogue.answer(vault.root(), std::nullopt);
  ASSERT_TRUE(list.ok());
  EXPECT_NE(list->find("changed"), std::string::npos);
  EXPECT_EQ(catalogue.tags(vault.root()), get_all_tags(vault.root()));
}

// The stamps come from the walk, folder by folder and side by side: each must be its own note's,
// or an edited note would be served as it was, and an unchanged one read again.
TEST(NoteListCache, WalkedStampsServeEveryChangedNoteAndReadOnlyThose) {
  TempVault vault;
  // Notes in the vault folder, in five folders and in a sub-folder of each.
  auto name_of = [](int i) {
    // Multiples of three lie in the vault folder, the others in F0 to F4, odd ones a level deeper.
    // So 0 is n0.md, 16 is F1/n16.md and 7 is F2/Sub/n7.md.
    const std::string folder =
        i % 3 == 0 ? "" : "F" + std::to_string(i % 5) + (i % 2 != 0 ? "/Sub/" : "/");
    return folder + "n" + std::to_string(i) + ".md";
  };
  auto text_of = [](int i, std::string_view body) {
    return note("N" + std::to_string(i), "2024-01-1" + std::to_string(i % 9), body);
  };
  for (int i = 0; i < 30; ++i) vault.write(name_of(i), text_of(i, "body " + std::to_string(i)));
  NoteListCache cache(far_future);
  const std::filesystem::path f1 = vault.root() / "F1";
  // The expected number of reads is checked after the whole list and once more at the end: the
  // folder list and the titles must add none of their own.
  auto check = [&](std::string_view step, size_t reads) {
    const size_t before = cache.reads();
    auto whole = cache.answer(vault.root(), std::nullopt);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(*whole, expected(vault, std::nullopt)) << step;
    EXPECT_EQ(cache.reads() - before, reads) << step;
    auto folder = cache.answer(vault.root(), f1);
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(*folder, expected(vault, f1)) << step;
    EXPECT_EQ(cache.titles(vault.root()), fresh_titles(vault.root())) << step;
    EXPECT_EQ(cache.reads() - before, reads) << step;
  };
  check("first", 30);
  check("unchanged", 0);
  // One note of the vault folder, two of a folder and one of a sub-folder, so a stamp handed to
  // the wrong note at any of these levels shows up.
  for (int edited : {0, 16, 7, 4}) {
    // The same length as before: only the stamp tells the text changed.
    std::string body = "body " + std::to_string(edited);
    // "body 16" becomes "body 1x", seven characters before and after.
    body.back() = body.back() == 'x' ? 'y' : 'x';
    vault.write(name_of(edited), text_of(edited, body));
    check(name_of(edited), 1);
  }
  // F2 holds notes 2, 7, 17 and 22; F3/Sub notes 13 and 23.
  std::filesystem::rename(vault.root() / "F2", vault.root() / "F2 renamed");
  // The notes themselves are untouched, but rows belong to paths, so the four notes are read again
  // under their new ones.
  check("folder renamed", 4);
  // The two notes also enter the list of F1, which check compares on its own.
  std::filesystem::rename(vault.root() / "F3/Sub", vault.root() / "F1/Sub2");
  check("folder moved into another", 2);
  // Lists of no row and of one row are written as the scan writes them.
  std::filesystem::create_directories(vault.root() / "Empty");
  vault.write("One/only.md", note("Only", "2024-01-01", "x"));
  for (const char* folder : {"Empty", "One"}) {
    auto list = cache.answer(vault.root(), vault.root() / folder);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(*list, expected(vault, vault.root() / folder)) << folder;
  }
}

TEST(NoteListCache, ANoteRewrittenWithinOneClockStepIsReadAgain) {
  TempVault vault;
  const auto path = vault.write("n.md", note("N", "2024-01-01", "aaaa"));
  // No clock is passed, so the real one applies and a note written a moment ago does not count as
  // settled.
  NoteListCache cache;
  auto before = cache.answer(vault.root(), std::nullopt);
  ASSERT_TRUE(before.ok());
  // Same size, written at once: the file may keep every time it had.
  vault.write(path, note("N", "2024-01-01", "bbbb"));
  auto after = cache.answer(vault.root(), std::nullopt);
  ASSERT_TRUE(after.ok());
  EXPECT_NE(after->find("bbbb"), std::string::npos) << *after;
  // Nothing was kept from either listing, which is why the second one had to read the note and
  // found the new text.
  EXPECT_EQ(cache.size(), 0u);
}

// A kept walk that saw the notes just written, before they settled, is taken again after they
// settled: the rows read then are kept and serve it, where every listing over that walk (the
// note list, the titles, the tags) read those notes again until a change was heard of.
TEST(NoteListCache, RowsReadOnceTheNotesSettledServeAKeptWalkThatSawThemUnsettled) {
  TempVault vault;
  for (int i = 0; i < 12; ++i) {
    vault.write("F" + std::to_string(i % 3) + "/n" + std::to_string(i) + ".md",
                "---\ntitle: N" + std::to_string(i) + "\ntags: [t" + std::to_string(i % 4) +
                    "]\nmodified: 2024-01-0" + std::to_string(i % 9 + 1) + "\n---\nbody\n");
  }
  // Seconds added to the real clock. It is atomic because the cache may ask for the time from
  // another thread than the one that sets it.
  std::atomic<int64_t> ahead{0};
  NoteListCache cache([&] {
    base::Instant now = base::now();
    now.seconds += ahead.load();
    return now;
  });
  // A walk is kept while a watch is running. Without this call each listing would walk again, and
  // the stale walk this test is about would not exist.
  cache.watch_began(vault.root());
  ASSERT_TRUE(cache.answer(vault.root(), std::nullopt).ok());
  // The notes were read for the answer but are too new to keep, while the walk that saw them
  // stays.
  EXPECT_EQ(cache.size(), 0u);
  ahead = 60;
  const size_t reused = cache.walks_reused();
  struct Step {
    const char* name;
    size_t reads;
  };
  // In the first step the note list reads all twelve notes, and the titles and tags then take the
  // rows it kept: 12 reads for three listings. In the second step nothing is read.
  for (const Step& step : {Step{"settled since the walk", 12}, Step{"then", 0}}) {
    const size_t before = cache.reads();
    auto whole = cache.answer(vault.root(), std::nullopt);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(*whole, expected(vault, std::nullopt)) << step.name;
    EXPECT_EQ(cache.titles(vault.root()), fresh_titles(vault.root())) << step.name;
    const std::vector<TagCount> tags = cache.tags(vault.root());
    EXPECT_EQ(tags.size(), 4u) << step.name;
    EXPECT_EQ(tags, get_all_tags(vault.root())) << step.name;
    EXPECT_EQ(cache.reads() - before, step.reads) << step.name;
  }
  // Two steps of three listings each, all over the walk taken before the notes settled.
  EXPECT_EQ(cache.walks_reused() - reused, 6u);
  EXPECT_EQ(cache.size(), 12u);
}

TEST(NoteListCache, AnotherVaultAndErrorsAreTheScans) {
  TempVault first;
  TempVault second;
  first.write("x.md", note("X", "2024-01-01", "x"));
  second.write("y.md", note("Y", "2024-01-01", "y"));
  NoteListCache cache(far_future);
  ASSERT_TRUE(cache.answer(first.root(), std::nullopt).ok());
  auto other = cache.answer(second.root(), std::nullopt);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other, expected(second, std::nullopt));
  // Just the row of y.md: the rows of the first vault went when the second one was listed.
  EXPECT_EQ(cache.size(), 1u);
  auto missing = cache.answer(second.root(), second.root() / "Nowhere");
  ASSERT_FALSE(missing.ok());
  // The message must match too, so a caller cannot tell the cache from the scan by its errors.
  EXPECT_EQ(missing.error(), scan_notes(second.root(), second.root() / "Nowhere").error());
}

TEST(NoteListCache, CallsAtOnceAllGetTheWholeList) {
  TempVault vault;
  for (int i = 0; i < 300; ++i) {
    vault.write("F" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".md",
                note("N" + std::to_string(i), "2024-01-0" + std::to_string(1 + i % 9), "body"));
  }
  const std::string want = expected(vault, std::nullopt);
  NoteListCache cache(far_future);
  std::vector<std::thread> threads;
  std::vector<std::string> got(6);
  for (size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // Odd threads ask for one folder while even ones ask for the whole vault. A folder listing
        // that dropped the rows of other folders would disturb the whole lists running beside it.
        auto text =
            cache.answer(vault.root(), t % 2 ? std::optional(vault.root() / "F1") : std::nullopt);
        // Each thread writes its own slot, so no lock is needed. The slot ends up with the last
        // whole list that succeeded.
        if (t % 2 == 0 && text.ok()) got[t] = *text;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < got.size(); t += 2) EXPECT_EQ(got[t], want);
}

// Each note read again leaves its old names behind in the table until it is packed: through
// many rounds every note still answers to its own latest names and to nothing else.
TEST(NoteCatalogue, LinkNamesStayWithTheirNotesThroughRepeatedReads) {
  NoteListCache cache;
  const std::filesystem::path vault = "/nowhere/vault";
  constexpr uint32_t kNotes = 400;
  constexpr uint32_t kNames = 20;
  // The time of looking is 900 seconds after the times in the stamps below, so each note counts as
  // settled whatever the real clock says.
  const base::Instant looked{1000, 0};
  std::vector<std::filesystem::path> files;
  std::vector<std::optional<FileStamp>> stamps;
  for (uint32_t i = 0; i < kNotes; ++i) {
    files.push_back(vault / ("n" + std::to_string(i) + ".md"));
    stamps.push_back(FileStamp{1, i + 1, 10, base::Instant{100, 0}, base::Instant{100, 0}});
  }
  auto name = [](uint32_t note, uint32_t round, uint32_t k) {
    // Eight rounds of 20 names use 160 of the 1000 numbers a note has, so no number is shared
    // between notes or rounds. Note 3 in round 2 has 3040 to 3059.
    return note * 1000 + round * kNames + k;
  };
  auto answers = [&](uint32_t note, NoteListCache::LinkName wanted) {
    return cache.may_name(vault, {files[note]}, {stamps[note]}, looked, {wanted})[0];
  };
  // 1 means the note has to be read. With no names held yet, that is the answer for each note,
  // even when no name is asked for.
  EXPECT_EQ(cache.may_name(vault, files, stamps, looked, {}), std::vector<char>(kNotes, 1));
  const std::vector<char> all_read(kNotes, 1);
  // Each round adds 8000 names and makes the 8000 before it stale, so the table is under pressure
  // to be packed again and again.
  for (uint32_t round = 0; round < 8; ++round) {
    std::vector<std::optional<std::vector<NoteListCache::LinkName>>> names(kNotes);
    for (uint32_t i = 0; i < kNotes; ++i) {
      names[i].emplace();
      for (uint32_t k = 0; k < kNames; ++k) names[i]->push_back(name(i, round, k));
    }
    cache.keep_link_names(vault, files, stamps, looked, names, all_read);
    ASSERT_EQ(cache.link_notes_size(), kNotes);
    for (uint32_t i = 0; i < kNotes; i += 13) {
      EXPECT_EQ(answers(i, name(i, round, 7)), 1) << i << " round " << round;
      if (round > 0) EXPECT_EQ(answers(i, name(i, round - 1, 7)), 0) << i << " round " << round;
      // Asks for a name its neighbour holds in the same round. A note whose place in the table was
      // mixed up after packing would answer 1 here.
      EXPECT_EQ(answers(i, name((i + 1) % kNotes, round, 7)), 0) << i << " round " << round;
    }
  }
  // Another stamp, or a note read again without names, must be read again.
  std::optional<FileStamp> changed = stamps[3];
  changed->size = 11;
  // Name 0 is not among those of note 3, so the 1 comes from the stamp: names kept for another
  // version of a note cannot rule it out.
  EXPECT_EQ(cache.may_name(vault, {files[3]}, {changed}, looked, {0})[0], 1);
  std::vector<std::optional<std::vector<NoteListCache::LinkName>>> none(kNotes);
  std::vector<char> only_five(kNotes, 0);
  only_five[5] = 1;
  // Note 5 is marked as read but brings no names, so its entry goes. The others bring none either,
  // but are not marked, and keep theirs.
  cache.keep_link_names(vault, files, stamps, looked, none, only_five);
  EXPECT_EQ(cache.link_notes_size(), kNotes - 1);
  // Note 5 must be read again even for a name it did not have, while note 6 is still ruled out by
  // its kept names.
  EXPECT_EQ(answers(5, 0), 1);
  EXPECT_EQ(answers(6, 0), 0);
}

}  // namespace
}  // namespace orvelle::vault
