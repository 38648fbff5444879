// What a backup run writes: which vault paths become entries, in which form, and that every
// ordinary ZIP tool reads the result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "backup/archive_name.h"
#include "backup/backup_run.h"
#include "backup/manifest.h"
#include "backup_test_support.h"

namespace orvelle::backup {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_zip;
using testing::TempRoot;
using testing::write_file;
using testing::ZipEntry;

// Each test gets its own vault and a path for the backup folder beside it. The vault mixes what
// belongs in an archive with what must stay out: hidden files and folders, the trash, the vault's
// config and an earlier archive.
class ArchiveContentTest : public ::testing::Test {
 protected:
  ArchiveContentTest() : vault_(root_.path() / "vault"), backups_(root_.path() / "backups") {
    fs::create_directories(vault_ / ".orvelle" / "trash");
    fs::create_directories(vault_ / ".orvelle" / "attachments" / "sub");
    write_file(vault_ / "Welcome.md", "# Welcome\n");
    write_file(vault_ / "Work" / "Meeting 10:30.md", "notes at half past ten\n");
    // C3 A9 is the UTF-8 form of an e with an acute accent; spelling out the bytes keeps the name
    // independent of the source file's encoding.
    write_file(vault_ / "Work" / "Caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9.md", "accents\n");
    fs::create_directories(vault_ / "Empty notebook");
    write_file(vault_ / ".git" / "config", "[core]\n");
    write_file(vault_ / "Work" / ".hidden.md", "hidden\n");
    write_file(vault_ / "Work" / ".drafts" / "d.md", "hidden folder\n");
    write_file(vault_ / ".orvelle" / "trash" / "old.md", "trash\n");
    write_file(vault_ / ".orvelle" / "config.json", "{}");
    write_file(vault_ / ".orvelle" / "daily-template.md", "# {{date}}\n");
    write_file(vault_ / ".orvelle" / "attachments" / "pic.png", std::string(3000, 'x'));
    write_file(vault_ / ".orvelle" / "attachments" / "sub" / "doc.pdf", "%PDF");
    write_file(vault_ / ".orvelle" / "attachments" / ".cache" / "c.bin", "cache");
    // Not hidden, yet expected to be absent from the archive: it is named like a backup.
    write_file(vault_ / "Work" / "orvelle-backup-moved.zip", "an old archive moved here");
  }

  // The folder need not exist: the fixture only names backups_, so the run has to create it.
  Result<records::BackupEntry> run(bool attachments, const fs::path& folder) {
    return create_backup_archive(vault_, folder, attachments);
  }

  static std::vector<std::string> names(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> out;
    for (const ZipEntry& e : entries) out.push_back(e.name);
    return out;
  }

  TempRoot root_;
  fs::path vault_;
  fs::path backups_;
};

TEST_F(ArchiveContentTest, HoldsNotesNotebooksAndTheTemplateButNoHiddenItems) {
  auto made = run(false, backups_);
  ASSERT_TRUE(made.ok()) << made.error();
  fs::path archive = made->path;
  std::vector<ZipEntry> entries = read_zip(archive);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].name, std::string(kManifestName));
  std::vector<std::string> got = names(entries);
  std::vector<std::string> expected = {".orvelle-backup.json",
                                       ".orvelle/",
                                       ".orvelle/daily-template.md",
                                       "Empty notebook/",
                                       "Welcome.md",
                                       "Work/",
                                       "Work/Caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9.md",
                                       "Work/Meeting 10:30.md"};
  std::vector<std::string> sorted = got;
  // Sorting starts after the manifest, whose place at the front was checked above. The order of
  // the other entries is left open, apart from the parent rule below.
  std::sort(sorted.begin() + 1, sorted.end());
  EXPECT_EQ(sorted, expected);
  // Parents before their contents.
  auto at = [&](const std::string& name) { return std::find(got.begin(), got.end(), name); };
  // These compare positions in the archive's own order, not in the sorted copy, so a tool that
  // extracts in sequence meets a folder before the files in it.
  EXPECT_LT(at("Work/"), at("Work/Meeting 10:30.md"));
  EXPECT_LT(at(".orvelle/"), at(".orvelle/daily-template.md"));

  std::string identity = *backup_vault_identity(vault_);
  // Compared as exact text, so the order of the keys and the lack of spaces count too.
  EXPECT_EQ(entries[0].data, "{\"version\":1,\"vault\":\"" + identity +
                                 "\",\"attachments\":false,\"daily_template\":true}");
  for (const ZipEntry& e : entries) {
    // A trailing slash marks a folder: it is stored uncompressed with mode 040755 (directory,
    // rwxr-xr-x). Files are deflated and have 0100644 (regular file, rw-r--r--).
    bool folder = e.name.ends_with('/');
    EXPECT_EQ(e.method, folder ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(e.mode, folder ? 040755u : 0100644u) << e.name;
    EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX) << e.name;
    // DOS dates pack years since 1980, month and day into 7, 4 and 5 bits: 0x0021 is 0, 1 and 1,
    // so 1 January 1980. Each entry carries it, although the files were written just now.
    EXPECT_EQ(e.dos_date, 0x0021) << e.name;
    EXPECT_EQ(e.dos_time, 0) << e.name;
  }
  EXPECT_EQ(entries[std::distance(got.begin(), at("Work/Meeting 10:30.md"))].data,
            "notes at half past ten\n");
  testing::expect_readable_by_zip_tools(archive);
  // zipinfo shows the name with its colon and accents exactly as the vault has them.
  auto listing = testing::run_tool("zipinfo -1 " + testing::quoted(archive));
  EXPECT_NE(listing.output.find("Work/Meeting 10:30.md"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("Work/Caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9.md"), std::string::npos)
      << listing.output;
  // Only the finished archive is left in the folder, no temporary file.
  EXPECT_EQ(names_in(backups_), std::vector<std::string>{made->filename});
}

