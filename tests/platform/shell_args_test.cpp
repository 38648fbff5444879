/*
 * Feeds JSON call arguments to decode_shell_args and compares the exact error text or the decoded
 * fields, then checks how run_bridge_call answers. Refusals are table driven: a row of kBadCalls
 * names a call, its arguments and the wanted error, and the parameterized suite runs one test per
 * row. Accepted calls are written out one after another in a single test. The bridge test uses no
 * decoding: it passes bodies that throw or reply and collects whatever reaches the reply function.
 */
#include "platform/shell_args.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/bridge_request.h"

namespace orvelle::platform {
namespace {

using nlohmann::json;

// One refused call. The error is compared as a whole string, so a change of wording in the decoder
// has to be repeated in the rows.
struct BadCall {
  std::string key;
  // Usually an object, but any JSON value fits: the last row passes an array to show that the
  // arguments as a whole are checked too.
  json args;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadCall.
// Without it a failing row would be shown as raw bytes of the struct.
void PrintTo(const BadCall& c, std::ostream* os) {
  *os << c.key << " " << c.args.dump();
}

// What a page may send that the interface's own types never would.
const BadCall kBadCalls[] = {
    {"plugin:webview|create_webview_window",
     {{"options", {{"label", 5}}}},
     "Invalid argument label: expected a string"},
    {"plugin:webview|create_webview_window",
     {{"options", {{"label", "note-a"}, {"width", "big"}}}},
     "Invalid argument width: expected a number"},
    {"plugin:webview|create_webview_window",
     {{"options", {{"label", "note-a"}, {"url", 7}}}},
     "Invalid argument url: expected a string"},
    {"plugin:webview|create_webview_window",
     {{"options", {{"label", "note-a"}, {"title", json::object()}}}},
     "Invalid argument title: expected a string"},
    {"plugin:webview|create_webview_window",
     {{"options", {{"label", "note-a"}, {"width", 1e12}}}},
     "Invalid argument width: out of range"},
    {"plugin:webview|create_webview_window",
     {{"options", {{"label", "note-a"}, {"height", -5}}}},
     "Invalid argument height: out of range"},
    {"plugin:webview|create_webview_window",
     {{"options", {{"label", "note-a"}, {"minWidth", 1e300}}}},
     "Invalid argument minWidth: out of range"},
    {"plugin:webview|create_webview_window",
     {{"options", {{"label", "note-a"}, {"minHeight", true}}}},
     "Invalid argument minHeight: expected a number"},
    {"plugin:webview|create_webview_window",
     {{"options", {{"label", "note-a"}, {"decorations", "yes"}}}},
     "Invalid argument decorations: expected true or false"},
    {"plugin:webview|create_webview_window",
     {{"options", {{"label", "note-a"}, {"center", 1}}}},
     "Invalid argument center: expected true or false"},
    {"plugin:webview|create_webview_window",
     {{"options", {{"url", "index.html"}}}},
     "Missing argument label"},
    {"plugin:webview|create_webview_window",
     {{"options", "note-a"}},
     "Invalid argument options: expected an object"},
    {"plugin:window|close", {{"label", 5}}, "Invalid argument label: expected a string"},
    {"plugin:window|show", {{"label", json::array()}}, "Invalid argument label: expected a string"},
    {"plugin:window|unminimize", {{"label", 1.5}}, "Invalid argument label: expected a string"},
    {"plugin:window|set_focus", {{"label", false}}, "Invalid argument label: expected a string"},
    {"plugin:window|set_fullscreen",
     {{"fullscreen", "true"}},
     "Invalid argument fullscreen: expected true or false"},
    {"plugin:window|set_decorations",
     {{"decorations", 0}},
     "Invalid argument decorations: expected true or false"},
    {"plugin:window|set_title",
     {{"title", json::object()}},
     "Invalid argument title: expected a string"},
    {"plugin:window|set_title", json::object(), "Missing argument title"},
    {"plugin:window|start_resize_dragging",
     {{"direction", 3}},
     "Invalid argument direction: expected a string"},
    {"plugin:window|start_resize_dragging",
     {{"direction", "Up"}},
     "Invalid argument direction: out of range"},
    {"plugin:window|start_resize_dragging", json::object(), "Missing argument direction"},
    {"plugin:webview|set_webview_zoom",
     {{"scaleFactor", "2"}},
     "Invalid argument scaleFactor: expected a number"},
    {"plugin:webview|set_webview_zoom",
     {{"scaleFactor", 1e12}},
     "Invalid argument scaleFactor: out of range"},
    {"plugin:webview|set_webview_zoom",
     {{"scaleFactor", 0}},
     "Invalid argument scaleFactor: out of range"},
    {"plugin:webview|set_webview_zoom", json::object(), "Missing argument scaleFactor"},
    {"plugin:fs|read_file", {{"path", 7}}, "Invalid argument path: expected a string"},
    {"plugin:fs|read_file", json::object(), "Missing argument path"},
    {"plugin:dialog|open", {{"options", 1}}, "Invalid argument options: expected an object"},
    {"plugin:dialog|open",
     {{"options", {{"multiple", "yes"}}}},
     "Invalid argument multiple: expected true or false"},
    {"plugin:dialog|open",
     {{"options", {{"filters", "md"}}}},
     "Invalid argument filters: expected a list"},
    {"plugin:dialog|open",
     {{"options", {{"filters", {{{"extensions", {"md", 5}}}}}}}},
     "Invalid argument filters.extensions: expected a list of strings"},
    {"plugin:dialog|save",
     {{"options", {{"defaultPath", 5}}}},
     "Invalid argument defaultPath: expected a string"},
    {"plugin:dialog|message",
     {{"options", {{"message", json::array()}}}},
     "Invalid argument message: expected a string"},
    {"plugin:dialog|confirm",
     {{"options", {{"okLabel", 1}}}},
     "Invalid argument okLabel: expected a string"},
    {"plugin:window|minimize", json::array(), "Invalid argument arguments: expected an object"},
};

// Adds no state of its own; it only ties the row type to the test below.
class ShellArgsRefused : public ::testing::TestWithParam<BadCall> {};

// The third argument is the fallback window title, which plays no part in a refusal.
TEST_P(ShellArgsRefused, AnswersAnErrorText) {
  const BadCall& c = GetParam();
  Result<ShellArgs> decoded = decode_shell_args(c.key, c.args, "Orvelle");
  // Has to be an ASSERT: a call that decoded after all has no error text to compare, so the test
  // stops here.
  ASSERT_FALSE(decoded.ok()) << c.key << " " << c.args.dump();
  EXPECT_EQ(decoded.error(), c.error) << c.key << " " << c.args.dump();
}

// Without this line the table would not be run. Tests are numbered by row position from 0, so a
// row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Calls, ShellArgsRefused, ::testing::ValuesIn(kBadCalls));

// Covers the other side of the table: absent optional arguments take defaults, and numbers are
// converted rather than refused.
TEST(ShellArgs, WellTypedCallsDecodeWithTheirDefaults) {
  // Leaves out title, decorations and center on purpose, so that the checks below see their
  // defaults. The width is a JSON integer and the height a fraction, and both count as numbers.
  auto window = decode_shell_args(
      "plugin:webview|create_webview_window",
      {{"options", {{"label", "note-1"}, {"url", "/?note=a"}, {"width", 640}, {"height", 480.7}}}},
      "Orvelle");
  ASSERT_TRUE(window.ok()) << window.error();
  EXPECT_EQ(window->window.label, "note-1");
  EXPECT_EQ(window->window.url, "/?note=a");
  // No title was sent, so the third argument of decode_shell_args stands in.
  EXPECT_EQ(window->window.title, "Orvelle");
  EXPECT_EQ(window->window.width, 640);
  // The fraction is dropped, not rounded: 480.7 gives 480, where rounding would give 481.
  EXPECT_EQ(window->window.height, 480);
  EXPECT_TRUE(window->window.decorations);
  EXPECT_FALSE(window->window.center);

  // The title arrives under "value" here, while the refusal rows use "title"; the decoder takes
  // either key and reports "title" as missing when neither is there.
  auto title = decode_shell_args("plugin:window|set_title", {{"value", "Notes"}}, "Orvelle");
  ASSERT_TRUE(title.ok());
  EXPECT_EQ(title->text, "Notes");
  // A missing label is fine for close and leaves the optional empty, whereas create_webview_window
  // refuses a call without one.
  auto close = decode_shell_args("plugin:window|close", json::object(), "Orvelle");
  ASSERT_TRUE(close.ok());
  EXPECT_FALSE(close->label.has_value());
  // A null takes the default, true, but a 0 under the same key is refused in the table: only null
  // is treated like a missing key.
  auto decorations =
      decode_shell_args("plugin:window|set_decorations", {{"decorations", nullptr}}, "Orvelle");
  ASSERT_TRUE(decorations.ok());
  EXPECT_TRUE(decorations->flag) << "null counts as absent";
  auto zoom = decode_shell_args("plugin:webview|set_webview_zoom", {{"scaleFactor", 1.25}}, "x");
  ASSERT_TRUE(zoom.ok());
  // 1.25 has an exact binary form, so the value can pass through JSON without rounding.
  EXPECT_DOUBLE_EQ(zoom->zoom, 1.25);
  // Dialog options stay JSON after decoding and are read back by key. The filters here have the
  // accepted shape: a list of objects whose extensions are a list of strings.
  auto open = decode_shell_args(
      "plugin:dialog|open",
      {{"options",
        {{"multiple", true}, {"filters", {{{"name", "Notes"}, {"extensions", {"md"}}}}}}}},
      "x");
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_TRUE(open->options.at("multiple").get<bool>());
}

// Three bodies are run in turn: one throws before replying, one throws after replying, one only
// replies. In each case exactly one answer must come out, and no exception may reach the test.
TEST(BridgeCall, AnExceptionAnswersTheCallOnceAndGoesNoFurther) {
  std::vector<std::pair<bool, std::string>> answers;
  // Captures the list by reference, so the same function serves all three runs as long as the list
  // is cleared between them.
  auto record = [&](bool ok, std::string text) { answers.emplace_back(ok, std::move(text)); };
  run_bridge_call("plugin:x|y", record,
                  [](BridgeReply) { throw std::runtime_error("type_error: not a string"); });
  // Stops the test before the indexing below if nothing was answered.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].first);
  // The text is built from the call's name and the exception's what(), so the page can tell which
  // call failed.
  EXPECT_EQ(answers[0].second, "Call plugin:x|y failed: type_error: not a string");

  answers.clear();
  // The reply has already gone out when the body throws, so the exception must not produce a
  // second, failing answer.
  run_bridge_call("late", record, [](BridgeReply reply) {
    reply(true, "null");
    throw std::logic_error("after the answer");
  });
  ASSERT_EQ(answers.size(), 1u) << "a call is answered once";
  EXPECT_TRUE(answers[0].first);

  // The ordinary case: the reply passes through unchanged, with nothing added once the body
  // returns.
  answers.clear();
  run_bridge_call("plain", record, [](BridgeReply reply) { reply(true, "1"); });
  EXPECT_EQ(answers, (std::vector<std::pair<bool, std::string>>{{true, "1"}}));
}

}  // namespace
}  // namespace orvelle::platform
