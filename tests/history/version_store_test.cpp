/*
 * Exercises the store of note versions on disk: writing under a clock stamp, flushing, pruning,
 * listing and reading back. A version's bytes are made durable before it gets its name, and the
 * folder entries after that; a batch postpones both steps for many versions and does them
 * together. Pruning, listing and reading consider only regular files with a valid version name,
 * and IDs and timestamps are checked before they become paths. The tests prepare folders directly,
 * then compare names, contents and recorded flushes.
 */
#include "history/version_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "history/history_paths.h"
#include "history/snapshot.h"
#include "history_test_support.h"
#include "vault/temp_vault.h"

namespace orvelle::history {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::names_in;
using testing::utc_seconds;
using vault::testing::TempVault;

constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class VersionStoreTest : public ::testing::Test {
 protected:
  fs::path folder() const { return vault_.root() / ".orvelle" / "history" / std::string(kId); }
  // Places a file in the note's folder directly, without the stamping, flushing and pruning of the
  // store.
  fs::path put(const std::string& name, std::string_view text) const {
    return vault_.write(folder() / name, text);
  }

  TempVault vault_;
  // A version written without moving this clock is named 2025-03-04T05-06-07.089.md.
  FakeClock clock_{utc_seconds(2025, 3, 4, 5, 6, 7), 89};
};

// Every flush the version store makes, in order.
class FlushLog {
 public:
  // The registered function captures this, so the log must stay at one address and must outlive
  // the registration.
  FlushLog() {
    observe_version_flushes([this](VersionFlush what, const fs::path& path) {
      std::lock_guard<std::mutex> hold(mutex_);
      seen_.emplace_back(what, path);
    });
  }
  // An empty function ends the observation; otherwise a later flush would call into a destroyed
  // object.
  ~FlushLog() { observe_version_flushes({}); }
  // Hands over the records and leaves the log empty, so a call shows just the flushes since the
  // previous one.
  std::vector<std::pair<VersionFlush, fs::path>> take() {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<VersionFlush, fs::path>> seen_;
};

TEST_F(VersionStoreTest, AFirstVersionIsFlushedThenEveryFolderThatGotANewEntry) {
  // With the metadata folder gone, the snapshot has to create three levels, and the parent of each
  // gains an entry that needs a flush.
  fs::remove_all(vault_.root() / ".orvelle");
  FlushLog log;
  snapshot_note_version(vault_.root(), kId, "before", 20, clock_.clock());
  ASSERT_EQ(names_in(folder()).size(), 1u);
  std::vector<std::pair<VersionFlush, fs::path>> seen = log.take();
  std::set<fs::path> folders;
  // The list's size serves as "not seen yet" for both positions, since no index reaches it.
  size_t file_at = seen.size();
  size_t name_at = seen.size();
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].first == VersionFlush::File) {
      // Fails on a second file flush, because file_at has by then moved away from the size.
      EXPECT_EQ(file_at, seen.size()) << "one flush of the bytes";
      EXPECT_EQ(seen[i].second.parent_path(), folder());
      file_at = i;
      continue;
    }
    EXPECT_EQ(seen[i].first, VersionFlush::Folder);
    EXPECT_TRUE(folders.insert(seen[i].second).second) << "flushed twice: " << seen[i].second;
    // The flush of the note's own folder is the one that makes the version's name durable; flushes
    // of the folders above may come in any order.
    if (seen[i].second == folder()) name_at = i;
  }
  // If no file was flushed, file_at is still the size and this fails as well.
  EXPECT_LT(file_at, name_at) << "the bytes are flushed before the name";
  // A crash must not take the new note folder, or the history levels above it, with it.
  EXPECT_EQ(folders, (std::set<fs::path>{folder(), folder().parent_path(),
                                         vault_.root() / ".orvelle", vault_.root()}));

  // 400 seconds is past the minimum age of 300, so a second version is due. The folders now exist,
  // leaving one file flush and one folder flush, in that order.
  clock_.advance(400);
  snapshot_note_version(vault_.root(), kId, "later", 20, clock_.clock());
  seen = log.take();
  ASSERT_EQ(seen.size(), 2u) << "a folder that was there needs no flush";
  EXPECT_EQ(seen[0].first, VersionFlush::File);
  EXPECT_EQ(seen[1], std::make_pair(VersionFlush::Folder, folder()));
}

