#include <gtest/gtest.h>
#include <sys/stat.h>

#include "vault/link_rewrite.h"
#include "vault/vault2/store_fixture.h"

namespace orvelle::vault {
namespace {

using testing::make_read_only;
using testing::TempVault;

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

TEST_F(VaultPass, LeavesTheNamedNoteAlone) {
  LinkRewriteResult result =
      rewrite_links_in_vault(vault.root(), rules, {}, vault.root() / "./a.md");
  EXPECT_EQ(TempVault::read(linking), "[[Old]]\n");
  ASSERT_EQ(result.rewritten.size(), 1u);
  EXPECT_EQ(result.rewritten[0].path, locked.string());
}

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
  EXPECT_EQ(count_note_stems(vault.root()), (StemCounts{{"plan", 2}, {"ärger", 1}, {"a.b", 1}}));
}

}  // namespace
}  // namespace orvelle::vault
