// A rename or move cut short by a crash is finished (or undone) at the next opening, and the
// temporary files a killed writer leaves are swept. The crash is the test seam that stops the
// link rewrite after N notes the way a killed process stops.
#include "vault/move_journal.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "base/uuid.h"
#include "vault/note_list.h"
#include "vault/note_rename.h"
#include "vault/notebook_icons.h"
#include "vault/notebook_move.h"
#include "vault/quick_access.h"
#include "vault/vault2/store_fixture.h"

namespace orvelle::vault {
namespace {

namespace fs = std::filesystem;

using testing::note_text;
using testing::TempVault;

struct SeamGuard {
  ~SeamGuard() { clear_rewrite_seam(); }
};

// Every regular file whose name starts with ".orvelle-" anywhere in the vault but the trash.
std::vector<fs::path> temporaries(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".orvelle-", 0) == 0 && it->is_regular_file()) out.push_back(it->path());
  }
  return out;
}

size_t notes_containing(const fs::path& root, std::string_view text) {
  size_t count = 0;
  for (const fs::path& note : walk_vault_notes(root)) {
    if (TempVault::read(note).find(text) != std::string::npos) ++count;
  }
  return count;
}

fs::path journal(const fs::path& root) {
  return root / ".orvelle" / std::string(kMoveJournalName);
}

constexpr size_t kLinking = 40;

// A note Old.md that kLinking notes in five folders link to, and a quick-access entry for it.
fs::path linked_vault(const TempVault& vault) {
  for (size_t i = 0; i < kLinking; ++i) {
    vault.write(fmt::format("Folder {}/Linker {}.md", i % 5, i),
                note_text(fmt::format("Linker {}", i), "See [[Old]] and [o](../Old.md).\n",
                          base::uuid_v4()));
  }
  vault.write(".orvelle/quick_access.json", R"(["Old.md"])");
  return vault.write("Old.md", note_text("Old", "The note.\n"));
}

class InterruptedRename : public ::testing::Test {
 protected:
  TempVault vault;
  SeamGuard seam;
  fs::path old_note = linked_vault(vault);
};

TEST(InterruptedRenameAt, RecoveryFinishesTheRewriteAndSweepsTheTemporaryFiles) {
  SeamGuard seam;
  // The pass writes every temporary file, flushes them together, then renames them: a crash
  // among the renames leaves some notes in place and complete temporary files for the rest; one
  // among the temporary files leaves no note in place and a half-written file at the stop.
  struct Crash {
    bool while_staging;
    size_t stop_after;
    size_t in_place;
    size_t temporaries;
  } crashes[] = {
      {false, 0, 0, kLinking},
      {false, 13, 13, kLinking - 13},
      {false, kLinking - 1, kLinking - 1, 1},
      {true, 0, 0, 1},
      {true, 13, 0, 14},
      {true, kLinking - 1, 0, kLinking},
  };
  for (const Crash& crash : crashes) {
    SCOPED_TRACE(::testing::Message()
                 << "while staging " << crash.while_staging << ", after " << crash.stop_after);
    TempVault fresh;
    const fs::path note = linked_vault(fresh);

    RewriteSeam armed{crash.stop_after, {}};
    armed.while_staging = crash.while_staging;
    set_rewrite_seam(armed);
    auto interrupted = rename_note(fresh.root(), note, "New");
    clear_rewrite_seam();
    ASSERT_FALSE(interrupted.ok());
    EXPECT_EQ(interrupted.error(), kRewriteInterrupted);
    // The crash left exactly what a killed process leaves.
    EXPECT_TRUE(fs::exists(journal(fresh.root())));
    EXPECT_EQ(notes_containing(fresh.root(), "[[New]]"), crash.in_place);
    EXPECT_EQ(notes_containing(fresh.root(), "[[Old]]"), kLinking - crash.in_place);
    EXPECT_EQ(temporaries(fresh.root()).size(), crash.temporaries);

    std::atomic<size_t> snapshots{0};
    MoveRecovery recovery =
        recover_interrupted_move(fresh.root(), [&](const fs::path& path, std::string_view old_raw) {
          // The version is taken while the note still holds its old text.
          EXPECT_EQ(TempVault::read(path), old_raw);
          ++snapshots;
        });
    EXPECT_EQ(remove_leftover_temporaries(fresh.root()), crash.temporaries);

    EXPECT_TRUE(recovery.finished);
    EXPECT_EQ(recovery.rewritten, kLinking - crash.in_place);
    EXPECT_EQ(snapshots.load(), kLinking - crash.in_place);
    EXPECT_EQ(notes_containing(fresh.root(), "[[Old]]"), 0u);
    EXPECT_EQ(notes_containing(fresh.root(), "(../Old.md)"), 0u);
    EXPECT_EQ(notes_containing(fresh.root(), "[[New]] and [o](../New.md)"), kLinking);
    EXPECT_FALSE(fs::exists(note));
    EXPECT_TRUE(fs::exists(fresh.root() / "New.md"));
    EXPECT_FALSE(fs::exists(journal(fresh.root())));
    EXPECT_TRUE(temporaries(fresh.root()).empty());
    EXPECT_EQ(*read_quick_access(fresh.root()), (std::vector<std::string>{"New.md"}));
  }
}

