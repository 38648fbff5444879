/*
 * Pins down the path rules that keep file access within a vault, and the atomic write. The first
 * tests build a temporary vault beside an outside folder and compare exact error texts, so
 * rewording a message breaks them. The parameterised suites judge plain strings: relative paths,
 * entry names and note titles. The last group calls write_atomic, and three of its four tests also
 * count leftover temporary files, which must be zero after success and failure alike.
 */
#include "vault/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_vault.h"
#include "vault/ignored_names.h"

namespace orvelle::vault {
namespace {

using testing::TempVault;

TEST(ResolveVaultItem, DotDotInsideStaysAsPassedOutsideIsRefused) {
  TempVault vault;
  vault.write("a/note.md", "x");
  // The folder b must exist, because the system looks up b before it can step back through the
  // dots.
  vault.mkdir("b");
  const auto inside = vault.root() / "b" / ".." / "a" / "note.md";
  auto ok = validate_note_path(vault.root(), inside);
  ASSERT_TRUE(ok.ok()) << ok.error();
  // The path comes back as it was passed, with b/.. still in it. Callers must not expect a
  // normalised path.
  EXPECT_EQ(*ok, inside);

  vault.write(vault.outside() / "o.md", "x");
  // This path begins with the text of the vault root, so a plain prefix comparison would let it
  // through. It has to be resolved first.
  auto out = validate_note_path(vault.root(), vault.root() / ".." / "outside" / "o.md");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "Path must stay inside the active vault");
}

TEST(ResolveVaultItem, LinksAreJudgedByWhereTheyLead) {
  TempVault vault;
  vault.write(vault.outside() / "o.md", "x");
  vault.write("in.md", "x");
  std::filesystem::create_symlink(vault.outside() / "o.md", vault.root() / "link-out.md");
  std::filesystem::create_symlink(vault.root() / "in.md", vault.outside() / "link-in.md");
  EXPECT_EQ(validate_note_path(vault.root(), vault.root() / "link-out.md").error(),
            "Path must stay inside the active vault");
  // The link itself lies outside, yet it is accepted because its target is in the vault.
  EXPECT_TRUE(validate_note_path(vault.root(), vault.outside() / "link-in.md").ok());
}

TEST(ResolveVaultItem, RootIsRefusedAsItemAllowedAsDestination) {
  TempVault vault;
  EXPECT_EQ(validate_notebook_path(vault.root(), vault.root()).error(),
            "Path must stay inside the active vault");
  EXPECT_EQ(validate_note_path(vault.root(), vault.root()).error(),
            "Path must stay inside the active vault");
  // A destination may be the root itself, since items can be placed directly in it, while the root
  // is never an item to act on.
  EXPECT_TRUE(resolve_vault_directory(vault.root(), vault.root()).ok());
  vault.write("file.md", "x");
  EXPECT_EQ(resolve_vault_directory(vault.root(), vault.root() / "file.md").error(),
            "Vault destination is not a directory");
  EXPECT_EQ(validate_notebook_path(vault.root(), vault.root() / "file.md").error(),
            "Notebook path must point to a directory");
}

TEST(ResolveVaultItem, HiddenFolderAndTrash) {
  TempVault vault;
  auto trashed = vault.write(".orvelle/trash/20250101_x_note.md", "x");
  vault.write(".orvelle/state.json", "{}");
  // A trashed note is a real Markdown file under the root, but the ordinary check refuses it. Only
  // resolve_trash_item accepts it.
  EXPECT_EQ(validate_note_path(vault.root(), trashed).error(),
            "Path must stay inside the active vault");
  EXPECT_EQ(resolve_vault_directory(vault.root(), vault.root() / ".orvelle").error(),
            "Path must stay inside the active vault");
  EXPECT_TRUE(resolve_trash_item(vault.root(), trashed).ok());
  // The trash folder is not an item of itself, so the comparison must exclude equality. The next
  // case lies in the hidden folder but not in the trash, and is refused as well.
  EXPECT_EQ(resolve_trash_item(vault.root(), vault.root() / ".orvelle" / "trash").error(),
            "Path must be an item inside the active vault trash");
  EXPECT_EQ(resolve_trash_item(vault.root(), vault.root() / ".orvelle" / "state.json").error(),
            "Path must be an item inside the active vault trash");
  // Other dot folders are reachable; only the walks skip them.
  auto git = vault.write(".git/x.md", "x");
  EXPECT_TRUE(validate_note_path(vault.root(), git).ok());
}

TEST(ResolveVaultItem, MissingPathsNameTheirLabel) {
  TempVault vault;
  EXPECT_EQ(validate_note_path(vault.root(), vault.root() / "missing.md").error(),
            "Invalid vault item path: No such file or directory");
  // Both the root and the note are missing here, and the error names the vault, so the root is
  // resolved first.
  EXPECT_EQ(validate_note_path(vault.root() / "nope", vault.root() / "x.md").error(),
            "Invalid vault path: No such file or directory");
  // This path is also outside the trash, yet the missing file is what gets reported: resolving
  // comes before the test of place.
  EXPECT_EQ(resolve_trash_item(vault.root(), vault.root() / "missing").error(),
            "Invalid trash item path: No such file or directory");
}

TEST(ValidateNotePath, OnlyLowerCaseMdFiles) {
  TempVault vault;
  // In std::filesystem a name such as .md has no extension, because its only dot is the leading
  // one. By the same rule .hidden.md does have the extension .md and passes below.
  for (const char* name : {"Note.MD", "notes.markdown", ".md"}) {
    vault.write(name, "x");
    EXPECT_EQ(validate_note_path(vault.root(), vault.root() / name).error(),
              "Note path must point to a Markdown file")
        << name;
  }
  // The name is right but the entry is a folder, so the kind of entry must be checked too.
  vault.mkdir("x.md");
  EXPECT_EQ(validate_note_path(vault.root(), vault.root() / "x.md").error(),
            "Note path must point to a Markdown file");
  vault.write(".hidden.md", "x");
  EXPECT_TRUE(validate_note_path(vault.root(), vault.root() / ".hidden.md").ok());
}

struct RelativeCase {
  // A std::string can carry a zero byte in the middle, which one of the cases needs.
  std::string path;
  bool safe;
};

class SafeRelativeTest : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(SafeRelativeTest, Judges) {
  auto result = ensure_safe_relative_path(GetParam().path);
  EXPECT_EQ(result.ok(), GetParam().safe) << GetParam().path;
  // Every refused case gives the same text, whatever the reason for the refusal.
  if (!result.ok()) {
    EXPECT_EQ(result.error(), "Path must be a safe vault-relative path");
  }
}

// A .. component is refused even where the path would stay inside, as in a/../b, which amounts to
// b. Backslashes are ordinary characters here, so ..\a is a single odd name and passes, while c:\a
// fails like C:a. The explicit length 3 keeps the zero byte; without it the string would end after
// the first letter.
INSTANTIATE_TEST_SUITE_P(Paths, SafeRelativeTest,
                         ::testing::Values(RelativeCase{"a/./b", true}, RelativeCase{"notes", true},
                                           RelativeCase{"Work/Projects 2", true},
                                           RelativeCase{"", false}, RelativeCase{"../a", false},
                                           RelativeCase{"a/../b", false},
                                           RelativeCase{"a/..", false}, RelativeCase{"/a", false},
                                           RelativeCase{"C:a", false}, RelativeCase{"c:\\a", false},
                                           RelativeCase{"..\\a", true}, RelativeCase{"a\\b", true},
                                           RelativeCase{std::string("a\0b", 3), false}));

struct IgnoredCase {
  std::string path;
  bool ignored;
};

class IgnoredNameTest : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredNameTest, Judges) {
  EXPECT_EQ(is_ignored_entry_name(GetParam().path), GetParam().ignored) << GetParam().path;
}