// Far more than the writer gathers before it writes, with notes that barely compress and one
// file too large to be compressed ahead: every entry reads back whole, by libzip and the tools.
TEST_F(ArchiveContentTest, AnArchiveLargerThanTheWriteBufferReadsBackWhole) {
  std::map<std::string, std::string> expected;
  // A xorshift generator with a fixed start value: the text looks random, yet is the same in each
  // run, so a failure can be repeated.
  uint64_t state = 88172645463325252ull;
  auto noise = [&](size_t n) {
    std::string text(n, '\0');
    for (char& c : text) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // state % 90 is 0 to 89, which gives the characters from '!' (33) to 'z' (122), so the notes
      // stay printable ASCII.
      c = static_cast<char>('!' + state % 90);
    }
    return text;
  };
  for (int i = 0; i < 400; ++i) {
    const std::string name = "Bulk/n" + std::to_string(i) + ".md";
    // Sizes grow from 4000 bytes to 4000 + 399 * 37 = 18763, about 4.5 MB together.
    expected[name] = noise(4000 + static_cast<size_t>(i) * 37);
    write_file(vault_ / name, expected[name]);
  }
  // 9 << 20 is 9437184 bytes, 9 MiB in a single note.
  expected["Bulk/large.md"] = noise(9u << 20);
  write_file(vault_ / "Bulk/large.md", expected["Bulk/large.md"]);
  auto made = run(false, backups_);
  ASSERT_TRUE(made.ok()) << made.error();
  std::map<std::string, std::string> got;
  for (ZipEntry& e : read_zip(made->path)) {
    // Skips the fixture's own notes and the entry of the Bulk/ folder itself, which have no place
    // in expected.
    if (e.name.starts_with("Bulk/") && !e.name.ends_with('/')) got[e.name] = std::move(e.data);
  }
  // Compared inside EXPECT_TRUE, as EXPECT_EQ would print megabytes of text on a failure.
  EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " entries";
  testing::expect_readable_by_zip_tools(made->path);
}

TEST_F(ArchiveContentTest, CarriesAttachmentsWhenAskedExceptHiddenOnes) {
  auto made = run(true, backups_);
  ASSERT_TRUE(made.ok()) << made.error();
  std::vector<std::string> got = names(read_zip(made->path));
  auto has = [&](const std::string& name) {
    return std::find(got.begin(), got.end(), name) != got.end();
  };
  EXPECT_TRUE(has(".orvelle/attachments/"));
  EXPECT_TRUE(has(".orvelle/attachments/pic.png"));
  EXPECT_TRUE(has(".orvelle/attachments/sub/"));
  EXPECT_TRUE(has(".orvelle/attachments/sub/doc.pdf"));
  // The dot rule holds below the attachments folder too, for the folder entry as well as for its
  // content.
  EXPECT_FALSE(has(".orvelle/attachments/.cache/"));
  EXPECT_FALSE(has(".orvelle/attachments/.cache/c.bin"));
  EXPECT_FALSE(has(".orvelle/trash/"));
  EXPECT_NE(read_zip(made->path)[0].data.find("\"attachments\":true"), std::string::npos);
  testing::expect_readable_by_zip_tools(made->path);
}

TEST_F(ArchiveContentTest, LeavesOutABackupFolderInsideTheVault) {
  fs::path inside = vault_ / "Backups";
  auto first = run(false, inside);
  ASSERT_TRUE(first.ok()) << first.error();
  // The second run meets the first archive and this note in the folder. The note is not named like
  // a backup, so its absence shows that the folder is left out as a whole.
  write_file(inside / "stray.md", "inside the backup folder");
  auto second = run(false, inside);
  ASSERT_TRUE(second.ok()) << second.error();
  for (const std::string& name : names(read_zip(second->path))) {
    EXPECT_FALSE(name.starts_with("Backups")) << name;
  }
  testing::expect_readable_by_zip_tools(second->path);
}

