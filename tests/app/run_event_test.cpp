/*
 * Checks the quit rules twice: first the bare decision, as a table of exit code, MCP edit state
 * and number of open windows, then through handle_run_event. The second part uses a fake that
 * records close requests and looks at three results together: the return value, where true lets
 * the exit go on, the quitting flag in AppState, and the windows asked.
 */
#include "app/run_event.h"

#include <gtest/gtest.h>

#include <set>

namespace orvelle::app {
namespace {

// An empty code is the exit that follows the last window, a set code is an explicit quit; 0 counts
// as set.
struct ExitRow {
  std::optional<int> code;
  McpEdit edit;
  size_t windows;
  ExitDecision decision;
};

class DecideExitRequest : public ::testing::TestWithParam<ExitRow> {};

TEST_P(DecideExitRequest, FollowsTheQuitRules) {
  const ExitRow& row = GetParam();
  EXPECT_EQ(decide_exit_request(row.code, row.edit, row.windows), row.decision)
      << "code " << row.code.value_or(-1) << ", windows " << row.windows;
}

// A running edit prevents the exit in each of its rows, with or without a code or windows. When
// idle, the window count decides, and code 7 is treated like 0.
INSTANTIATE_TEST_SUITE_P(Rules, DecideExitRequest,
                         ::testing::Values(
                             // the last window is gone
                             ExitRow{std::nullopt, McpEdit::Idle, 0, ExitDecision::LetThrough},
                             ExitRow{std::nullopt, McpEdit::Running, 0, ExitDecision::Prevent},
                             // the tray's quit
                             ExitRow{0, McpEdit::Idle, 0, ExitDecision::LetThrough},
                             ExitRow{0, McpEdit::Idle, 3, ExitDecision::CloseWindowsFirst},
                             ExitRow{7, McpEdit::Idle, 1, ExitDecision::CloseWindowsFirst},
                             ExitRow{0, McpEdit::Running, 3, ExitDecision::Prevent},
                             ExitRow{0, McpEdit::Running, 0, ExitDecision::Prevent}));

class FakeWindows final : public WindowCloser {
 public:
  explicit FakeWindows(std::vector<std::string> labels) : labels_(std::move(labels)) {}
  std::vector<std::string> window_labels() override { return labels_; }
  Status request_close(const std::string& label) override {
    // Recorded before the refusal, so asked also lists windows that turned the request down.
    asked.push_back(label);
    if (refusing.count(label) != 0) return make_error("window is gone");
    return {};
  }
  std::vector<std::string> asked;
  std::set<std::string> refusing;

 private:
  std::vector<std::string> labels_;
};

TEST(HandleRunEvent, AQuitWithWindowsOpenClosesEachThroughItsProtocol) {
  AppState state{records::AppConfig{}};
  FakeWindows windows({"main", "note-a", "note-b"});
  // The refusal sits in the middle, so note-b is reached only if the closing carries on after an
  // error.
  windows.refusing.insert("note-a");
  EXPECT_FALSE(handle_run_event(state, windows, McpEdit::Idle, 0));
  EXPECT_TRUE(state.quitting.load());
  EXPECT_EQ(windows.asked, (std::vector<std::string>{"main", "note-a", "note-b"}))
      << "a refused window does not stop the others";
}

TEST(HandleRunEvent, AnMcpEditBlocksTheQuitAndTouchesNothing) {
  AppState state{records::AppConfig{}};
  FakeWindows windows({"main", "note-a"});
  EXPECT_FALSE(handle_run_event(state, windows, McpEdit::Running, 0));
  EXPECT_FALSE(handle_run_event(state, windows, McpEdit::Running, std::nullopt));
  EXPECT_FALSE(state.quitting.load());
  EXPECT_TRUE(windows.asked.empty());
}

TEST(HandleRunEvent, TheLastWindowGoneLetsTheExitThrough) {
  AppState state{records::AppConfig{}};
  FakeWindows none({});
  EXPECT_TRUE(handle_run_event(state, none, McpEdit::Idle, std::nullopt));
  // With no window to close, a quit with code 0 goes straight through and quitting stays unset.
  EXPECT_TRUE(handle_run_event(state, none, McpEdit::Idle, 0));
  EXPECT_FALSE(state.quitting.load());
}

}  // namespace
}  // namespace orvelle::app
