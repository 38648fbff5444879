/*
 * Checks that traced_responder logs one line when it wraps a responder and one when the answer
 * comes, and that it hands the answer on. TraceCapture hangs a ring buffer on the shared trace
 * logger for the length of a test, while recording() builds the inner responder that stores what
 * reaches it in an Answer.
 */
#include "commands/command_trace.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <regex>

#include "base/log.h"

namespace orvelle::commands {
namespace {

class TraceCapture {
 public:
  TraceCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)) {
    sink_->set_pattern("%v");
    base::logger("app_lib::trace")->sinks().push_back(sink_);
  }
  // The logger is looked up by name and shared, so a sink left on it would go on collecting after
  // the test.
  ~TraceCapture() {
    auto& sinks = base::logger("app_lib::trace")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

struct Answer {
  bool called = false;
  bool ok = false;
  std::string text;
};

// The responder holds a reference, so the Answer must outlive it.
Responder recording(Answer& answer) {
  return Responder([&answer](bool ok, std::string text) {
    answer = Answer{true, ok, std::move(text)};
  });
}

std::string trimmed(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

TEST(CommandTrace, LogsTheStartAndTheAnswerWithItsSizeAndPassesTheAnswerOn) {
  TraceCapture capture;
  Answer answer;
  Responder traced = traced_responder("get_notes", recording(answer));
  ASSERT_EQ(capture.lines().size(), 1u);
  const std::string start = trimmed(capture.lines()[0]);
  std::smatch id;
  ASSERT_TRUE(std::regex_match(start, id, std::regex(R"(command get_notes #(\d+) start)")))
      << start;
  EXPECT_FALSE(answer.called);

  traced.resolve("[1,2,3]");
  EXPECT_TRUE(answer.called);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "[1,2,3]");
  ASSERT_EQ(capture.lines().size(), 2u);
  const std::string end = trimmed(capture.lines()[1]);
  // The id taken from the start line must come back in the end line; [1,2,3] counts as 7 bytes.
  EXPECT_TRUE(std::regex_match(
      end, std::regex("command get_notes #" + id[1].str() + R"( end ok \d+\.\d ms 7 bytes)")))
      << end;
}

TEST(CommandTrace, LogsFailuresAndAnswersDroppedWithoutAReply) {
  TraceCapture capture;
  Answer failed;
  traced_responder("read_note", recording(failed)).reject("Note not found");
  EXPECT_TRUE(failed.called);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "Note not found");

  // Leaving the block below destroys the responder unanswered, which must reach the inner one as a
  // failure.
  Answer dropped;
  { Responder gone = traced_responder("get_tasks", recording(dropped)); }
  EXPECT_TRUE(dropped.called);
  EXPECT_FALSE(dropped.ok);

  const auto lines = capture.lines();
  // Both commands log a start and an end, so the end lines sit at 1 and 3.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find("command read_note #"), std::string::npos);
  EXPECT_NE(lines[1].find(" end err "), std::string::npos);
  EXPECT_NE(lines[1].find(" 14 bytes"), std::string::npos);
  EXPECT_NE(lines[3].find("command get_tasks #"), std::string::npos);
  EXPECT_NE(lines[3].find(" end err "), std::string::npos);
}

}  // namespace
}  // namespace orvelle::commands