TEST_F(InterruptedRename, AJournalWithoutPlanCompletesTheRenameItself) {
  // A crash right after the move: the note has its new name but not yet its new title, and
  // quick access still names the old file.
  MoveIntent intent;
  intent.kind = MoveKind::RenameNote;
  intent.old_path = old_note;
  intent.new_path = vault.root() / "New.md";
  intent.old_link_title = "Old";
  intent.new_title = "New";
  intent.old_raw = TempVault::read(old_note);
  intent.new_raw = note_text("New", "The note.\n");
  {
    auto begun = MoveJournal::begin(vault.root(), intent, {});
    ASSERT_TRUE(begun.ok()) << begun.error();
    fs::rename(old_note, intent.new_path);
  }
  MoveRecovery recovery = recover_interrupted_move(vault.root(), {});
  EXPECT_TRUE(recovery.finished);
  EXPECT_EQ(recovery.rewritten, kLinking);
  EXPECT_EQ(TempVault::read(intent.new_path), intent.new_raw);
  EXPECT_EQ(*read_quick_access(vault.root()), (std::vector<std::string>{"New.md"}));
  EXPECT_EQ(notes_containing(vault.root(), "[[Old]]"), 0u);
  EXPECT_FALSE(fs::exists(journal(vault.root())));
}

TEST_F(InterruptedRename, ANoteThatNeverMovedIsUndone) {
  // A crash inside a rollback: the note is back under its old name, quick access still names
  // the new one.
  MoveIntent intent;
  intent.kind = MoveKind::RenameNote;
  intent.old_path = old_note;
  intent.new_path = vault.root() / "New.md";
  intent.new_title = "New";
  intent.old_raw = TempVault::read(old_note);
  {
    auto begun = MoveJournal::begin(vault.root(), intent, {});
    ASSERT_TRUE(begun.ok()) << begun.error();
    ASSERT_TRUE(reorder_quick_access(vault.root(), {"New.md"}).ok());
  }
  const std::string before = TempVault::read(old_note);
  MoveRecovery recovery = recover_interrupted_move(vault.root(), {});
  EXPECT_TRUE(recovery.undone);
  EXPECT_EQ(recovery.rewritten, 0u);
  EXPECT_EQ(TempVault::read(old_note), before);
  EXPECT_FALSE(fs::exists(vault.root() / "New.md"));
  EXPECT_EQ(*read_quick_access(vault.root()), (std::vector<std::string>{"Old.md"}));
  EXPECT_EQ(notes_containing(vault.root(), "[[Old]]"), kLinking);
  EXPECT_FALSE(fs::exists(journal(vault.root())));
}

