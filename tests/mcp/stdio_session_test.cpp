// The helper's MCP layer without processes: line framing, the JSON-RPC session with its
// handshake and version negotiation, and the request handler over a connection file on disk.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "mcp/stdio/json_rpc.h"
#include "mcp/stdio/request_handler.h"
#include "mcp/tools/catalogue.h"
#include "mcp_fixture.h"

namespace orvelle::mcp {
namespace {

using nlohmann::json;
using testing::TempTree;
using testing::write_text;
namespace fs = std::filesystem;

// Feeds each chunk as one read and collects what the framer delivers. Lines are copied because the
// sink gets just a view. The call to finish delivers a last line that has no break.
std::vector<std::string> frame(std::vector<std::string> chunks, size_t limit, bool finish = true) {
  LineFramer framer(limit);
  std::vector<std::string> lines;
  auto sink = [&](std::string_view line) { lines.emplace_back(line); };
  for (const std::string& chunk : chunks) framer.feed(chunk, sink);
  if (finish) framer.finish(sink);
  return lines;
}

// Each chunk stands for one read from the stream; the breaks between chunks need not fall on line
// ends.
struct FramingCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

// A limit of 8 bytes, its line break included: seven bytes of content fit.
TEST(LineFramer, CutsLinesAndDropsThoseOverTheLimit) {
  // An overlong line is dropped whole, not shortened: "12345678" with its break is 9 bytes and
  // vanishes, and the line after it is kept. The framer has to remember across reads that it is
  // dropping, as the case with 12 bytes in three reads shows, and finish must not deliver an
  // overlong rest either.
  const std::vector<FramingCase> cases = {
      {"one line", {"abc\n"}, {"abc"}},
      {"split across reads", {"ab", "c\nde", "f\n"}, {"abc", "def"}},
      {"carriage return removed", {"abc\r\n"}, {"abc"}},
      {"last line without a break kept", {"abc\ndef"}, {"abc", "def"}},
      {"exactly the limit", {"1234567\n"}, {"1234567"}},
      {"one byte over is dropped, the next line kept", {"12345678\nok\n"}, {"ok"}},
      {"an overlong line over several reads", {"1234", "5678", "9abc", "\nok\n"}, {"ok"}},
      {"an overlong line without its break at the end", {"ok\n123456789"}, {"ok"}},
      {"empty lines pass through", {"\n\nx\n"}, {"", "", "x"}},
  };
  for (const FramingCase& c : cases) {
    EXPECT_EQ(frame(c.chunks, 8), c.lines) << c.name;
  }
}

TEST(LineFramer, TakesEightMebibytesWithTheBreakAndNotOneByteMore) {
  // With the break added, this line is exactly kMaxLineBytes long and the next one is a single
  // byte longer.
  const std::string fits(kMaxLineBytes - 1, 'a');
  const std::string over(kMaxLineBytes, 'b');
  std::vector<std::string> lines = frame({fits + "\n", over + "\n", "next\n"}, kMaxLineBytes);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), kMaxLineBytes - 1);
  // The line after the dropped one arrives complete, so the framer has found its place again.
  EXPECT_EQ(lines[1], "next");
}

TEST(ProtocolVersion, AnswersTheClientsVersionWhenKnownElseTheLatest) {
  // Versions are compared as exact text: a trailing space makes a known version unknown. Unknown,
  // future and empty versions are answered with the latest instead of an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"},  {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2026-07-28"},  {"2099-01-01", "2026-07-28"},
      {"", "2026-07-28"},           {"2025-06-18 ", "2026-07-28"},
  };
  for (const auto& [requested, answered] : cases) {
    EXPECT_EQ(negotiate_protocol_version(requested), answered) << requested;
  }
}

// A handler that records what reaches it.
class FakeHandler : public McpRequestHandler {
 public:
  json server_info() override { return {{"serverInfo", {{"name", "fake"}}}}; }
  RpcReply list_tools() override { return json{{"tools", json::array()}}; }
  json call_tool(const std::string& name, const json* arguments) override {
    // A null pointer, meaning the call had no arguments, is recorded as the text "absent", so a
    // test can tell it from an empty object.
    calls.push_back({name, arguments ? *arguments : json("absent")});
    return tool_success({{"called", name}});
  }
  RpcReply list_resources() override { return json{{"resources", json::array()}}; }
  RpcReply read_resource(const std::string& uri, std::string_view protocol) override {
    // Keeps its own copy of the version, since the parameter is a view that need not outlive the
    // call. The reply is an error each time; the tests that use this look at the version alone.
    read_protocols.emplace_back(protocol);
    return RpcError{kResourceNotFound, "Unknown resource."};
  }
  std::vector<std::pair<std::string, json>> calls;
  std::vector<std::string> read_protocols;
};

