// Restoring an archive into its vault: what comes back, what survives, which archives are
// refused without touching anything, and that a failed swap leaves every byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "backup/archive_name.h"
#include "backup/backup_folder.h"
#include "backup/backup_run.h"
#include "backup/manifest.h"
#include "backup/restore_archive.h"
#include "backup/restore_journal.h"
#include "backup_test_support.h"
#include "base/hash.h"

namespace orvelle::backup {
namespace {

namespace fs = std::filesystem;
using testing::quoted;
using testing::run_tool;
using testing::TempRoot;
using testing::write_file;

// Every entry under `root` (hidden ones too) with its kind and content.
using Tree = std::map<std::string, std::string>;

// Maps the path relative to `root` to a tag and, for files and links, the content: Plans.md under
// Work becomes "Work/Plans.md" -> "file:plans v1\n". Comparing two trees with == therefore covers
// names, kinds and bytes, but not permissions or times.
Tree tree_of(const fs::path& root) {
  Tree tree;
  std::error_code ec;
  // Passing `ec` makes a root that cannot be opened yield an empty tree instead of an exception.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string key = it->path().lexically_relative(root).generic_string();
    // The status of the entry itself, not of a link's target. The link check must also come first,
    // or a link to a folder would be recorded as a plain folder.
    fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[key] = "link:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      tree[key] = "dir";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[key] = "file:" + std::string((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Looks at the direct children of `parent` and returns bare names, not paths. The tests pass the
// vault's parent, because staging folders are made beside the vault rather than in it.
std::vector<std::string> staging_folders(const fs::path& parent) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(parent)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(kRestoreStagingPrefix)) found.push_back(name);
  }
  return found;
}

// One entry of an archive a test builds by hand.
struct RawEntry {
  std::string name;
  std::string data;
  zip_uint32_t mode = 0;  // Unix mode bits; 0 records no type
  zip_uint8_t opsys = ZIP_OPSYS_UNIX;
};

// Writes the entries in the given order, which matters to the cases about conflicting names. An
// ASSERT in here leaves this helper but not the test that called it.
void write_zip(const fs::path& path, const std::vector<RawEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const RawEntry& entry : entries) {
    zip_int64_t index;
    // A trailing slash makes a folder entry, whose `data` is ignored.
    if (entry.name.ends_with('/')) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the buffer with the caller, and libzip reads it as late as zip_close,
      // so `entries` must stay alive and unchanged until then. Holding it by reference for the
      // whole function ensures that.
      zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // Stored rather than deflated, so the text lies in the file byte for byte and patching the
      // declared size or checksum contradicts the data directly.
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
    // For Unix entries the mode occupies the upper 16 bits of the external attributes: 0120777
    // marks a symbolic link there.
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, entry.opsys,
                                     entry.mode << 16);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Overwrites a little-endian 32-bit field at `offset` of every header (local and central)
// of the first entry called `name`.
void patch_u32(const fs::path& path, const std::string& name, size_t local_offset,
               size_t central_offset, uint32_t value) {
  // A zip file records an entry's checksum and sizes twice, before its data and in the central
  // directory, at different offsets. The CRC-32 is at 14 and 16, the uncompressed size at 22 and
  // 24. Both copies get the same value, so the two headers still agree and the contradiction is
  // with the data alone.
  std::string bytes = read_text(path);
  // Lowest byte first: 0x12345678 is written as 78 56 34 12.
  auto put = [&](size_t at) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
  };
  size_t local = bytes.find(std::string("PK\x03\x04", 4));
  // In a local header the name starts at byte 30. A signature followed by another name is skipped
  // by searching on from behind it.
  while (local != std::string::npos && bytes.compare(local + 30, name.size(), name) != 0) {
    local = bytes.find(std::string("PK\x03\x04", 4), local + 4);
  }
  ASSERT_NE(local, std::string::npos);
  put(local + local_offset);
  size_t central = bytes.find(std::string("PK\x01\x02", 4));
  // Here the name starts at byte 46, after the longer fixed part of a central directory header.
  while (central != std::string::npos && bytes.compare(central + 46, name.size(), name) != 0) {
    central = bytes.find(std::string("PK\x01\x02", 4), central + 4);
  }
  ASSERT_NE(central, std::string::npos);
  put(central + central_offset);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets up a vault with notes, an empty folder, hidden folders at two levels and app metadata, and
