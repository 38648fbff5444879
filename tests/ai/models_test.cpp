// Model discovery against a loopback catalogue: filters, paging with its cursor rules, limits,
// sorting, and failures that never carry the key or the provider's answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/fixture_server.h"
#include "ai/provider.h"

namespace orvelle::ai {
namespace {

using nlohmann::json;
using testing::FixtureServer;
using testing::ScriptedReply;

// The body goes out as one chunk of serialised JSON. The status defaults to 200, so the failure
// cases can use the same helper and change just that number.
ScriptedReply page(const json& body, int status = 200) {
  ScriptedReply reply;
  reply.status = status;
  reply.content_type = "application/json";
  reply.chunks = {body.dump()};
  return reply;
}

json models(std::initializer_list<const char*> ids) {
  json data = json::array();
  for (const char* id : ids) data.push_back({{"id", id}, {"object", "model"}});
  return data;
}

// Both origins point at the same fixture, so a call lands on this server whichever of the two
// providers it selects.
ProviderOrigins at(const FixtureServer& s) {
  return {s.origin(), s.origin()};
}

TEST(Models, OpenAiListKeepsChatModelsOnly) {
  FixtureServer server;
  // Five of these ids survive. The realtime, tts, image, search and codex variants go although
  // they begin with gpt-, o-series goes while o1 stays, and the last id holds a control character.
  // The fine-tuned id stays with its ft: prefix intact.
  server.push(page(
      {{"object", "list"},
       {"data",
        models({"gpt-4o", "chatgpt-4o-latest", "o1", "o3-mini", "ft:gpt-4o-mini:acme::x",
                "gpt-4o-realtime-preview", "gpt-4o-mini-tts", "gpt-image-1",
                "gpt-4o-search-preview", "gpt-5-codex", "text-embedding-3-small", "whisper-1",
                "dall-e-3", "omni-moderation-latest", "davinci-002", "o-series", "gpt-\x01x"})}}));
  // The blanks around the key are deliberate: the authorization header checked below must hold the
  // trimmed sk-1.
  auto got = fetch_ai_models("openai", "  sk-1 ", at(server));
  ASSERT_TRUE(got.ok()) << got.error();
  std::vector<std::string> ids;
  for (const auto& m : *got) ids.push_back(m["id"]);
  // The server sent gpt-4o first, so this order also shows that the result is sorted and does not
  // follow arrival.
  EXPECT_EQ(ids, (std::vector<std::string>{"chatgpt-4o-latest", "ft:gpt-4o-mini:acme::x", "gpt-4o",
                                           "o1", "o3-mini"}));
  // The reply held neither a display name nor image support, so the name repeats the id and vision
  // is null, meaning unknown rather than false.
  EXPECT_EQ((*got)[0].dump(),
            R"({"id":"chatgpt-4o-latest","name":"chatgpt-4o-latest","vision":null})");
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/v1/models");
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer sk-1");
}

// An argument left as nullopt leaves its key out of the body altogether, which lets a test tell a
// missing cursor from an empty one.
json anthropic_page(json data, std::optional<bool> more, std::optional<std::string> last) {
  json body = {{"data", std::move(data)}};
  if (more) body["has_more"] = *more;
  if (last) body["last_id"] = *last;
  return body;
}

TEST(Models, AnthropicPagesFollowTheCursorAndSortByName) {
  FixtureServer server;
  server.push(page(
      anthropic_page(json::array({{{"id", "b"}, {"display_name", "beta"}},
                                  {{"id", "a2"},
                                   {"display_name", "Alpha"},
                                   {"capabilities", {{"image_input", {{"supported", true}}}}}}}),
                     true, "a2")));
  // Id b comes back here with image support stated, and the result lists it once with vision false
  // from this page. The retired entry is dropped.
  server.push(page(
      anthropic_page(json::array({{{"id", "a1"}, {"display_name", "alpha"}},
                                  {{"id", "old"}, {"lifecycle", "retired"}},
                                  {{"id", "b"},
                                   {"display_name", "beta"},
                                   {"capabilities", {{"image_input", {{"supported", false}}}}}}}),
                     true, "b")));
  // The closing page is empty and has no last_id, which is valid because has_more is false.
  server.push(page(anthropic_page(json::array(), false, std::nullopt)));
  auto got = fetch_ai_models("anthropic", "ak", at(server));
  ASSERT_TRUE(got.ok()) << got.error();
  // Names are compared without regard to case: byte order would put Alpha before alpha, yet a1
  // comes first although a2 arrived earlier.
  EXPECT_EQ(got->dump(),
            R"([{"id":"a1","name":"alpha","vision":null},{"id":"a2","name":"Alpha","vision":true},)"
            R"({"id":"b","name":"beta","vision":false}])");
  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/v1/models?limit=100");
  // after_id is the last_id of the page before, here a2, and not something worked out from the
  // sorted result.
  EXPECT_EQ(sent[1].target, "/v1/models?limit=100&after_id=a2");
  EXPECT_EQ(sent[2].target, "/v1/models?limit=100&after_id=b");
  EXPECT_EQ(sent[0].headers.at("x-api-key"), "ak");
  EXPECT_EQ(sent[0].headers.at("anthropic-version"), "2023-06-01");
}

TEST(Models, FailuresAreFixedSentences) {
  struct Case {
    std::vector<ScriptedReply> replies;
    std::string error;
  };
  json one = json::array({{{"id", "m"}}});
  std::vector<ScriptedReply> twenty_one;
  // Every page gets its own cursor, c0 to c20, so the page limit is reached without the
  // repeated-cursor rule ending the call first.
  for (int i = 0; i < 21; ++i)
    twenty_one.push_back(page(anthropic_page(one, true, "c" + std::to_string(i))));
  json big = json::array();
  // The ids differ, so merging duplicates cannot bring the count of 2001 back down.
  for (int i = 0; i < 2001; ++i) big.push_back({{"id", "dall-e-" + std::to_string(i)}});
  ScriptedReply huge = page(json::object());
  // The body is well-formed JSON of 1 MiB plus 13 bytes, so its size is the reason for the refusal
  // and not its syntax.
  huge.chunks = {"{\"data\":[\"" + std::string(1024 * 1024, 'x') + "\"]}"};
  const Case cases[] = {
      {{page(anthropic_page(one, true, "c1")), page(anthropic_page(one, true, "c1"))},
       "Provider repeated its pagination cursor"},
      {{page(anthropic_page(one, true, std::nullopt))}, "Provider pagination cursor is missing"},
      {{page(anthropic_page(one, true, std::string(201, 'c')))},
       "Provider pagination cursor is missing"},
      {twenty_one, "Provider model catalog has too many pages"},
      {{page(anthropic_page(big, false, std::nullopt))}, "Provider model list exceeds the limit"},
      {{page({{"data", "no"}})}, "Invalid model-list response"},
      {{huge}, "Provider model list exceeds the size limit"},
      {{page({{"error", "bad key ak-secret"}}, 401)},
       "Model catalog returned HTTP 401. Check the API key and account permissions."},
      {{page(json::object(), 302)},
       "Model catalog returned HTTP 302. Check the API key and account permissions."},
  };
  for (const Case& c : cases) {
    FixtureServer server;
    for (const ScriptedReply& r : c.replies) server.push(r);
    auto got = fetch_ai_models("anthropic", "ak-secret", at(server));
    ASSERT_FALSE(got.ok()) << c.error;
    // The match is exact, so neither the key nor the 401 body that quotes it can slip into the
    // message.
    EXPECT_EQ(got.error(), c.error);
  }
  // Twenty pages is the most one call may ask for.
  FixtureServer exactly;
  for (int i = 0; i < 19; ++i)
    exactly.push(page(anthropic_page(one, true, "c" + std::to_string(i))));
  // This is the twentieth page. It ends the list, so the same count that precedes the refusal
  // above succeeds here.
  exactly.push(page(anthropic_page(one, false, std::nullopt)));
  EXPECT_TRUE(fetch_ai_models("anthropic", "ak", at(exactly)).ok());
}

TEST(Models, ArgumentsAreCheckedBeforeAnyRequest) {
  FixtureServer server;
  // Provider names are matched exactly: the capitalised OpenAI is refused just like a provider
  // without discovery.
  for (const char* provider : {"OpenAI", "ollama", "openai_compatible"}) {
    auto got = fetch_ai_models(provider, "k", at(server));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "Model discovery supports OpenAI and Anthropic");
  }
  EXPECT_EQ(fetch_ai_models("openai", " \t ", at(server)).error(),
            "Enter an API key before fetching models");
  EXPECT_EQ(fetch_ai_models("openai", std::string(8193, 'k'), at(server)).error(),
            "API key exceeds the length limit");
  // The calls above share this one server, so an empty record shows that they were refused before
  // anything was sent.
  EXPECT_TRUE(server.requests().empty());
  std::string closed;
  {
    FixtureServer gone;
    // The origin is copied out because the server is destroyed at the closing brace, which leaves
    // an address with no listener.
    closed = gone.origin();
  }
  EXPECT_EQ(fetch_ai_models("openai", "k", {closed, closed}).error(),
            "Could not reach the provider model catalog");
}

}  // namespace
}  // namespace orvelle::ai
