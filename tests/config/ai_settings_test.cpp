/*
 * Checks how a set of AI settings is applied to the settings record in memory and to the file. The
 * fixture first fills in every provider's fields and keeps a snapshot, so each test can show what
 * a call changed and what it left alone. A call goes through apply() to set_ai_settings; the
 * result is then read with memory(), or with on_disk() where the file matters. The parameterized
 * suites cover the size limits and the provider names, where a refused call must change neither
 * the record nor the file.
 */
#include <gtest/gtest.h>

#include "config/settings_fixture.h"

namespace orvelle::config {
namespace {

using records::AppConfig;
using testing::SettingsOpsTest;

class AiSettingsTest : public SettingsOpsTest {
 protected:
  // Each provider gets its own distinct values, so a write to the wrong provider's field cannot go
  // unnoticed.
  void SetUp() override {
    SettingsOpsTest::SetUp();
    set([](AppConfig& c) {
      c.ai_provider = "anthropic";
      c.ai_api_key = "anthropic-key";
      c.anthropic_model = "claude";
      c.openai_api_key = "openai-key";
      c.openai_model = "gpt";
      c.ollama_base_url = "http://ollama";
      c.ollama_api_key = "ollama-key";
      c.ollama_model = "llama";
      c.openai_compatible_base_url = "http://compat";
      c.openai_compatible_api_key = "compat-key";
      c.openai_compatible_model = "mixtral";
      c.ai_writing_style = "terse";
    });
    // Taken after the values are set: this is the state that refused calls must leave untouched.
    before_ = memory();
  }
  // Fields a test does not name keep the defaults of AiSettings, which is how a missing argument
  // is expressed.
  Status apply(AiSettings values) { return set_ai_settings(settings_, location(), values); }
  AppConfig before_;
};

TEST_F(AiSettingsTest, NoProviderClearsItAndTouchesNoProviderKey) {
  // The model is trimmed on both sides, line break included: "  claude-x \n" is stored as
  // "claude-x".
  ASSERT_TRUE(apply({.model = "  claude-x \n"}).ok());
  AppConfig c = on_disk();
  AppConfig expected = before_;
  expected.ai_provider.reset();
  // With no provider only the shared model changes; anthropic_model keeps "claude". The style was
  // not sent, so it is cleared and not kept.
  expected.ai_model = "claude-x";
  expected.ai_writing_style.reset();
  // Credentials in the file are sealed; compare what was read back into memory.
  EXPECT_EQ(memory(), expected);
  EXPECT_EQ(c.ai_provider, std::nullopt);
}

TEST_F(AiSettingsTest, OpenAiKeyIsTrimmedAndOnlyItsKeysChange) {
  // The address and the Ollama key do not belong to this provider, so sending them must not reach
  // the Ollama fields checked below.
  ASSERT_TRUE(apply({.provider = "openai",
                     .api_key = "  sk-new \t",
                     .model = " gpt-5 ",
                     .writing_style = " warm ",
                     .base_url = "http://ignored",
                     .ollama_api_key = "ignored"})
                  .ok());
  AppConfig c = memory();
  EXPECT_EQ(c.ai_provider, "openai");
  EXPECT_EQ(c.openai_api_key, "sk-new");
  EXPECT_EQ(c.openai_model, "gpt-5");
  EXPECT_EQ(c.ai_model, "gpt-5");
  EXPECT_EQ(c.ai_writing_style, " warm ") << "the style is stored as received";
  EXPECT_EQ(c.ai_api_key, before_.ai_api_key);
  EXPECT_EQ(c.anthropic_model, before_.anthropic_model);
  EXPECT_EQ(c.ollama_base_url, before_.ollama_base_url);
  EXPECT_EQ(c.ollama_api_key, before_.ollama_api_key);
  EXPECT_EQ(c.openai_compatible_api_key, before_.openai_compatible_api_key);
}

TEST_F(AiSettingsTest, ABlankOrMissingKeyClearsTheProvidersKey) {
  // A key of blanks is empty after trimming and clears the stored one, just as leaving the key out
  // does in the next call. The form must therefore send the key again with every save.
  ASSERT_TRUE(apply({.provider = "openai", .api_key = "   ", .model = "m"}).ok());
  EXPECT_EQ(memory().openai_api_key, std::nullopt);
  ASSERT_TRUE(apply({.provider = "anthropic", .model = "m"}).ok());
  // The Anthropic key lives in ai_api_key, without the provider in its name, unlike its model in
  // anthropic_model.
  EXPECT_EQ(memory().ai_api_key, std::nullopt);
  EXPECT_EQ(memory().anthropic_model, "m");
}

TEST_F(AiSettingsTest, OllamaAddressAndKeyRules) {
  // A blank address and an empty key both clear the stored value. Values with content follow
  // another rule, shown by the second call: they are kept with their outer blanks.
  ASSERT_TRUE(
      apply({.provider = "ollama", .model = "qwen", .base_url = "   ", .ollama_api_key = ""}).ok());
  EXPECT_EQ(memory().ollama_base_url, std::nullopt);
  EXPECT_EQ(memory().ollama_api_key, std::nullopt);
  EXPECT_EQ(memory().ollama_model, "qwen");
  ASSERT_TRUE(apply({.provider = "ollama",
                     .model = "qwen",
                     .base_url = " http://h:1 ",
                     .ollama_api_key = " spaced "})
                  .ok());
  EXPECT_EQ(memory().ollama_base_url, " http://h:1 ") << "addresses are stored untrimmed";
  EXPECT_EQ(memory().ollama_api_key, " spaced ");
  EXPECT_EQ(memory().openai_api_key, before_.openai_api_key);
}

TEST_F(AiSettingsTest, OpenAiCompatibleUsesItsOwnArguments) {
  // The general key and address are sent as well, to show that this provider reads only the
  // arguments that carry its own name.
  ASSERT_TRUE(apply({.provider = "openai_compatible",
                     .api_key = "not-this",
                     .model = "m",
                     .base_url = "http://not-this",
                     .openai_compatible_base_url = "http://c",
                     .openai_compatible_api_key = "ck"})
                  .ok());
  AppConfig c = memory();
  EXPECT_EQ(c.openai_compatible_base_url, "http://c");
  EXPECT_EQ(c.openai_compatible_api_key, "ck");
  EXPECT_EQ(c.openai_compatible_model, "m");
  EXPECT_EQ(c.ollama_base_url, before_.ollama_base_url);
  EXPECT_EQ(c.openai_api_key, before_.openai_api_key);
}

TEST_F(AiSettingsTest, ABlankModelIsStoredEmptyAndClearsTheProvidersModel) {
  ASSERT_TRUE(apply({.provider = "openai", .api_key = "k", .model = "  "}).ok());
  // The two fields differ on purpose for a blank model: the shared one holds an empty string, the
  // provider's own one holds no value.
  EXPECT_EQ(memory().ai_model, "");
  EXPECT_EQ(memory().openai_model, std::nullopt);
}

TEST_F(AiSettingsTest, KeysAreSealedInTheFile) {
  ASSERT_TRUE(apply({.provider = "openai", .api_key = "sk-file-check", .model = "m"}).ok());
  // Searches the raw bytes of the file, so the clear key would be found wherever it stood.
  EXPECT_EQ(testing::read_bytes(settings_file()).find("sk-file-check"), std::string::npos);
}

struct LimitCase {
  const char* name;
  AiSettings values;
  bool accepted;
};

std::string bytes(size_t n, char c = 'x') {
  return std::string(n, c);
}
// The blanks stand on both sides: padded(500, 50) is 50 + 500 + 50 = 600 bytes long, but 500 after
// trimming.
std::string padded(size_t n, size_t pad) {
  return bytes(pad, ' ') + bytes(n) + bytes(pad, ' ');
}

class AiLimitTest : public AiSettingsTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(AiLimitTest, AtAndPastEachBound) {
  // Acceptance alone is not enough to show for a refused case: the checks also make sure that
  // nothing was stored before the limit was noticed.
  Status result = apply(GetParam().values);
  if (GetParam().accepted) {
    EXPECT_TRUE(result.ok()) << result.error();
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "AI settings exceed the size limit");
    EXPECT_EQ(memory(), before_);
    EXPECT_FALSE(file_written());
  }
}

// The largest accepted sizes are 512 bytes for the model, 8192 for a key and 262144 for the style.
// Model and key are measured after trimming, the style as received, so 262145 blanks are too many.
// A key the chosen provider does not use is measured too, and the size is checked before the
// provider's name.
INSTANTIATE_TEST_SUITE_P(
    Bounds, AiLimitTest,
    ::testing::Values(
        LimitCase{"Model512", {.provider = "openai", .model = bytes(512)}, true},
        LimitCase{"Model513", {.provider = "openai", .model = bytes(513)}, false},
        LimitCase{"Model500PaddedTo600", {.provider = "openai", .model = padded(500, 50)}, true},
        LimitCase{"Model513Padded", {.provider = "openai", .model = padded(513, 5)}, false},
        LimitCase{"Key8192", {.provider = "openai", .api_key = bytes(8192), .model = "m"}, true},
        LimitCase{"Key8193", {.provider = "openai", .api_key = bytes(8193), .model = "m"}, false},
        LimitCase{"Key8192Padded",
                  {.provider = "anthropic", .api_key = padded(8192, 3), .model = "m"},
                  true},
        LimitCase{"IgnoredKeyIsMeasuredToo",
                  {.provider = "ollama", .api_key = bytes(8193), .model = "m"},
                  false},
        LimitCase{"Style262144",
                  {.provider = "openai", .model = "m", .writing_style = bytes(262144)},
                  true},
        LimitCase{"Style262145OfWhiteSpace",
                  {.provider = "openai", .model = "m", .writing_style = bytes(262145, ' ')},
                  false},
        LimitCase{"OversizedBeatsUnsupportedProvider",
                  {.provider = "OpenAI", .model = bytes(513)},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

class UnsupportedProviderTest : public AiSettingsTest,
                                public ::testing::WithParamInterface<std::string> {};

// The text "k" and the model "m" are valid, so the provider's name is the only reason for the
// refusal.
TEST_P(UnsupportedProviderTest, IsRefusedAndNothingChanges) {
  Status result = apply({.provider = GetParam(), .api_key = "k", .model = "m"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Unsupported AI provider");
  EXPECT_EQ(memory(), before_);
  EXPECT_FALSE(file_written());
}

// Names are compared exactly: capitals or a trailing blank make a name unsupported. An empty name
// is refused as well, unlike a missing one, which clears the provider.
INSTANTIATE_TEST_SUITE_P(Names, UnsupportedProviderTest,
                         ::testing::Values("OpenAI", "Anthropic", "", "gemini", "openai "));

}  // namespace
}  // namespace orvelle::config