// a backup folder next to it. As the two are siblings, writing an archive does not alter
// tree_of(vault_), unless a test points `backups_` into the vault.
class RestoreTest : public ::testing::Test {
 protected:
  RestoreTest() : vault_(root_.path() / "vault"), backups_(root_.path() / "backups") {
    fs::create_directories(backups_);
    write_file(vault_ / "Welcome.md", "# Welcome\n");
    write_file(vault_ / "Work" / "Meeting 10:30.md", "agenda\n");
    write_file(vault_ / "Work" / "Plans.md", "plans v1\n");
    // No file path implies this folder, so a restore can bring it back only if the archive records
    // the folder itself.
    fs::create_directories(vault_ / "Empty notebook");
    write_file(vault_ / ".git" / "config", "[core]\n");
    write_file(vault_ / "Work" / ".git" / "HEAD", "ref: refs/heads/main\n");
    write_file(vault_ / ".orvelle" / "history" / "n1" / "v.md", "old version\n");
    write_file(vault_ / ".orvelle" / "attachments" / "pic.png", "png bytes");
    write_file(vault_ / ".orvelle" / "daily-template.md", "# {{date}}\n");
    write_file(vault_ / ".orvelle" / "sync_state.json", "{}");
  }

  // A failed backup is recorded as a test failure and gives an empty path, since ASSERT cannot be
  // used in a function that returns a value.
  fs::path backup_now() {
    auto made = create_backup_archive(vault_, backups_, true);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
    return made.ok() ? fs::path(made->path) : fs::path();
  }

  // Changes every kind of thing a restore puts back.
  void change_vault() {
    write_file(vault_ / "Work" / "Plans.md", "plans v2\n");
    fs::remove(vault_ / "Welcome.md");
    write_file(vault_ / "New.md", "written after the backup\n");
    write_file(vault_ / ".orvelle" / "attachments" / "later.png", "later");
    write_file(vault_ / ".orvelle" / "daily-template.md", "# changed\n");
  }

  // Reads `backups_` at the time of the call, so a test that reassigns it redirects both this and
  // backup_now().
  Result<RestoreOutcome> restore(const fs::path& archive, const RestoreOptions& options = {}) {
    return restore_backup_archive(vault_, backups_, archive, options);
  }

  // Must be declared before the two paths: members are initialised in declaration order, and both
  // paths are built from root_.path().
  TempRoot root_;
  fs::path vault_;
  fs::path backups_;
};

// Goes there and back: back up, change, restore and compare with the first state, then restore the
// archive made just before the swap and compare with the changed state.
TEST_F(RestoreTest, BringsTheVaultBackAndKeepsWhatArchivesNeverHold) {
  const Tree original = tree_of(vault_);
  const fs::path archive = backup_now();
  change_vault();
  const Tree changed = tree_of(vault_);

  auto restored = restore(archive);
  ASSERT_TRUE(restored.ok()) << restored.error();
  Tree now = tree_of(vault_);
  // The history stays as the vault had it, so compare everything else.
  EXPECT_EQ(now, original);
  // change_vault() leaves history, .git and sync_state.json alone, which is why whole trees can be
  // compared above: New.md and later.png must be gone, Welcome.md back and Plans.md at v1. This
  // line names the nested .git separately, because its parent folder Work is itself put back from
  // the archive.
  EXPECT_EQ(read_text(vault_ / "Work" / ".git" / "HEAD"), "ref: refs/heads/main\n");
  EXPECT_TRUE(staging_folders(root_.path()).empty());

  // The archive of the vault as it was before is listed like any other and undoes the restore.
  auto listed = list_backup_archives(backups_, vault_);
  ASSERT_TRUE(listed.ok());
  // The backup folder now holds the test's own archive as well, so the one written by the restore
  // is looked up by its path.
  auto before = std::find_if(listed->begin(), listed->end(), [&](const ListedArchive& a) {
    return a.entry.path == restored->before_restore.path;
  });
  ASSERT_NE(before, listed->end());
  EXPECT_TRUE(before->same_vault);
  auto undone = restore(restored->before_restore.path);
  ASSERT_TRUE(undone.ok()) << undone.error();
  // The undo also has to delete: Welcome.md, which the first restore brought back, must be missing
  // again.
  EXPECT_EQ(tree_of(vault_), changed);
}

