/*
 * Tests the file helpers on real files: whole-file replacement, moves that never overwrite,
 * exclusive creation, bounded reading and raising the open-file limit. The file tests share a
 * fixture that gives each one a fresh temporary folder, prepares files there with plain streams,
 * calls the helper and then inspects content, permission bits and leftover temporary files.
 * Failures are compared with the system's own error text, so the wording is part of what is
 * checked. The umask and the open-file limit belong to the whole process, so tests that change
 * them put them back.
 */
#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/random.h"

namespace orvelle::base {
namespace {

namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part keeps test processes running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("orvelle-fs-test-" + random_alphanumeric(10));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    // A test takes write permission from this folder. If it stops before giving it back, the files
    // inside could not be deleted without this step.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  // Prepares files without the helpers under test, so a broken atomic_write cannot spoil the
  // starting state.
  static void write_plain(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string slurp(const fs::path& path) {
    auto read = read_file(path);
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
    return read.ok() ? *read : std::string();
  }
  // Masks out the file type, leaving the permission, set-id and sticky bits.
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }
  // Names in the folder that start with ".orvelle-": leftovers of a temporary file.
  size_t temp_files() const {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      if (entry.path().filename().string().rfind(".orvelle-", 0) == 0) ++count;
    }
    return count;
  }

  fs::path dir_;
};

TEST_F(FsTest, AtomicWriteCreatesMissingFileWithUmaskMode) {
  // Fixed so that the expected mode does not depend on the environment: 0666 without the bits of
  // 022 is 0644.
  const mode_t old_mask = ::umask(022);
  const fs::path note = dir_ / "new.md";
  ASSERT_TRUE(atomic_write(note, "hello", "save").ok());
  ::umask(old_mask);
  EXPECT_EQ(slurp(note), "hello");
  EXPECT_EQ(mode_of(note), 0644u);
  EXPECT_EQ(temp_files(), 0u);
}

TEST_F(FsTest, AtomicWriteKeepsModeOfExistingFile) {
  struct Row {
    mode_t existing;
  };
  // With the umask of 077 set below, a file created afresh would lose its group and other bits.
  // Every mode here has some, so a replacement that did not copy the old mode would be noticed.
  for (Row row : {Row{0644}, Row{0664}, Row{0640}, Row{0755}}) {
    const fs::path note = dir_ / "kept.md";
    write_plain(note, "old");
    ASSERT_EQ(::chmod(note.c_str(), row.existing), 0);
    // A strict umask must not turn an existing note private.
    const mode_t old_mask = ::umask(077);
    Status written = atomic_write(note, "new text", "save");
    ::umask(old_mask);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(slurp(note), "new text");
    EXPECT_EQ(mode_of(note), row.existing) << std::oct << row.existing;
  }
  EXPECT_EQ(temp_files(), 0u);
}

TEST_F(FsTest, AtomicWritePrivateIsOwnerOnlyEvenOverAnOpenFile) {
  const fs::path fresh = dir_ / "secret.json";
  ASSERT_TRUE(atomic_write(fresh, "{}", "config", NewFileMode::Private).ok());
  EXPECT_EQ(mode_of(fresh), 0600u);

  // Private takes precedence over the rule that an existing file keeps its mode: 0644 has to
  // become 0600.
  const fs::path open = dir_ / "grants.json";
  write_plain(open, "old");
  ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
  ASSERT_TRUE(atomic_write(open, "new", "config", NewFileMode::Private).ok());
  EXPECT_EQ(mode_of(open), 0600u);
  EXPECT_EQ(slurp(open), "new");
}

TEST_F(FsTest, AtomicWriteReplacesLargeContentWhole) {
  const fs::path note = dir_ / "big.md";
  write_plain(note, std::string(1000, 'a'));
  // 3 MiB over a file of 1000 bytes, with a zero byte inside: a write that stopped early or
  // treated the text as a C string would come back shorter.
  std::string text(3 << 20, 'x');
  text[12345] = '\0';
  ASSERT_TRUE(atomic_write(note, text, "save").ok());
  EXPECT_EQ(slurp(note), text);
}

