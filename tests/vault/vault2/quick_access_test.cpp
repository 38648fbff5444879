/*
 * Checks the small stores kept in the vault's .orvelle folder: the quick access list, the notebook
 * icon map and the attachments. Tests put raw JSON in place, call the store, then compare both the
 * parsed result and, where it matters, the exact bytes on disk. Two rules recur: a file that
 * cannot be parsed makes the call fail and is left as it was, and a failed operation leaves no
 * stray files behind. Importing an icon joins two stores, since the image is saved first and then
 * recorded in the map.
 */
#include "vault/quick_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/fs.h"
#include "base/uuid.h"
#include "vault/attachments.h"
#include "vault/notebook_icons.h"
#include "vault/vault2/store_fixture.h"

namespace orvelle::vault {
namespace {

using testing::FaultGuard;
using testing::make_read_only;
using testing::note_text;
using testing::TempVault;

class QuickAccess : public ::testing::Test {
 protected:
  TempVault vault;
  std::filesystem::path file = vault.root() / ".orvelle/quick_access.json";

  std::vector<std::string> entries() { return *read_quick_access(vault.root()); }
  // Lets a test detect a rewrite: a save that replaces the file by renaming a new one over it
  // changes the inode. A save that wrote in place would go unnoticed.
  ino_t inode() {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_ino;
  }
  std::vector<std::string> row_titles() {
    auto rows = get_quick_access(vault.root());
    // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. The
    // check on rows.ok() below therefore has to guard the dereference.
    EXPECT_TRUE(rows.ok()) << rows.error();
    std::vector<std::string> titles;
    if (rows.ok()) {
      for (const auto& row : *rows) titles.push_back(row.meta.title);
    }
    return titles;
  }
};

TEST_F(QuickAccess, MissingFileIsAnEmptyList) {
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(row_titles().empty());
  // Removing from a list that has no file is no error, and it creates the file with an empty list.
  ASSERT_TRUE(remove_quick_access(vault.root(), "x.md").ok());
  EXPECT_EQ(TempVault::read(file), "[]");
}

TEST_F(QuickAccess, AddingTwiceKeepsOneEntryAndWritesOnce) {
  ASSERT_TRUE(add_quick_access(vault.root(), "Notes/a.md").ok());
  const ino_t first = inode();
  ASSERT_TRUE(add_quick_access(vault.root(), "Notes/a.md").ok());
  EXPECT_EQ(inode(), first);
  EXPECT_EQ(entries(), std::vector<std::string>{"Notes/a.md"});
  EXPECT_EQ(TempVault::read(file), "[\n  \"Notes/a.md\"\n]");
}

TEST_F(QuickAccess, EntriesAreComparedByteForByte) {
  // In the raw string the doubled backslash is JSON's escape for one, so the stored entry is
  // Notes\a.md. Adding or removing the forward slash form treats it as a different entry.
  vault.write(file, R"(["Notes\\a.md"])");
  ASSERT_TRUE(add_quick_access(vault.root(), "Notes/a.md").ok());
  EXPECT_EQ(entries(), (std::vector<std::string>{"Notes\\a.md", "Notes/a.md"}));
  ASSERT_TRUE(remove_quick_access(vault.root(), "Notes/a.md").ok());
  EXPECT_EQ(entries(), std::vector<std::string>{"Notes\\a.md"});
}

TEST_F(QuickAccess, ReorderStoresTheListAsGiven) {
  // The new order is stored without dropping duplicates or entries whose note is gone, and an
  // empty list simply clears it.
  ASSERT_TRUE(reorder_quick_access(vault.root(), {"b.md", "a.md", "b.md", "gone.md"}).ok());
  EXPECT_EQ(entries(), (std::vector<std::string>{"b.md", "a.md", "b.md", "gone.md"}));
  ASSERT_TRUE(reorder_quick_access(vault.root(), {}).ok());
  EXPECT_TRUE(entries().empty());
}

TEST_F(QuickAccess, RowsSkipMissingNotesAndKeepTheirEntries) {
  vault.write("a.md", note_text("A"));
  vault.write("Notes/b.md", note_text("B"));
  // A folder with a note's extension: the path exists, yet it must give no row.
  vault.mkdir("Folder.md");
  // When rows are built, the backslash entry does find Notes/b.md, unlike the byte comparison used
  // by add and remove. Rows follow the list's order, so B comes before A, and the two skipped
  // entries stay in the file.
  vault.write(file, R"(["Notes\\b.md", "gone.md", "Folder.md", "a.md"])");
  EXPECT_EQ(row_titles(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(entries().size(), 4u);
}

TEST_F(QuickAccess, EntriesOutsideTheVaultAreNeverRead) {
  std::filesystem::create_directories(vault.outside());
  const auto secret = vault.write(vault.outside() / "secret.md", note_text("Secret"));
  std::filesystem::create_symlink(secret, vault.root() / "link.md");
  vault.write(".orvelle/trash/t.md", note_text("Trashed"));
  vault.write("ok.md", note_text("Ok"));
  // Each entry but the last reaches for something out of bounds by its own route: parent dots, an
  // absolute path, a link inside the vault, the hidden folder, and parent dots with backslashes.
  // "ok.md" comes last to show that the refused entries do not stop the rest.
  vault.write(file, "[\"../outside/secret.md\", \"" + secret.string() +
                        "\", \"link.md\", \".orvelle/trash/t.md\", \"..\\\\outside\\\\secret.md\","
                        " \"ok.md\"]");
  EXPECT_EQ(row_titles(), std::vector<std::string>{"Ok"});
}

TEST_F(QuickAccess, AddRefusesPathsThatLeaveTheVault) {
  // The third path goes down one level and up two, so it ends above the root, but only if
  // backslashes count as separators. The empty path is refused with the same message.
  for (const char* entry : {"../x.md", "/etc/passwd", "a\\..\\..\\x.md", ""}) {
    Status added = add_quick_access(vault.root(), entry);
    ASSERT_FALSE(added.ok()) << entry;
    EXPECT_EQ(added.error(), "Path must be a safe vault-relative path");
  }
  // The path is checked before anything is written, so the refusals do not even create the file.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(QuickAccess, BrokenFileFailsAddRemoveAndRows) {
  vault.write(file, R"({"not": "a list"})");
  // The read's own error is the reference: add, remove and the row listing must all pass on the
  // same text.
  const std::string error = read_quick_access(vault.root()).error();
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(add_quick_access(vault.root(), "a.md").error(), error);
  EXPECT_EQ(remove_quick_access(vault.root(), "a.md").error(), error);
  EXPECT_EQ(get_quick_access(vault.root()).error(), error);
  EXPECT_EQ(TempVault::read(file), R"({"not": "a list"})");
}

class NotebookIcons : public ::testing::Test {
 protected:
  TempVault vault;
  std::filesystem::path file = vault.root() / ".orvelle/notebook_icons.json";
  FaultGuard faults;
};

TEST_F(NotebookIcons, KeysUseForwardSlashes) {
  // Keys are stored with forward slashes whichever separator the caller used, so the other
  // spelling can remove the icon below. Passing nullopt erases the key.
  ASSERT_TRUE(set_notebook_icon(vault.root(), "Projects\\Web", "web.png").ok());
  EXPECT_EQ(*get_notebook_icons(vault.root()), (NotebookIconMap{{"Projects/Web", "web.png"}}));
  ASSERT_TRUE(set_notebook_icon(vault.root(), "Projects/Web", std::nullopt).ok());
  EXPECT_TRUE(get_notebook_icons(vault.root())->empty());
  EXPECT_EQ(TempVault::read(file), "{}");
}

TEST_F(NotebookIcons, SeparatorVariantsReadAsOneEntry) {
  // The two spellings become one key when read. Which of the two images is kept is not tested.
  vault.write(file, R"({"a\\b": "1.png", "a/b": "2.png"})");
  auto icons = get_notebook_icons(vault.root());
  ASSERT_TRUE(icons.ok()) << icons.error();
  ASSERT_EQ(icons->size(), 1u);
  EXPECT_EQ(icons->begin()->first, "a/b");
}

TEST_F(NotebookIcons, MissingFileAndBrokenFile) {
  EXPECT_TRUE(get_notebook_icons(vault.root())->empty());
  vault.write(file, R"(["list"])");
  EXPECT_FALSE(get_notebook_icons(vault.root()).ok());
  // Setting an icon has to fail here, because starting from an empty map would overwrite whatever
  // the file held.
  EXPECT_FALSE(set_notebook_icon(vault.root(), "a", "x.png").ok());
  EXPECT_EQ(TempVault::read(file), R"(["list"])");
}

TEST_F(NotebookIcons, ImportRecordsTheStoredImage) {
  // Two bytes that are no PNG are accepted, so the import does not check the image's content.
  const std::vector<uint8_t> png = {1, 2};
  auto reference = import_notebook_icon(vault.root(), "Projects", "p.png", png);
  ASSERT_TRUE(reference.ok()) << reference.error();
  EXPECT_EQ(get_notebook_icons(vault.root())->at("Projects"), *reference);
  EXPECT_TRUE(std::filesystem::exists(vault.root() / *reference));
}

TEST_F(NotebookIcons, ImportWhoseIconCannotBeRecordedRemovesTheImage) {
  vault.write(file, "{}");
  // The image is stored before the icon is recorded, so the read-only map makes the second step
  // fail and the stored image has to be removed again.
  make_read_only(file);
  const std::vector<uint8_t> png = {1, 2};
  auto reference = import_notebook_icon(vault.root(), "Projects", "p.png", png);
  ASSERT_FALSE(reference.ok());
  EXPECT_EQ(reference.error(), "File is read-only");
  EXPECT_TRUE(std::filesystem::is_empty(vault.root() / ".orvelle/attachments"));
}

TEST_F(NotebookIcons, ImportReportsAFailedRemoval) {
  vault.write(file, "{}");
  make_read_only(file);
  // The first attachment removal in this test is the rollback itself, hence number 1. The message
  // gives the original failure first and the failed clean-up second.
  arm_fault(FaultSite::AttachmentRemove, 1, "device busy");
  const std::vector<uint8_t> png = {1, 2};
  auto reference = import_notebook_icon(vault.root(), "Projects", "p.png", png);
  ASSERT_FALSE(reference.ok());
  EXPECT_EQ(reference.error(),
            "File is read-only; imported attachment rollback failed: device busy");
}

TEST(IconFilesReferencedBy, ListsTheIconsEachFileHolds) {
  // Takes a file's name and its text and does not touch a vault; the name decides how the text is
  // parsed.
  EXPECT_TRUE(icon_files_referenced_by("notebook_icons.json", "{}")->empty());
  auto icons = icon_files_referenced_by("notebook_icons.json", R"({"a": "x.png", "b": "y.png"})");
  ASSERT_TRUE(icons.ok()) << icons.error();
  std::sort(icons->begin(), icons->end());
  EXPECT_EQ(*icons, (std::vector<std::string>{"x.png", "y.png"}));
  // Tag "a" has no icon and adds nothing to the list. The leading space in " i.png" is kept, so
  // the value comes back exactly as written.
  auto styles = icon_files_referenced_by(
      "tag_styles.json", R"({"a": {"color": "#fff"}, "b": {"icon": " i.png", "color": "#000"}})");
  ASSERT_TRUE(styles.ok()) << styles.error();
  EXPECT_EQ(*styles, std::vector<std::string>{" i.png"});
  // One bad colour fails the whole call; no partial list is returned.
  EXPECT_EQ(icon_files_referenced_by("tag_styles.json", R"({"a": {"color": "red"}})").error(),
            "Tag color must be a #hex value");
  EXPECT_FALSE(icon_files_referenced_by("notebook_icons.json", "{").ok());
}

class Attachments : public ::testing::Test {
 protected:
  TempVault vault;
  std::filesystem::path folder = vault.root() / ".orvelle/attachments";
  const std::vector<uint8_t> bytes = {'d', 'a', 't', 'a'};
};

TEST_F(Attachments, SameNameTwiceGivesTwoFiles) {
  auto first = save_image(vault.root(), "photo.png", bytes);
  auto second = save_image(vault.root(), "photo.png", bytes);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(*first, *second);
  // A reference is the folder, a UUID of 36 characters (32 digits and 4 hyphens), an underscore
  // and the given name. The UUID is what keeps two images called photo.png apart.
  for (const auto& reference : {*first, *second}) {
    ASSERT_EQ(reference.rfind(".orvelle/attachments/", 0), 0u) << reference;
    const std::string name = reference.substr(std::string(".orvelle/attachments/").size());
    EXPECT_TRUE(base::is_uuid(name.substr(0, 36))) << name;
    EXPECT_EQ(name.substr(36), "_photo.png");
    EXPECT_EQ(TempVault::read(vault.root() / reference), "data");
  }
  EXPECT_EQ(TempVault::temporary_files(folder), 0);
}

TEST_F(Attachments, NamesAreSanitised) {
  auto odd = save_image(vault.root(), "a:b?.png", bytes);
  ASSERT_TRUE(odd.ok()) << odd.error();
  // The colon and the question mark each become a dash, giving "_a-b-.png", which is nine
  // characters long.
  EXPECT_EQ(odd->substr(odd->size() - 9), "_a-b-.png");
  auto blank = save_image(vault.root(), "  ", bytes);
  ASSERT_TRUE(blank.ok()) << blank.error();
  // A name of spaces only shrinks to nothing, so the stored name ends at the underscore after the
  // UUID.
  EXPECT_EQ(blank->back(), '_');
  // The explicit length keeps the NUL and what follows it; built from the literal alone, the
  // string would end after "a" and be a valid name.
  EXPECT_FALSE(save_image(vault.root(), std::string("a\0b.png", 7), bytes).ok());
}

TEST_F(Attachments, CreatesTheHiddenFolders) {
  std::filesystem::remove_all(vault.root() / ".orvelle");
  ASSERT_TRUE(save_image(vault.root(), "x.png", bytes).ok());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(Attachments, FailuresLeaveNoTemporaryFile) {
  // UUID, underscore, 240 letters and ".png" add up to 281 bytes, over the usual limit of 255. The
  // name is refused only when the temporary file is given its final name, so by then there is a
  // file to clean up.
  auto too_long = save_image(vault.root(), std::string(240, 'x') + ".png", bytes);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(),
            "failed to persist temporary file: " + base::system_error_text(ENAMETOOLONG));
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  // With a plain file at the folder's path the folder cannot be created, and the save must report
  // that.
  std::filesystem::remove_all(folder);
  vault.write(folder, "a file where the folder should be");
  EXPECT_FALSE(save_image(vault.root(), "x.png", bytes).ok());
}

// The comparison is on the exact text, so it fixes the order of the keys as well as their values.
TEST(OrphanAttachment, JsonKeysInOrder) {
  EXPECT_EQ(records::dump_compact(to_json(OrphanAttachment{"a.png", 12})),
            R"({"name":"a.png","size":12})");
}

}  // namespace
}  // namespace orvelle::vault
