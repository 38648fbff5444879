// The stream splitter and the two dialects' parsers, fed recorded-format streams cut at every
// byte boundary, and the single events whose handling decides whether an answer may be applied.
#include "ai/stream_parse.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/fixture_server.h"

namespace orvelle::ai {
namespace {

using testing::read_fixture;

// Holds the text collected up to the end or the failure. No error means that the stream completed,
// so partial text and an error can stand side by side.
struct Outcome {
  std::string text;
  std::optional<std::string> error;
  bool operator==(const Outcome&) const = default;
};

// Lets a failed comparison print readable values. Going through JSON shows line breaks as escapes,
// and a dash stands for no error.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "text=" << nlohmann::json(o.text).dump() << " error=" << o.error.value_or("-");
}

// What the transport does with the chunks, without a network.
Outcome run(bool anthropic, const std::vector<std::string>& chunks) {
  SseSplitter splitter;
  AiStreamState state;
  // The dialect must be set before the first event, because the parser reads it from the state.
  state.anthropic = anthropic;
  Outcome out;
  for (const std::string& chunk : chunks) {
    auto blocks = splitter.push(chunk);
    if (!blocks.ok()) return {out.text, blocks.error()};
    for (const std::string& block : *blocks) {
      auto parsed = parse_stream_event(state, block);
      // Text from earlier events is kept with the error, as the sink would already have received
      // it.
      if (!parsed.ok()) return {out.text, parsed.error()};
      // The outer value is the parse result and the inner one an optional text. Events without
      // text, such as a finish reason, leave it empty.
      if (parsed->has_value()) out.text += **parsed;
    }
    // Checked only after all blocks of a chunk are parsed. Data behind the end marker in the same
    // chunk is therefore still parsed, while later chunks are never looked at.
    if (state.complete) return out;
  }
  // The chunks ran out before the state was complete, which counts as an early end even if no
  // single event was wrong.
  out.error = std::string(kEndedEarly);
  return out;
}

// Puts a carriage return before each line feed, so a recording made with plain line feeds can be
// replayed with the other line ending.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Recorded {
  std::string file;
  bool anthropic;
  Outcome expected;
};

std::vector<Recorded> recorded_streams() {
  auto manifest = nlohmann::json::parse(read_fixture("manifest.json"));
  std::vector<Recorded> rows;
  for (const auto& s : manifest["streams"]) {
    Recorded r{s["file"], s["dialect"] == "anthropic", {}};
    // The two keys are read independently, and one that is absent leaves its default: no error, or
    // empty text.
    if (s.contains("error")) r.expected.error = s["error"].get<std::string>();
    if (s.contains("text")) r.expected.text = s["text"];
    rows.push_back(r);
  }
  return rows;
}

TEST(StreamParse, RecordedStreamsGiveTheSameOutcomeWhereverTheyAreCut) {
  for (const Recorded& r : recorded_streams()) {
    for (const std::string& bytes : {read_fixture(r.file), crlf(read_fixture(r.file))}) {
      Outcome whole = run(r.anthropic, {bytes});
      // For a failing stream only the error is compared with the manifest. The text of the whole
      // run is still held against every cut version below.
      if (r.expected.error) {
        EXPECT_EQ(whole.error, r.expected.error) << r.file;
      } else {
        EXPECT_EQ(whole, r.expected) << r.file;
      }
      // Tries each inner offset, including those between a carriage return and its line feed and
      // those inside a character. The whole stream is parsed again for each one, so long fixtures
      // make this test slow quadratically.
      for (size_t at = 1; at < bytes.size(); ++at) {
        Outcome cut = run(r.anthropic, testing::cut_at(bytes, {at}));
        // Stops at the first differing cut, since one fault would otherwise be reported for a
        // great many offsets.
        ASSERT_EQ(cut, whole) << r.file << " cut at " << at;
      }
      // Chunks of a single byte are the hardest case: each line ending and each multi-byte
      // character is split at every place it can be.
      std::vector<std::string> single;
      for (char c : bytes) single.emplace_back(1, c);
      EXPECT_EQ(run(r.anthropic, single), whole) << r.file << " byte by byte";
    }
  }
}