// Joins a session to the fake handler, with plain containers in place of output and worker:
// written lines are parsed into out_, and work the session hands off waits in jobs_ until a test
// runs it. That makes the order of events fixed, with no threads involved.
class Session : public ::testing::Test {
 protected:
  Session()
      : session_(
            handler_, [this](const std::string& line) { out_.push_back(json::parse(line)); },
            [this](std::function<void()> job) { jobs_.push_back(std::move(job)); }) {}

  // Sends one line and runs any job it queued; answers the messages written meanwhile.
  std::vector<json> send(const std::string& line) {
    // Cleared first, so the returned messages belong to this line alone.
    out_.clear();
    session_.receive_line(line);
    run_jobs();
    return out_;
  }
  // Expects exactly one answer. If none came, it returns a null value, so the caller's checks fail
  // in the ordinary way instead of reading from an empty list.
  json request(const json& id, const std::string& method, const json& params = json::object()) {
    std::vector<json> answers =
        send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    EXPECT_EQ(answers.size(), 1u) << method;
    return answers.empty() ? json() : answers.front();
  }
  void run_jobs() {
    while (!jobs_.empty()) {
      // Taken out of the queue before it runs, so a job can safely queue another; the loop goes on
      // until the queue is empty.
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      job();
    }
  }
  // Both steps are needed: the initialize request, then the notification, which must not be
  // answered.
  void handshake(const std::string& version = "2025-06-18") {
    request(0, "initialize", {{"protocolVersion", version}, {"capabilities", json::object()}});
    EXPECT_TRUE(send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").empty());
  }

  FakeHandler handler_;
  std::vector<json> out_;
  std::deque<std::function<void()>> jobs_;
  // Declared last because its callbacks write to out_ and jobs_ and it uses handler_: those are
  // built before the session and destroyed after it.
  McpSession session_;
};

TEST_F(Session, InitializeAnswersTheNegotiatedVersionWithTheHandlersInformation) {
  json answer = request(1, "initialize", {{"protocolVersion", "2025-03-26"}});
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(answer["result"]["serverInfo"]["name"], "fake");
  // Answering initialize is not enough; the session counts as initialized once the client's
  // notification has arrived.
  EXPECT_FALSE(session_.initialized());
  send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_TRUE(session_.initialized());

  // A second initialize in the same session is refused, even with the same version.
  EXPECT_EQ(request(2, "initialize", {{"protocolVersion", "2025-03-26"}})["error"]["code"],
            kInvalidRequest);
}

TEST_F(Session, AnUnknownVersionGetsTheLatestAndAMissingOneIsRefused) {
  EXPECT_EQ(request("a", "initialize", json::object())["error"]["code"], kInvalidParams);
  // The refused attempt does not use up the handshake: a second initialize on the same session
  // succeeds. The id is text here, and it comes back as text.
  json answer = request("b", "initialize", {{"protocolVersion", "1999-01-01"}});
  EXPECT_EQ(answer["id"], "b");
  EXPECT_EQ(answer["result"]["protocolVersion"], kLatestProtocolVersion);
}

TEST_F(Session, BeforeInitializeOnlyPingIsAnswered) {
  EXPECT_EQ(request(1, "ping")["result"], json::object());
  // The same method would be served after a handshake, so the error is about the order of calls
  // and not about an unknown method.
  EXPECT_EQ(request(2, "tools/list")["error"]["code"], kInvalidRequest);
  // The notification alone does not complete a handshake that never started.
  send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_FALSE(session_.initialized());
}

TEST_F(Session, MalformedLinesGetJsonRpcErrorsAndTheSessionGoesOn) {
  handshake();
  struct Case {
    std::string line;
    int code;
    // The id expected in the answer. It is null where none could be taken from the line, such as
    // broken JSON or a message that is not an object.
    json id;
  };
  // The 300 nested brackets are well-formed JSON and still get a parse error, because nesting is
  // limited. An id of null does not turn a request into a notification: it is answered, with an
  // error. Tool arguments must be an object, so a list is refused before the handler is called.
  const std::vector<Case> cases = {
      {"{not json", kParseError, nullptr},
      {std::string(300, '[') + std::string(300, ']'), kParseError, nullptr},
      {"[1,2]", kInvalidRequest, nullptr},
      {"42", kInvalidRequest, nullptr},
      {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", kInvalidRequest, 3},
      {R"({"jsonrpc":"2.0","id":4,"method":7})", kInvalidRequest, 4},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":5,"method":"no/such"})", kMethodNotFound, 5},
      {R"({"jsonrpc":"2.0","id":6,"method":"resources/read","params":{}})", kInvalidParams, 6},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"x","arguments":[1]}})",
       kInvalidParams, 7},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{}})", kInvalidParams, 8},
  };
  for (const Case& c : cases) {
    std::vector<json> answers = send(c.line);
    ASSERT_EQ(answers.size(), 1u) << c.line.substr(0, 80);
    EXPECT_EQ(answers[0]["error"]["code"], c.code) << c.line.substr(0, 80);
    EXPECT_EQ(answers[0]["id"], c.id) << c.line.substr(0, 80);
    EXPECT_EQ(answers[0]["jsonrpc"], "2.0");
  }
  // After all these errors the same session still answers normally.
  EXPECT_EQ(request(9, "ping")["result"], json::object());
}

