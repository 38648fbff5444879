/*
 * Checks when saving a note stores its text as a history version and when it does not. A snapshot
 * is skipped while the newest stamp in the note's folder is less than 300 seconds old; otherwise
 * the version is written and the folder is then pruned to the maximum. The tests move a fake clock
 * by hand, so ages are exact. Failures go to standard error, so most tests judge the outcome by
 * the folder's contents.
 */
#include "history/snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "history_test_support.h"
#include "vault/temp_vault.h"

namespace orvelle::history {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::names_in;
using testing::utc_seconds;
using vault::testing::TempVault;

constexpr std::string_view kId = "note-1";

class SnapshotTest : public ::testing::Test {
 protected:
  fs::path folder() const { return vault_.root() / ".orvelle" / "history" / std::string(kId); }
  void snapshot(std::string_view text, uint32_t max = 20) {
    snapshot_note_version(vault_.root(), kId, text, max, clock_.clock());
  }
  // Names come back sorted and stamps sort by time, so the texts run from oldest to newest.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const std::string& name : names_in(folder()))
      out.push_back(TempVault::read(folder() / name));
    return out;
  }

  TempVault vault_;
  // Starts half a second past noon, so that the boundary cases show milliseconds being left out of
  // the age.
  FakeClock clock_{utc_seconds(2025, 3, 4, 12, 0, 0), 500};
};

TEST_F(SnapshotTest, SavesWithinFiveMinutesKeepOnlyTheTextBeforeTheFirst) {
  snapshot("before first save");
  clock_.advance(120);
  snapshot("before second save");
  EXPECT_EQ(texts(), std::vector<std::string>{"before first save"});
}

struct AgeCase {
  int64_t elapsed;
  size_t versions;
};

// Takes WithParamInterface because SnapshotTest already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class SnapshotAge : public SnapshotTest, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(SnapshotAge, StoresAnotherVersionOnlyFrom300WholeSecondsOn) {
  snapshot("one");
  clock_.advance(GetParam().elapsed);
  snapshot("two");
  EXPECT_EQ(names_in(folder()).size(), GetParam().versions);
}

// The stamp's milliseconds are ignored: at 12:00:00.500 + 299 s the age is 299 whole seconds.
INSTANTIATE_TEST_SUITE_P(Boundary, SnapshotAge,
                         ::testing::Values(AgeCase{0, 1}, AgeCase{299, 1}, AgeCase{300, 2},
                                           AgeCase{3600, 2}));

TEST_F(SnapshotTest, AVersionStampedInTheFutureHoldsSnapshotsBackUntil300SecondsAfterIt) {
  // The stamp is 12:10:00 and the clock 12:00:00.500. Advancing 899 seconds reaches 12:14:59.500,
  // an age of 299 whole seconds; one more second makes 300 and the snapshot is stored.
  vault_.write(folder() / "2025-03-04T12-10-00.000.md", "from a clock that ran ahead");
  snapshot("now");  // 10 minutes before that stamp
  clock_.advance(600 + 299);
  snapshot("still too soon");
  EXPECT_EQ(names_in(folder()).size(), 1u);
  clock_.advance(1);
  snapshot("due");
  EXPECT_EQ(names_in(folder()).size(), 2u);
}

TEST_F(SnapshotTest, NamesThatMerelyBeginLikeAStampCountForTheAge) {
  // One minute before the clock's time. The name is no valid version name, yet its leading stamp
  // is enough to hold the snapshot back.
  vault_.write(folder() / "2025-03-04T11-59-00 copy.md", "not a version file");
  snapshot("suppressed");
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"2025-03-04T11-59-00 copy.md"});
}

TEST_F(SnapshotTest, PrunesToTheMaximumAfterWriting) {
  for (int day = 1; day <= 5; ++day) {
    vault_.write(folder() / ("2025-01-0" + std::to_string(day) + "T00-00-00.000.md"), "old");
  }
  // Five old versions and the new one make six; a maximum of 3 drops January 1 to 3. The new
  // version counts towards the maximum.
  snapshot("new", 3);
  EXPECT_EQ(names_in(folder()),
            (std::vector<std::string>{"2025-01-04T00-00-00.000.md", "2025-01-05T00-00-00.000.md",
                                      "2025-03-04T12-00-00.500.md"}));
}

TEST_F(SnapshotTest, AnInvalidIdIsSkippedWithoutTouchingTheDisk) {
  for (std::string_view id : {"", "..", "../../outside", "a/b"}) {
    snapshot_note_version(vault_.root(), id, "text", 20, clock_.clock());
  }
  EXPECT_FALSE(fs::exists(vault_.root() / ".orvelle" / "history"));
  EXPECT_FALSE(fs::exists(vault_.outside()));
}

TEST_F(SnapshotTest, AHistoryLinkedOutsideTheVaultGetsNoSnapshot) {
  // The target has to exist, or the empty listing below would prove nothing: names_in also returns
  // an empty list for a missing folder.
  fs::create_directories(vault_.outside());
  fs::create_directory_symlink(vault_.outside(), vault_.root() / ".orvelle" / "history");
  snapshot("text");
  EXPECT_TRUE(names_in(vault_.outside()).empty());
}

TEST_F(SnapshotTest, AFailedWriteIsReportedOnStandardErrorAndNeverToTheCaller) {
  // The vault path names a file, so the history folder cannot be made.
  const fs::path not_a_folder = vault_.write("plain.md", "x");
  ::testing::internal::CaptureStderr();
  // Making a folder below a plain file fails with "Not a directory", and that system text ends the
  // reported line.
  snapshot_note_version(not_a_folder, kId, "text", 20, clock_.clock());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to create history dir: Not a directory\n");
}

}  // namespace
}  // namespace orvelle::history