// With StagingCleanup::Caller a successful restore leaves its staging folder in place and hands
// over the path in `staging_to_remove`.
TEST_F(RestoreTest, ACallerThatCleansUpGetsTheStagingFolderWithTheFormerNotes) {
  const fs::path archive = backup_now();
  change_vault();
  RestoreOptions options;
  options.cleanup = StagingCleanup::Caller;
  auto restored = restore(archive, options);
  ASSERT_TRUE(restored.ok()) << restored.error();
  ASSERT_TRUE(restored->staging_to_remove);
  // Comparing the whole list shows that there is exactly one staging folder and that it is the one
  // reported.
  EXPECT_EQ(staging_folders(root_.path()),
            std::vector<std::string>{restored->staging_to_remove->filename().string()});
  EXPECT_EQ(read_text(vault_ / "Work" / "Plans.md"), "plans v1\n");
  // New.md was written after the backup, so it cannot come from the archive. Finding it here shows
  // that the swap moves former entries aside instead of deleting them.
  EXPECT_EQ(read_text(*restored->staging_to_remove / "previous" / "entries" / "New.md"),
            "written after the backup\n");
  // What is left is only to be deleted: the next start removes it without touching the vault.
  const Tree restored_vault = tree_of(vault_);
  ASSERT_TRUE(recover_interrupted_restores(vault_).ok());
  EXPECT_TRUE(staging_folders(root_.path()).empty());
  EXPECT_EQ(tree_of(vault_), restored_vault);
}

// The backup folder is inside the vault here, and further archives lie among the notes. The
// restore replaces the notes around them, yet must lose neither the archive it reads nor the one
// it writes.
TEST_F(RestoreTest, KeepsBackupArchivesStoredInsideTheVault) {
  const fs::path inner = vault_ / "Backups";
  fs::create_directories(inner);
  // From here on backup_now() and restore() work with the inner folder.
  backups_ = inner;
  write_file(vault_ / "Notes" / "old" / "orvelle-backup-2020-01-01T00-00-00.zip", "old archive");
  const fs::path archive = backup_now();
  fs::remove_all(vault_ / "Notes");
  // Written after the backup, so the restored Work cannot get this file from the archive. It has
  // to be carried over from the vault being replaced.
  write_file(vault_ / "Work" / "orvelle-backup-2021-01-01T00-00-00.zip", "another");

  auto restored = restore(archive);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_TRUE(fs::exists(restored->before_restore.path));
  EXPECT_EQ(read_text(vault_ / "Work" / "orvelle-backup-2021-01-01T00-00-00.zip"), "another");
  // Work came back from the archive and holds the held archive again.
  EXPECT_EQ(read_text(vault_ / "Work" / "Plans.md"), "plans v1\n");
}

