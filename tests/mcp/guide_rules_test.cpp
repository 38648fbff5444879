// What the feature guides tell agents, checked against the build: the image limits against the
// constants the image preparation uses, the Settings places and button names against the
// interface's own tab list and English texts, and every tool-like name against the catalogue.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "ai/ask.h"
#include "ai/image_context.h"
#include "mcp/tools/catalogue.h"

namespace orvelle::mcp {
namespace {

std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(ORVELLE_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string all_guides() {
  std::string out;
  for (const FeatureGuide& guide : feature_guides()) out += guide.markdown + "\n";
  return out;
}

// Guide paragraphs are wrapped at any blank; a rule is looked for with single blanks.
std::string unwrapped(std::string text) {
  return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// The English interface texts, by key.
const nlohmann::json& english() {
  static const nlohmann::json texts =
      nlohmann::json::parse(source_file("webui/src/lib/i18n/locales/en.json"));
  return texts;
}

// The labels of the Settings dialog's tab column, read from the tab list itself.
std::set<std::string> settings_tab_labels() {
  const std::string model = source_file("webui/src/lib/components/settings/settingsModel.ts");
  const size_t start = model.find("SETTINGS_TABS");
  const size_t end = model.find("];", start);
  const std::string list = model.substr(start, end - start);
  std::set<std::string> labels;
  const std::regex key(R"(labelKey: '([^']+)')");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), key); it != std::sregex_iterator();
       ++it) {
    labels.insert(english().at((*it)[1].str()).get<std::string>());
  }
  return labels;
}

TEST(GuideRules, TheImageRulesAreTheLimitsTheBuildEnforces) {
  const std::string guide = unwrapped(*feature_guide("ai-models-and-images"));
  const char* counts[] = {"zero", "one", "two", "three", "four", "five", "six"};
  constexpr uint64_t kMiB = 1024 * 1024;
  static_assert(ai::kMaxAiImageSourceBytes % kMiB == 0 && ai::kMaxAiImageEncodedBytes % kMiB == 0);
  const std::string rules[] = {
      fmt::format("Up to {} can be checked", counts[ai::kMaxAiImages]),
      fmt::format("at most {} MiB and {} megapixels", ai::kMaxAiImageSourceBytes / kMiB,
                  ai::kMaxAiImagePixels / 1'000'000),
      fmt::format("at most {},{:03} pixels per side", ai::kMaxAiImageSide / 1000,
                  ai::kMaxAiImageSide % 1000),
      fmt::format("each image sent has at most {} MiB", ai::kMaxAiImageEncodedBytes / kMiB),
      fmt::format("at most {} MiB of text", ai::kMaxAskTextBytes / kMiB),
      "PNG, JPEG and WebP",
      "only `.orvelle/attachments` is allowed",
  };
  for (const std::string& rule : rules) EXPECT_NE(guide.find(rule), std::string::npos) << rule;
  // The build sends images; a guide that says otherwise keeps agents from using them.
  for (const char* untrue : {"not available", "text only"}) {
    EXPECT_EQ(guide.find(untrue), std::string::npos) << untrue;
  }
}

TEST(GuideRules, SettingsPlacesAndButtonsAreTheInterfaceNames) {
  const std::string guides = unwrapped(all_guides());
  const std::set<std::string> tabs = settings_tab_labels();
  ASSERT_TRUE(tabs.count("General") && tabs.count("AI")) << "the tab list was not read";
  std::set<std::string> texts;
  for (const auto& [key, value] : english().items()) {
    if (value.is_string()) texts.insert(value.get<std::string>());
  }

  // A section inside a tab is written in bold, so its name has clear ends.
  const std::regex place(R"(Settings → ([A-Za-z]+)(?: → \*\*([^*]+)\*\*)?)");
  size_t places = 0;
  for (auto it = std::sregex_iterator(guides.begin(), guides.end(), place);
       it != std::sregex_iterator(); ++it, ++places) {
    EXPECT_TRUE(tabs.count((*it)[1].str())) << "no Settings tab " << (*it)[1];
    if ((*it)[2].matched) {
      EXPECT_TRUE(texts.count((*it)[2].str())) << "no Settings section " << (*it)[2];
    }
  }
  EXPECT_GE(places, 4u);

  const std::regex button(R"(\*\*([^*]+)\*\*)");
  for (auto it = std::sregex_iterator(guides.begin(), guides.end(), button);
       it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(texts.count((*it)[1].str())) << "no control named " << (*it)[1];
  }
}

TEST(GuideRules, EveryToolNameIsInTheCatalogue) {
  std::set<std::string> tools;
  for (const nlohmann::json& tool : tool_catalogue(true)) tools.insert(tool.at("name"));
  // Names the guides use that are not tools: stream fields, a frontmatter key, a tool argument.
  const std::set<std::string> not_tools = {"finish_reason",
                                           "end_turn",
                                           "stop_sequence",
                                           "message_stop",
                                           "orvelle_daily_template_enabled",
                                           "expected_raw"};
  const std::string guides = all_guides();
  const std::regex name(R"(\b[a-z]+(?:_[a-z]+)+\b)");
  std::set<std::string> named;
  for (auto it = std::sregex_iterator(guides.begin(), guides.end(), name);
       it != std::sregex_iterator(); ++it) {
    const std::string word = (*it)[0].str();
    named.insert(word);
    if (!not_tools.count(word)) {
      EXPECT_TRUE(tools.count(word)) << "no tool named " << word;
    }
  }
  EXPECT_TRUE(named.count("edit_note"));
}

}  // namespace
}  // namespace orvelle::mcp
