// The transport against a loopback server: routes and headers, recorded streams arriving in
// scripted pieces, refused statuses, cut and stalled streams, the answer limit, the key rules
// and the connection test.
#include "ai/provider.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "ai/fixture_server.h"
#include "ai/http.h"
#include "ai/stream_parse.h"

namespace orvelle::ai {
namespace {

using nlohmann::json;
using testing::FixtureServer;
using testing::read_fixture;
using testing::ScriptedReply;

// Keeps what the transport emits, in order. The lock covers emit() alone, so read the fields and
// call text() or last() once the request has returned.
class RecordingSink : public base::EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    // Both vectors grow under one lock, so the same index describes one event in each. A payload
    // that is not valid JSON throws here instead of being stored.
    names.emplace_back(event);
    events.push_back(json::parse(payload));
  }
  // Joins the text events alone, so what arrived before a final error can still be compared.
  std::string text() const {
    std::string out;
    for (const json& e : events) {
      if (e["event_type"] == "text") out += e["text"].get<std::string>();
    }
    return out;
  }
  // Needs at least one recorded event, since back() on an empty vector is undefined. Tests that
  // cannot count on one assert it first.
  const json& last() const { return events.back(); }
  std::vector<std::string> names;
  std::vector<json> events;

 private:
  std::mutex mutex_;
};

// Fills in everything the tests do not vary. The prompt, the message and req-1 are looked for
// again in the sent body and in the events, so changing them here means changing those checks too.
AiChatRequest request(std::string provider, std::string key,
                      std::optional<std::string> base = std::nullopt) {
  AiChatRequest r;
  r.provider = std::move(provider);
  r.api_key = std::move(key);
  r.model = "gpt-4o";
  r.system_prompt = "sys";
  r.user_message = "Improve: teh text";
  r.request_id = "req-1";
  r.base_url = std::move(base);
  return r;
}

// The two provider origins share one server, and the third member stays empty.
ProviderOrigins at(const FixtureServer& server) {
  return ProviderOrigins{server.origin(), server.origin(), {}};
}

const TransportLimits kQuick{2000, 1};

ScriptedReply stream(const std::string& fixture, std::vector<size_t> cuts = {}) {
  ScriptedReply reply;
  reply.chunks = testing::cut_at(read_fixture(fixture), std::move(cuts));
  return reply;
}

TEST(Provider, RoutesEachProviderWithItsHeaders) {
  struct Case {
    std::string provider;
    std::string key;
    std::string base_suffix;  // appended to the server origin; "-" for no base URL
    std::string target;
    // Says whether the authorization header must be present at all. Its value is compared only
    // when the key is not empty.
    bool bearer;
  };
  // The rows pin how a base URL becomes a route. Ollama loses trailing slashes but keeps its own
  // /v1, giving /v1/v1/chat/completions, while the compatible provider first drops a lower-case
  // /v1 and keeps /V1. OpenAI sends the bearer header even with an empty key, and an unknown
  // provider name takes the Anthropic route.
  const Case cases[] = {
      {"openai", "sk-1", "-", "/v1/chat/completions", true},
      {"openai", "", "-", "/v1/chat/completions", true},
      {"ollama", "", "///", "/v1/chat/completions", false},
      {"ollama", "ok-1", "/v1", "/v1/v1/chat/completions", true},
      {"openai_compatible", "", "/api/v1/", "/api/v1/chat/completions", false},
      {"openai_compatible", "c-1", "/V1", "/V1/v1/chat/completions", true},
      {"anthropic", "ak-1", "-", "/v1/messages", false},
      {"something-else", "ak-2", "-", "/v1/messages", false},
  };
  for (const Case& c : cases) {
    FixtureServer server;
    // The fixture has to be in the dialect the route will parse, so the unknown name gets an
    // Anthropic stream too; otherwise the final done event could not be expected.
    bool anthropic = c.provider == "anthropic" || c.provider == "something-else";
    server.push(stream(anthropic ? "anthropic_normal.sse" : "openai_normal.sse"));
    std::optional<std::string> base;
    if (c.base_suffix != "-") {
      base = server.origin() + c.base_suffix;
      // The blanks check that a compatible base URL is trimmed before the path is added to it.
      if (c.provider == "openai_compatible") base = "  " + *base + " ";
    }
    RecordingSink sink;
    ai_chat_request(sink, request(c.provider, c.key, base), at(server), kQuick);
    const auto recorded = server.requests();
    // This stops the test before recorded[0] is read from an empty list, and it also rules out a
    // second request.
    ASSERT_EQ(recorded.size(), 1u) << c.provider;
    const auto& got = recorded[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, c.target) << c.provider << c.base_suffix;
    EXPECT_EQ(got.headers.at("content-type"), "application/json");
    EXPECT_EQ(got.headers.count("authorization"), c.bearer ? 1u : 0u) << c.provider;
    if (c.bearer && !c.key.empty()) {
      EXPECT_EQ(got.headers.at("authorization"), "Bearer " + c.key);
    }
    json body = json::parse(got.body);
    EXPECT_EQ(body["stream"], true);
    if (anthropic) {
      EXPECT_EQ(got.headers.at("x-api-key"), c.key);
      EXPECT_EQ(got.headers.at("anthropic-version"), "2023-06-01");
      EXPECT_EQ(body["system"], "sys");
    } else {
      EXPECT_EQ(got.headers.count("x-api-key"), 0u);
      EXPECT_EQ(body["messages"][1]["content"], "Improve: teh text");
    }
    // A done event means the reply was read in the right dialect, which the route and headers
    // alone do not show.
    EXPECT_EQ(sink.last()["event_type"], "done") << c.provider << " " << sink.last().dump();
  }
}

