/*
 * Checks the notebook tree, the count of notes at the vault root, the creation of notebooks and
 * the natural order in which names are sorted. The tree and creation tests make folders in a
 * TempVault and compare node names, counts and paths, or the exact error text. Refused creations
 * and name comparisons are tables of parameters, so a new rule usually needs one more row and no
 * new test body. The comparison is tested on its own strings as well as through the order of the
 * tree.
 */
#include "vault/notebooks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_vault.h"
#include "vault/natural_order.h"

namespace orvelle::vault {
namespace {

using testing::TempVault;

// Takes one level of the tree; the children of a node have to be passed in separately.
std::vector<std::string> names(const std::vector<records::NotebookNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) out.push_back(node.name);
  return out;
}

TEST(Notebooks, TopLevelLeavesOutIgnoredAndDaily) {
  TempVault vault;
  // "Daily" and "daily" are two folders here, which needs a file system that tells upper from
  // lower case.
  for (const char* dir : {"Work", "Daily", ".git", "assets", "Archive", "daily", "Work/Daily"}) {
    vault.mkdir(dir);
  }
  auto tree = get_notebooks(vault.root());
  ASSERT_TRUE(tree.ok());
  // "Daily" is left out by its exact spelling, so "daily" stays. The order ignores case; by byte
  // value "daily" would come after "Work".
  EXPECT_EQ(names(*tree), (std::vector<std::string>{"Archive", "daily", "Work"}));
  // The rule for Daily holds at the top level alone: below Work, a folder of that name is an
  // ordinary notebook.
  EXPECT_EQ(names((*tree)[2].children), std::vector<std::string>{"Daily"});
  EXPECT_EQ((*tree)[2].children[0].relative_path, "Work/Daily");
  EXPECT_EQ((*tree)[2].children[0].path, (vault.root() / "Work" / "Daily").string());
}

TEST(Notebooks, NaturalOrderAndCounts) {
  TempVault vault;
  for (const char* dir : {"Notebook 10", "Notebook 2", "notebook 1"}) vault.mkdir(dir);
  // Of these four, a.md and .hidden.md count as notes. A leading dot does no harm here, but the
  // extension must be lower-case.
  for (const char* file : {"a.md", ".hidden.md", "b.MD", "c.txt"})
    vault.write(std::string("Notebook 2/") + file, "x");
  // A folder is a notebook whatever its name: x.md becomes a child and does not raise the count.
  vault.mkdir("Notebook 2/x.md");
  vault.write("Notebook 2/node_modules/skip.md", "x");
  // Neither link may have an effect: the one to a folder would add a child, the one to a note
  // would raise the count to 3.
  std::filesystem::create_symlink(vault.root() / "Notebook 10",
                                  vault.root() / "Notebook 2" / "link");
  std::filesystem::create_symlink(vault.root() / "Notebook 2" / "a.md",
                                  vault.root() / "Notebook 2" / "l.md");
  auto tree = *get_notebooks(vault.root());
  // Digits compare as numbers, so 2 comes before 10, and the lower-case "notebook 1" is not moved
  // behind the others.
  EXPECT_EQ(names(tree), (std::vector<std::string>{"notebook 1", "Notebook 2", "Notebook 10"}));
  EXPECT_EQ(tree[1].note_count, 2u);
  EXPECT_EQ(names(tree[1].children), std::vector<std::string>{"x.md"});
}

TEST(Notebooks, UnreadableFolderIsAnEmptyNode_Unprivileged) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists folders without read permission";
  TempVault vault;
  // The folder has a note and a subfolder, so the zero count and the empty children below can only
  // come from the failed read.
  vault.write("Locked/a.md", "x");
  vault.mkdir("Locked/Sub");
  ::chmod((vault.root() / "Locked").c_str(), 0);
  auto tree = *get_notebooks(vault.root());
  ASSERT_EQ(tree.size(), 1u);
  // The folder itself stays in the tree, since its name is known from the parent; one locked
  // folder does not fail the others.
  EXPECT_EQ(tree[0].note_count, 0u);
  EXPECT_TRUE(tree[0].children.empty());
}

TEST(Notebooks, VaultThatIsAFileOrMissing) {
  TempVault vault;
  auto file = vault.write("file", "x");
  // The two functions differ for a path that is a file: the tree is ok and empty, the count is an
  // error. For a missing path both give the same error.
  EXPECT_TRUE(get_notebooks(file)->empty());
  EXPECT_EQ(count_root_notes(file).error(), "Not a directory");
  EXPECT_EQ(get_notebooks(vault.root() / "none").error(), "Vault path does not exist");
  EXPECT_EQ(count_root_notes(vault.root() / "none").error(), "Vault path does not exist");
}