// The last component decides: x/_attachments is ignored for its ending, and assets/ counts as
// assets despite the slash. Matching is exact, so Assets and attachments are not ignored. A final
// .. is not taken for a dot name, and a name that is not valid UTF-8 must still get an answer.
INSTANTIATE_TEST_SUITE_P(
    Names, IgnoredNameTest,
    ::testing::Values(IgnoredCase{".git", true}, IgnoredCase{"/v/.orvelle", true},
                      IgnoredCase{"node_modules", true}, IgnoredCase{"x/_attachments", true},
                      IgnoredCase{"_res", true}, IgnoredCase{"assets/", true},
                      IgnoredCase{"Assets", false}, IgnoredCase{"res", false},
                      IgnoredCase{"attachments", false}, IgnoredCase{"", false},
                      IgnoredCase{"/", false}, IgnoredCase{"a/..", false},
                      IgnoredCase{"\xff.bad", false}));

struct SanitizeCase {
  std::string title;
  std::string stem;
};

class SanitizeTest : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeTest, Replaces) {
  EXPECT_EQ(sanitize_title(GetParam().title), GetParam().stem);
}

// Each forbidden character becomes one dash, so five of them give five dashes and runs are not
// merged. Trimming covers the ideographic and no-break spaces as well as plain ones. A blank title
// gives an empty stem, so callers cannot count on getting a usable name.
INSTANTIATE_TEST_SUITE_P(Titles, SanitizeTest,
                         ::testing::Values(SanitizeCase{"What? A/B: x|y", "What- A-B- x-y"},
                                           SanitizeCase{"   ", ""},
                                           SanitizeCase{"\"*<>\\", "-----"},
                                           SanitizeCase{"\u3000note\u00a0", "note"},
                                           SanitizeCase{"trailing.", "trailing."}));

