// The request bodies of both dialects and the model-name rule that picks the output-limit key.
#include "ai/request_body.h"

#include <gtest/gtest.h>

namespace orvelle::ai {
namespace {

using nlohmann::json;

// The number after gpt- is compared as a number, so gpt-10 counts as newer than gpt-5 although it
// sorts before it as text. An ft: prefix is skipped before the rule is applied.
TEST(RequestBody, ModelNameRuleChoosesTheLimitKey) {
  for (const char* model : {"gpt-5", "gpt-5-mini", "gpt-5.1", "gpt-10", "gpt-+5", "o1", "o3-mini",
                            "o4-mini", "ft:gpt-5-mini:org:id", "gpt-4294967295"}) {
    EXPECT_TRUE(uses_completion_token_limit(model)) << model;
    json body = openai_action_body(model, "sys", "user", {});
    EXPECT_EQ(body["max_completion_tokens"], 4096) << model;
    EXPECT_FALSE(body.contains("max_tokens")) << model;
    // Models under the completion limit get no temperature at all, not a default one.
    EXPECT_FALSE(body.contains("temperature")) << model;
  }
  // These are near misses. The number must fit 32 unsigned bits, so 4294967295 passes above and
  // 4294967296 fails here. One plus sign is accepted but two are not, gpt-5x fails because a
  // letter follows the digit, o needs a digit, and upper case does not match.
  for (const char* model :
       {"gpt-4o", "gpt-4.1", "gpt-3.5-turbo", "GPT-5", "chatgpt-4o-latest", "omni", "gpt-",
        "llama3.1", "gpt-99999999999", "gpt-4294967296", "gpt-++5", "ft:", "o", "gpt-5x"}) {
    EXPECT_FALSE(uses_completion_token_limit(model)) << model;
    json body = openai_action_body(model, "sys", "user", {});
    EXPECT_EQ(body["max_tokens"], 4096) << model;
    EXPECT_EQ(body["temperature"], 0.7) << model;
  }
}

TEST(RequestBody, ActionBodiesOfBothDialects) {
  // Without images the content is a plain string. The JSON library sorts object keys, which keeps
  // these dumps stable.
  json openai = openai_action_body("gpt-4o", "Be brief.", "Fix: teh", {});
  EXPECT_EQ(openai.dump(),
            R"({"max_tokens":4096,"messages":[{"content":"Be brief.","role":"system"},)"
            R"({"content":"Fix: teh","role":"user"}],"model":"gpt-4o","stream":true,)"
            R"("temperature":0.7})");
  // The system prompt is a top-level field here and not a message, and no temperature is sent.
  json anthropic = anthropic_action_body("claude-x", "Be brief.", "Fix: teh", {});
  EXPECT_EQ(anthropic.dump(),
            R"({"max_tokens":4096,"messages":[{"content":"Fix: teh","role":"user"}],)"
            R"("model":"claude-x","stream":true,"system":"Be brief."})");
}

TEST(RequestBody, ImagesFollowTheTextInEachDialect) {
  // The text part comes first and the images keep their order. OpenAI takes type and data joined
  // in one data URL, Anthropic as separate fields.
  std::vector<AiImagePayload> images = {{"iVBO", "image/png"}, {"/9j/", "image/jpeg"}};
  json openai = openai_action_body("gpt-4o", "s", "Describe", images);
  EXPECT_EQ(openai["messages"][1]["content"].dump(),
            R"([{"text":"Describe","type":"text"},)"
            R"({"image_url":{"url":"data:image/png;base64,iVBO"},"type":"image_url"},)"
            R"({"image_url":{"url":"data:image/jpeg;base64,/9j/"},"type":"image_url"}])");
  json anthropic = anthropic_action_body("c", "s", "Describe", {images[0]});
  EXPECT_EQ(
      anthropic["messages"][0]["content"].dump(),
      R"([{"text":"Describe","type":"text"},)"
      R"({"source":{"data":"iVBO","media_type":"image/png","type":"base64"},"type":"image"}])");
}

TEST(RequestBody, TestBodiesAreMinimal) {
  EXPECT_EQ(openai_test_body("gpt-4o").dump(),
            R"({"max_tokens":20,"messages":[{"content":"Hi","role":"user"}],"model":"gpt-4o",)"
            R"("stream":false})");
  // The connection test follows the same model rule, so gpt-5 gets its limit of 20 under the other
  // key.
  EXPECT_EQ(openai_test_body("gpt-5").dump(),
            R"({"max_completion_tokens":20,"messages":[{"content":"Hi","role":"user"}],)"
            R"("model":"gpt-5","stream":false})");
  EXPECT_EQ(anthropic_test_body("c").dump(),
            R"({"max_tokens":20,"messages":[{"content":"Hi","role":"user"}],"model":"c"})");
}

}  // namespace
}  // namespace orvelle::ai