TEST_F(InterruptedRename, AParkedNoteIsPutInPlace) {
  // A case-only move parks the note under a temporary name between its two steps.
  MoveIntent intent;
  intent.kind = MoveKind::MoveNote;
  intent.old_path = old_note;
  intent.new_path = vault.root() / "Folder 0" / "Old.md";
  const fs::path parked = vault.root() / (".orvelle-rename-" + base::uuid_v4());
  {
    auto begun = MoveJournal::begin(vault.root(), intent, {});
    ASSERT_TRUE(begun.ok()) << begun.error();
    fs::rename(old_note, parked);
  }
  MoveRecovery recovery = recover_interrupted_move(vault.root(), {});
  EXPECT_TRUE(recovery.finished);
  EXPECT_FALSE(fs::exists(parked));
  EXPECT_TRUE(fs::exists(intent.new_path));
  EXPECT_EQ(notes_containing(vault.root(), "[[Old]]"), kLinking);  // the name did not change
  EXPECT_EQ(notes_containing(vault.root(), "(../Old.md)"), 0u);
  EXPECT_EQ(notes_containing(vault.root(), "[o](Old.md)"), kLinking / 5);
  EXPECT_EQ(*read_quick_access(vault.root()), (std::vector<std::string>{"Folder 0/Old.md"}));
}

TEST_F(InterruptedRename, ALiveOperationIsLeftAlone) {
  MoveIntent intent;
  intent.kind = MoveKind::MoveNote;
  intent.old_path = old_note;
  intent.new_path = vault.root() / "Folder 0" / "Old.md";
  auto live = MoveJournal::begin(vault.root(), intent, {});
  ASSERT_TRUE(live.ok()) << live.error();
  MoveRecovery recovery = recover_interrupted_move(vault.root(), {});
  EXPECT_FALSE(recovery.found);
  EXPECT_TRUE(fs::exists(journal(vault.root())));
  live->done();
  EXPECT_FALSE(fs::exists(journal(vault.root())));
}

TEST_F(InterruptedRename, TheNextRenameFinishesALeftOverJournalFirst) {
  set_rewrite_seam(RewriteSeam{5, {}});
  ASSERT_FALSE(rename_note(vault.root(), old_note, "New").ok());
  clear_rewrite_seam();
  auto next = rename_note(vault.root(), vault.root() / "New.md", "Newer");
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(notes_containing(vault.root(), "[[Newer]] and [o](../Newer.md)"), kLinking);
  EXPECT_FALSE(fs::exists(journal(vault.root())));
}

TEST(InterruptedMove, ANotebookMoveIsFinishedWithItsIconsAndLinks) {
  TempVault vault;
  SeamGuard seam;
  vault.write("Projects/Plan.md", note_text("Plan", "See [Notes](Notes.md) and [[Notes]].\n"));
  vault.write("Projects/Notes.md", note_text("Notes", "Back to [[Projects/Plan]].\n"));
  for (int i = 0; i < 12; ++i) {
    vault.write(
        fmt::format("Other {}.md", i),
        note_text(fmt::format("Other {}", i), "[p](Projects/Plan.md) [[Projects/Notes]]\n"));
  }
  vault.mkdir("Archive");
  ASSERT_TRUE(write_notebook_icons(vault.root(), {{"Projects", "star"}}).ok());
  vault.write(".orvelle/quick_access.json", R"(["Projects/Plan.md"])");

  set_rewrite_seam(RewriteSeam{4, {}});
  auto interrupted =
      move_notebook(vault.root(), vault.root() / "Projects", vault.root() / "Archive");
  clear_rewrite_seam();
  ASSERT_FALSE(interrupted.ok());
  EXPECT_GT(notes_containing(vault.root(), "(Projects/Plan.md)"), 0u);

  // Every note the crash did not put in place is left as its temporary file.
  const size_t left = temporaries(vault.root()).size();
  EXPECT_GT(left, 0u);
  MoveRecovery recovery = recover_interrupted_move(vault.root(), {});
  EXPECT_EQ(remove_leftover_temporaries(vault.root()), left);
  EXPECT_TRUE(recovery.finished);
  EXPECT_EQ(notes_containing(vault.root(), "(Projects/Plan.md)"), 0u);
  EXPECT_EQ(notes_containing(vault.root(), "[[Projects/Notes]]"), 0u);
  EXPECT_EQ(
      notes_containing(vault.root(), "[p](Archive/Projects/Plan.md) [[Archive/Projects/Notes]]"),
      12u);
  EXPECT_EQ(*get_notebook_icons(vault.root()), (NotebookIconMap{{"Archive/Projects", "star"}}));
  EXPECT_EQ(*read_quick_access(vault.root()),
            (std::vector<std::string>{"Archive/Projects/Plan.md"}));
  EXPECT_TRUE(temporaries(vault.root()).empty());
}

