/*
 * Exercises the local half of a sync on temporary vaults: scanning files into hashes, reading
 * notes for upload, writing server content, trashing deletions and making conflict copies. The
 * hash taken at scan time links these steps: a later read or write compares the file with it and
 * stops when they differ, so text saved during a run is not overwritten. An empty optional in
 * place of a hash means that the scan saw no file. Writes that changed the disk are recorded in a
 * ChangedFiles map passed in by the caller.
 */
#include "sync/sync_local.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/hash.h"
#include "base/vault_lock.h"
#include "sync/reconcile.h"
#include "sync/sync_run.h"
#include "vault/temp_vault.h"

namespace orvelle::sync {
namespace {

namespace fs = std::filesystem;

// Replaces existing content. The stream is a temporary, so it is flushed and closed before the
// function returns and the code under test sees all the bytes.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}
// A file that cannot be opened reads as an empty string, so where absence matters the tests ask
// fs::exists as well.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Covers the four combinations of expected and actual state: same hash, other hash, file present
// though none was expected, and file gone though one was. The last check shows that an absent file
// with no expected hash counts as unchanged.
TEST(LocalOps, CheckLocalUnchangedProvesTheScannedState) {
  vault::testing::TempVault vault;
  const fs::path note = vault.root() / "a.md";
  write(note, "one");
  EXPECT_TRUE(check_local_unchanged(note, base::sha256_hex("one")).ok());
  const std::string changed =
      "Sync stopped because " + note.string() + " changed locally during sync";
  EXPECT_EQ(check_local_unchanged(note, base::sha256_hex("two")).error(), changed);
  EXPECT_EQ(check_local_unchanged(note, std::nullopt).error(), changed);
  fs::remove(note);
  EXPECT_EQ(check_local_unchanged(note, base::sha256_hex("one")).error(), changed);
  EXPECT_TRUE(check_local_unchanged(note, std::nullopt).ok());
}

TEST(LocalOps, ReadForUploadRefusesAFileEditedSinceTheScan) {
  vault::testing::TempVault vault;
  const fs::path note = vault.root() / "a.md";
  write(note, "saved later");
  // The hash stands for the text seen by the scan and the disk holds a later save, so the upload
  // must stop instead of sending bytes the sync plan was not based on.
  EXPECT_EQ(read_local_for_upload(LocalFile{base::sha256_hex("scanned"), note}).error(),
            "Sync stopped because " + note.string() + " changed locally during sync");
  EXPECT_EQ(*read_local_for_upload(LocalFile{base::sha256_hex("saved later"), note}),
            "saved later");
}

TEST(LocalOps, WriteSyncedFileSkipsEqualBytesAndCreatesFolders) {
  vault::testing::TempVault vault;
  ChangedFiles changed;
  ASSERT_TRUE(
      write_synced_file(vault.root(), "Notes/New/Idea.md", SyncContent{"idea"}, changed).ok());
  EXPECT_EQ(read(vault.root() / "Notes/New/Idea.md"), "idea");
  // The kind is Modify even though the file did not exist before, and the key is the full path,
  // not the vault-relative one.
  EXPECT_EQ(changed.at(vault.root() / "Notes/New/Idea.md"), ChangeKind::Modify);
  // Emptied so that the next check sees only what the second, identical write records, which must
  // be nothing.
  changed.clear();
  ASSERT_TRUE(
      write_synced_file(vault.root(), "Notes/New/Idea.md", SyncContent{"idea"}, changed).ok());
  EXPECT_TRUE(changed.empty());
  EXPECT_FALSE(write_synced_file(vault.root(), "a:b.md", SyncContent{"x"}, changed).ok());
  EXPECT_FALSE(fs::exists(vault.root() / "a:b.md"));
}

TEST(LocalOps, HiddenSettingsFilesAreCheckedBeforeTheyAreWritten) {
  vault::testing::TempVault vault;
  write(vault.root() / ".orvelle/tag_styles.json", "{}");
  write(vault.root() / ".orvelle/daily-template.md", "# Day");
  // 300 * 1024 is 307200 bytes of valid text, so size is the only ground for refusing it as a
  // template.
  const std::string big(300 * 1024, 'x');
  // Valid JSON is not enough: "[1]" parses but is an array. The attachment that shares the name
  // tag_styles.json accepts any bytes, which shows that the check goes by the whole path and not
  // by the file name.
  const struct {
    const char* path;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {".orvelle/tag_styles.json", "not json", false},
      {".orvelle/tag_styles.json", "{\"a\":\xff}", false},
      {".orvelle/notebook_icons.json", "[1]", false},
      {".orvelle/attachments/tag_styles.json", "not json", true},
      {".orvelle/daily-template.md", big, false},
      {".orvelle/daily-template.md", "\xff\xfe", false},
      {".orvelle/daily-template.md", "# {{date}}", true},
  };
  for (const auto& c : cases) {
    const fs::path file = vault.root() / c.path;
    // Taken anew for each case because the cases share one vault. A refused write must leave
    // exactly these bytes; a file that is missing before and after compares as empty text on both
    // sides.
    const std::string before = fs::exists(file) ? read(file) : std::string();
    ChangedFiles changed;
    Status written = write_synced_file(vault.root(), c.path, SyncContent{c.bytes}, changed);
    EXPECT_EQ(written.ok(), c.accepted) << c.path << " " << c.bytes.substr(0, 20);
    EXPECT_EQ(read(file), c.accepted ? c.bytes : before) << c.path;
  }
}

TEST(LocalOps, AReadOnlyNoteStopsTheWrite_Unprivileged) {
  // Permission bits do not stop root, so the write would succeed and the test would fail for the
  // wrong reason.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through read-only modes";
  vault::testing::TempVault vault;
  write(vault.root() / "a.md", "old");
  ::chmod((vault.root() / "a.md").c_str(), 0444);
  ChangedFiles changed;
  Status written = write_synced_file(vault.root(), "a.md", SyncContent{"new"}, changed);
  ASSERT_FALSE(written.ok());
  // The message quotes the vault-relative path, unlike the "changed locally" error, which carries
  // the full one.
  EXPECT_EQ(written.error(), "Local file error: cannot write \"a.md\": File is read-only");
}

TEST(LocalOps, WriteDownloadedFileRefusesANoteSavedAfterTheScan) {
  vault::testing::TempVault vault;
  base::VaultLock lock;
  write(vault.root() / "a.md", "user's newer text");
  ChangedFiles changed;
  // The hash belongs to the text the scan saw, not to what is on disk now, so the server's version
  // must not replace the note.
  Status written = write_downloaded_file(lock, vault.root(), "a.md", SyncContent{"server"},
                                         base::sha256_hex("scanned text"), changed);
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("changed locally during sync"), std::string::npos);
  EXPECT_EQ(read(vault.root() / "a.md"), "user's newer text");
  // The same race for a new file: nullopt says that the scan found no b.md, so one that exists now
  // must survive.
  write(vault.root() / "b.md", "created meanwhile");
  EXPECT_FALSE(write_downloaded_file(lock, vault.root(), "b.md", SyncContent{"server"},
                                     std::nullopt, changed)
                   .ok());
  EXPECT_EQ(read(vault.root() / "b.md"), "created meanwhile");
  EXPECT_TRUE(changed.empty());
  // Both refusals return early, and neither may leave the lock held, or later work on the vault
  // would be blocked.
  EXPECT_FALSE(lock.is_held());
}

TEST(LocalOps, DeletionsGoToTheTrash) {
  vault::testing::TempVault vault;
  write(vault.root() / "Notes/gone.md", "keep me somewhere");
  ASSERT_TRUE(move_to_trash(vault.root(), vault.root() / "Notes/gone.md").ok());
  EXPECT_FALSE(fs::exists(vault.root() / "Notes/gone.md"));
  bool found = false;
  // Throws if the trash folder was not created, which also fails the test.
  for (const auto& entry : fs::directory_iterator(vault.root() / ".orvelle/trash")) {
    // Only the ending is compared, because the trashed file gets a prefix before its old name.
    if (entry.path().filename().string().ends_with("_gone.md")) {
      found = read(entry.path()) == "keep me somewhere";
    }
  }
  EXPECT_TRUE(found);
}

TEST(LocalScan, HashesSyncedFilesSkipsRefusedNamesAndStopsOnLinks) {
  vault::testing::TempVault vault;
  write(vault.root() / "Notes/a.md", "a");
  write(vault.root() / "Notes/b.txt", "b");
  write(vault.root() / ".orvelle/attachments/p.png", "png");
  write(vault.root() / ".orvelle/state.json", "{}");
  write(vault.root() / "odd:name.md", "colon");
  write(vault.root() / "trailing .md", "fine: the space is not last");
  Result<LocalScan> scan = scan_local_vault(vault.root());
  ASSERT_TRUE(scan.ok()) << scan.error();
  // Six files were written: b.txt and state.json do not take part in sync, and odd:name.md is
  // refused, which leaves three.
  EXPECT_EQ(scan->files.size(), 3u);
  EXPECT_EQ(scan->files.at("Notes/a.md").hash, base::sha256_hex("a"));
  EXPECT_TRUE(scan->files.contains(".orvelle/attachments/p.png"));
  EXPECT_TRUE(scan->files.contains("trailing .md"));
  // Lists names that would sync but cannot be used; files that are merely outside the sync, such
  // as b.txt, do not appear.
  EXPECT_EQ(scan->skipped, std::vector<std::string>{"odd:name.md"});

  fs::create_directories(vault.root() / ".orvelle/history");
  // The history folder is not synced, yet a link inside it still stops the scan. Creating the link
  // does not require its target to exist.
  fs::create_symlink("/etc/hostname", vault.root() / ".orvelle/history/link");
  Result<LocalScan> linked = scan_local_vault(vault.root());
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), "Cannot sync vault containing symbolic link " +
                                (vault.root() / ".orvelle/history/link").string());
}

