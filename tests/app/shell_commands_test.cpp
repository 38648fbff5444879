// The shell's commands as the dispatcher runs them: decoded arguments, answers and error texts.
#include <gtest/gtest.h>

#include "app/pending_open_files.h"
#include "app/temp_folder.h"
#include "commands/command_registry.h"
#include "commands/host.h"
#include "commands/register_all.h"

namespace orvelle::commands {
namespace {

// Stands in for the shell: each window request is written to calls before refuse is looked at, so
// a refused request shows up there as well. The tests set the flags between commands.
class FakeHost final : public Host {
 public:
  void emit(std::string_view, std::string) override {}
  // Runs the work at once on the calling thread, so its effects are there when the handler
  // returns.
  void run_on_main(std::function<void()> work) override { work(); }
  std::vector<WindowInfo> windows() override { return {}; }
  Status hide_window(const std::string& label) override {
    calls.push_back("hide " + label);
    return refuse ? make_error("refused by the shell") : Status();
  }
  Status destroy_window(const std::string& label) override {
    calls.push_back("destroy " + label);
    return refuse ? make_error("refused by the shell") : Status();
  }
  void window_close_cancelled(const std::string& label) override {
    calls.push_back("cancelled " + label);
  }
  bool tray_shown() override { return tray; }
  bool mcp_edit_running() override { return mcp_edit; }

  std::vector<std::string> calls;
  bool tray = true;
  bool mcp_edit = false;
  bool refuse = false;
};

class ShellCommandsTest : public ::testing::Test {
 protected:
  // Both tray settings are on, so whether the main window hides is left to the host's tray flag
  // and the state's quitting flag.
  ShellCommandsTest() {
    register_shell_commands(registry_);
    records::AppConfig config;
    config.show_tray_icon = true;
    config.close_to_tray = true;
    state_ = std::make_unique<app::AppState>(std::move(config));
  }

  // Finds the entry by name and hands its handler a fresh environment around the shared state and
  // host. label is the window the command seems to come from, which decides what
  // complete_window_close does.
  Result<Json> call(std::string_view name, nlohmann::json payload = nlohmann::json::object(),
                    std::string label = "main") {
    const CommandRegistry::Entry* entry = registry_.find(name);
    EXPECT_NE(entry, nullptr) << name;
    CommandEnv env{*state_, host_, std::move(label)};
    return entry->handler(env, payload);
  }

  app::testing::TempFolder temp_;
  CommandRegistry registry_;
  std::unique_ptr<app::AppState> state_;
  FakeHost host_;
};

TEST_F(ShellCommandsTest, PendingOpenFilesAnswerTheirRecordAndTheStaleText) {
  std::string a = temp_.write("a.md", "a").string();
  std::string b = temp_.write("b.md", "b").string();
  ASSERT_TRUE(app::queue_pending_open_file(*state_, a).ok());
  ASSERT_TRUE(app::queue_pending_open_file(*state_, b).ok());

  Result<Json> front = call("get_pending_open_file");
  ASSERT_TRUE(front.ok());
  // Comparing the dumped text fixes the order of the keys too, which comparing values might not.
  EXPECT_EQ(front->dump(), Json({{"id", 1}, {"path", a}}).dump()) << "id before path";

  // Id 2 is queued, but behind id 1. Only the front can be acknowledged, so this gets the stale
  // text and the queue stays as it was.
  Result<Json> stale = call("ack_pending_open_file", {{"id", 2}});
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), "File-open request is no longer pending");
  Result<Json> acked = call("ack_pending_open_file", {{"id", 1}});
  ASSERT_TRUE(acked.ok()) << acked.error();
  EXPECT_TRUE(acked->is_null());
  EXPECT_EQ((*call("get_pending_open_file"))["id"], 2);
  ASSERT_TRUE(call("ack_pending_open_file", {{"id", 2}}).ok());
  EXPECT_TRUE(call("get_pending_open_file")->is_null());
}

TEST_F(ShellCommandsTest, AckRefusesIdsThatAreNoUnsignedInteger) {
  ASSERT_TRUE(app::queue_pending_open_file(*state_, temp_.write("a.md", "a").string()).ok());
  // Negative, fractional and string ids fail with a different text than a stale id does. Even "1",
  // which spells the id of the front entry, is not converted.
  for (const nlohmann::json& id : {nlohmann::json(-1), nlohmann::json(1.5), nlohmann::json("1")}) {
    Result<Json> refused = call("ack_pending_open_file", {{"id", id}});
    ASSERT_FALSE(refused.ok()) << id;
    EXPECT_NE(refused.error(), "File-open request is no longer pending") << id;
  }
  EXPECT_EQ((*call("get_pending_open_file"))["id"], 1) << "the queue was not touched";
}

TEST_F(ShellCommandsTest, CompleteWindowCloseHidesOrDestroysTheCallingWindow) {
  // Three cases in order: main hides while the tray is shown, note-7 is destroyed even then, and
  // main is destroyed as well once the tray is gone. The {} payload is a null JSON value, which
  // the command accepts.
  ASSERT_TRUE(call("complete_window_close", {}, "main").ok());
  ASSERT_TRUE(call("complete_window_close", {}, "note-7").ok());
  host_.tray = false;
  ASSERT_TRUE(call("complete_window_close", {}, "main").ok());
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"hide main", "destroy note-7", "destroy main"}));
}

TEST_F(ShellCommandsTest, CompleteWindowCloseReportsTheRefusals) {
  // The refusal for a running edit comes before any call on the host, so the window stays
  // untouched.
  host_.mcp_edit = true;
  Result<Json> busy = call("complete_window_close");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "An MCP edit is still running. Wait for it to finish before closing.");
  EXPECT_TRUE(host_.calls.empty());

  host_.mcp_edit = false;
  host_.refuse = true;
  // The host's own error text is passed on unchanged.
  Result<Json> refused = call("complete_window_close");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "refused by the shell");
}

TEST_F(ShellCommandsTest, ACancelledQuitLetsTheMainWindowHideAgain) {
  state_->quitting.store(true);  // the tray's quit asked every window to close
  ASSERT_TRUE(call("complete_window_close", {}, "note-1").ok());
  // Cancelling in one window ends the quit for the whole application, because the quitting flag is
  // shared through the state.
  ASSERT_TRUE(call("cancel_window_close", {}, "note-2").ok());  // another window's save failed
  EXPECT_FALSE(state_->quitting.load());
  // With quitting cleared, closing main means hiding it to the tray again.
  ASSERT_TRUE(call("complete_window_close", {}, "main").ok());
  // The shell hears which window kept itself open, so it stops waiting for that close.
  EXPECT_EQ(host_.calls,
            (std::vector<std::string>{"destroy note-1", "cancelled note-2", "hide main"}));

  // Cancelling with no quit under way is a plain success with a null answer.
  Result<Json> again = call("cancel_window_close");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->is_null());
  EXPECT_FALSE(state_->quitting.load());
}

}  // namespace
}  // namespace orvelle::commands