TEST(InterruptedMove, NotesAlreadyWrittenAreNotReBasedTwice) {
  // P/Q/A moves up to P/A. Its note links to P/t.md as "../../t.md", which becomes "../t.md";
  // read again from the old folder that would name P/Q/t.md, which exists too.
  TempVault vault;
  vault.write("P/t.md", note_text("t"));
  vault.write("P/Q/t.md", note_text("t"));
  vault.write("P/Q/A/n.md", note_text("n", "[t](../../t.md)\n"));
  const fs::path old_folder = vault.root() / "P/Q/A";
  const fs::path new_folder = vault.root() / "P/A";
  MoveIntent intent;
  intent.kind = MoveKind::MoveNotebook;
  intent.old_path = old_folder;
  intent.new_path = new_folder;
  {
    // Every note written, then the crash before the record went.
    auto journal = MoveJournal::begin(vault.root(), intent, {});
    ASSERT_TRUE(journal.ok()) << journal.error();
    ASSERT_TRUE(move_notebook_folder(vault.root(), old_folder, new_folder).ok());
    LinkRewritePlan plan =
        plan_links_after_moves(vault.root(), collect_moved_notes(new_folder, old_folder));
    ASSERT_EQ(plan.notes.size(), 1u);
    journal->record_plan(plan);
    EXPECT_FALSE(write_link_rewrite(std::move(plan), {}).interrupted);
  }
  ASSERT_EQ(TempVault::read(new_folder / "n.md"), note_text("n", "[t](../t.md)\n"));
  MoveRecovery recovery = recover_interrupted_move(vault.root(), {});
  EXPECT_TRUE(recovery.finished);
  EXPECT_EQ(recovery.rewritten, 0u);
  EXPECT_EQ(TempVault::read(new_folder / "n.md"), note_text("n", "[t](../t.md)\n"));
}

TEST(InterruptedMove, AnUnreadableJournalIsRemovedAndBlocksNothing) {
  TempVault vault;
  vault.write(".orvelle/move-journal.json", "{\"kind\": \"rename_note\", \"old_p");
  const fs::path note = vault.write("A.md", note_text("A"));
  EXPECT_TRUE(recover_interrupted_move(vault.root(), {}).found);
  EXPECT_FALSE(fs::exists(journal(vault.root())));
  EXPECT_TRUE(rename_note(vault.root(), note, "B").ok());
}

TEST(LeftoverTemporaries, OnlyOurOwnFilesGo) {
  TempVault vault;
  const struct {
    const char* relative;
    bool removed;
  } rows[] = {
      {".orvelle-save-abc123", true},
      {"Notes/.orvelle-save-Z9y8X7", true},
      {".orvelle/.orvelle-save-q1w2e3", true},
      {".orvelle/history/some-id/.orvelle-history-Abc123", true},
      {".orvelle/attachments/.orvelle-asset-abcdef", true},
      {".orvelle/.orvelle-journal-000000", true},
      {"Notes/.orvelle-copy-a1b2c3", true},
      {".orvelle-save-abc12", false},          // not our length
      {".orvelle-save-abc1234", false},        // not our length
      {".orvelle-save-abc12!", false},         // not our alphabet
      {".orvelle-other-abc123", false},        // not our kind
      {"notes.orvelle-save-abc123", false},    // a user's name
      {".orvelle-rename-abc123", false},       // holds a user's note
      {".git/.orvelle-save-abc123", false},    // a folder the walk does not enter
      {"assets/.orvelle-save-abc123", false},  // an ignored folder
      {"Notes/Plan.md", false},
  };
  for (const auto& row : rows) vault.write(row.relative, "x");
  vault.mkdir(".orvelle-save-dir123");
  fs::create_symlink(vault.root() / "Notes/Plan.md", vault.root() / ".orvelle-save-link12");

  size_t expected = 0;
  for (const auto& row : rows) expected += row.removed ? 1 : 0;
  EXPECT_EQ(remove_leftover_temporaries(vault.root()), expected);
  for (const auto& row : rows) {
    EXPECT_EQ(fs::exists(vault.root() / row.relative), !row.removed) << row.relative;
  }
  EXPECT_TRUE(fs::is_directory(vault.root() / ".orvelle-save-dir123"));
  EXPECT_TRUE(fs::is_symlink(vault.root() / ".orvelle-save-link12"));
}

