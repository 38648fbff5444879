// The AI commands as the shell calls them: refusals come back as the command's error, a started
// request streams through "ai-stream", and the connection test reports through its event.
#include <gtest/gtest.h>

#include "ai/fixture_server.h"
#include "commands/vault_command_fixture.h"
#include "platform/image_codec.h"

namespace orvelle::commands::testing {
namespace {

using ai::testing::FixtureServer;
using ai::testing::ScriptedReply;

// Drives the AI commands through the command registry against a scripted local server, so that a
// test sees both what the caller gets back and what went over HTTP. A test writes provider, model
// and the server's origin into the shared config, queues a reply where one is needed and then
// issues the command. A successful call only says that the work was started; the outcome follows
// as host events, which is why the tests poll with eventually before they read them. The requests
// recorded by the server then show what was sent, or that nothing was.
class AiCommandsTest : public VaultCommandTest {
 protected:
  AiCommandsTest() { register_ai_commands(registry_); }

  // Fills the config under its lock and points the Ollama base URL at the local server, so that
  // requests of the ollama provider land in server_. The lock ends with the function, before a
  // test calls a command. An empty provider means that AI is switched off.
  void configure(std::optional<std::string> provider, std::string model) {
    auto config = state_.config.lock();
    (*config)->ai_provider = std::move(provider);
    (*config)->ai_model = std::move(model);
    (*config)->ollama_base_url = server_.origin();
  }

