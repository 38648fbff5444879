/*
 * Saves window states to a JSON file and loads them again, using real files in a temporary
 * directory. The fixture makes that directory before each test and removes it afterwards, so tests
 * do not see each other's files.
 */
#include "platform/window_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"

namespace orvelle::platform {
namespace {

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes that run in parallel apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("orvelle-ws-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left; a missing path is no
    // error.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(WindowStateTest, RoundTripsEveryWindow) {
  WindowStates states;
  states["main"] = {10, 20, 1300, 900, false, false, true, false};
  states["note-1"] = {0, 0, 800, 600, true, false, true, true};
  // "sub" does not exist yet, so saving has to create it.
  auto file = dir_ / "sub" / ".window-state.json";
  ASSERT_TRUE(save_window_states(file, states).ok());
  WindowStates back = load_window_states(file);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back["main"].width, 1300);
  EXPECT_EQ(back["main"].y, 20);
  EXPECT_TRUE(back["note-1"].maximized);
  // The mask leaves just the permission bits, which must be exactly 0600.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(WindowStateTest, DamagedOrImplausibleEntriesAreDropped) {
  auto file = dir_ / ".window-state.json";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // load.
  std::ofstream(file) << R"({"main":{"width":-5,"height":100},"note-a":{"width":900,"height":700},
                           "x":"nope","note-b":{"width":1e9,"height":10}})";
  WindowStates back = load_window_states(file);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.begin()->first, "note-a");
  std::ofstream(file) << "{not json";
  EXPECT_TRUE(load_window_states(file).empty());
  EXPECT_TRUE(load_window_states(dir_ / "missing.json").empty());
}

}  // namespace
}  // namespace orvelle::platform