TEST_F(Session, NotificationsAnswersAndBlankLinesGetNoReply) {
  handshake();
  EXPECT_TRUE(send("").empty());
  // A line of spaces and a carriage return counts as blank and is skipped, not reported as broken
  // JSON.
  EXPECT_TRUE(send("   \r").empty());
  // An unknown notification is ignored, whereas an unknown request gets kMethodNotFound: without
  // an id there is nothing to answer.
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","method":"notifications/whatever"})").empty());
  // Has an id but a result instead of a method, so it is a response from the client and needs no
  // reply.
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","id":1,"result":{}})").empty());
}

TEST_F(Session, DefaultAnswersForWhatTheHandlerDoesNotServe) {
  handshake();
  // The handler interface as implemented above has no method for prompts or resource templates;
  // the session answers these itself with empty lists.
  EXPECT_EQ(request(1, "prompts/list")["result"], json({{"prompts", json::array()}}));
  EXPECT_EQ(request(2, "resources/templates/list")["result"],
            json({{"resourceTemplates", json::array()}}));
  EXPECT_EQ(request(3, "ping")["result"], json::object());
}

TEST_F(Session, ToolCallsReachTheHandlerWithOrWithoutArguments) {
  handshake();
  json answer = request(1, "tools/call", {{"name", "list_notes"}});
  EXPECT_EQ(answer["result"]["structuredContent"]["called"], "list_notes");
  request(2, "tools/call", {{"name", "read_note"}, {"arguments", {{"path", "a.md"}}}});
  ASSERT_EQ(handler_.calls.size(), 2u);
  // Missing arguments reach the handler as a null pointer and are not replaced by an empty object
  // at this level.
  EXPECT_EQ(handler_.calls[0].second, "absent");
  EXPECT_EQ(handler_.calls[1].second, json({{"path", "a.md"}}));
}

TEST_F(Session, ResourceReadsSeeTheNegotiatedVersion) {
  handshake("2026-07-28");
  request(1, "resources/read", {{"uri", "orvelle://nothing"}});
  // The version agreed in the handshake is handed on with each read, because the real handler
  // picks its error code by it.
  EXPECT_EQ(handler_.read_protocols, std::vector<std::string>{"2026-07-28"});
}

TEST_F(Session, ACancelledRequestIsNotAnswered) {
  handshake();
  out_.clear();
  // Goes straight to receive_line because send would also run the queued job, leaving nothing to
  // cancel.
  session_.receive_line(
      R"({"jsonrpc":"2.0","id":"slow","method":"tools/call","params":{"name":"x"}})");
  // The call is waiting in the queue, so the cancellation below arrives before its work has begun.
  ASSERT_EQ(jobs_.size(), 1u);
  session_.receive_line(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"slow"}})");
  // Whatever the queued job still does, it must not write an answer for the cancelled id.
  run_jobs();
  EXPECT_TRUE(out_.empty());
  // The same id used again later is answered normally.
  EXPECT_EQ(request("slow", "tools/call", {{"name", "y"}})["id"], "slow");
}

// ---- The request handler over a real connection file ----

struct ForwardCall {
  // A copy of the connection as the handler passed it on, so tests can check which file contents
  // were used.
  records::Connection connection;
  std::string action;
  json args;
};