// The stamp goes before the last extension, or at the end when there is none. In ".hidden.md" the
// leading dot belongs to the stem, so ".md" stays the extension.
TEST(ConflictCopy, NamesAndRetitlesTheLocalVersion) {
  const char* stamp = "2025-03-07 14-05-09";
  EXPECT_EQ(conflict_copy_path("Notes/Plan.md", stamp),
            "Notes/Plan (conflict 2025-03-07 14-05-09).md");
  EXPECT_EQ(conflict_copy_path(".orvelle/attachments/photo.jpeg", stamp),
            ".orvelle/attachments/photo (conflict 2025-03-07 14-05-09).jpeg");
  EXPECT_EQ(conflict_copy_path(".orvelle/attachments/README", stamp),
            ".orvelle/attachments/README (conflict 2025-03-07 14-05-09)");
  EXPECT_EQ(conflict_copy_path(".hidden.md", stamp), ".hidden (conflict 2025-03-07 14-05-09).md");

  const std::string note = "---\nid: n1\ntitle: Plan\ncustom: kept\n---\n# Plan\n\nmine\n";
  // The path says "x" while the stamp is a date, which proves that the new title is built from the
  // old title and the stamp, not from the file name.
  const std::string copy = conflict_copy_text("Notes/Plan (conflict x).md", note, stamp);
  EXPECT_NE(copy.find("title: Plan (conflict 2025-03-07 14-05-09)"), std::string::npos) << copy;
  EXPECT_NE(copy.find("# Plan (conflict 2025-03-07 14-05-09)\n"), std::string::npos) << copy;
  EXPECT_NE(copy.find("custom: kept"), std::string::npos);
  EXPECT_NE(copy.find("id: n1"), std::string::npos);
  EXPECT_NE(copy.find("mine"), std::string::npos);

  // Text without frontmatter or with invalid UTF-8 comes back byte for byte, so a copy never
  // damages content that cannot be retitled.
  for (const std::string& unchanged :
       {std::string("# Plan\nno frontmatter\n"), std::string("---\ntitle: X\n---\n\xff bytes")}) {
    EXPECT_EQ(conflict_copy_text("Plan (conflict x).md", unchanged, stamp), unchanged);
  }
  // The note has frontmatter and would be retitled elsewhere; under .orvelle it is left alone.
  EXPECT_EQ(conflict_copy_text(".orvelle/daily-template (conflict x).md", note, stamp), note);
}

}  // namespace
}  // namespace orvelle::sync