TEST_F(ArchiveContentTest, FailsWithoutLeavingAFileBehind) {
  // Each row spoils a small vault in one way and gives the exact error text, so changed wording
  // fails here too.
  struct Row {
    std::string what;
    std::function<void(const fs::path&)> arrange;
    std::string expected;  // error text; "{vault}" stands for the canonical vault
  };
  // In the row with the name that is not UTF-8, the byte FF comes back as EF BF BD, the UTF-8 form
  // of the replacement character U+FFFD, so the message itself stays valid UTF-8.
  const Row rows[] = {
      {"included symlink",
       [](const fs::path& v) { fs::create_symlink(v / "Welcome.md", v / "Work" / "link.md"); },
       "Cannot back up symlink: {vault}/Work/link.md"},
      {"backslash in a name", [](const fs::path& v) { write_file(v / "a\\b.md", "x"); },
       "Invalid backup entry path: a\\b.md"},
      {"name that is not UTF-8", [](const fs::path& v) { write_file(v / "bad\xFF.md", "x"); },
       "Non-UTF-8 vault path: {vault}/bad\xEF\xBF\xBD.md"},
      {"template too large",
       [](const fs::path& v) {
         // 262145 is 256 * 1024 + 1, one byte over the limit.
         write_file(v / ".orvelle" / "daily-template.md", std::string(262145, 'a'));
       },
       "Daily template exceeds the 256 KiB limit"},
      {"file of the one size libzip mis-writes",
       [](const fs::path& v) {
         write_file(v / "big.bin", "");
         // Gives the file its length without writing 4 GiB of data; 4294967295 is 2^32 - 1.
         fs::resize_file(v / "big.bin", 4294967295u);
       },
       "Cannot back up a file of exactly 4294967295 bytes: {vault}/big.bin"},
      {"fifo", [](const fs::path& v) { ASSERT_EQ(::mkfifo((v / "pipe").c_str(), 0600), 0); },
       "Unsupported vault entry: {vault}/pipe"},
  };
  for (const Row& row : rows) {
    // A fresh root for each row, so that one row's fault cannot cause the next row's error.
    TempRoot fresh;
    fs::path vault = fresh.path() / "v";
    fs::path folder = fresh.path() / "b";
    write_file(vault / "Welcome.md", "hi");
    fs::create_directories(vault / "Work");
    row.arrange(vault);
    auto made = create_backup_archive(vault, folder, false);
    ASSERT_FALSE(made.ok()) << row.what;
    std::string expected = row.expected;
    if (auto at = expected.find("{vault}"); at != std::string::npos) {
      // 7 is the length of "{vault}". The messages name the canonical path, which differs from the
      // one passed in if the temporary folder is reached through a symlink.
      expected.replace(at, 7, fs::canonical(vault).string());
    }
    EXPECT_EQ(made.error(), expected) << row.what;
    EXPECT_TRUE(names_in(folder).empty()) << row.what;
  }
  // A hidden link is never looked at.
  fs::create_symlink(vault_ / "Welcome.md", vault_ / ".link.md");
  EXPECT_TRUE(run(false, backups_).ok());
}

TEST_F(ArchiveContentTest, RefusesTheVaultAsBackupFolderAndAFileAsVault) {
  auto same = run(false, vault_);
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(same.error(), "Backup directory must not be the vault root");
  // An existing file given as the vault gets a text of its own, while the missing path below gets
  // the system's error text.
  auto file = create_backup_archive(vault_ / "Welcome.md", backups_, false);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "Vault directory does not exist");
  auto missing = create_backup_archive(root_.path() / "none", backups_, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(vault_ / "orvelle-backup-"));
}

TEST_F(ArchiveContentTest, NamesTheArchiveFromOneClockReading) {
  // 5 * 3600 + 6 * 60 + 7 is 18367 seconds into the day; the 120000000 nanoseconds show up as .120
  // in created.
  base::Instant t{base::days_from_civil(2025, 3, 4) * 86400 + 5 * 3600 + 6 * 60 + 7, 120000000};
  // Both runs get the same instant, so the time cannot tell the two names apart.
  auto first = create_backup_archive(vault_, backups_, false, [&] { return t; });
  auto second = create_backup_archive(vault_, backups_, false, [&] { return t; });
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->created, "2025-03-04T05:06:07.120+00:00");
  // The file name has the time with hyphens for colons and without the fraction, followed by the
  // vault's identity.
  EXPECT_TRUE(first->filename.starts_with("orvelle-backup-2025-03-04T05-06-07-" +
                                          *backup_vault_identity(vault_) + "-"));
  EXPECT_NE(first->filename, second->filename);
  // The names share their first 100 characters, so what keeps them apart comes after that.
  EXPECT_EQ(first->filename.substr(0, 100), second->filename.substr(0, 100));
  EXPECT_EQ(first->path, (fs::canonical(backups_) / first->filename).string());
  EXPECT_EQ(first->size, fs::file_size(first->path));
  EXPECT_FALSE(first->other_vault);
  EXPECT_EQ(names_in(backups_).size(), 2u);
}

}  // namespace
}  // namespace orvelle::backup