// Runs the real handler over a real file, with a function in place of the network that records
// each call and returns a prepared answer. Tests steer it by rewriting the file or changing
// answer_ between calls.
class Handler : public ::testing::Test {
 protected:
  Handler() {
    write_connection("read");
    handler_.emplace(path_, "1.3.8",
                     [this](const records::Connection& c, std::string_view action,
                            const json& args) -> Result<json> {
                       forwarded_.push_back({c, std::string(action), args});
                       // Read at the time of the call, so a test can replace the answer after the
                       // handler has been built.
                       return answer_;
                     });
  }

  // Replaces the whole file; just the mode varies. The id and secret have the lengths a usable
  // connection needs, and the endpoint is not contacted, because forwarding is replaced.
  void write_connection(const std::string& mode) {
    write_text(path_, json{{"version", 1},
                           {"mode", mode},
                           {"id", std::string(32, 'a')},
                           {"endpoint", "http://127.0.0.1:4000/v1/mcp"},
                           {"secret", std::string(64, 'b')}}
                          .dump());
  }
  static std::string text_of(const json& result) { return result["content"][0]["text"]; }

  TempTree tree_;
  // Built from tree_, which must therefore be declared before it.
  fs::path path_ = tree_.root() / "conn.json";
  std::vector<ForwardCall> forwarded_;
  Result<json> answer_ = json{{"notes", json::array({"a.md"})}, {"nextCursor", nullptr}};
  // Optional so that it can be built in the constructor's body, after the connection file has been
  // written.
  std::optional<McpStdioHandler> handler_;
};

// Keeps the order of the list, which the tests check too. A reply that holds an error makes
// std::get throw, so a test that expects a list fails there.
std::vector<std::string> tool_names(const RpcReply& reply) {
  std::vector<std::string> names;
  for (const json& tool : std::get<json>(reply)["tools"]) names.push_back(tool["name"]);
  return names;
}

TEST_F(Handler, ListsTheToolsOfTheConnectionsModeFromTheFileEachTime) {
  RpcReply read = handler_->list_tools();
  ASSERT_TRUE(std::holds_alternative<json>(read));
  // The complete list for read access, in order; edit_note is not among them.
  EXPECT_EQ(tool_names(read), std::vector<std::string>({"list_notes", "read_note", "search_notes",
                                                        "validate_note", "get_feature_guide"}));
  EXPECT_FALSE(std::get<json>(read).contains("nextCursor"));
  const json& first = std::get<json>(read)["tools"][0];
  EXPECT_TRUE(first["inputSchema"].is_object());
  EXPECT_TRUE(first["annotations"]["readOnlyHint"].get<bool>());

  write_connection("write");
  // The same handler object sees the new mode without being rebuilt, because the file is read
  // again for each list.
  EXPECT_EQ(tool_names(handler_->list_tools()).back(), "edit_note");

  fs::remove(path_);
  RpcReply gone = handler_->list_tools();
  // With the file gone, the list is an RPC error and not an empty list. Its message is a general
  // one, whereas a tool call in the same state passes on the loader's own text.
  ASSERT_TRUE(std::holds_alternative<RpcError>(gone));
  EXPECT_EQ(std::get<RpcError>(gone).code, kInternalError);
  EXPECT_EQ(std::get<RpcError>(gone).message,
            "MCP access is unavailable. Reconnect from Orvelle Settings → Integrations.");
  // The resources never need the connection.
  EXPECT_TRUE(std::holds_alternative<json>(handler_->list_resources()));
  EXPECT_TRUE(std::holds_alternative<json>(
      handler_->read_resource(std::string(kFrontmatterSchemaUri), "2025-06-18")));
}

TEST_F(Handler, ToolDescriptionsNeedANameAndAnInputSchemaObject) {
  // The unknown field does not make the description invalid; it is left out of the converted one.
  const json good = {{"name", "t"}, {"inputSchema", {{"type", "object"}}}, {"extra", 1}};
  std::optional<json> converted = tool_description_from_json(good);
  ASSERT_TRUE(converted);
  EXPECT_FALSE(converted->contains("extra"));
  // The name must be text and the input schema an object. An optional field of the wrong type,
  // such as a numeric title, rejects the whole description and is not merely dropped.
  for (const json& bad :
       {json{{"inputSchema", json::object()}}, json{{"name", 3}, {"inputSchema", json::object()}},
        json{{"name", "t"}, {"inputSchema", "object"}},
        json{{"name", "t"}, {"inputSchema", json::object()}, {"title", 1}},
        json{{"name", "t"}, {"inputSchema", json::object()}, {"icons", "x"}}, json("tool")}) {
    EXPECT_FALSE(tool_description_from_json(bad)) << bad.dump();
  }
}