// Failures root provokes as well: the parent is a file, or the target is a folder.
TEST_F(FsTest, AtomicWriteFailureLeavesNoTempFileAndTargetUnchanged) {
  const fs::path file_parent = dir_ / "plain";
  write_plain(file_parent, "x");
  Status under_file = atomic_write(file_parent / "note.md", "text", "save");
  ASSERT_FALSE(under_file.ok());
  // This failure is reported as the bare system text, while the one below, where the target itself
  // cannot be replaced, carries kPersistFailedPrefix.
  EXPECT_EQ(under_file.error(), system_error_text(ENOTDIR));

  const fs::path folder = dir_ / "folder.md";
  fs::create_directory(folder);
  write_plain(folder / "inside", "keep");
  Status over_folder = atomic_write(folder, "text", "save");
  ASSERT_FALSE(over_folder.ok());
  EXPECT_EQ(over_folder.error(), std::string(kPersistFailedPrefix) + system_error_text(EISDIR));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(slurp(folder / "inside"), "keep");
  EXPECT_EQ(temp_files(), 0u);
}

TEST_F(FsTest, AtomicWriteRefusesReadOnlyFolder_Unprivileged) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  const fs::path note = dir_ / "note.md";
  write_plain(note, "old");
  // 0500 still allows listing and entering the folder but not creating files in it, and the new
  // text first needs a temporary file.
  ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
  Status written = atomic_write(note, "new", "save");
  // Given back before the checks, so that a failing one cannot leave the folder locked.
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), system_error_text(EACCES));
  EXPECT_EQ(slurp(note), "old");
  EXPECT_EQ(temp_files(), 0u);
}

TEST_F(FsTest, AtomicWriteWithoutParentIsRefused) {
  Status root = atomic_write("/", "x", "save");
  ASSERT_FALSE(root.ok());
  EXPECT_EQ(root.error(), "File has no parent directory");
}

TEST_F(FsTest, RenameNoReplaceMovesAndRefusesExistingDestination) {
  const fs::path from = dir_ / "a.md";
  const fs::path to = dir_ / "b.md";
  write_plain(from, "A");
  write_plain(to, "B");
  Status refused = rename_no_replace(from, to);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), system_error_text(EEXIST));
  // A refusal must leave both sides alone: the source is still there and the destination keeps its
  // own text.
  EXPECT_EQ(slurp(from), "A");
  EXPECT_EQ(slurp(to), "B");

  const fs::path free = dir_ / "c.md";
  ASSERT_TRUE(rename_no_replace(from, free).ok());
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(slurp(free), "A");
}

TEST_F(FsTest, RenameNoReplaceRefusesEmptyFolderDestination) {
  // A plain rename() would replace an empty folder; this must not.
  fs::create_directory(dir_ / "src");
  fs::create_directory(dir_ / "dst");
  Status refused = rename_no_replace(dir_ / "src", dir_ / "dst");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(fs::exists(dir_ / "src"));
  ASSERT_TRUE(rename_no_replace(dir_ / "src", dir_ / "moved").ok());
  EXPECT_TRUE(fs::is_directory(dir_ / "moved"));
}

TEST_F(FsTest, RenameNoReplaceMissingSourceGivesSystemText) {
  Status missing = rename_no_replace(dir_ / "none", dir_ / "other");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), system_error_text(ENOENT));
}