// A batch (the versions of one link rewrite) names no version before its flush, and then makes
// the bytes of all of them durable at once, names them, and makes the names durable at once:
// two flushes for the whole run instead of one per version.
TEST_F(VersionStoreTest, ABatchNamesItsVersionsOnlyAfterOneFlushOfAllTheirBytes) {
  fs::create_directories(vault_.root() / ".orvelle" / "history");
  const std::vector<std::string> ids = {"a", "b", "c", "d", "e"};
  auto dir = [&](const std::string& id) { return vault_.root() / ".orvelle" / "history" / id; };
  // "e" already holds three versions old enough to be passed; a maximum of 3 drops the oldest.
  fs::create_directories(dir("e"));
  // The newest of these is more than a day older than the clock, so the minimum age does not hold
  // back the snapshot of "e".
  const std::vector<std::string> older = {
      "2025-03-01T00-00-00.000.md", "2025-03-02T00-00-00.000.md", "2025-03-03T00-00-00.000.md"};
  for (const std::string& name : older) vault_.write(dir("e") / name, "old " + name);
  FlushLog log;
  {
    // The inner scope ends the batch's life before the final checks, which shows that its
    // destructor adds no flush after an explicit one.
    VersionBatch batch;
    for (const std::string& id : ids) {
      // Passing the batch postpones naming and pruning; the text is already written, but under a
      // temporary name.
      snapshot_note_version(vault_.root(), id, "text of " + id, 3, clock_.clock(), &batch);
    }
    EXPECT_TRUE(log.take().empty()) << "nothing is flushed one version at a time";
    for (const std::string& id : ids) {
      auto listed = get_note_versions(vault_.root(), id);
      ASSERT_TRUE(listed.ok()) << listed.error();
      // "e" still lists its three old versions: dropping one before the new version is durable
      // could lose history in a crash.
      EXPECT_EQ(listed->size(), id == "e" ? older.size() : 0u)
          << id << ": a version whose bytes may not be on disk yet has no name";
      // What a crash now leaves: temporary files of the kind the vault's opening sweeps.
      for (const std::string& name : names_in(dir(id))) {
        if (id == "e" && is_version_file(dir(id) / name)) continue;
        EXPECT_EQ(name.rfind(kTempPrefix, 0), 0u) << name;
      }
    }
    batch.flush();
    std::vector<std::pair<VersionFlush, fs::path>> seen = log.take();
    // The first flush covers the bytes of all five versions; they are then renamed, and the second
    // flush covers the new names. One flush after the renames could not promise that a name has
    // its bytes behind it.
    ASSERT_EQ(seen.size(), 2u) << "the bytes of all, then the names of all";
    EXPECT_EQ(seen[0].first, VersionFlush::FileSystem);
    EXPECT_EQ(seen[1].first, VersionFlush::FileSystem);
    // A repeated flush must be harmless and do no work.
    batch.flush();
    EXPECT_TRUE(log.take().empty()) << "nothing is left to flush";
  }
  EXPECT_TRUE(log.take().empty());
  for (const std::string& id : ids) {
    const std::vector<std::string> names = names_in(dir(id));
    ASSERT_EQ(names.size(), id == "e" ? 3u : 1u) << id << ": no temporary file is left";
    // Names are sorted and the new stamp is the latest, so the last entry is the version from the
    // batch.
    EXPECT_EQ(vault::testing::TempVault::read(dir(id) / names.back()), "text of " + id);
    EXPECT_TRUE(is_version_file(dir(id) / names.back())) << names.back();
  }
  EXPECT_EQ(names_in(dir("e"))[0], older[1]) << "pruned to the maximum once the new one is named";
}

TEST_F(VersionStoreTest, WritesTheTextUnderTheCurrentStampAndLeavesNoTemporaryFile) {
  // A maximum of 0 means no pruning. The text is stored as given, frontmatter included, and the
  // "id: x" inside it has no effect on the folder, which comes from kId.
  ASSERT_TRUE(create_version(vault_.root(), kId, "---\nid: x\n---\nbody", 0, clock_.clock()).ok());
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"2025-03-04T05-06-07.089.md"});
  EXPECT_EQ(TempVault::read(folder() / "2025-03-04T05-06-07.089.md"), "---\nid: x\n---\nbody");
}

TEST_F(VersionStoreTest, TwoVersionsInOneMillisecondAreBothKeptOneMillisecondApart) {
  ASSERT_TRUE(create_version(vault_.root(), kId, "first", 0, clock_.clock()).ok());
  // The clock has not moved, so ".089" is taken and the second version moves on to ".090" instead
  // of replacing the first.
  ASSERT_TRUE(create_version(vault_.root(), kId, "second", 0, clock_.clock()).ok());
  EXPECT_EQ(names_in(folder()),
            (std::vector<std::string>{"2025-03-04T05-06-07.089.md", "2025-03-04T05-06-07.090.md"}));
  EXPECT_EQ(TempVault::read(folder() / "2025-03-04T05-06-07.090.md"), "second");
}