TEST(StreamParse, SplitterCutsBlocksOnlyAtBlankLines) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> blocks;
    size_t left;
  };
  // A block ends at two line feeds or at two CRLF pairs. Two bare carriage returns do not end one,
  // which leaves 7 + 2 + 7 = 16 bytes waiting, and neither does a line feed followed by CRLF,
  // which leaves 17. Two line feeds alone give an empty block, not nothing.
  const Case cases[] = {
      {{"data: a\n", "\n"}, {"data: a"}, 0},
      {{"data: a\r\n\r", "\n"}, {"data: a"}, 0},
      {{"data: a\r\n", "\r\n"}, {"data: a"}, 0},
      {{"data: a\r\rdata: b"}, {}, 16},
      {{"data: a\n\r\ndata: b"}, {}, 17},
      {{"data: a\n\ndata: b\r\n\r\ndata: c\n\n"}, {"data: a", "data: b", "data: c"}, 0},
      {{"data: a\n\ndata: b"}, {"data: a"}, 7},
      // A multi-byte character split between chunks waits for its tail.
      {{"data: \xC3", "\xA9\n\n"}, {"data: \xC3\xA9"}, 0},
      {{"data: \xF0\x9F", "\x8E\x89\n", "\n"}, {"data: \xF0\x9F\x8E\x89"}, 0},
      {{"\n"}, {}, 1},
      {{"\n\n"}, {""}, 0},
  };
  for (const Case& c : cases) {
    SseSplitter splitter;
    std::vector<std::string> blocks;
    for (const std::string& chunk : c.chunks) {
      auto got = splitter.push(chunk);
      ASSERT_TRUE(got.ok()) << got.error();
      // Blocks from all pushes are collected in order, because a push may return none and a later
      // one may return several.
      blocks.insert(blocks.end(), got->begin(), got->end());
    }
    EXPECT_EQ(blocks, c.blocks) << nlohmann::json(c.chunks).dump();
    EXPECT_EQ(splitter.buffered(), c.left) << nlohmann::json(c.chunks).dump();
  }
}

TEST(StreamParse, SplitterEnforcesItsLimitsAndUtf8) {
  SseSplitter waiting;
  // An unfinished event may fill the limit exactly. The single byte that follows is what breaks
  // it.
  ASSERT_TRUE(waiting.push(std::string(kMaxStreamEvent, 'x')).ok());
  auto over = waiting.push("x");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "AI stream event exceeds the size limit");

  SseSplitter long_block;
  // The limit also holds for a block whose blank line arrives in the same push, so finishing an
  // event does not excuse its length.
  auto too_long = long_block.push(std::string(kMaxStreamEvent + 1, 'x') + "\n\n");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "AI stream event exceeds the size limit");

  SseSplitter buffer;
  ASSERT_TRUE(buffer.push(std::string(kMaxStreamEvent, 'x')).ok());
  // Brings the total to kMaxStreamBuffer + 1 bytes. The unfinished event is too long as well, but
  // the buffer limit is the one reported.
  auto full = buffer.push(std::string(kMaxStreamBuffer - kMaxStreamEvent + 1, 'y'));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "AI stream buffer exceeds the size limit");

  SseSplitter bad;
  // The byte after \xC3 is an opening bracket and can never complete the character, unlike a tail
  // that has yet to arrive. The whole push fails, so the valid first block is not returned either.
  auto invalid = bad.push("data: ok\n\ndata: \xC3(\n\n");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "AI stream contains invalid UTF-8");
}

TEST(StreamParse, DataValuesJoinLinesAndIgnoreOtherFields) {
  // The second value has no space after its colon and loses its carriage return. The comment and
  // the other fields add nothing.
  EXPECT_EQ(sse_data_values("event: x\nid: 3\n: comment\ndata: {\"a\":\ndata:1}\r\nretry: 5"),
            (std::vector<std::string>{"{\"a\":", "1}"}));
  // Just one space after the colon belongs to the syntax, so the second one stays in the value.
  EXPECT_EQ(sse_data_values("data:  two spaces"), (std::vector<std::string>{" two spaces"}));
  AiStreamState state;
  // Neither data line is valid JSON alone. The object can be parsed only after the two are joined.
  auto joined =
      parse_stream_event(state, "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"hi\"}}]}");
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(joined->value_or("?"), "hi");
}

// Both arguments are raw JSON, so a finish reason needs its own quotes. The result has no closing
// blank line; callers add it when they go through the splitter.
std::string openai(const std::string& delta, const std::string& finish = "null") {
  return "data: {\"choices\":[{\"index\":0,\"delta\":" + delta + ",\"finish_reason\":" + finish +
         "}]}";
}