TEST(Provider, RecordedStreamsArriveWholeInScriptedPieces) {
  auto manifest = json::parse(read_fixture("manifest.json"));
  for (const auto& s : manifest["streams"]) {
    const std::string file = s["file"];
    const std::string bytes = read_fixture(file);
    const bool anthropic = s["dialect"] == "anthropic";
    // Cut inside the first blank line, inside the first multi-byte character, and in the middle.
    size_t blank = bytes.find("\n\n") + 1;
    // Looks for the first of four UTF-8 lead bytes. A cut at wide + 1 falls just after that byte
    // and parts it from the rest of its character. A stream without them gives npos and skips this
    // cut.
    size_t wide = bytes.find_first_of("\xC3\xE2\xE6\xF0");
    std::vector<size_t> cuts = {blank};
    // A wide character that starts before the blank line is skipped, because its cut would not
    // come after the one already in the list.
    if (wide != std::string::npos && wide + 1 > blank) cuts.push_back(wide + 1);
    // Keeps the offsets strictly increasing. With a last cut at 120 and a middle of 100, the new
    // cut is 121.
    cuts.push_back(std::max(cuts.back() + 1, bytes.size() / 2));
    FixtureServer server;
    ScriptedReply reply;
    reply.chunks = testing::cut_at(bytes, cuts);
    server.push(reply);
    RecordingSink sink;
    ai_chat_request(sink, request(anthropic ? "anthropic" : "openai", "k"), at(server), kQuick);
    // last() and the loop below rely on there being an event, so an empty record ends the test
    // here.
    ASSERT_FALSE(sink.events.empty()) << file;
    for (const std::string& name : sink.names) EXPECT_EQ(name, "ai-stream");
    // Goes over all events but the final one. These must be non-empty text, so an error or done
    // can appear only at the end.
    for (size_t i = 0; i + 1 < sink.events.size(); ++i) {
      EXPECT_EQ(sink.events[i]["event_type"], "text") << file;
      EXPECT_NE(sink.events[i]["text"], "") << file;
      EXPECT_EQ(sink.events[i]["request_id"], "req-1");
    }
    // An entry with a text must end in done and give that text exactly. One without it must end in
    // the error the manifest names.
    if (s.contains("text")) {
      EXPECT_EQ(sink.last()["event_type"], "done") << file << sink.last().dump();
      EXPECT_EQ(sink.text(), s["text"].get<std::string>()) << file;
    } else {
      EXPECT_EQ(sink.last()["event_type"], "error") << file;
      EXPECT_EQ(sink.last()["error"], s["error"]) << file;
    }
  }
}

