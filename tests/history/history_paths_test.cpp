/*
 * Checks the two steps that turn a note ID into a history folder: plain_name reduces the input to
 * one path component or refuses it, and note_history_dir joins that component to the vault's
 * hidden history path. The second step also refuses a level that exists but is a link or a file,
 * and it creates nothing.
 */
#include "history/history_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "vault/temp_vault.h"

namespace orvelle::history {
namespace {

namespace fs = std::filesystem;
using vault::testing::TempVault;

struct AcceptedName {
  std::string input;
  std::string name;
};

class PlainNameAccepted : public ::testing::TestWithParam<AcceptedName> {};

TEST_P(PlainNameAccepted, GivesTheSingleName) {
  Result<std::string> name = plain_name(GetParam().input, kNoteIdLabel);
  ASSERT_TRUE(name.ok()) << name.error();
  EXPECT_EQ(*name, GetParam().name);
}

// One trailing slash is dropped, so "a/" gives "a". "..." is an ordinary name, unlike "." and
// "..". At 255 bytes the last case is the longest accepted; 256 is refused below.
INSTANTIATE_TEST_SUITE_P(
    Valid, PlainNameAccepted,
    ::testing::Values(AcceptedName{"0f8fad5b-d9cb-469f-a165-70867728950e",
                                   "0f8fad5b-d9cb-469f-a165-70867728950e"},
                      AcceptedName{"a/", "a"}, AcceptedName{"note.v2", "note.v2"},
                      AcceptedName{"...", "..."}, AcceptedName{"日記", "日記"},
                      AcceptedName{std::string(255, 'x'), std::string(255, 'x')}));

class PlainNameRefused : public ::testing::TestWithParam<std::string> {};

TEST_P(PlainNameRefused, GivesTheInvalidNameError) {
  Result<std::string> name = plain_name(GetParam(), kNoteIdLabel);
  ASSERT_FALSE(name.ok()) << "accepted: " << GetParam();
  EXPECT_EQ(name.error(), "Invalid note ID");
}

// Backslashes and drive-like colons are refused on each platform alike, as are control characters
// such as a newline. Strings with a NUL are built with an explicit length, because a plain literal
// would end at the NUL and test "a" instead.
INSTANTIATE_TEST_SUITE_P(Hostile, PlainNameRefused,
                         ::testing::Values("", "/", ".", "..", "../", "a/b", "../x", "/etc", "a\\b",
                                           "..\\x", "C:x", "c:", "./a", std::string("a\0b", 3),
                                           std::string("\0", 1), "line\nbreak",
                                           std::string(256, 'x')));

TEST(InvalidNameError, NamesTheLabel) {
  EXPECT_EQ(invalid_name_error(kTimestampLabel), "Invalid version timestamp");
}

TEST(NoteHistoryDir, IsTheNoteFolderUnderTheHiddenHistoryAndCreatesNothing) {
  TempVault vault;
  // The trailing slash passes through plain_name, so the folder is "abc" and the path has no empty
  // last part.
  Result<fs::path> folder = note_history_dir(vault.root(), "abc/");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, vault.root() / ".orvelle" / "history" / "abc");
  EXPECT_FALSE(fs::exists(vault.root() / ".orvelle" / "history"));
}

TEST(NoteHistoryDir, RefusesAnInvalidId) {
  TempVault vault;
  Result<fs::path> folder = note_history_dir(vault.root(), "../x");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Invalid note ID");
}

TEST(NoteHistoryDir, RefusesAHistoryLevelThatIsAFile) {
  TempVault vault;
  // A plain file in place of a level gives the same error as a link does below.
  vault.write(".orvelle/history", "not a folder");
  Result<fs::path> folder = note_history_dir(vault.root(), "abc");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), kNotRealFolder);
}

// A link at any level would send the versions outside the vault.
class NoteHistoryDirLink : public ::testing::TestWithParam<std::string> {};

// The real folders above the tested level are made first, and whatever stands at the level is
// removed, because a link cannot be created over an existing entry.
TEST_P(NoteHistoryDirLink, RefusesALinkedLevel) {
  TempVault vault;
  fs::create_directories(vault.outside());
  const fs::path level = vault.root() / GetParam();
  fs::create_directories(level.parent_path());
  if (fs::exists(level)) fs::remove_all(level);
  fs::create_directory_symlink(vault.outside(), level);
  Result<fs::path> folder = note_history_dir(vault.root(), "abc");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), kNotRealFolder);
}

// The last level uses "abc", the ID asked for in the test; with another name the link would not
// lie on the checked path.
INSTANTIATE_TEST_SUITE_P(Levels, NoteHistoryDirLink,
                         ::testing::Values(".orvelle", ".orvelle/history", ".orvelle/history/abc"));

}  // namespace
}  // namespace orvelle::history
