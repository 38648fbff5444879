#pragma once
// What agents are shown before they touch a note: the tool catalogue with its input schemas, the
// built-in feature guides and the frontmatter schema. All of it is fixed data, built afresh on
// every call; the stdio helper serves it and the endpoint never sees it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::mcp {

// The instructions string of the helper's server information; also the end of the "features"
// guide.
extern const std::string_view kServerInstructions;

inline constexpr std::string_view kGuideUriPrefix = "orvelle://guide/";
inline constexpr std::string_view kFrontmatterSchemaUri = "orvelle://schema/frontmatter";

// Read tools in catalogue order; `edit_note` follows them on write connections.
inline constexpr std::string_view kReadToolNames[] = {"list_notes", "read_note", "search_notes",
                                                      "validate_note", "get_feature_guide"};
inline constexpr std::string_view kEditToolName = "edit_note";

// One tool definition: `name`, `description`, `inputSchema` (type object, the properties, the
// required names, additionalProperties false) and the four annotation hints.
nlohmann::json tool_definition(std::string_view name, std::string_view description,
                               nlohmann::json properties, std::vector<std::string> required,
                               bool read_only);

// The five read tools, with `edit_note` appended when `write_allowed`.
nlohmann::json tool_catalogue(bool write_allowed);

struct FeatureGuide {
  std::string topic;
  std::string markdown;
};

// The eight guides in their fixed order: features, frontmatter, editing, markdown,
// daily-templates, live-preview, ai-models-and-images, vault-switching.
std::vector<FeatureGuide> feature_guides();

// The guide whose topic equals `topic` byte for byte.
std::optional<std::string> feature_guide(std::string_view topic);

// The JSON Schema (draft 2020-12) of a note's frontmatter.
nlohmann::json frontmatter_schema();

// The built-in product overview whose "## Features" section opens the "features" guide.
std::string_view product_overview();

// The text after the first "## Features" line up to the next level-2 heading (or the end).
std::string features_section(std::string_view overview);

}  // namespace orvelle::mcp