TEST(Provider, RefusedStatusesBecomeSentencesWithoutTheBody) {
  struct Case {
    int status;
    std::string hint;
  };
  // A redirect gets the same general hint as a server error, and 400 shares its hint with 404.
  const Case cases[] = {
      {302, "The provider or configured server could not complete the request."},
      {400, "Check the model ID and its support for this request, including images."},
      {401, "Check the API key and account permissions."},
      {404, "Check the model ID and its support for this request, including images."},
      {429, "Check rate limits and account quota."},
      {500, "The provider or configured server could not complete the request."},
  };
  for (const Case& c : cases) {
    FixtureServer server;
    ScriptedReply reply;
    reply.status = c.status;
    reply.content_type = "application/json";
    // The body repeats the key that was sent, so the exact comparison below would fail if any of
    // the body were quoted.
    reply.chunks = {R"({"error":{"message":"secret detail sk-live-123"}})"};
    server.push(reply);
    RecordingSink sink;
    ai_chat_request(sink, request("openai", "sk-live-123"), at(server), kQuick);
    // One event means that no text was emitted from the refused reply before the error.
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.last()["error"],
              "AI API returned HTTP " + std::to_string(c.status) + ". " + c.hint);
    // The redirect was not followed.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(Provider, CutAndStalledStreamsEndInErrors) {
  const std::string bytes = read_fixture("openai_normal.sse");
  // Finds the first event that starts after the Japanese text. The prefix up to there ends on an
  // event boundary, so it holds complete text events but no end marker.
  const size_t before_end = bytes.find("data: {\"id\":\"chatcmpl-9x1\"", bytes.find("日本語"));
  {
    FixtureServer server;
    ScriptedReply cut;
    // The server sends the prefix and then closes. The text received so far is still delivered,
    // followed by the error for an early end.
    cut.chunks = {bytes.substr(0, before_end)};
    server.push(cut);
    RecordingSink sink;
    ai_chat_request(sink, request("openai", "k"), at(server), kQuick);
    EXPECT_EQ(sink.text(), "Café crème brûlée — 日本語 🎉\nsecond line.");
    EXPECT_EQ(sink.last()["error"], kEndedEarly);
  }
  {
    FixtureServer server;
    ScriptedReply stall;
    stall.chunks = {bytes.substr(0, before_end)};
    // The bytes are the same as in the case above, but the connection stays open and silent. That
    // is reported as a failed connection and not as an early end.
    stall.hang = true;
    server.push(stall);
    RecordingSink sink;
    ai_chat_request(sink, request("openai", "k"), at(server), kQuick);
    EXPECT_EQ(sink.last()["error"], "AI stream connection failed");
  }
  {
    // The answer is complete at the end marker: no wait for the server to close.
    FixtureServer server;
    ScriptedReply open = stream("openai_normal.sse");
    // The server keeps the connection open after the whole answer. A transport that waited for the
    // close would run into its limit and report an error instead of done.
    open.hang = true;
    server.push(open);
    RecordingSink sink;
    ai_chat_request(sink, request("openai", "k"), at(server), TransportLimits{2000, 30});
    EXPECT_EQ(sink.last()["event_type"], "done");
  }
}

// Builds one complete OpenAI event, blank line included. The extra pair of braces makes choices an
// array holding one object, and dump() takes care of escaping the text.
std::string text_chunk(const std::string& text) {
  return "data: " + json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() +
         "\n\n";
}

TEST(Provider, AnswerLimitCountsBytesAndDropsTheDeltaThatCrossesIt) {
  // Four pieces of 512 KiB make 2097152 bytes, exactly kMaxAnswerBytes. With no extra byte the
  // answer is accepted, and with one it is refused, so the limit itself is still allowed.
  for (size_t extra : {0u, 1u}) {
    FixtureServer server;
    ScriptedReply reply;
    const size_t piece = 512 * 1024;
    for (int i = 0; i < 4; ++i) reply.chunks.push_back(text_chunk(std::string(piece, 'a')));
    // The last chunk carries the extra text, the finish reason and the end marker together. With
    // extra at 0 its content is empty and the stream ends normally.
    reply.chunks.push_back(text_chunk(std::string(extra, 'b') + "") +
                           "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
                           "data: [DONE]\n\n");
    server.push(reply);
    RecordingSink sink;
    ai_chat_request(sink, request("openai", "k"), at(server), kQuick);
    if (extra == 0) {
      EXPECT_EQ(sink.last()["event_type"], "done");
      EXPECT_EQ(sink.text().size(), kMaxAnswerBytes);
    } else {
      EXPECT_EQ(sink.last()["error"], "AI response exceeds the text limit");
      // The text stays at the limit because the delta that crosses it is dropped whole, while the
      // pieces emitted earlier are not taken back.
      EXPECT_EQ(sink.text().size(), kMaxAnswerBytes);
    }
  }
}