TEST(WriteAtomic, CreatesReplacesAndKeepsMode) {
  TempVault vault;
  const auto target = vault.root() / "n.md";
  ASSERT_TRUE(write_atomic(target, "one").ok());
  EXPECT_EQ(TempVault::read(target), "one");
  ::chmod(target.c_str(), 0640);
  // Replacing a file by renaming a new one over it would bring in the new file's mode, so the old
  // mode has to be carried across.
  ASSERT_TRUE(write_atomic(target, "two").ok());
  EXPECT_EQ(TempVault::read(target), "two");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(TempVault::temporary_files(vault.root()), 0);
}

TEST(WriteAtomic, RefusesReadOnlyTargetAndLeavesEverythingAlone) {
  // The write bits decide, so this holds for root too.
  TempVault vault;
  const auto target = vault.write("ro.md", "keep");
  ::chmod(target.c_str(), 0444);
  // A rename needs write permission on the folder, not on the file it replaces, so it would
  // overwrite a read-only note without complaint. The refusal depends on an explicit check of the
  // target.
  auto status = write_atomic(target, "new");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "File is read-only");
  EXPECT_EQ(TempVault::read(target), "keep");
  EXPECT_EQ(TempVault::temporary_files(vault.root()), 0);
}

TEST(WriteAtomic, FailedRenameLeavesNoTemporaryFile) {
  // A folder at the target cannot be replaced by a file, for root as for anyone.
  TempVault vault;
  vault.mkdir("taken.md/inner");
  auto status = write_atomic(vault.root() / "taken.md", "x");
  ASSERT_FALSE(status.ok());
  // Calling rfind with position 0 tests for a prefix. The system's own reason follows it and is
  // left open, as its wording can vary.
  EXPECT_EQ(status.error().rfind("failed to persist temporary file: ", 0), 0u) << status.error();
  EXPECT_EQ(TempVault::temporary_files(vault.root()), 0);
}

TEST(WriteAtomic, MissingFolderFailsWithTheSystemText) {
  TempVault vault;
  auto status = write_atomic(vault.root() / "none" / "x.md", "x");
  ASSERT_FALSE(status.ok());
  // A missing parent folder is an error and must not be created along the way.
  EXPECT_FALSE(std::filesystem::exists(vault.root() / "none"));
}

}  // namespace
}  // namespace orvelle::vault
