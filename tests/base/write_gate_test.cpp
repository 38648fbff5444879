/*
 * Tests what closing a gate does to a pass already held, to passes asked for later and to file
 * writes under the process-wide gate. The first two tests each close a gate of their own, one
 * waiting for the held pass and one running out of time. The third closes the shared gate and then
 * checks both the errors returned and the files on disk.
 */
#include "base/write_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/random.h"

namespace orvelle::base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

TEST(WriteGate, CloseWaitsForTheWriteInFlightAndRefusesLaterOnes) {
  WriteGate gate;
  std::optional<WriteGate::Pass> writing = gate.enter();
  ASSERT_TRUE(writing.has_value());

  std::atomic<bool> closed{false};
  // Starts at 99 so that the final check for 0 passes only if the closer stored what close()
  // returned.
  std::atomic<size_t> left_in_flight{99};
  std::thread closer([&] {
    left_in_flight = gate.close(Clock::now() + 20s);
    closed = true;
  });
  // The closer is blocked on the pass; a new write is refused as soon as closing began.
  while (gate.enter().has_value()) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(closed.load());
  // Must come before the join: with the pass still held, close() would wait out its 20 seconds.
  writing.reset();
  closer.join();
  EXPECT_EQ(left_in_flight.load(), 0u);
  EXPECT_FALSE(gate.enter().has_value());
}

TEST(WriteGate, CloseGivesUpAtTheDeadlineAndSaysHowManyAreLeft) {
  WriteGate gate;
  std::optional<WriteGate::Pass> first = gate.enter();
  std::optional<WriteGate::Pass> second = gate.enter();
  // Two passes entered and one given back leaves the 1 that close() must report.
  second.reset();
  EXPECT_EQ(gate.close(Clock::now() + 10ms), 1u);
}

// Closing the process's gate refuses every later write, so it runs in a child process.
TEST(WriteGateDeathTest, ClosedProcessGateRefusesAtomicWritesBeforeTouchingTheFile) {
  // In this style the child runs the test again from its start, so it sets up a folder and note of
  // its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = fs::temp_directory_path() / ("orvelle-gate-test-" + random_alphanumeric(10));
  fs::create_directories(dir);
  const fs::path note = dir / "note.md";
  std::ofstream(note) << "old";
  EXPECT_EXIT(
      {
        WriteGate::process().close(Clock::now());
        Status saved = atomic_write(note, "new", "save");
        Status created = create_exclusive(dir / "new.md", "new");
        const bool refused = !saved.ok() && saved.error() == kWritesClosed && !created.ok() &&
                             created.error() == kWritesClosed;
        const bool untouched = !fs::exists(dir / "new.md") && read_file(note).value() == "old";
        std::_Exit(refused && untouched ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvelle::base
