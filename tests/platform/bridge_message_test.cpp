/*
 * Checks both directions of the bridge's text format: parsing a command message into its name and
 * arguments, with an exact error text for each kind of refusal, and wrapping a reply as an object
 * with a single "ok" or "err" key.
 */
#include <gtest/gtest.h>

#include "platform/shell.h"

namespace orvelle::platform {
namespace {

TEST(BridgeMessage, AcceptsACommandWithOrWithoutArguments) {
  Result<BridgeMessage> m = parse_bridge_message(R"({"cmd":"get_app_config"})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->cmd, "get_app_config");
  // Left-out arguments still come back as an object, so a handler can look up keys without a check
  // first.
  EXPECT_TRUE(m->args.is_object());
  Result<BridgeMessage> n = parse_bridge_message(R"({"cmd":"read_note","args":{"path":"/a.md"}})");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->args["path"], "/a.md");
}

TEST(BridgeMessage, RefusesMalformedInputWithAClearText) {
  struct Row {
    std::string text;
    std::string_view error;
  };
  const Row rows[] = {
      {"not json", "Bridge message is not valid JSON."},
      {"", "Bridge message is not valid JSON."},
      {"[1,2]", "Bridge message must be a JSON object."},
      {R"({"args":{}})", "Bridge message has no command name."},
      {R"({"cmd":5})", "Bridge message has no command name."},
      {R"({"cmd":"x","args":[1]})", "Bridge message arguments must be a JSON object."},
      {R"({"cmd":"x","args":"a"})", "Bridge message arguments must be a JSON object."},
      {R"({"cmd":"x"} trailing)", "Bridge message is not valid JSON."},
  };
  for (const Row& row : rows) {
    Result<BridgeMessage> m = parse_bridge_message(row.text);
    ASSERT_FALSE(m.ok()) << row.text;
    EXPECT_EQ(m.error(), row.error) << row.text;
  }
}

TEST(BridgeMessage, RefusesAnOversizedMessageBeforeParsing) {
  // One byte over the limit. Blanks alone are not valid JSON either, so getting the size error
  // shows that the length is checked before the parser runs.
  std::string huge(kMaxBridgeMessageBytes + 1, ' ');
  Result<BridgeMessage> m = parse_bridge_message(huge);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), "Bridge message is too large.");
}

}  // namespace
}  // namespace orvelle::platform

namespace orvelle::platform {
namespace {

TEST(ReplyEnvelope, WrapsResultsAndErrorTexts) {
  // A result is already JSON and goes in as it is, so null stays unquoted.
  EXPECT_EQ(reply_envelope(true, "null"), R"({"ok":null})");
  EXPECT_EQ(reply_envelope(true, R"({"a":[1,2]})"), R"({"ok":{"a":[1,2]}})");
  EXPECT_EQ(reply_envelope(false, "Unknown vault"), R"({"err":"Unknown vault"})");
  // The input holds a real line break; the raw string expects it as a backslash and an n.
  EXPECT_EQ(reply_envelope(false, "quote \" and \\ and \n"), R"({"err":"quote \" and \\ and \n"})");
}

}  // namespace
}  // namespace orvelle::platform
