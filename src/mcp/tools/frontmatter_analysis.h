#pragma once
// What agents see of a note's metadata: never the store's parsed form (which fills in missing
// values) but an analysis of the YAML as written, with every value as JSON, the six known keys
// read leniently, the custom keys, diagnostics and two verdicts. `valid` means MCP tools can read
// the block; `canonical` additionally that every known key is present with its expected type,
// which an MCP edit requires. Large, deep, aliased or tagged blocks never reach the YAML reader.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::mcp {

inline constexpr size_t kMaxFrontmatterBytes = 65536;

inline constexpr std::string_view kFrontmatterTooLarge = "Frontmatter exceeds 64 KiB.";
inline constexpr std::string_view kFrontmatterComplex =
    "Complex YAML, aliases, anchors and custom tags require editing in Orvelle.";
inline constexpr std::string_view kFrontmatterMalformed = "Malformed or duplicate-key YAML.";
inline constexpr std::string_view kFrontmatterNotMapping = "Frontmatter must be a YAML mapping.";
inline constexpr std::string_view kFrontmatterTooDeep =
    "Frontmatter is too complex or has non-string keys.";
inline constexpr std::string_view kFrontmatterNonFinite =
    "Non-finite YAML numbers are not supported.";
inline constexpr std::string_view kFrontmatterTagged = "Custom YAML tags are not supported.";

// A note text cut at its frontmatter fences. Both are views into the text given.
struct FrontmatterSplit {
  // The lines between the fences, with the line end of the last one; none without fences.
  std::optional<std::string_view> block;
  // What follows the closing fence line, or the whole text without a byte-order mark.
  std::string_view body;
};

// Skips a leading byte-order mark; a block opens with a first line "---" and closes at the next
// line "---" or "..." (trailing CR and LF ignored).
FrontmatterSplit split_frontmatter(std::string_view text);

struct FrontmatterDiagnostic {
  std::string severity;  // "error" or "warning"
  std::string message;

  bool operator==(const FrontmatterDiagnostic&) const = default;
};

// The six known keys as read.
struct KnownFrontmatter {
  std::string id;
  std::string title;
  std::vector<std::string> tags;
  bool pinned = false;
  std::optional<std::string> created;
  std::optional<std::string> modified;
};

struct FrontmatterAnalysis {
  bool canonical = false;
  std::vector<FrontmatterDiagnostic> diagnostics;
  nlohmann::json fields = nlohmann::json::object();
  KnownFrontmatter known;
  bool present = false;
  std::vector<std::string> unknown_keys;
  bool valid = true;
  std::string yaml;
};

// Analyses the frontmatter of `text`; `name` (a file name or vault-relative path) gives the
// title when the block has none. Never fails: problems become diagnostics.
FrontmatterAnalysis analyze_frontmatter(std::string_view text, std::string_view name);

// The analysis as agents receive it (`canonical`, `diagnostics`, `fields`, `known`, `present`,
// `unknownKeys`, `valid`, `yaml`).
nlohmann::json to_json(const FrontmatterAnalysis& analysis);

}  // namespace orvelle::mcp