TEST_F(VersionStoreTest, AVersionDoesNotReplaceAFileThatTakesItsName) {
  put("2025-03-04T05-06-07.089.md", "older");
  // Calls the writer directly, on a folder that put has already made; the taken name belongs to a
  // file the store did not write itself.
  ASSERT_TRUE(write_version_file(folder(), "newer", clock_.clock()).ok());
  EXPECT_EQ(TempVault::read(folder() / "2025-03-04T05-06-07.089.md"), "older");
  EXPECT_EQ(TempVault::read(folder() / "2025-03-04T05-06-07.090.md"), "newer");
}

TEST_F(VersionStoreTest, WriteFailsWithTheSystemTextWhenTheFolderIsMissing) {
  // write_version_file expects the folder to exist and does not create it, unlike create_version.
  Status written = write_version_file(folder(), "text", clock_.clock());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "No such file or directory");
}

TEST_F(VersionStoreTest, CreateRefusesHostileIdsAndWritesNothing) {
  for (std::string_view id : {"../x", "..", "a/b", "C:evil"}) {
    Status created = create_version(vault_.root(), id, "text", 0, clock_.clock());
    ASSERT_FALSE(created.ok()) << id;
    EXPECT_EQ(created.error(), "Invalid note ID");
  }
  EXPECT_FALSE(fs::exists(vault_.root() / ".orvelle" / "history"));
  // Where "../x" would lead if it were joined to the history folder unchecked.
  EXPECT_FALSE(fs::exists(vault_.root() / ".orvelle" / "x"));
}

TEST_F(VersionStoreTest, PruningKeepsTheNewestAndLeavesOtherEntriesAlone) {
  for (int i = 1; i <= 5; ++i) put("2025-01-0" + std::to_string(i) + "T00-00-00.000.md", "v");
  put("2025-03-04T05-06-07..md", "not a version");
  put("notes.md", "not a version");
  // A folder and a link with the oldest stamps. Were they counted as versions, they would be the
  // first to be deleted.
  fs::create_directories(folder() / "2020-01-01T00-00-00.000.md");
  fs::create_symlink(folder() / "notes.md", folder() / "2020-01-02T00-00-00.000.md");

  // Six real versions with a maximum of 3 leave January 4, January 5 and the new one; the four
  // other entries stay.
  ASSERT_TRUE(create_version(vault_.root(), kId, "sixth", 3, clock_.clock()).ok());

  EXPECT_EQ(names_in(folder()),
            (std::vector<std::string>{"2020-01-01T00-00-00.000.md", "2020-01-02T00-00-00.000.md",
                                      "2025-01-04T00-00-00.000.md", "2025-01-05T00-00-00.000.md",
                                      "2025-03-04T05-06-07..md", "2025-03-04T05-06-07.089.md",
                                      "notes.md"}));
}

TEST_F(VersionStoreTest, AMaximumOfZeroKeepsEveryVersion) {
  for (int i = 1; i <= 5; ++i) put("2025-01-0" + std::to_string(i) + "T00-00-00.000.md", "v");
  ASSERT_TRUE(create_version(vault_.root(), kId, "sixth", 0, clock_.clock()).ok());
  EXPECT_EQ(names_in(folder()).size(), 6u);
}

TEST_F(VersionStoreTest, PruneFailsWhenTheFolderCannotBeListed) {
  // A missing folder is an error here, whereas get_note_versions below treats it as an empty
  // history.
  Status pruned = prune_note_versions(folder(), 3);
  ASSERT_FALSE(pruned.ok());
  EXPECT_EQ(pruned.error(), "No such file or directory");
}

TEST_F(VersionStoreTest, ListsVersionsNewestFirstWithTheirSizes) {
  put("2025-03-04T05-06-07.089.md", "12345");
  put("2025-03-04T05-06-07.md", "12");
  put("2025-03-05T00-00-00.000.md", "");
  put("2025-03-04T05-06-07..md", "ignored");
  put("2025-13-04T05-06-07.089.md", "ignored");
  fs::create_directories(folder() / "2025-03-06T00-00-00.000.md");

  // Sizes are in bytes. The empty fraction, month 13 and the folder with a valid name are left
  // out, so three of the six entries remain.
  Result<std::vector<records::VersionInfo>> versions = get_note_versions(vault_.root(), kId);
  ASSERT_TRUE(versions.ok()) << versions.error();
  // Without a fraction, "Z" follows the seconds directly and sorts after ".".
  EXPECT_EQ(*versions, (std::vector<records::VersionInfo>{{"2025-03-05T00:00:00.000Z", 0},
                                                          {"2025-03-04T05:06:07Z", 2},
                                                          {"2025-03-04T05:06:07.089Z", 5}}));
}

TEST_F(VersionStoreTest, ANoteWithoutHistoryHasAnEmptyList) {
  Result<std::vector<records::VersionInfo>> versions = get_note_versions(vault_.root(), kId);
  ASSERT_TRUE(versions.ok()) << versions.error();
  EXPECT_TRUE(versions->empty());
}