TEST(ParallelRewrite, EverySnapshotIsTakenBeforeItsNoteIsReplaced) {
  TempVault vault;
  const fs::path target = vault.write("Target.md", note_text("Target"));
  for (int i = 0; i < 200; ++i) {
    vault.write(fmt::format("F{}/N{}.md", i % 7, i),
                note_text(fmt::format("N{}", i), "[[Target]]\n", base::uuid_v4()));
  }
  std::mutex mutex;
  std::set<fs::path> seen;
  auto result = rename_note(vault.root(), target, "Renamed",
                            [&](const fs::path& path, std::string_view old_raw) {
                              EXPECT_EQ(TempVault::read(path), old_raw);
                              std::lock_guard<std::mutex> hold(mutex);
                              EXPECT_TRUE(seen.insert(path).second) << path;
                            });
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(result->links.rewritten.size(), 200u);
  // Walk order, as before the writes ran side by side.
  const std::vector<fs::path> walk = walk_vault_notes(vault.root());
  size_t at = 0;
  for (const RewrittenNote& note : result->links.rewritten) {
    while (at < walk.size() && walk[at].string() != note.path) ++at;
    ASSERT_LT(at, walk.size()) << note.path;
  }
  EXPECT_EQ(notes_containing(vault.root(), "[[Renamed]]"), 200u);
  EXPECT_FALSE(fs::exists(journal(vault.root())));
}

TEST(ParallelRewrite, WhatTheSnapshotsKeptIsSettledOnceBeforeAnyNoteIsReplaced) {
  TempVault vault;
  const fs::path target = vault.write("Target.md", note_text("Target"));
  std::vector<fs::path> notes;
  for (int i = 0; i < 40; ++i) {
    notes.push_back(vault.write(fmt::format("F{}/N{}.md", i % 3, i),
                                note_text(fmt::format("N{}", i), "[[Target]]\n", base::uuid_v4())));
  }
  std::atomic<int> kept{0};
  int settled = 0;
  BeforeNoteRewrite before(
      [&](const fs::path&, std::string_view) { kept.fetch_add(1); },
      [&] {
        ++settled;
        EXPECT_EQ(kept.load(), 40);
        for (const fs::path& note : notes) {
          EXPECT_EQ(TempVault::read(note).find("[[Renamed]]"), std::string::npos) << note;
        }
      });
  auto result = rename_note(vault.root(), target, "Renamed", before);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(settled, 1);
  EXPECT_EQ(notes_containing(vault.root(), "[[Renamed]]"), 40u);
}

// The writers are bounded by the processors the process may use, not one fresh thread per slot
// of a fixed pool: each thread that ever allocates keeps a heap of its own, and more writers than
// processors only queue on the folder locks. Pinned to one processor, two threads write.
TEST(ParallelRewrite, NotesAreWrittenOnNoMoreThreadsThanTheWriterBound) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(::sched_getcpu(), &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
  struct Restore {
    cpu_set_t mask;
    ~Restore() { ::sched_setaffinity(0, sizeof(mask), &mask); }
  } restore{all};
  ASSERT_EQ(link_rewrite_writers(), 2u);

  TempVault vault;
  const fs::path target = vault.write("Target.md", note_text("Target"));
  for (int i = 0; i < 200; ++i) {
    vault.write(fmt::format("F{}/N{}.md", i % 7, i),
                note_text(fmt::format("N{}", i), "[[Target]]\n", base::uuid_v4()));
  }
  std::mutex mutex;
  std::set<std::thread::id> threads;
  auto result =
      rename_note(vault.root(), target, "Renamed", [&](const fs::path&, std::string_view) {
        {
          std::lock_guard<std::mutex> hold(mutex);
          threads.insert(std::this_thread::get_id());
        }
        // Long enough that every thread started takes a note.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->links.rewritten.size(), 200u);
  EXPECT_EQ(notes_containing(vault.root(), "[[Renamed]]"), 200u);
  EXPECT_LE(threads.size(), 2u);
}

}  // namespace
}  // namespace orvelle::vault