  FixtureServer server_;
};

TEST_F(AiCommandsTest, AskStreamsTheAnswerAsEvents) {
  configure("ollama", "llama3.1");
  ScriptedReply reply;
  // The answer is split so that the text has to be joined from separate deltas, "Short " and then
  // "answer.". The second chunk also carries the finish reason and the [DONE] marker in one piece.
  reply.chunks = {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Short \"}}]}\n\n",
                  "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"answer.\"},"
                  "\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n"};
  server_.push(reply);
  Reply started = call(
      "ai_ask", {{"action", "fix_grammar"},
                 {"text", "teh text"},
                 {"customPrompt", nullptr},
                 {"requestId", "r-7"},
                 {"imageContext", nullptr},
                 {"expectedConfig",
                  {{"provider", "ollama"}, {"model", "llama3.1"}, {"baseUrl", server_.origin()}}}});
  ASSERT_TRUE(started.ok) << started.text;
  EXPECT_EQ(started.text, "null");
  // Waits for any last event that is not text, so an error event ends the wait too and the checks
  // below show it, instead of a bare timeout.
  ASSERT_TRUE(eventually([&] {
    auto events = host_.events_named("ai-stream");
    return !events.empty() && events.back().payload["event_type"] != "text";
  }));
  auto events = host_.events_named("ai-stream");
  std::string text;
  for (const auto& e : events) {
    EXPECT_EQ(e.payload["request_id"], "r-7");
    if (e.payload["event_type"] == "text") text += e.payload["text"].get<std::string>();
  }
  EXPECT_EQ(text, "Short answer.");
  EXPECT_EQ(events.back().payload["event_type"], "done");
  auto sent = nlohmann::json::parse(server_.requests().at(0).body);
  // The second message holds the instruction for fix_grammar, a blank line and then the text
  // unchanged, typo included.
  EXPECT_EQ(sent["messages"][1]["content"],
            "Fix all grammar, spelling, and punctuation errors in this text. Keep the original "
            "style:\n\nteh text");
}

TEST_F(AiCommandsTest, RefusalsAreTheCommandsOwnError) {
  configure(std::nullopt, "m");
  nlohmann::json ask = {{"action", "improve"},     {"text", "x"},
                        {"customPrompt", nullptr}, {"requestId", "r"},
                        {"imageContext", nullptr}, {"expectedConfig", nullptr}};
  Reply disabled = call("ai_ask", ask);
  EXPECT_FALSE(disabled.ok);
  EXPECT_EQ(disabled.text, "AI is disabled. Choose a provider in Settings.");
  Reply test_disabled = call("test_ai_connection");
  EXPECT_EQ(test_disabled.text, "AI is disabled. Choose a provider in Settings.");

  configure("anthropic", "m");
  EXPECT_EQ(call("test_ai_connection").text, "No API key configured");
  // A model made only of spaces counts as not chosen.
  configure("ollama", "  ");
  EXPECT_EQ(call("test_ai_connection").text, "Choose an AI provider and model in Settings");

  configure("ollama", "m");
  // The expected config equals what configure stored, which leaves the unknown vault path as the
  // reason for the refusal.
  ask["expectedConfig"] = {{"provider", "ollama"}, {"model", "m"}, {"baseUrl", server_.origin()}};
  ask["imageContext"] = {
      {"vaultPath", "/nowhere"}, {"notePath", "/nowhere/a.md"}, {"paths", nlohmann::json::array()}};
  EXPECT_EQ(call("ai_ask", ask).text, "Unknown vault");
  // No refusal may have started a stream or sent a request. The ollama cases would show up on this
  // server, since their base URL points to it.
  EXPECT_TRUE(host_.events_named("ai-stream").empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AiCommandsTest, ImagesOfTheNoteTravelInTheRequestBody) {
  activate(vault_);
  configure("ollama", "llava");
  write_file(vault_ / "note.md", "# Trip\n\n![map](.orvelle/attachments/map.png)\n");
  // Two pixels in RGBA order: opaque red (255, 0, 0, 255) and half transparent blue (0, 0, 255,
  // 128).
  auto png = platform::encode_png({2, 1, {255, 0, 0, 255, 0, 0, 255, 128}});
  ASSERT_TRUE(png.ok());
  write_file(vault_ / ".orvelle" / "attachments" / "map.png",
             std::string(png->begin(), png->end()));
  ScriptedReply reply;
  reply.chunks = {
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"A red dot.\"},"
      "\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n"};
  server_.push(reply);
  nlohmann::json ask = {
      {"action", "describe_images"},
      {"text", "__MEDIA_0__"},
      {"customPrompt", nullptr},
      {"requestId", "r-img"},
      {"imageContext",
       {{"vaultPath", vault_.string()},
        {"notePath", (vault_ / "note.md").string()},
        {"paths", {(vault_ / ".orvelle" / "attachments" / "map.png").string()}}}},
      {"expectedConfig",
       {{"provider", "ollama"}, {"model", "llava"}, {"baseUrl", server_.origin()}}}};
  Reply started = call("ai_ask", ask);
  ASSERT_TRUE(started.ok) << started.text;
  ASSERT_TRUE(eventually([&] {
    auto events = host_.events_named("ai-stream");
    return !events.empty() && events.back().payload["event_type"] == "done";
  }));
  // With an image, the content is an array of parts, the text first and then the picture, where a
  // plain text request has a single string.
  auto content = nlohmann::json::parse(server_.requests().at(0).body)["messages"][1]["content"];
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[0]["type"], "text");
  EXPECT_EQ(content[1]["type"], "image_url");
  EXPECT_TRUE(content[1]["image_url"]["url"].get<std::string>().starts_with(
      "data:image/png;base64,iVBORw0KGgo"));

  // A private folder of the vault is refused before anything is sent.
  fs::create_directories(vault_ / ".git");
  write_file(vault_ / ".git" / "x.png", std::string(png->begin(), png->end()));
  // Only the paths differ from the request that succeeded, so the refusal must come from where the
  // image lies.
  ask["imageContext"]["paths"] = {(vault_ / ".git" / "x.png").string()};
  EXPECT_EQ(call("ai_ask", ask).text, "Private vault metadata cannot be sent to AI");
  ask["imageContext"]["paths"] = nlohmann::json::array();
  EXPECT_EQ(call("ai_ask", ask).text, "Select images before requesting a description");
  // Still the one request from the start of the test.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(AiCommandsTest, ConnectionTestReportsThroughItsEvent) {
  configure("ollama", "llama3.1");
  ScriptedReply ok;
  // No chunks are given: the connection test succeeds without any answer text.
  ok.content_type = "application/json";
  server_.push(ok);
  Reply started = call("test_ai_connection");
  ASSERT_TRUE(started.ok) << started.text;
  ASSERT_TRUE(eventually([&] { return !host_.events_named("ai-test-result").empty(); }));
  // The dumped text pins the key order as well, success before message.
  EXPECT_EQ(host_.events_named("ai-test-result")[0].payload.dump(),
            R"({"success":true,"message":"Connection successful"})");
}

TEST_F(AiCommandsTest, ModelDiscoveryRefusesOtherProviders) {
  // The provider comes as an argument, so no configure call is needed, and having a key does not
  // help ollama.
  Reply got = call("fetch_ai_models", {{"provider", "ollama"}, {"apiKey", "k"}});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "Model discovery supports OpenAI and Anthropic");
}

}  // namespace
}  // namespace orvelle::commands::testing