TEST_F(VersionStoreTest, ListingRefusesAHistoryThatIsALink) {
  fs::create_directories(vault_.outside() / "history" / std::string(kId));
  // A real version waits behind the link, so following it would give a list with one entry instead
  // of the error.
  vault_.write(vault_.outside() / "history" / std::string(kId) / "2025-03-04T05-06-07.md", "x");
  fs::create_directory_symlink(vault_.outside() / "history", vault_.root() / ".orvelle/history");
  Result<std::vector<records::VersionInfo>> versions = get_note_versions(vault_.root(), kId);
  ASSERT_FALSE(versions.ok());
  EXPECT_EQ(versions.error(), kNotRealFolder);
}

class VersionContentForms : public VersionStoreTest,
                            public ::testing::WithParamInterface<std::string> {};

// The listed identifier, the same without Z and the hyphenated file form all convert to one file
// name.
TEST_P(VersionContentForms, ReadsTheVersionByAnyOfItsForms) {
  put("2025-03-04T05-06-07.089.md", "old text ✓");
  Result<std::string> text = get_note_version_content(vault_.root(), kId, GetParam());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "old text ✓");
}

INSTANTIATE_TEST_SUITE_P(Forms, VersionContentForms,
                         ::testing::Values("2025-03-04T05:06:07.089Z", "2025-03-04T05:06:07.089",
                                           "2025-03-04T05-06-07.089"));

struct ContentFailure {
  std::string note_id;
  std::string timestamp;
  std::string error;
};

class VersionContentRefused : public VersionStoreTest,
                              public ::testing::WithParamInterface<ContentFailure> {};

// The folder holds one readable version and several decoys, so a refusal cannot be put down to a
// missing folder.
TEST_P(VersionContentRefused, GivesTheError) {
  put("2025-03-04T05-06-07.089.md", "kept");
  put("notes.md", "not a version");
  put("2025-03-04T05-06-07..md", "not a version");
  // A folder and a link to an outside file, both with valid version names: the name check passes,
  // and the kind of entry must decide.
  fs::create_directories(folder() / "2025-03-05T00-00-00.000.md");
  vault_.write(vault_.outside() / "secret.md", "outside");
  fs::create_symlink(vault_.outside() / "secret.md", folder() / "2025-03-06T00-00-00.000.md");

  const ContentFailure& c = GetParam();
  Result<std::string> text = get_note_version_content(vault_.root(), c.note_id, c.timestamp);
  ASSERT_FALSE(text.ok()) << *text;
  EXPECT_EQ(text.error(), c.error);
}

// Two stages show in the messages. A timestamp that is not a plain name (empty, too long, with a
// slash or a NUL) is invalid; one that is plain but leads to no regular version file is not found,
// even when a file of that name exists, as with "notes". A bad note ID is reported under its own
// label.
INSTANTIATE_TEST_SUITE_P(
    Failures, VersionContentRefused,
    ::testing::Values(
        ContentFailure{std::string(kId), "2025-03-04T05:06:08.000Z", "Version not found"},
        ContentFailure{std::string(kId), "notes", "Version not found"},
        ContentFailure{std::string(kId), "2025-03-04T05-06-07.", "Version not found"},
        ContentFailure{std::string(kId), "2025-03-05T00:00:00.000Z", "Version not found"},
        ContentFailure{std::string(kId), "2025-03-06T00:00:00.000Z", "Version not found"},
        ContentFailure{std::string(kId), std::string(300, '1'), "Invalid version timestamp"},
        ContentFailure{std::string(kId), "../../../../etc/passwd", "Invalid version timestamp"},
        ContentFailure{std::string(kId), "", "Invalid version timestamp"},
        ContentFailure{std::string(kId), std::string("2025\0x", 6), "Invalid version timestamp"},
        ContentFailure{"../" + std::string(kId), "2025-03-04T05:06:07.089Z", "Invalid note ID"},
        ContentFailure{"", "2025-03-04T05:06:07.089Z", "Invalid note ID"}));

TEST_F(VersionStoreTest, AVersionThatIsNotUtf8IsListedButNotRead) {
  // A lone 0xE9 is not valid UTF-8. Listing needs just the name and size, so the version still
  // appears; reading has to return text and therefore fails, with the reason added to the message.
  put("2025-03-04T05-06-07.089.md", "caf\xe9");
  Result<std::vector<records::VersionInfo>> versions = get_note_versions(vault_.root(), kId);
  ASSERT_TRUE(versions.ok());
  EXPECT_EQ(versions->size(), 1u);
  Result<std::string> text =
      get_note_version_content(vault_.root(), kId, "2025-03-04T05:06:07.089Z");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "Version not found: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace orvelle::history