TEST(StreamParse, SingleEventsDecideWhatMayBeApplied) {
  const std::string invalid(kInvalidStream);
  const std::string early(kEndedEarly);
  struct Case {
    bool anthropic;
    std::vector<std::string> blocks;
    std::string text;
    std::string error;  // empty: the stream completes
  };
  // OpenAI needs a finish reason before [DONE]. With the marker alone the text is kept, but the
  // stream counts as ended early.
  const std::string stop = openai("{}", "\"stop\"");
  const std::string hello = openai("{\"content\":\"Hello\"}");
  const std::string a_text =
      R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})";
  // Anthropic completes only with text, this stop reason and then message_stop. Leaving one out
  // gives an early end, and so does [DONE] in place of message_stop.
  const std::string a_end = R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})";
  const std::string a_stop = R"(data: {"type":"message_stop"})";
  // Small differences decide here. A null refusal is ignored but an empty string is a refusal.
  // Empty choices pass with usage and are invalid without it. An answer of blanks alone is not
  // accepted. Text after the finish reason is invalid, an unknown Anthropic event type is skipped,
  // and a type that is not a string is invalid.
  const Case cases[] = {
      {false, {hello, stop, "data: [DONE]"}, "Hello", ""},
      {false,
       {openai("{\"content\":\"Hi\",\"refusal\":null,\"tool_calls\":null}", "\"stop\""),
        "data: {\"choices\":[],\"usage\":{\"total_tokens\":3}}", "data: [DONE]"},
       "Hi",
       ""},
      {false, {openai("{\"content\":\" \\n\"}", "\"stop\""), "data: [DONE]"}, " \n", early},
      {false, {hello, "data: [DONE]"}, "Hello", early},
      {false,
       {openai("{\"refusal\":\"\"}")},
       "",
       "The AI provider refused this request. The result cannot be applied."},
      {false,
       {openai("{\"function_call\":{\"name\":\"f\"}}")},
       "",
       "AI returned a tool request instead of replacement text. The result cannot be applied."},
      {false, {"data: {\"choices\":[{\"delta\":{}},{\"delta\":{}}]}"}, "", invalid},
      {false, {"data: {\"choices\":[{\"index\":1,\"delta\":{}}]}"}, "", invalid},
      {false, {"data: {\"choices\":[]}"}, "", invalid},
      {false, {"data: {\"choices\":[{\"delta\":{\"content\":5}}]}"}, "", invalid},
      {false, {hello, stop, hello}, "Hello", invalid},
      {false, {hello, stop, "data: [DONE]", hello}, "Hello", ""},
      {false, {"data: [1,2]"}, "", invalid},
      {false,
       {"data: {\"type\":\"error\"}"},
       "",
       "The AI provider reported a streaming error. Check the model, account and request, then "
       "try again."},
      {false, {": keep-alive", hello, "event: ping", stop, "data: [DONE]"}, "Hello", ""},
      {true, {a_text, a_end, a_stop}, "Hi", ""},
      {true, {a_text, a_end, "data: [DONE]"}, "Hi", early},
      {true, {a_text, a_stop}, "Hi", early},
      {true, {a_end, a_stop}, "", early},
      {true, {a_text, a_end, a_text}, "Hi", invalid},
      {true, {R"(data: {"type":"message_delta","delta":{}})"}, "", invalid},
      {true,
       {R"(data: {"type":"message_delta","delta":{"stop_reason":"refusal"}})"},
       "",
       "AI response did not finish successfully. The result cannot be applied."},
      {true,
       {R"(data: {"type":"content_block_delta","delta":{"type":"citations_delta"}})"},
       "",
       invalid},
      {true, {R"(data: {"type":"content_block_start","content_block":{}})"}, "", invalid},
      {true, {R"(data: {"type":"mystery"})", a_text, a_end, a_stop}, "Hi", ""},
      {true, {R"(data: {"type":5})"}, "", invalid},
  };
  for (const Case& c : cases) {
    Outcome got = run(
        c.anthropic, c.blocks.empty() ? std::vector<std::string>{} : [&] {
          std::vector<std::string> chunks;
          // Each block travels in its own chunk, so run() checks for completion between blocks and
          // never reaches those after the end.
          for (const std::string& b : c.blocks) chunks.push_back(b + "\n\n");
          return chunks;
        }());
    Outcome want{c.text, c.error.empty() ? std::nullopt : std::optional<std::string>(c.error)};
    // A stream that completed stops reading: later blocks of other chunks are never parsed.
    EXPECT_EQ(got, want) << nlohmann::json(c.blocks).dump();
  }
}

TEST(StreamParse, DataAfterTheEndMarkerInTheSameChunkIsRefused) {
  SseSplitter splitter;
  AiStreamState state;
  // All three blocks arrive in one push, so the splitter hands over the late one together with the
  // end marker.
  auto blocks = splitter.push(openai("{\"content\":\"x\"}", "\"stop\"") + "\n\ndata: [DONE]\n\n" +
                              openai("{}") + "\n\n");
  ASSERT_TRUE(blocks.ok());
  ASSERT_EQ(blocks->size(), 3u);
  ASSERT_TRUE(parse_stream_event(state, (*blocks)[0]).ok());
  ASSERT_TRUE(parse_stream_event(state, (*blocks)[1]).ok());
  EXPECT_TRUE(state.complete);
  // The late event carries an empty delta and is refused all the same: once the stream is
  // complete, what it contains makes no difference.
  auto late = parse_stream_event(state, (*blocks)[2]);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), kInvalidStream);
  // A comment holds no data, so it is still accepted after the end.
  EXPECT_TRUE(parse_stream_event(state, ": comment").ok());
}

TEST(StreamParse, EventPayloadKeepsItsKeyOrder) {
  // All four keys are present even when text and error have no value. The order is not
  // alphabetical, so a JSON object that sorts its keys would not produce it.
  EXPECT_EQ(stream_event_json("r1", "done", {}, {}),
            R"({"request_id":"r1","event_type":"done","text":null,"error":null})");
  EXPECT_EQ(stream_event_json("r1", "text", std::string("a\"b"), {}),
            R"({"request_id":"r1","event_type":"text","text":"a\"b","error":null})");
}

}  // namespace
}  // namespace orvelle::ai
