/*
 * Runs the link rewrite over temporary vaults on disk and checks which notes change, how many
 * descriptors the pass may hold open, and how note stems are counted. The pass tests write notes,
 * call rewrite_links_in_vault with rename rules and compare both the returned list and the files.
 * Open files and their limit belong to the whole process, so the tests that run a pass against
 * them first wait until old texts from earlier passes are released.
 */
#include <dirent.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "vault/link_rewrite.h"
#include "vault/vault2/store_fixture.h"

namespace orvelle::vault {
namespace {

using testing::make_read_only;
using testing::TempVault;

// A note replaced by renaming a temporary file over it gets another inode, even when the text is
// the same, so equal inodes show that the file was not replaced.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

class VaultPass : public ::testing::Test {
 protected:
  TempVault vault;
  std::filesystem::path linking = vault.write("a.md", "[[Old]]\n");
  std::filesystem::path plain = vault.write("b.md", "no links here\n");
  std::filesystem::path unmatched = vault.write("Sub/c.md", "[[Other]] [x](y.md)\n");
  std::filesystem::path locked = vault.write("d.md", "[[Old]]\n");
  std::filesystem::path not_utf8 = vault.write("e.md", "[[Old]] \xff\n");
  std::filesystem::path ignored = vault.write("node_modules/f.md", "[[Old]]\n");
  std::filesystem::path hidden = vault.write(".obsidian/g.md", "[[Old]]\n");
  std::filesystem::path trashed = vault.write(".orvelle/trash/h.md", "[[Old]]\n");
  std::vector<RenameRule> rules = {RenameRule{"Old", "New", "Old", "New", true, true}};
};

TEST_F(VaultPass, WritesOnlyNotesWhoseTextChanges) {
  const ino_t plain_inode = inode_of(plain);
  const ino_t unmatched_inode = inode_of(unmatched);
  // This note holds a matching link, so the pass tries to write it and fails. It must then be
  // absent from rewritten, which is why one entry is expected and not two.
  make_read_only(locked);
  LinkRewriteResult result = rewrite_links_in_vault(vault.root(), rules, {}, std::nullopt);
  EXPECT_EQ(result.renames, rules);
  ASSERT_EQ(result.rewritten.size(), 1u);
  EXPECT_EQ(result.rewritten[0], (RewrittenNote{linking.string(), "[[Old]]\n", "[[New]]\n"}));
  EXPECT_EQ(TempVault::read(linking), "[[New]]\n");
  EXPECT_EQ(inode_of(plain), plain_inode);
  EXPECT_EQ(inode_of(unmatched), unmatched_inode);
  // A note that cannot be written keeps its text; the pass goes on.
  EXPECT_EQ(TempVault::read(locked), "[[Old]]\n");
  for (const auto& untouched : {not_utf8, ignored, hidden, trashed}) {
    EXPECT_NE(TempVault::read(untouched).find("[[Old]]"), std::string::npos) << untouched;
  }
  EXPECT_EQ(TempVault::temporary_files(vault.root()), 0);
}

// The last argument names a note to leave out. Its "./" means it matches a.md only when paths are
// normalised before they are compared; d.md is writable here and is the one note rewritten.
TEST_F(VaultPass, LeavesTheNamedNoteAlone) {
  LinkRewriteResult result =
      rewrite_links_in_vault(vault.root(), rules, {}, vault.root() / "./a.md");
  EXPECT_EQ(TempVault::read(linking), "[[Old]]\n");
  ASSERT_EQ(result.rewritten.size(), 1u);
  EXPECT_EQ(result.rewritten[0].path, locked.string());
}

// The files are laid out as they stand after the move, since the pass itself moves nothing. Both
// notes hold the same text, but m.md came from A and must now reach back to ../A/pic.png, while
// s.md was in B all along.
TEST_F(VaultPass, ReBasesOnlyTheNotesThatMoved) {
  vault.write("A/pic.png", "png");
  const auto moved = vault.write("B/m.md", "![](pic.png)\n");
  const auto stayed = vault.write("B/s.md", "![](pic.png)\n");
  LinkRewriteResult result =
      rewrite_links_in_vault(vault.root(), {RenameRule{"A/m", "B/m", "m", "m", false, true}},
                             {MovedNote{vault.root() / "B/./m.md", "A"}}, std::nullopt);
  EXPECT_EQ(TempVault::read(moved), "![](../A/pic.png)\n");
  EXPECT_EQ(TempVault::read(stayed), "![](pic.png)\n");
}

// The descriptor opendir holds is in the listing too, so the count is one too high; that cancels
// out when two counts are compared.
size_t open_files() {
  DIR* folder = ::opendir("/proc/self/fd");
  EXPECT_NE(folder, nullptr);
  size_t count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  return count;
}

// The soft limit of open files lowered for one test, then put back.
class SoftFileLimit {
 public:
  explicit SoftFileLimit(rlim_t soft) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    // The hard limit stays as it was, so the destructor may raise the soft one again without
    // privileges.
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~SoftFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(OldTexts, EveryOneHeldIsClosedAfterThePass) {
  TempVault vault;
  std::vector<std::filesystem::path> notes;
  for (int i = 0; i < 120; ++i) {
    notes.push_back(vault.write(fmt::format("F{}/n{}.md", i % 7, i), "See [[Old]].\n"));
  }
  wait_for_old_texts_released();
  const size_t before = open_files();
  LinkRewriteResult result = rewrite_links_in_vault(
      vault.root(), {RenameRule{"Old", "New", "Old", "New", true, true}}, {}, std::nullopt);
  EXPECT_EQ(result.rewritten.size(), notes.size());
  wait_for_old_texts_released();
  EXPECT_EQ(open_files(), before);
  for (const auto& note : notes) EXPECT_EQ(TempVault::read(note), "See [[New]].\n") << note;
  EXPECT_EQ(TempVault::temporary_files(vault.root()), 0);
}

TEST(OldTexts, APassHoldsNoMoreThanTheLimitLeavesSpareForTheRest) {
  const size_t open = open_files();
  // With room 100 nothing may be held, as 500 must stay free; with 600 at most 100 of 1000; with
  // 5000 all of 3000, but at most 4500 of a million.
  const struct {
    size_t room;  // above the files open now
    size_t wanted;
  } cases[] = {{100, 1000}, {600, 10}, {600, 1000}, {5000, 3000}, {5000, 1000000}};
  for (const auto& c : cases) {
    SoftFileLimit limit(static_cast<rlim_t>(open + c.room));
    const size_t held = old_texts_to_hold(c.wanted);
    EXPECT_LE(held, c.wanted) << c.room;
    // However many are wanted, a few hundred stay free for the rest of the process.
    EXPECT_TRUE(held == 0 || held + 500 <= c.room) << c.room << " " << c.wanted;
    if (c.room >= c.wanted + 600) {
      EXPECT_EQ(held, c.wanted) << c.room;
    }
    if (c.room >= 1000) {
      EXPECT_GT(held, 0u) << c.room;
    }
  }
}

TEST(OldTexts, AllNotesAreWrittenWhenNoneMayBeHeld) {
  TempVault vault;
  std::vector<std::filesystem::path> notes;
  for (int i = 0; i < 150; ++i) {
    notes.push_back(vault.write(fmt::format("n{}.md", i), "[x](Old.md)\n"));
  }
  wait_for_old_texts_released();
  LinkRewriteResult result;
  {
    // Room for the pass's own files and folders, none for holding old texts.
    SoftFileLimit limit(static_cast<rlim_t>(open_files() + 300));
    // A pass that holds texts must leave 500 descriptors free, so with 300 to spare the count has
    // to be 0; otherwise the test would not reach its case.
    ASSERT_EQ(old_texts_to_hold(notes.size()), 0u);
    result = rewrite_links_in_vault(
        vault.root(), {RenameRule{"Old", "New", "Old", "New", true, true}}, {}, std::nullopt);
  }
  EXPECT_EQ(result.rewritten.size(), notes.size());
  for (const auto& note : notes) EXPECT_EQ(TempVault::read(note), "[x](New.md)\n") << note;
}

TEST(CountNoteStems, LowerCasedStemsOfTheNoteWalk) {
  TempVault vault;
  vault.write("Plan.md", "");
  vault.write("Work/plan.md", "");
  vault.write("Work/Ärger.md", "");
  vault.write("a.b.md", "");
  vault.write("assets/plan.md", "");
  vault.write(".hidden/plan.md", "");
  vault.write("bad\xff.md", "");
  vault.write("Notes.MD", "");
  // Plan.md and Work/plan.md share a key; a.b.md loses just its last extension. The ignored
  // folder, the hidden folder, the name that is not UTF-8 and the upper-case .MD add nothing.
  EXPECT_EQ(count_note_stems(vault.root()), (StemCounts{{"plan", 2}, {"ärger", 1}, {"a.b", 1}}));
}

// Counting only the names asked for gives what the whole count gives for them, whatever case or
// script the stems are in: the Kelvin sign lowers to an ASCII "k", a dotted capital I to two
// code points.
TEST(CountNoteStems, OnlyTheAskedNamesCountAsTheWholeCountDoes) {
  TempVault vault;
  for (const char* name :
       {"Plan.md", "Work/PLAN.md", "Work/plan.md", "Ärger.md", "Work/ÄRGER.md", "\u212A.md", "k.md",
        "Other/K.md", "\u0130x.md", "a.b.md", "A.B.md", "bad\xff.md", "planned.md", "pla.md"}) {
    vault.write(name, "");
  }
  const std::vector<fs::path> notes = walk_vault_notes(vault.root());
  const StemCounts whole = count_note_stems(notes);
  // The names asked for are already lower-cased. An unknown name must give no entry instead of a
  // zero, and a name asked for twice must not double its count.
  const std::vector<std::vector<std::string>> asks = {
      {"plan"}, {"ärger", "k"}, {"i\u0307x", "a.b"}, {"missing"}, {"plan", "plan"}, {}};
  for (const std::vector<std::string>& asked : asks) {
    StemCounts expected;
    for (const std::string& name : asked) {
      if (auto it = whole.find(name); it != whole.end()) expected.insert(*it);
    }
    EXPECT_EQ(count_note_stems(notes, asked), expected) << ::testing::PrintToString(asked);
  }
  // Fixed numbers catch both counts being wrong in the same way: three spellings of plan, and
  // k.md, K.md and the Kelvin sign for k.
  EXPECT_EQ(count_note_stems(notes, {"plan", "k"}), (StemCounts{{"plan", 3}, {"k", 3}}));
}

}  // namespace
}  // namespace orvelle::vault