TEST_F(Handler, ForwardsListedToolsWithTheirArgumentsAndReturnsTheValueTwice) {
  json result = handler_->call_tool("list_notes", nullptr);
  ASSERT_EQ(forwarded_.size(), 1u);
  EXPECT_EQ(forwarded_[0].action, "list_notes");
  // The null pointer for missing arguments becomes an empty object here, so the application
  // receives an object either way.
  EXPECT_EQ(forwarded_[0].args, json::object());
  EXPECT_EQ(forwarded_[0].connection.mode, records::Access::Read);
  EXPECT_FALSE(result["isError"].get<bool>());
  EXPECT_EQ(result["structuredContent"], *answer_);
  // The value is returned twice: as structured content and as compact JSON text, for clients that
  // read just one of them. The two must agree.
  EXPECT_EQ(json::parse(text_of(result)), result["structuredContent"]);
  EXPECT_EQ(text_of(result), answer_->dump());

  const json args = {{"path", "a.md"}, {"maxChars", 10}};
  handler_->call_tool("read_note", &args);
  EXPECT_EQ(forwarded_[1].args, args);

  // A failure from the application becomes a tool result marked isError with the message as its
  // text. It is not an RPC error, and it carries no structured content.
  answer_ = make_error("Note not found.");
  json failed = handler_->call_tool("read_note", &args);
  EXPECT_TRUE(failed["isError"].get<bool>());
  EXPECT_EQ(text_of(failed), "Note not found.");
  EXPECT_FALSE(failed.contains("structuredContent"));
}

TEST_F(Handler, RefusesWhatTheConnectionDoesNotAllowWithoutAskingTheApplication) {
  const json args = {{"path", "a.md"}, {"expectedRevision", std::string(64, '0')}};
  // The tool exists, but the file gives read access, so the message says how to enable editing. A
  // name that no mode offers gets the other message below.
  json refused = handler_->call_tool("edit_note", &args);
  EXPECT_TRUE(refused["isError"].get<bool>());
  EXPECT_EQ(text_of(refused),
            "Editing is disabled for this vault. Enable it explicitly in Orvelle Settings → "
            "Integrations and reconnect your MCP client.");
  EXPECT_EQ(text_of(handler_->call_tool("delete_note", nullptr)),
            "Unknown or unauthorized MCP tool.");
  EXPECT_TRUE(forwarded_.empty());

  write_connection("write");
  // The same arguments now go through, so the earlier refusal depended on the mode in the file and
  // not on them.
  handler_->call_tool("edit_note", &args);
  ASSERT_EQ(forwarded_.size(), 1u);
  EXPECT_EQ(forwarded_[0].action, "edit_note");

  fs::remove(path_);
  // Even the guide tool, which is answered without the application, needs a readable connection
  // file. The text is the loader's own message.
  EXPECT_EQ(text_of(handler_->call_tool("get_feature_guide", nullptr)), "File is unavailable.");
  EXPECT_EQ(forwarded_.size(), 1u);
}

TEST_F(Handler, AnswersTheGuideToolItself) {
  struct Case {
    json args;
    const char* message;
  };
  // A topic that is missing or not text asks the caller to choose one. A topic that is text, even
  // empty, but names no guide is called unknown.
  const std::vector<Case> failures = {
      {json::object(), "Choose a feature-guide topic."},
      {{{"topic", 3}}, "Choose a feature-guide topic."},
      {{{"topic", nullptr}}, "Choose a feature-guide topic."},
      {{{"topic", ""}}, "Unknown feature guide."},
      {{{"topic", "Features"}}, "Unknown feature guide."},
  };
  for (const Case& c : failures) {
    json result = handler_->call_tool("get_feature_guide", &c.args);
    EXPECT_TRUE(result["isError"].get<bool>()) << c.args.dump();
    EXPECT_EQ(text_of(result), c.message) << c.args.dump();
  }
  // No arguments at all count the same as an object without a topic.
  EXPECT_EQ(text_of(handler_->call_tool("get_feature_guide", nullptr)),
            "Choose a feature-guide topic.");

  const json topic = {{"topic", "frontmatter"}};
  json read = handler_->call_tool("get_feature_guide", &topic);
  EXPECT_FALSE(read["isError"].get<bool>());
  EXPECT_EQ(read["structuredContent"]["markdown"], *feature_guide("frontmatter"));
  // Follows the mode in the connection file: false for read here, and true once the file is
  // rewritten with write below.
  EXPECT_FALSE(read["structuredContent"]["writeToolsAvailable"].get<bool>());
  EXPECT_EQ(json::parse(text_of(read)), read["structuredContent"]);
  write_connection("write");
  EXPECT_TRUE(
      handler_->call_tool("get_feature_guide", &topic)["structuredContent"]["writeToolsAvailable"]
          .get<bool>());
  // None of these calls, good or bad, was passed on to the application.
  EXPECT_TRUE(forwarded_.empty());
}