TEST_F(RestoreTest, RestoresArchivesOfOrdinaryZipTools) {
  const fs::path source = root_.path() / "made-by-tools";
  write_file(source / "Tool note.md", "from a tool\n");
  write_file(source / "Folder" / "Inner.md", "inner\n");
  // One archive is made from `.` and the other from named entries, so the reader meets the output
  // of two different writers. A missing tool fails the test, it does not skip it.
  const std::vector<std::string> commands = {
      "cd " + quoted(source) + " && zip -q -r " + quoted(backups_ / "infozip.zip") + " .",
      "cd " + quoted(source) + " && bsdtar --format zip -cf " + quoted(backups_ / "bsdtar.zip") +
          " 'Tool note.md' Folder",
  };
  for (const std::string& command : commands) {
    auto run = run_tool(command);
    ASSERT_EQ(run.status, 0) << command << "\n" << run.output;
  }
  for (const char* name : {"infozip.zip", "bsdtar.zip"}) {
    auto restored = restore(backups_ / name);
    ASSERT_TRUE(restored.ok()) << name << ": " << restored.error();
    EXPECT_EQ(read_text(vault_ / "Tool note.md"), "from a tool\n") << name;
    EXPECT_EQ(read_text(vault_ / "Folder" / "Inner.md"), "inner\n") << name;
    // Notes that the archive lacks are removed even when it carries no manifest.
    EXPECT_FALSE(fs::exists(vault_ / "Welcome.md")) << name;
    // No manifest and no template: the vault's template is left alone.
    EXPECT_TRUE(fs::exists(vault_ / ".orvelle" / "daily-template.md")) << name;
  }
}

// A rule that took "C:" for a drive prefix, and so for an absolute path, would refuse this valid
// file name.
TEST_F(RestoreTest, AColonInANameIsAnOrdinaryCharacter) {
  write_zip(backups_ / "colon.zip", {{"C:x.md", "drive-like name\n"}});
  auto restored = restore(backups_ / "colon.zip");
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(read_text(vault_ / "C:x.md"), "drive-like name\n");
}

// Runs a table of archives that must be refused. After each one the vault has to equal the same
// snapshot and no staging folder may remain.
TEST_F(RestoreTest, RefusesHostileArchivesAndChangesNothing) {
  const std::string identity(64, 'a');
  // `extra` is spliced in before the closing brace, so it has to bring its own leading comma.
  auto manifest = [&](const std::string& extra) {
    return RawEntry{std::string(kManifestName), "{\"version\":1,\"vault\":\"" + identity +
                                                    "\",\"attachments\":false" + extra + "}"};
  };
  struct Case {
    const char* label;
    std::vector<RawEntry> entries;
    // Compared as a prefix, because some messages go on with a detail from the parser or the
    // extraction.
    std::string error;
    // Runs on the finished file, for damage that libzip would not write itself. It is empty in the
    // cases that need none, hence the check before the call.
    std::function<void(const fs::path&)> patch;
  };
  // The two conflict cases hold the same names in opposite order, and both errors must name the
  // inner path A/b.md. The template of 262145 bytes is one byte over 256 KiB (262144). In the last
  // case 15 bytes are stored but 4 are declared.
  const std::vector<Case> cases = {
      {"symlink entry",
       {{"link.md", "/etc/passwd", 0120777}},
       "Unsupported archive entry: link.md"},
      {"parent step", {{"../x.md", "out"}}, "Unsafe backup entry path: ../x.md"},
      {"absolute", {{"/etc/x.md", "out"}}, "Unsafe backup entry path: /etc/x.md"},
      {"duplicate", {{"A", "file"}, {"A/", ""}}, "Duplicate archive entry: A/"},
      {"file under a file",
       {{"A", "file"}, {"A/b.md", "x"}},
       "Archive entry conflicts with a file: A/b.md"},
      {"file over a folder",
       {{"A/b.md", "x"}, {"A", "file"}},
       "Archive entry conflicts with a file: A/b.md"},
      {"manifest with an extra key",
       {manifest(",\"extra\":1"), {"n.md", "x"}},
       "Invalid backup manifest: "},
      {"manifest too long",
       {{std::string(kManifestName), std::string(4097, ' ')}, {"n.md", "x"}},
       "Invalid backup manifest"},
      {"hidden note",
       {{"Notes/.hidden.md", "x"}},
       "Archive contains hidden metadata: Notes/.hidden.md"},
      {"hidden top folder",
       {{".git/config", "x"}},
       "Archive contains hidden metadata: .git/config"},
      {"history",
       {{".orvelle/history/x.md", "x"}},
       "Archive contains unsupported app metadata: .orvelle/history/x.md"},
      {"archive inside",
       {{"Old/orvelle-backup-x.zip", "x"}},
       "Archive contains historical backup output: Old/orvelle-backup-x.zip"},
      {"only metadata",
       {manifest(",\"daily_template\":true"), {".orvelle/daily-template.md", "t"}},
       "This backup contains no notes, so restoring it would empty the vault"},
      {"template missing",
       {manifest(",\"daily_template\":true"), {"n.md", "x"}},
       "Daily template does not match the backup manifest"},
      {"template too big",
       {{".orvelle/daily-template.md", std::string(262145, 'x')}, {"n.md", "x"}},
       "Daily template exceeds the 256 KiB limit"},
      {"attachments undeclared",
       {manifest(""), {".orvelle/attachments/p.png", "x"}},
       "Backup has attachments despite metadata declaring none"},
      {"bad checksum",
       {{"n.md", "the stored text"}},
       "Backup extraction failed: ",
       [](const fs::path& p) { patch_u32(p, "n.md", 14, 16, 0x12345678); }},
      {"declared size too small",
       {{"n.md", "the stored text"}},
       "Backup e",
       [](const fs::path& p) { patch_u32(p, "n.md", 22, 24, 4); }},
  };
  // Taken once for the whole table, so every refusal is measured against the untouched vault, not
  // against what the previous case left.
  const Tree before = tree_of(vault_);
  for (const Case& c : cases) {
    const fs::path archive = backups_ / "hostile.zip";
    // The file name is reused: ZIP_TRUNCATE discards the archive of the previous case.
    write_zip(archive, c.entries);
    if (c.patch) c.patch(archive);
    auto restored = restore(archive);
    ASSERT_FALSE(restored.ok()) << c.label;
    EXPECT_TRUE(restored.error().starts_with(c.error)) << c.label << ": " << restored.error();
    EXPECT_EQ(tree_of(vault_), before) << c.label;
    EXPECT_TRUE(staging_folders(root_.path()).empty()) << c.label;
  }
  // A refused archive writes no archive of the vault either.
  auto listed = list_backup_archives(backups_, vault_);
  ASSERT_TRUE(listed.ok());
  // hostile.zip still lies in this folder but is not listed, so an entry here could only be a
  // backup that a refused restore had written.
  EXPECT_TRUE(listed->empty());
}

