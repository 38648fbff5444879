#pragma once
// Frontmatter is user-edited YAML: we read it into a small tree of our own so every key, its
// order and its type survive a rewrite, and so hostile input (deep nesting, alias bombs) is cut
// off before it costs memory.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvelle::vault {

struct YamlEntry;

// One YAML value under the core schema, with the text it was written as.
struct YamlNode {
  enum class Kind { Null, Bool, Int, Float, String, Sequence, Mapping };

  Kind kind = Kind::Null;
  // Scalars: the text as written (for strings, the decoded value).
  std::string text;
  // An explicit tag that is not one the core schema resolves to (for example "!custom"),
  // written back so the value keeps its meaning for other tools.
  std::string tag;
  // Strings that were quoted keep their quoting when written back.
  enum class Quoting { None, Single, Double } quoting = Quoting::None;
  std::vector<YamlNode> items;
  // A pair of the incomplete YamlNode would be instantiated here, which only some standard
  // libraries allow.
  std::vector<YamlEntry> entries;

  static YamlNode string(std::string value);
  static YamlNode boolean(bool value);
  static YamlNode sequence(std::vector<YamlNode> items);

  bool is_scalar() const { return kind != Kind::Sequence && kind != Kind::Mapping; }
  // Boolean value of a Bool node.
  bool bool_value() const;
  // The text a scalar shows: strings as written, numbers in decimal, booleans "true"/"false";
  // nothing for null, sequences and mappings.
  std::optional<std::string> scalar_text() const;
  // The value of a mapping entry whose key is the plain string `key`, or null.
  YamlNode* find(std::string_view key);
  const YamlNode* find(std::string_view key) const;
};

// One key and its value in a mapping, in the order written.
struct YamlEntry {
  YamlEntry(YamlNode key, YamlNode value) : first(std::move(key)), second(std::move(value)) {}
  YamlNode first;
  YamlNode second;
};

// Limits that bound the work a damaged or hostile block can cause.
struct YamlLimits {
  // Nesting of sequences and mappings.
  int max_depth = 128;
  // Nodes copied in total while expanding aliases.
  size_t max_alias_nodes = 10000;
};

// Reads the first document of `text`. Nothing when the text is not valid YAML, holds no
// document, repeats a key in one mapping, or exceeds `limits`.
std::optional<YamlNode> parse_yaml(std::string_view text, const YamlLimits& limits = {});

// Writes `node` as a block-style document without document markers ("key: value\n",
// "tags:\n- a\n"). Strings that a reader would take for another type are quoted. Nothing when
// the emitter refuses the tree.
std::optional<std::string> emit_yaml(const YamlNode& node);

// What kind a plain (unquoted, untagged) scalar resolves to under the core schema.
YamlNode::Kind resolve_plain_scalar(std::string_view text);

}  // namespace orvelle::vault