// The same guarantees on the path taken where the file system refuses RENAME_NOREPLACE.
TEST_F(FsTest, FallbackMoveRefusesExistingFilesAndFolders) {
  write_plain(dir_ / "a.md", "A");
  write_plain(dir_ / "b.md", "B");
  fs::create_directory(dir_ / "src");
  write_plain(dir_ / "src" / "n.md", "N");
  fs::create_directory(dir_ / "empty");

  struct Row {
    std::string from;
    std::string to;
  };
  // The rows cover file onto file, folder onto empty folder, folder onto file and file onto
  // folder. A plain rename() would succeed for the first two and give ENOTDIR and EISDIR for the
  // others. Here the answer is EEXIST for all four.
  for (const Row& row :
       {Row{"a.md", "b.md"}, Row{"src", "empty"}, Row{"src", "b.md"}, Row{"a.md", "empty"}}) {
    Status refused = detail::rename_no_replace_fallback(dir_ / row.from, dir_ / row.to);
    ASSERT_FALSE(refused.ok()) << row.from << " -> " << row.to;
    EXPECT_EQ(refused.error(), system_error_text(EEXIST));
  }
  EXPECT_EQ(slurp(dir_ / "a.md"), "A");
  EXPECT_EQ(slurp(dir_ / "b.md"), "B");
  EXPECT_TRUE(fs::is_empty(dir_ / "empty"));

  ASSERT_TRUE(detail::rename_no_replace_fallback(dir_ / "a.md", dir_ / "c.md").ok());
  EXPECT_FALSE(fs::exists(dir_ / "a.md"));
  EXPECT_EQ(slurp(dir_ / "c.md"), "A");
  ASSERT_TRUE(detail::rename_no_replace_fallback(dir_ / "src", dir_ / "dst").ok());
  // A folder moves together with what it contains.
  EXPECT_EQ(slurp(dir_ / "dst" / "n.md"), "N");
  EXPECT_FALSE(detail::rename_no_replace_fallback(dir_ / "gone", dir_ / "x").ok());
}

TEST_F(FsTest, CreateExclusiveNeverOverwrites) {
  const fs::path path = dir_ / "once.json";
  ASSERT_TRUE(create_exclusive(path, "first", NewFileMode::Private).ok());
  EXPECT_EQ(mode_of(path), 0600u);
  // The refusal does not depend on the mode argument, which is left at its default here.
  Status second = create_exclusive(path, "second");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), system_error_text(EEXIST));
  EXPECT_EQ(slurp(path), "first");
}

TEST_F(FsTest, ReadHeadStopsAtLimit) {
  const fs::path path = dir_ / "head.bin";
  write_plain(path, "0123456789");
  struct Row {
    size_t limit;
    std::string expected;
  };
  // Covers nothing, a part, the exact length and more than the file holds. Reaching the end early
  // is not an error: a limit of 99 returns the 10 bytes there are.
  for (const Row& row :
       {Row{0, ""}, Row{4, "0123"}, Row{10, "0123456789"}, Row{99, "0123456789"}}) {
    auto head = read_head(path, row.limit);
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(*head, row.expected) << row.limit;
  }
}

TEST_F(FsTest, ReadFileErrorsCarrySystemText) {
  auto missing = read_file(dir_ / "missing");
  ASSERT_FALSE(missing.ok());
  // Spelled out here, so the wording itself is pinned and not merely equal to what
  // system_error_text returns.
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto folder = read_file(dir_);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), system_error_text(EISDIR));
}

TEST(OpenFileLimit, RaisedTowardsTheHardLimitNeverLowered) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const rlim_t hard = saved.rlim_max;
  // The rows set soft limits up to 400, and a soft limit cannot exceed the hard one.
  if (hard < 512) GTEST_SKIP() << "hard limit " << hard;
  // Changes the soft limit alone. An unprivileged process could not raise a lowered hard limit
  // again, so that one stays as saved.
  auto set_soft = [&](rlim_t soft) {
    rlimit lowered = saved;
    lowered.rlim_cur = soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  };
  auto soft_now = [] {
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    return static_cast<size_t>(now.rlim_cur);
  };
  // Raised to the request (256 to 400), capped at the hard limit (with 4096, a request for 5096
  // gives 4096), and left alone when already higher (400 stays 400 when 300 is asked for).
  const struct {
    rlim_t soft;
    size_t at_most;
    size_t expected;
  } cases[] = {{256, 400, 400},
               {256, static_cast<size_t>(hard) + 1000, static_cast<size_t>(hard)},
               {400, 300, 400}};
  for (const auto& c : cases) {
    set_soft(c.soft);
    EXPECT_EQ(raise_open_file_limit(c.at_most), c.expected) << c.soft << " " << c.at_most;
    // The returned number is also checked against what the kernel now reports.
    EXPECT_EQ(soft_now(), c.expected) << c.soft << " " << c.at_most;
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace orvelle::base