TEST_F(RestoreTest, StagesOnlyWhatFitsTheFreeSpace) {
  write_zip(backups_ / "full.zip", {{"n.md", std::string(100, 'x')}});
  write_zip(backups_ / "empty.zip", {{"Empty/", ""}, {"e.md", ""}});
  RestoreOptions no_space;
  // Reports a full disk without needing one.
  no_space.free_space = [](const fs::path&) -> Result<uint64_t> { return uint64_t{0}; };
  auto full = restore(backups_ / "full.zip", no_space);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "Insufficient free space to stage the complete backup");
  // A folder and an empty file need no bytes for their content, so zero free bytes are enough.
  // This is the boundary: needing exactly what is free is accepted.
  auto empty = restore(backups_ / "empty.zip", no_space);
  EXPECT_TRUE(empty.ok()) << empty.error();
}

// Fails the first move, then the second, and so on, until a run gets through without reaching the
// failing one. Every failed run must put the vault back, which also gives the next run the same
// starting state.
TEST_F(RestoreTest, EveryFailedMoveOfTheSwapIsUndone) {
  write_file(vault_ / "Notes" / "old" / "orvelle-backup-2020-01-01T00-00-00.zip", "old archive");
  const fs::path archive = backup_now();
  change_vault();
  fs::remove_all(vault_ / "Notes");
  // Backup and vault both have Notes, and in the vault it holds nothing but an old archive, so
  // moves that carry such archives over are among those made to fail.
  write_file(vault_ / "Notes" / "old" / "orvelle-backup-2020-01-01T00-00-00.zip", "old archive");
  const Tree before = tree_of(vault_);

  // Count the moves of a successful swap on a copy of this state, then fail each in turn.
  int moves = 0;
  for (int fail_at = 1;; ++fail_at) {
    int seen = 0;
    RestoreOptions options;
    options.move = [&](const fs::path& from, const fs::path& to) -> Status {
      // Fails a single call per run. Moves made afterwards to undo the swap pass through the same
      // hook and succeed, because `seen` is already beyond `fail_at`.
      if (++seen == fail_at) return make_error("injected failure");
      return rename_entry(from, to);
    };
    auto restored = restore(archive, options);
    if (restored.ok()) {
      // The run that succeeds never reached number `fail_at`: if a swap takes 8 moves, runs 1 to 8
      // fail and run 9 succeeds, giving 8.
      moves = fail_at - 1;
      break;
    }
    EXPECT_TRUE(
        restored.error().starts_with("Restore installation failed; previous vault recovered: "))
        << "move " << fail_at << ": " << restored.error();
    EXPECT_TRUE(restored.error().ends_with("injected failure")) << restored.error();
    // The archive of the vault written before the swap is the only new file, outside the vault.
    EXPECT_EQ(tree_of(vault_), before) << "move " << fail_at;
    EXPECT_TRUE(staging_folders(root_.path()).empty()) << "move " << fail_at;
    // Ends the loop if no run ever succeeds.
    ASSERT_LT(fail_at, 100);
  }
  // Guards the test itself: if the swap bypassed the hook, the first run would succeed, `moves`
  // would be 0 and no undo would have been tested.
  EXPECT_GT(moves, 5);
  EXPECT_EQ(read_text(vault_ / "Work" / "Plans.md"), "plans v1\n");
}

