// The MCP commands through the dispatcher, as the Integrations panel calls them.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "base/command_executor.h"
#include "commands/command_registry.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "mcp/mcp_fixture.h"

namespace orvelle::commands {
namespace {

// Sends the MCP commands through a real dispatcher with all commands registered, and checks access
// grants, start-up failures and the editor gate. The host here has no windows, drops events and
// runs main-thread work at once on the calling thread. Each test first builds a runtime with
// setup_mcp and installs it with manage_runtime, because the commands find it through that global.
// The runtime holds either the shared state or a failure text, and the tests cover both. The
// calling window is an argument of call, since several answers depend on it.
class NoWindowsHost final : public Host {
 public:
  void emit(std::string_view, std::string) override {}
  void run_on_main(std::function<void()> work) override { work(); }
  std::vector<WindowInfo> windows() override { return {}; }
};

struct Reply {
  bool ok = false;
  std::string text;
};

class McpCommandsTest : public mcp::testing::McpFixture {
 protected:
  McpCommandsTest() : dispatcher_(registry_, state_, host_, executor_) {
    register_all_commands(registry_);
  }
  // The installed runtime is global and would outlive the test. A working one has its bridge
  // stopped first, then a failure text replaces it, so the next test cannot reach this fixture's
  // state.
  ~McpCommandsTest() override {
    if (auto runtime = mcp::managed_runtime()) {
      if (auto* shared = std::get_if<std::shared_ptr<mcp::McpShared>>(runtime.get())) {
        mcp::stop_bridge(**shared);
      }
    }
    mcp::manage_runtime(std::string("MCP is not ready yet."));
  }

  // Turns the callback reply into a blocking one. The responder shares ownership of the promise,
  // which keeps the lambda copyable. A promise accepts one value, so a command must answer exactly
  // once; a second set_value throws.
  Reply call(const std::string& name, nlohmann::json args, const std::string& window = "main") {
    auto promise = std::make_shared<std::promise<Reply>>();
    std::future<Reply> answer = promise->get_future();
    CommandCall c{name, std::move(args), window, Responder([promise](bool ok, std::string text) {
                    promise->set_value(Reply{ok, std::move(text)});
                  })};
    EXPECT_TRUE(dispatcher_.dispatch(std::move(c))) << name;
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    return answer.get();
  }
  nlohmann::json vault_arg() const {
    return {{"path", vault_dir().string()}, {"bookmarkId", nullptr}};
  }