TEST_F(Handler, ListsEveryGuideThenTheSchema) {
  json list = std::get<json>(handler_->list_resources());
  const std::vector<FeatureGuide> guides = feature_guides();
  // One entry per guide plus one for the schema, which comes last.
  ASSERT_EQ(list["resources"].size(), guides.size() + 1);
  for (size_t i = 0; i < guides.size(); ++i) {
    const json& entry = list["resources"][i];
    EXPECT_EQ(entry["uri"], "orvelle://guide/" + guides[i].topic);
    EXPECT_EQ(entry["name"], "guide-" + guides[i].topic);
    EXPECT_EQ(entry["title"], "Orvelle: " + guides[i].topic);
    EXPECT_EQ(entry["mimeType"], "text/markdown");
  }
  EXPECT_EQ(list["resources"].back(), json({{"uri", "orvelle://schema/frontmatter"},
                                            {"name", "frontmatter-schema"},
                                            {"title", "Orvelle frontmatter schema"},
                                            {"mimeType", "application/schema+json"}}));
  // The list comes in one piece, so there is no cursor that would make a client ask for another
  // page.
  EXPECT_FALSE(list.contains("nextCursor"));
}

TEST_F(Handler, ReadsTheSchemaAndGuidesAndRefusesEveryOtherUri) {
  json schema =
      std::get<json>(handler_->read_resource("orvelle://schema/frontmatter", "2025-06-18"));
  ASSERT_EQ(schema["contents"].size(), 1u);
  EXPECT_EQ(schema["contents"][0]["mimeType"], "application/schema+json");
  EXPECT_EQ(schema["contents"][0]["uri"], "orvelle://schema/frontmatter");
  // The schema is sent as indented text, unlike the compact JSON in tool results, so the
  // comparison has to use the same indent of 2.
  EXPECT_EQ(schema["contents"][0]["text"], frontmatter_schema().dump(2));

  json guide = std::get<json>(handler_->read_resource("orvelle://guide/editing", "2025-06-18"));
  EXPECT_EQ(guide["contents"][0]["text"], *feature_guide("editing"));
  EXPECT_EQ(guide["contents"][0]["mimeType"], "text/markdown");

  // Near misses: the guide prefix without a topic, a text shorter than that prefix, an added slash
  // and changed case in the scheme or the topic. Addresses are matched exactly, with no
  // normalising.
  for (const char* uri : {"orvelle://guide/", "orvelle://gui", "orvelle://schema/frontmatter/",
                          "ORVELLE://schema/frontmatter", "orvelle://guide/Editing", ""}) {
    RpcReply reply = handler_->read_resource(uri, "2025-11-25");
    ASSERT_TRUE(std::holds_alternative<RpcError>(reply)) << uri;
    EXPECT_EQ(std::get<RpcError>(reply).code, kResourceNotFound) << uri;
    EXPECT_EQ(std::get<RpcError>(reply).message, "Unknown resource.");
    // The same unknown address gets a different code by protocol version: kResourceNotFound for
    // 2025-11-25, kInvalidParams for 2026-07-28.
    EXPECT_EQ(std::get<RpcError>(handler_->read_resource(uri, "2026-07-28")).code, kInvalidParams);
  }
}

TEST_F(Handler, ServerInformationNamesTheServerAndItsCapabilities) {
  json info = handler_->server_info();
  // The version is the text the fixture gave the handler when building it.
  EXPECT_EQ(info["serverInfo"], json({{"name", "orvelle"}, {"version", "1.3.8"}}));
  // An empty object still announces a capability; leaving out the key would mean the server does
  // not offer it.
  EXPECT_EQ(info["capabilities"], json({{"resources", json::object()}, {"tools", json::object()}}));
  EXPECT_EQ(info["instructions"], std::string(kServerInstructions));
}

}  // namespace
}  // namespace orvelle::mcp