TEST(Provider, FailsBeforeSendingWhenTheRouteCannotWork) {
  RecordingSink none;
  // An empty base URL counts as none. The origins are left empty because this provider takes its
  // address from the base URL.
  ai_chat_request(none, request("openai_compatible", "", std::string()), {}, kQuick);
  EXPECT_EQ(none.last()["error"], "No base URL configured for OpenAI Compatible provider");

  FixtureServer server;
  RecordingSink lone;
  // This base normalises to an empty string, yet it was configured, so the result is a failed
  // connection and not the missing base URL message.
  ai_chat_request(lone, request("openai_compatible", "", std::string("/v1")), {}, kQuick);
  EXPECT_EQ(lone.last()["error"], kConnectionFailed);

  // Nothing listens on the port a finished server used.
  std::string closed;
  {
    FixtureServer gone;
    closed = gone.origin();
  }
  RecordingSink refused;
  ai_chat_request(refused, request("ollama", "", closed), {}, kQuick);
  EXPECT_EQ(refused.last()["error"], kConnectionFailed);

  // A key never travels in the clear to another computer.
  RecordingSink plain;
  ai_chat_request(plain, request("openai_compatible", "c-key", std::string("http://192.0.2.1:9")),
                  {}, kQuick);
  // The separate error text tells this refusal apart from an attempt to connect that failed.
  EXPECT_EQ(plain.last()["error"], kKeyNeedsHttps);

  // A key that would split the header is refused and named nowhere.
  RecordingSink injected;
  ai_chat_request(injected, request("openai", "sk-1\r\nX-Evil: 1"), at(server), kQuick);
  EXPECT_EQ(injected.last()["error"], kConnectionFailed);
  // Only the call with the split key was given this server, so the empty record shows that the key
  // was refused before sending.
  EXPECT_TRUE(server.requests().empty());
}

TEST(Provider, ConnectionTestReadsOnlyTheStatus) {
  FixtureServer server;
  ScriptedReply ok;
  ok.content_type = "application/json";
  // An empty object is no chat answer, and the test still reports success, so the body does not
  // count.
  ok.chunks = {"{}"};
  server.push(ok);
  EXPECT_EQ(ai_test_connection("ollama", "", "llama3.1", server.origin(), at(server), kQuick),
            "Connection successful");
  ScriptedReply denied;
  denied.status = 401;
  server.push(denied);
  // Success and failure both come back as a sentence, and no event sink is involved. The 401 text
  // is the same as for a chat request.
  EXPECT_EQ(ai_test_connection("anthropic", "ak", "claude", std::nullopt, at(server), kQuick),
            "AI API returned HTTP 401. Check the API key and account permissions.");
  auto got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].target, "/v1/chat/completions");
  EXPECT_EQ(got[0].headers.count("authorization"), 0u);
  // Both sides are parsed before they are compared, so the order of keys does not matter here.
  EXPECT_EQ(json::parse(got[0].body),
            json::parse(R"({"model":"llama3.1","messages":[{"role":"user","content":"Hi"}],)"
                        R"("stream":false,"max_tokens":20})"));
  EXPECT_EQ(got[1].target, "/v1/messages");
  EXPECT_EQ(json::parse(got[1].body),
            json::parse(R"({"model":"claude","max_tokens":20,)"
                        R"("messages":[{"role":"user","content":"Hi"}]})"));
  // The missing base URL is reported in the same words as in a chat request.
  EXPECT_EQ(ai_test_connection("openai_compatible", "", "m", std::nullopt, at(server), kQuick),
            "No base URL configured for OpenAI Compatible provider");
}

TEST(Provider, BaseUrlNormalisation) {
  EXPECT_EQ(normalise_compatible_base_url("  https://host/api/v1/ "), "https://host/api");
  EXPECT_EQ(normalise_compatible_base_url("https://host/V1"), "https://host/V1");
  EXPECT_EQ(normalise_compatible_base_url("https://host//v1//"), "https://host");
  EXPECT_EQ(normalise_compatible_base_url("/v1"), "");
}

}  // namespace
}  // namespace orvelle::ai

namespace orvelle::ai {
namespace {

// The rule looks at scheme and host together. HTTPS may go to another host, plain HTTP only to
// localhost or a loopback address with or without a port, and another scheme is refused even for
// loopback.
TEST(KeyMayTravelTo, PlainHttpOnlyToThisComputersAddresses) {
  struct Row {
    const char* url;
    bool allowed;
  };
  for (const Row& row : {
           Row{"https://api.example.org/v1", true},
           Row{"http://127.0.0.1:11434/v1", true},
           Row{"http://127.8.9.10/v1", true},
           Row{"http://localhost:1234/v1", true},
           Row{"http://[::1]:8080/v1", true},
           // Names that only look like loopback addresses resolve wherever their owner says.
           Row{"http://127.0.0.1.example.org/v1", false},
           Row{"http://127.attacker.test/v1", false},
           Row{"http://127.0.0.1.nip.io:80/v1", false},
           Row{"http://128.0.0.1/v1", false},
           Row{"http://192.0.2.1:9/v1", false},
           Row{"http://[::2]/v1", false},
           Row{"ftp://127.0.0.1/v1", false},
       }) {
    EXPECT_EQ(key_may_travel_to(row.url), row.allowed) << row.url;
  }
}

}  // namespace
}  // namespace orvelle::ai
