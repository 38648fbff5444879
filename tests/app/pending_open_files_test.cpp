/*
 * Checks the queue of files waiting to be opened. queue_pending_open_file adds a path and returns
 * its id, get_pending_open_file shows the front without taking it, and ack_pending_open_file
 * removes the front when given its id. A file is thus offered again until it is acknowledged. All
 * three work on the same locked queue in AppState, so one failure inside that lock makes each of
 * them return an error.
 */
#include "app/pending_open_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "app/temp_folder.h"

namespace orvelle::app {
namespace {

class PendingOpenFilesTest : public ::testing::Test {
 protected:
  std::string note(std::string_view name) { return folder_.write(name, "# note\n").string(); }

  testing::TempFolder folder_;
  AppState state_{records::AppConfig{}};
};

TEST_F(PendingOpenFilesTest, IdsStartAtOneAndTheFrontStaysUntilAcknowledged) {
  std::string a = note("a.md");
  std::string b = note("b.md");
  EXPECT_EQ(*queue_pending_open_file(state_, a), 1u);
  EXPECT_EQ(*queue_pending_open_file(state_, b), 2u);

  // Asked twice, to show that reading the front doesn't remove it.
  for (int repeat = 0; repeat < 2; ++repeat) {
    Result<std::optional<PendingOpenFile>> front = get_pending_open_file(state_);
    ASSERT_TRUE(front.ok() && front->has_value());
    EXPECT_EQ((*front)->id, 1u);
    EXPECT_EQ((*front)->path, a);
  }

  EXPECT_FALSE(*ack_pending_open_file(state_, 2)) << "only the front can be acknowledged";
  EXPECT_EQ((*get_pending_open_file(state_))->id, 1u)
      << "a refused acknowledgement removes nothing";
  EXPECT_TRUE(*ack_pending_open_file(state_, 1));
  EXPECT_FALSE(*ack_pending_open_file(state_, 1)) << "the same id twice";
  EXPECT_EQ((*get_pending_open_file(state_))->path, b);
  EXPECT_TRUE(*ack_pending_open_file(state_, 2));

  EXPECT_FALSE(get_pending_open_file(state_)->has_value());
  EXPECT_FALSE(*ack_pending_open_file(state_, 3)) << "an empty queue";
  // The queue is empty again, yet the count goes on from 2. An acknowledgement that comes late
  // therefore can't hit a newer file.
  EXPECT_EQ(*queue_pending_open_file(state_, note("c.md")), 3u) << "ids are never reused";
}

TEST_F(PendingOpenFilesTest, AMissingFileDoesNotHoldBackTheFilesBehindIt) {
  std::string kept = note("kept.md");
  std::string vanishing = note("vanishing.md");
  // Queueing doesn't look at the disk: this path has no file and still gets id 1.
  ASSERT_TRUE(queue_pending_open_file(state_, (folder_.root() / "never.md").string()).ok());
  ASSERT_TRUE(queue_pending_open_file(state_, vanishing).ok());
  ASSERT_TRUE(queue_pending_open_file(state_, folder_.root().string()).ok()) << "a folder";
  ASSERT_TRUE(queue_pending_open_file(state_, kept).ok());
  // Removed after it was queued, so only a check made when the front is read can notice it.
  std::filesystem::remove(vanishing);

  Result<std::optional<PendingOpenFile>> front = get_pending_open_file(state_);
  ASSERT_TRUE(front.ok() && front->has_value());
  // Ids 1, 2 and 3 are a file that was not there, a deleted one and a folder. One call passes over
  // all three and returns the fourth.
  EXPECT_EQ((*front)->id, 4u);
  EXPECT_EQ((*front)->path, kept);
  EXPECT_FALSE(*ack_pending_open_file(state_, 1)) << "a dropped request is no longer pending";
  EXPECT_TRUE(*ack_pending_open_file(state_, 4));
  EXPECT_FALSE(get_pending_open_file(state_)->has_value());
}

TEST_F(PendingOpenFilesTest, APoisonedQueueAnswersThePoisonText) {
  // The exception poisons the queue's lock for good, as the three calls below show.
  EXPECT_THROW((void)state_.pending_open_files.with(
                   [](PendingOpenFiles&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  Result<uint64_t> queued = queue_pending_open_file(state_, note("a.md"));
  Result<std::optional<PendingOpenFile>> front = get_pending_open_file(state_);
  Result<bool> acked = ack_pending_open_file(state_, 1);
  ASSERT_FALSE(queued.ok());
  ASSERT_FALSE(front.ok());
  ASSERT_FALSE(acked.ok());
  // Each call reports the failure in its result and doesn't throw, with the same text for all
  // three.
  for (const std::string& error : {queued.error(), front.error(), acked.error()}) {
    EXPECT_EQ(error, "poisoned lock: another task failed inside");
  }
}

}  // namespace
}  // namespace orvelle::app