// Makes both the swap and its undo fail, which is the one case here where the staging folder must
// stay, as it holds the only copy of the former entries in place.
TEST_F(RestoreTest, AnUndoThatCannotFinishNamesTheFolderKeepingTheOriginals) {
  const fs::path inner = vault_ / "Backups";
  fs::create_directories(inner);
  backups_ = inner;
  const std::string held = "orvelle-backup-2021-01-01T00-00-00.zip";
  write_file(vault_ / "Work" / held, "an archive kept in a notebook");
  const fs::path archive = backup_now();
  // Putting the held archive back fails, and so does taking the backup folder out again.
  int backup_folder_moves = 0;
  RestoreOptions options;
  options.move = [&](const fs::path& from, const fs::path& to) -> Status {
    // The first such move takes the backup folder out of the vault for the swap and passes. A
    // second one happens once the folder is back and has to be taken out again for the undo, and
    // that one fails.
    if (from.filename() == "Backups" && to.filename() == "held-backups" &&
        ++backup_folder_moves > 1) {
      return make_error("device busy");
    }
    // Matches the held archive on its way out of staging only. The earlier move into held-history
    // has another source path and goes through.
    if (from.filename() == held && from.string().find("held-history") != std::string::npos) {
      return make_error("injected failure");
    }
    return rename_entry(from, to);
  };
  auto restored = restore(archive, options);
  ASSERT_FALSE(restored.ok());
  const std::vector<std::string> staging = staging_folders(root_.path());
  ASSERT_EQ(staging.size(), 1u);
  // The message carries the first failure, the folder that keeps the originals, and the undo step
  // that failed with its own cause.
  EXPECT_EQ(restored.error(),
            "Restore failed: injected failure; rollback incomplete (originals "
            "retained in " +
                (root_.path() / staging[0]).string() +
                "): retain configured backup output: device busy");
  // Nothing was removed: the held archive and the vault's former notes are in the staging folder.
  EXPECT_TRUE(fs::exists(root_.path() / staging[0] / "held-history" / "Work" / held));
  EXPECT_TRUE(fs::exists(root_.path() / staging[0] / "previous" / "entries" / "Welcome.md"));
}

}  // namespace
}  // namespace orvelle::backup
