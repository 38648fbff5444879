// The checks `ai_ask` makes before a request starts, in their order, and the messages it composes.
#include "ai/ask.h"

#include <gtest/gtest.h>

namespace orvelle::ai {
namespace {

// With the default provider these settings let a plain request through, so a test that changes one
// field shows what that field alone does. The two keys differ, "ak" and "sk", to tell which one a
// request carries.
AskSettings settings(std::string provider = "anthropic") {
  AskSettings s;
  s.ai_provider = std::move(provider);
  s.ai_api_key = "ak";
  s.openai_api_key = "sk";
  s.ollama_base_url = "http://127.0.0.1:11434";
  s.openai_compatible_base_url = "http://127.0.0.1:1234";
  s.ai_model = "model-1";
  return s;
}

AskInput input(std::string action = "improve", std::string text = "teh text") {
  AskInput in;
  in.action = std::move(action);
  in.text = std::move(text);
  in.request_id = "r1";
  return in;
}

records::AiRequestConfig expected(std::optional<std::string> provider, std::string model,
                                  std::optional<std::string> base = std::nullopt) {
  return records::AiRequestConfig{std::move(provider), std::move(model), std::move(base)};
}

// The two flags record whether prepare_ai_ask called each callback, which is how the tests see how
// far the checks got.
struct AskRun {
  Result<AiChatRequest> result;
  bool settings_read = false;
  bool images_prepared = false;
};

AskRun ask(AskInput in, AskSettings s,
           Result<std::vector<AiImagePayload>> images = std::vector<AiImagePayload>{}) {
  AskRun run{make_error("unset")};
  run.result = prepare_ai_ask(
      std::move(in),
      [&]() -> Result<AskSettings> {
        run.settings_read = true;
        return s;
      },
      [&](const records::AiImageContext&) {
        run.images_prepared = true;
        return images;
      });
  return run;
}

std::string error_of(const AskRun& run) {
  return run.result.ok() ? "(accepted)" : run.result.error();
}

TEST(Ask, SizeLimitCountsTheCustomPromptWhateverTheAction) {
  // Text of exactly the limit passes. One more byte in custom_prompt tips it over although the
  // action is not "custom", and the settings must not have been read by then, so this check comes
  // first.
  AskInput exact = input("improve", std::string(kMaxAskTextBytes, 'a'));
  EXPECT_TRUE(ask(exact, settings()).result.ok());
  AskInput over = exact;
  over.custom_prompt = "x";
  AskRun refused = ask(over, settings());
  EXPECT_EQ(error_of(refused), "AI text exceeds the 2 MiB request limit");
  EXPECT_FALSE(refused.settings_read);
}

TEST(Ask, ChecksRunInTheirOrder) {
  const std::string changed = "AI settings changed. Reopen AI actions before sending this request.";
  const std::string no_key = "No API key configured. Go to Settings > AI to set up your API key.";
  // ai_api_key is still set here, so the expected refusal proves that it is not used in place of
  // the missing OpenAI key.
  AskSettings only_anthropic_key = settings("openai");
  only_anthropic_key.openai_api_key.reset();
  AskSettings ollama_no_key = settings("ollama");
  ollama_no_key.ollama_api_key.reset();
  // The unknown provider is tried with and without a key: with one it is refused as unsupported,
  // without one as lacking a key, so the key is checked first.
  AskSettings unknown = settings("mistral");
  AskSettings unknown_no_key = unknown;
  unknown_no_key.ai_api_key.reset();
  AskSettings disabled = settings();
  disabled.ai_provider.reset();
  AskSettings blank_model = settings();
  // U+3000 is the ideographic space, so blank here covers Unicode white space and not just ASCII.
  blank_model.ai_model = " \u3000\t";
  AskSettings long_model = settings();
  long_model.ai_model = std::string(513, 'm');
  AskSettings long_style = settings();
  long_style.ai_writing_style = std::string(256 * 1024 + 1, 's');

  AskInput with_images = input();
  with_images.image_context = records::AiImageContext{"/v", "/v/n.md", {"/v/a.png"}};
  AskInput null_provider = input();
  null_provider.expected_config = expected(std::nullopt, "model-1");
  AskInput other_model = input();
  other_model.expected_config = expected("anthropic", "model-2");
  // The base URL matters for Ollama but not for Anthropic, where a different one is accepted. For
  // Ollama another port or no base at all counts as a change.
  AskInput base_ignored = input();
  base_ignored.expected_config = expected("anthropic", "model-1", "http://elsewhere");
  AskInput ollama_base_differs = input();
  ollama_base_differs.expected_config = expected("ollama", "model-1", "http://127.0.0.1:11435");
  AskInput ollama_base_absent = input();
  ollama_base_absent.expected_config = expected("ollama", "model-1");
  AskInput ollama_same = input();
  ollama_same.expected_config = expected("ollama", "model-1", "http://127.0.0.1:11434");
  AskInput describe = input("describe_images");

  struct Case {
    AskInput in;
    AskSettings s;
    std::string error;  // "(accepted)" when the request starts
  };
  // The order shows where one case breaks two rules: null_provider with the unknown provider
  // reports changed settings, so the comparison comes before the test for a supported provider.
  const Case cases[] = {
      {input(), disabled, "AI is disabled. Choose a provider in Settings."},
      {input(), only_anthropic_key, no_key},
      {input(), ollama_no_key, "(accepted)"},
      {input(), unknown, "Unsupported AI provider"},
      {input(), unknown_no_key, no_key},
      {null_provider, unknown, changed},
      {null_provider, settings(), changed},
      {other_model, settings(), changed},
      {base_ignored, settings(), "(accepted)"},
      {ollama_base_differs, settings("ollama"), changed},
      {ollama_base_absent, settings("ollama"), changed},
      {ollama_same, settings("ollama"), "(accepted)"},
      {with_images, settings(), "Confirm the AI destination before including images"},
      {input(), blank_model, "Choose an AI model in Settings before starting"},
      {input(), long_model, "AI settings exceed the size limit"},
      {input(), long_style, "AI settings exceed the size limit"},
      {describe, settings(), "Select images before requesting a description"},
  };
  for (const Case& c : cases) {
    AskRun run = ask(c.in, c.s);
    EXPECT_EQ(error_of(run), c.error) << c.in.action << " " << c.s.ai_provider.value_or("null");
    // Holds for with_images too: it names an image but has no expected_config, and must be refused
    // before anything is prepared.
    EXPECT_FALSE(run.images_prepared);
  }
}

TEST(Ask, ImagesArePreparedAfterTheDestinationChecksAndBeforeTheSizeCheck) {
  AskInput in = input("describe_images");
  in.image_context = records::AiImageContext{"/v", "/v/n.md", {}};
  // Must repeat the overlong model, or the request would end at the settings comparison and not
  // get as far as the images.
  in.expected_config = expected("anthropic", std::string(513, 'm'));
  AskSettings long_model = settings();
  long_model.ai_model = std::string(513, 'm');
  AskRun run = ask(in, long_model, std::vector<AiImagePayload>{{"iVBO", "image/png"}});
  EXPECT_TRUE(run.images_prepared);
  EXPECT_EQ(error_of(run), "AI settings exceed the size limit");

  // Back to a matching model, so the three runs below differ in the preparer's result alone: an
  // error is passed on word for word, an empty list counts as no images, and one image goes out.
  in.expected_config = expected("anthropic", "model-1");
  AskRun failed = ask(in, settings(), make_error("Unknown vault"));
  EXPECT_EQ(error_of(failed), "Unknown vault");
  AskRun empty = ask(in, settings(), std::vector<AiImagePayload>{});
  EXPECT_EQ(error_of(empty), "Select images before requesting a description");
  AskRun sent = ask(in, settings(), std::vector<AiImagePayload>{{"iVBO", "image/png"}});
  ASSERT_TRUE(sent.result.ok());
  EXPECT_EQ(sent.result->images.size(), 1u);
  EXPECT_TRUE(sent.result->user_message.starts_with("Describe the attached images"));
}

TEST(Ask, ComposesTheMessagesForEachProvider) {
  struct Case {
    std::string action;
    std::optional<std::string> custom;
    std::string user;
  };
  // For "custom", no prompt falls back to "Improve this text" while an empty one is used as it is,
  // leaving just the blank line. Action names are case-sensitive: "Improve" gets the general
  // wording. A prompt given with "shorter" is ignored.
  const Case cases[] = {
      {"improve", std::nullopt,
       "Improve the writing quality of this text while keeping the same meaning and tone:\n\nT"},
      {"translate_nl", std::nullopt, "Translate this text to Dutch:\n\nT"},
      {"custom", std::nullopt, "Improve this text\n\nT"},
      {"custom", std::string(""), "\n\nT"},
      {"custom", std::string("Rhyme it"), "Rhyme it\n\nT"},
      {"Improve", std::nullopt, "Improve this text:\n\nT"},
      {"shorter", std::string("ignored"),
       "Make this text more concise while keeping the key points:\n\nT"},
  };
  for (const Case& c : cases) {
    AskInput in = input(c.action, "T");
    in.custom_prompt = c.custom;
    AskRun run = ask(in, settings());
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_EQ(run.result->user_message, c.user) << c.action;
    EXPECT_EQ(run.result->system_prompt, ai_system_prompt());
  }
  AskSettings styled = settings("openai_compatible");
  // An empty style is not the same as none: the heading is still added, with nothing after it.
  styled.ai_writing_style = "";
  // No key is required for this provider; the request then carries an empty one.
  styled.openai_compatible_api_key.reset();
  AskRun run = ask(input(), styled);
  ASSERT_TRUE(run.result.ok());
  EXPECT_EQ(run.result->system_prompt,
            ai_system_prompt() + "\n\nThe user's preferred writing style: ");
  EXPECT_EQ(run.result->api_key, "");
  EXPECT_EQ(run.result->base_url, "http://127.0.0.1:1234");
  EXPECT_EQ(run.result->request_id, "r1");
  AskRun openai = ask(input(), settings("openai"));
  ASSERT_TRUE(openai.result.ok());
  EXPECT_EQ(openai.result->api_key, "sk");
  EXPECT_EQ(openai.result->base_url, "http://127.0.0.1:11434");
}

}  // namespace
}  // namespace orvelle::ai