// Counts a.md and .hidden.md, although the whole-vault scan leaves dot files out. The folder d.md,
// the note below Sub, the upper-case extension and the text file do not count.
TEST(Notebooks, CountRootNotesAppliesNoNameRule) {
  TempVault vault;
  for (const char* file : {"a.md", ".hidden.md", "b.MD", "c.txt"}) vault.write(file, "x");
  vault.mkdir("d.md");
  vault.write("Sub/e.md", "x");
  EXPECT_EQ(*count_root_notes(vault.root()), 2u);
}

struct CreateCase {
  // No value means the vault root. An empty string is not the same: it is refused as an unsafe
  // path.
  std::optional<std::string> parent;
  std::string name;
  std::string error;
};

class CreateNotebookErrors : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateNotebookErrors, Refuses) {
  TempVault vault;
  // Both names exist in every case, so that a row can use them as a parent or as a name already
  // taken.
  vault.mkdir("Existing");
  vault.write("file.md", "x");
  auto result = create_notebook(vault.root(), GetParam().parent, GetParam().name);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().error);
}

// The first four rows have a good name and a bad parent; the others sit at the root and vary the
// name. A blank name, ".." and a drive-like "C:x" share the message about separators. The last row
// shows that a file blocks the name just as a folder does.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateNotebookErrors,
    ::testing::Values(CreateCase{"", "x", "Path must be a safe vault-relative path"},
                      CreateCase{"../x", "x", "Path must be a safe vault-relative path"},
                      CreateCase{".orvelle", "x", "Path must stay inside the active vault"},
                      CreateCase{"file.md", "x", "Vault destination is not a directory"},
                      CreateCase{std::nullopt, "a/b", "Name must not contain path separators"},
                      CreateCase{std::nullopt, " ", "Name must not contain path separators"},
                      CreateCase{std::nullopt, "..", "Name must not contain path separators"},
                      CreateCase{std::nullopt, "a\\b", "Name must not contain path separators"},
                      CreateCase{std::nullopt, "C:x", "Name must not contain path separators"},
                      CreateCase{std::nullopt, "Existing", "Notebook already exists"},
                      CreateCase{std::nullopt, "file.md", "Notebook already exists"}));

TEST(CreateNotebook, MakesTheFolderAndItsNode) {
  TempVault vault;
  vault.mkdir("Work");
  auto top = create_notebook(vault.root(), std::nullopt, " Spaced ");
  ASSERT_TRUE(top.ok()) << top.error();
  // The blanks around the name are kept in the node and on disk, although a name of nothing but
  // blanks is refused.
  EXPECT_EQ(top->name, " Spaced ");
  EXPECT_TRUE(std::filesystem::is_directory(vault.root() / " Spaced "));
  auto nested = create_notebook(vault.root(), "Work", "Projects");
  ASSERT_TRUE(nested.ok());
  // The parent is given relative to the vault, and the node's path is again relative to the vault,
  // not to the parent.
  EXPECT_EQ(nested->relative_path, "Work/Projects");
  EXPECT_EQ(nested->note_count, 0u);
  EXPECT_TRUE(nested->children.empty());
}

struct OrderCase {
  std::string a;
  std::string b;
  // The sign of the comparison: -1 when a comes first, 0 when neither does, 1 when b does.
  int expected;
};

class NaturalCompareTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NaturalCompareTest, Orders) {
  auto order = natural_compare(GetParam().a, GetParam().b);
  // Reduced to -1, 0 or 1, so that the table can state the result as a plain number.
  int got = order < 0 ? -1 : (order > 0 ? 1 : 0);
  EXPECT_EQ(got, GetParam().expected) << GetParam().a << " vs " << GetParam().b;
}

// Digit runs compare by value first, and leading zeros decide only when all else is equal: "a1"
// comes before "a01", but "x007y" before "x7z" because of y and z. The 20- and 21-digit numbers do
// not fit into 64 bits, so a run cannot simply be converted to an integer. "Ärger" shows that case
// is ignored beyond ASCII too.
INSTANTIATE_TEST_SUITE_P(
    Pairs, NaturalCompareTest,
    ::testing::Values(OrderCase{"Notebook 2", "notebook 10", -1}, OrderCase{"a1", "a01", -1},
                      OrderCase{"file", "file1", -1}, OrderCase{"ABC", "abc", 0},
                      OrderCase{"", "", 0}, OrderCase{"", "a", -1}, OrderCase{"b", "", 1},
                      OrderCase{"x007y", "x7z", -1}, OrderCase{"x10", "x9", 1},
                      OrderCase{"Ärger", "ärger", 0}, OrderCase{"a", "b", -1},
                      OrderCase{"99999999999999999999", "100000000000000000000", -1},
                      OrderCase{"a01b", "a1c", -1}));

}  // namespace
}  // namespace orvelle::vault