  // The dispatcher's constructor receives the three members above it, so it must stay declared
  // last: members are built in this order and destroyed in reverse.
  NoWindowsHost host_;
  CommandRegistry registry_;
  base::CommandExecutor executor_;
  Dispatcher dispatcher_;
};

TEST_F(McpCommandsTest, GrantStatusAndConfigurationForTheMainWindowOnly) {
  mcp::manage_runtime(mcp::setup_mcp(app::mcp_host(state_), settings_file()));
  Reply note_window = call("mcp_status", {{"vault", vault_arg()}}, "note-1");
  EXPECT_FALSE(note_window.ok);
  EXPECT_EQ(note_window.text, "Configure MCP from the main Orvelle window.");

  Reply set = call("mcp_set_access", {{"vault", vault_arg()}, {"mode", "read"}});
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(set.text, R"({"mode":"read","ready":true})");
  // The two-element array form names the same vault.
  Reply status = call("mcp_status", {{"vault", {vault_dir().string(), nullptr}}});
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_EQ(status.text, R"({"error":null,"mode":"read","ready":true})");

  Reply config = call("mcp_client_config", {{"vault", vault_arg()}});
  ASSERT_TRUE(config.ok) << config.text;
  nlohmann::json parsed = nlohmann::json::parse(config.text);
  // The grant exists because mcp_set_access succeeded above; without it there would be no id to
  // dereference. The same id names the credential file that the client configuration passes as its
  // last argument.
  const std::string id = *saved_grant_id();
  EXPECT_EQ(parsed["mcpServers"]["orvelle"]["args"].back(),
            (credential_dir() / (id + ".json")).string());
  // Key order is checked on the raw text because the parsed nlohmann::json sorts its keys and
  // would show args first in any case.
  EXPECT_LT(config.text.find("\"args\""), config.text.find("\"command\""));

  Reply unknown = call("mcp_status", {{"vault", {{"path", "/nowhere"}, {"bookmarkId", nullptr}}}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "This vault is not registered.");
  Reply bad_mode = call("mcp_set_access", {{"vault", vault_arg()}, {"mode", "admin"}});
  EXPECT_FALSE(bad_mode.ok);
}

TEST_F(McpCommandsTest, AnUnavailableRuntimeAnswersItsStartUpFailure) {
  // The broken file has to be in place before setup_mcp, which then returns the failure text
  // instead of the shared state.
  mcp::testing::write_text(credential_dir() / "grants.json", "not json");
  mcp::manage_runtime(mcp::setup_mcp(app::mcp_host(state_), settings_file()));
  const std::string failure =
      "MCP permission file is invalid. Repair it or remove it to revoke all grants.";
  for (const char* name : {"mcp_status", "mcp_client_config"}) {
    Reply r = call(name, {{"vault", vault_arg()}});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.text, failure) << name;
  }
  Reply set = call("mcp_set_access", {{"vault", vault_arg()}, {"mode", "read"}});
  EXPECT_EQ(set.text, failure);
  // A refused mcp_set_access must leave the invalid file as it was, so that it can still be
  // repaired.
  EXPECT_EQ(mcp::testing::read_text(credential_dir() / "grants.json"), "not json");
  // The windows' gate commands: nothing to wait for, and the failure for the two that need it.
  Reply active = call("mcp_active_request", nlohmann::json::object(), "note-1");
  ASSERT_TRUE(active.ok) << active.text;
  EXPECT_EQ(active.text, "null");
  EXPECT_EQ(call("mcp_request_state", {{"id", std::string(32, 'a')}}).text, failure);
  EXPECT_EQ(call("mcp_editor_ready", {{"id", std::string(32, 'a')}, {"accepted", true}}).text,
            failure);
}

// Any window answers for itself: the label comes from the call, never from the arguments.
TEST_F(McpCommandsTest, TheGateCommandsAnswerForTheCallingWindow) {
  // The runtime is copied into the global, but both copies point to the same McpShared, so a
  // request opened on shared here is the one the commands see. std::get throws if setup returned a
  // failure.
  mcp::McpRuntime runtime = mcp::setup_mcp(app::mcp_host(state_), settings_file());
  auto shared = std::get<std::shared_ptr<mcp::McpShared>>(runtime);
  mcp::manage_runtime(runtime);
  // The gate learns its windows from these labels. As note-2 is not among them, it has no active
  // request and gets false for the state.
  struct Windows final : mcp::GateWindows {
    std::vector<std::string> labels() override { return {"main", "note-1"}; }
    bool emit(std::string_view, const std::string&) override { return true; }
  };
  const std::string id(32, 'f');
  Result<mcp::EditorGate::FinishGuard> finish = shared->editor_gate.open(
      std::make_shared<Windows>(), records::McpEditEvent{id, "/v", "/v/a.md"});
  ASSERT_TRUE(finish.ok());
  EXPECT_EQ(call("mcp_active_request", nlohmann::json::object(), "note-1").text,
            R"({"id":")" + id + R"(","vaultPath":"/v","path":"/v/a.md"})");
  EXPECT_EQ(call("mcp_active_request", nlohmann::json::object(), "note-2").text, "null");
  EXPECT_EQ(call("mcp_request_state", {{"id", id}}, "note-2").text, "false");
  // One window accepts and the other declines. A single refusal decides the result, so
  // wait_for_editors reports kEditorDeclined, yet the request still counts as active for note-1
  // until the guard is released.
  ASSERT_TRUE(call("mcp_editor_ready", {{"id", id}, {"accepted", true}}, "main").ok);
  ASSERT_TRUE(call("mcp_editor_ready", {{"id", id}, {"accepted", false}}, "note-1").ok);
  EXPECT_EQ(call("mcp_request_state", {{"id", id}}, "note-1").text, "true");
  EXPECT_EQ(shared->editor_gate.wait_for_editors(id, std::chrono::milliseconds(100)).error(),
            mcp::kEditorDeclined);
  finish->release();
  EXPECT_EQ(call("mcp_request_state", {{"id", id}}, "note-1").text, "false");
  // Leaving out accepted is an error; it is not read as a yes or a no.
  Reply missing = call("mcp_editor_ready", {{"id", id}}, "main");
  EXPECT_FALSE(missing.ok);
}

}  // namespace
}  // namespace orvelle::commands
