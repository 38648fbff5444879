/*
 * Pins what an agent is told about the server: the JSON catalogue of tools and the guide texts.
 * The catalogue tests build the list for a read or a write connection and compare names, input
 * schemas and annotations with literal values, so a changed bound, default or order fails here.
 * The guide tests check topics and headings, and that the longer guides are put together from the
 * product overview, the server instructions and the frontmatter schema. Two helpers look tools up
 * in the JSON array, and the tests share no state.
 */
#include "mcp/tools/catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace orvelle::mcp {
namespace {

using nlohmann::json;

// Keeps the order of the array, because the tests compare whole lists and not sets. A tool without
// a name makes at() throw, which fails the test.
std::vector<std::string> names_of(const json& tools) {
  std::vector<std::string> names;
  for (const json& tool : tools) names.push_back(tool.at("name").get<std::string>());
  return names;
}

// Returns a reference into the caller's array, so the catalogue has to sit in a local that
// outlives it. An unknown name throws, and the test ends with that name in the message.
const json& tool_named(const json& tools, std::string_view name) {
  for (const json& tool : tools) {
    if (tool.at("name") == name) return tool;
  }
  throw std::runtime_error("no tool " + std::string(name));
}

TEST(ToolCatalogue, ReadConnectionsSeeFiveToolsAndWriteConnectionsEditLast) {
  EXPECT_EQ(names_of(tool_catalogue(false)),
            (std::vector<std::string>{"list_notes", "read_note", "search_notes", "validate_note",
                                      "get_feature_guide"}));
  std::vector<std::string> write = names_of(tool_catalogue(true));
  // Stops on a wrong size, because back() and end() - 1 below are undefined on an empty vector.
  ASSERT_EQ(write.size(), 6u);
  EXPECT_EQ(write.back(), "edit_note");
  // Without its last name the write list must equal the read list, order included.
  EXPECT_EQ(std::vector<std::string>(write.begin(), write.end() - 1),
            names_of(tool_catalogue(false)));
  // The helper checks a called tool against these names rather than building the catalogue.
  EXPECT_EQ(names_of(tool_catalogue(false)),
            std::vector<std::string>(std::begin(kReadToolNames), std::end(kReadToolNames)));
  EXPECT_EQ(write.back(), kEditToolName);
}

TEST(ToolCatalogue, EverySchemaIsClosedWithRequiredPresentAndNoPropertyDescriptions) {
  for (const json& tool : tool_catalogue(true)) {
    SCOPED_TRACE(tool.at("name").get<std::string>());
    // An exact count, so a member added to a tool fails here even though nothing below reads it.
    ASSERT_EQ(tool.size(), 4u);
    const json& schema = tool.at("inputSchema");
    EXPECT_EQ(schema.at("type"), "object");
    EXPECT_EQ(schema.at("additionalProperties"), false);
    ASSERT_TRUE(schema.at("required").is_array());
    // With additionalProperties false, a required name that is missing from properties would make
    // a schema no input can satisfy.
    for (const json& name : schema.at("required")) {
      EXPECT_TRUE(schema.at("properties").contains(name.get<std::string>())) << name;
    }
    for (const auto& [key, property] : schema.at("properties").items()) {
      EXPECT_FALSE(property.contains("description")) << key;
    }
    const json& hints = tool.at("annotations");
    // The edit tool is the one exception. For it read_only is false, which gives destructive true
    // and idempotent false; openWorldHint is false for both kinds.
    const bool read_only = tool.at("name") != "edit_note";
    EXPECT_EQ(hints, (json{{"readOnlyHint", read_only},
                           {"destructiveHint", !read_only},
                           {"idempotentHint", read_only},
                           {"openWorldHint", false}}));
  }
  const json read_tools = tool_catalogue(false);
  // Listing needs no argument, yet the key must be present as an empty array and not be left out.
  EXPECT_EQ(tool_named(read_tools, "list_notes").at("inputSchema").at("required"), json::array());
}

TEST(ToolCatalogue, ListingAndSearchPageAlikeButDifferInPageSize) {
  const json tools = tool_catalogue(false);
  const json& list = tool_named(tools, "list_notes").at("inputSchema").at("properties");
  const json& search = tool_named(tools, "search_notes").at("inputSchema").at("properties");
  // Whole subschemas are compared, so a default or pattern changed in one of the two tools alone
  // fails.
  for (const char* shared : {"folder", "cursor", "snapshot"}) {
    EXPECT_EQ(list.at(shared), search.at(shared)) << shared;
  }
  EXPECT_EQ(list.at("limit"),
            (json{{"type", "integer"}, {"minimum", 1}, {"maximum", 200}, {"default", 100}}));
  EXPECT_EQ(search.at("limit"),
            (json{{"type", "integer"}, {"minimum", 1}, {"maximum", 50}, {"default", 20}}));
  // The anchors matter: a JSON Schema pattern may otherwise match anywhere inside a longer string.
  EXPECT_EQ(list.at("snapshot").at("pattern"), "^[a-f0-9]{64}$");
  EXPECT_EQ(list.at("folder").at("default"), "");
  // The query bound the agent is told is the one the search checks: 200 characters.
  EXPECT_EQ(search.at("query"), (json{{"type", "string"}, {"minLength", 1}, {"maxLength", 200}}));
}

TEST(ToolCatalogue, GuideTopicsAreTheGuidesInOrder) {
  const json tools = tool_catalogue(false);
  const json& topics = tool_named(tools, "get_feature_guide")
                           .at("inputSchema")
                           .at("properties")
                           .at("topic")
                           .at("enum");
  std::vector<std::string> guide_topics;
  for (const FeatureGuide& guide : feature_guides()) guide_topics.push_back(guide.topic);
  EXPECT_EQ(guide_topics, (std::vector<std::string>{"features", "frontmatter", "editing",
                                                    "markdown", "daily-templates", "live-preview",
                                                    "ai-models-and-images", "vault-switching"}));
  // The enum offered to the agent must match the guides in content and order, and each topic must
  // then be found, so no offered topic leads to nothing.
  EXPECT_EQ(topics.get<std::vector<std::string>>(), guide_topics);
  for (const std::string& topic : guide_topics) EXPECT_TRUE(feature_guide(topic)) << topic;
  // The lookup is case-sensitive, and an empty topic finds no guide instead of a default one.
  EXPECT_FALSE(feature_guide("Features"));
  EXPECT_FALSE(feature_guide(""));
}

TEST(FeatureGuides, EachOpensWithItsHeadingAndABlankLine) {
  const std::vector<std::pair<std::string, std::string>> headings = {
      {"features", "Orvelle features"},
      {"frontmatter", "Frontmatter"},
      {"editing", "Native editing contract"},
      {"markdown", "Markdown conventions"},
      {"daily-templates", "Daily-note templates"},
      {"live-preview", "Live Preview"},
      {"ai-models-and-images", "AI models and image input"},
      {"vault-switching", "Quick vault switching"},
  };
  std::vector<FeatureGuide> guides = feature_guides();
  // The sizes must agree first, since headings is indexed by the position in guides.
  ASSERT_EQ(guides.size(), headings.size());
  for (size_t i = 0; i < guides.size(); ++i) {
    EXPECT_EQ(guides[i].topic, headings[i].first);
    EXPECT_TRUE(guides[i].markdown.starts_with("# " + headings[i].second + "\n\n"))
        << guides[i].topic;
  }
}

TEST(FeatureGuides, FeaturesGuideIsTheOverviewSectionThenTheInstructions) {
  const std::string guide = *feature_guide("features");
  const std::string section = features_section(product_overview());
  // Two empty strings would let the comparison below pass without proving anything, so the section
  // must have text.
  ASSERT_FALSE(section.empty());
  EXPECT_EQ(guide, "# Orvelle features\n\n" + section + "\n\n" + std::string(kServerInstructions));
  // This search cannot hit a level-three heading: after the newline and two hash signs it wants a
  // space, where "### " has a third hash sign.
  EXPECT_EQ(section.find("\n## "), std::string::npos);
  EXPECT_FALSE(section.starts_with("\n"));
  EXPECT_NE(section.find("### "), std::string::npos);
}

TEST(FeatureGuides, FeaturesSectionStopsAtTheNextLevelTwoHeadingOnly) {
  struct Case {
    std::string overview;
    std::string section;
  };
  // In the first case the text starts after the heading's line, keeps "### Sub" and loses the
  // newline before "## Next". The second swallows the whole CRLF after the heading, and with no
  // later heading the final newline stays. Without a Features heading the result is empty.
  const std::vector<Case> cases = {
      {"# A\n\n## Features\nx\n### Sub\ny\n## Next\nz", "x\n### Sub\ny"},
      {"## Features\r\nonly\n", "only\n"},
      {"intro\n## Features\nto the end", "to the end"},
      {"## Other\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(features_section(c.overview), c.section) << c.overview;
}

TEST(FeatureGuides, FrontmatterGuideCarriesTheSchemaSortedAndPretty) {
  const std::string guide = *feature_guide("frontmatter");
  const std::string head = "# Frontmatter\n\n";
  ASSERT_TRUE(guide.starts_with(head));
  // Nested braces are indented, so the first brace at the start of a line that is followed by a
  // blank line closes the schema. The match begins at the newline before the brace, so end + 2 is
  // one past the brace.
  const size_t end = guide.find("\n}\n\n");
  ASSERT_NE(end, std::string::npos);
  const std::string text = guide.substr(head.size(), end + 2 - head.size());
  // The dollar sign sorts before the letters, so a dump with sorted keys opens with this one.
  EXPECT_TRUE(text.starts_with("{\n  \"$schema\""));
  const json parsed = json::parse(text);
  EXPECT_EQ(parsed, frontmatter_schema());
  EXPECT_EQ(parsed.at("additionalProperties"), true);
  // Nothing is required and unknown keys are allowed, so a note is not refused for lacking these
  // fields or for having others.
  EXPECT_FALSE(parsed.contains("required"));
  EXPECT_EQ(parsed.at("$schema"), "https://json-schema.org/draft/2020-12/schema");
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.at("properties").items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"created", "id", "modified", "pinned", "tags", "title"}));
  EXPECT_TRUE(guide.ends_with("not the device's UI-language setting."));
}

}  // namespace
}  // namespace orvelle::mcp
