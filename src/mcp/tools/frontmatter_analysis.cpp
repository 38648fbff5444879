/*
 * Turns the raw YAML header of a note into a report of its values and problems.
 * analyze_frontmatter drives it: the text is cut at its fences, the block passes a size check and
 * a textual screen, and only then does read_mapping count its documents, parse it and walk the
 * tree. The first failing stage gives the single error; the mapping then stays empty, so the later
 * steps still run and yield defaults and warnings. Stages rely on the bounds set before them,
 * notably the recursive JSON conversion on the depth limit of walk_error, so their order matters.
 */
#include "mcp/tools/frontmatter_analysis.h"

#include <fmt/format.h>
#include <yaml.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/utf8.h"
#include "vault/frontmatter.h"
#include "vault/regex_pattern.h"
#include "vault/yaml_tree.h"

namespace orvelle::mcp {

namespace {

using nlohmann::json;
using vault::YamlNode;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr size_t kMaxIndent = 128;
constexpr size_t kMaxOpeners = 64;
// Top-level entries have depth 0, so a value at depth 64 passes and one at depth 65 is refused.
constexpr size_t kMaxWalkDepth = 64;
constexpr size_t kMaxWalkElements = 10000;
constexpr int kMaxReaderDepth = 128;

constexpr std::array<std::string_view, 6> kKnownKeys = {"id",     "title",   "tags",
                                                        "pinned", "created", "modified"};

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// The next line from `pos`, with its LF; advances `pos` past it.
std::string_view next_line(std::string_view text, size_t& pos) {
  size_t nl = text.find('\n', pos);
  size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
  std::string_view line = text.substr(pos, end - pos);
  pos = end;
  return line;
}

bool too_indented(std::string_view block) {
  size_t pos = 0;
  while (pos < block.size()) {
    std::string_view line = next_line(block, pos);
    size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ') ++spaces;
    if (spaces > kMaxIndent) return true;
  }
  return false;
}

// Runs on the bare text before a parser sees it, so it judges characters and not syntax: brackets
// inside quotes count too, and the 65th opener refuses the block.
bool complex_yaml(std::string_view block) {
  if (too_indented(block)) return true;
  size_t openers = 0;
  for (char c : block) openers += (c == '[' || c == '{') ? 1 : 0;
  if (openers > kMaxOpeners) return true;
  // Compact nesting the indentation limit cannot see, then alias, anchor and tag indicators.
  static const vault::RegexPattern kCompactNesting(R"((?m)^(?:[ \t]*[-?:][ \t]+){33})");
  // `^` matches only the start of the block here; `\s` covers the later line starts. `a: *b`
  // matches, and so does `title: Some *bold* word`, since plain text is not told apart from an
  // alias; `a: 2 * 3` does not, as a space follows the star.
  static const vault::RegexPattern kIndicator(R"((?:^|[\s\[,:{])[*&!][^\s\[\]{},])");
  return kCompactNesting.find(block).has_value() || kIndicator.find(block).has_value();
}

struct ParserDeleter {
  void operator()(yaml_parser_t* parser) const {
    yaml_parser_delete(parser);
    delete parser;
  }
};

// How many documents the stream holds, or none when it does not parse.
std::optional<int> document_count(std::string_view text) {
  std::unique_ptr<yaml_parser_t, ParserDeleter> parser(new yaml_parser_t);
  if (!yaml_parser_initialize(parser.get())) {
    // release() bypasses the deleter, which would call yaml_parser_delete on a parser that was
    // never initialised.
    delete parser.release();
    return std::nullopt;
  }
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  int documents = 0;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(parser.get(), &event)) return std::nullopt;
    // Saved first because yaml_event_delete clears the event; read afterwards, the type would
    // never equal YAML_STREAM_END_EVENT and the loop would not end.
    const yaml_event_type_t type = event.type;
    yaml_event_delete(&event);
    if (type == YAML_DOCUMENT_START_EVENT) ++documents;
    if (type == YAML_STREAM_END_EVENT) return documents;
  }
}

double float_value(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") return negative ? -HUGE_VAL : HUGE_VAL;
  if (body == ".nan" || body == ".NaN" || body == ".NAN") return std::nan("");
  // strtod needs a terminated string, hence the copy. An overflowing literal such as 1e999 becomes
  // infinity, which walk_error then reports as non-finite.
  return std::strtod(std::string(text).c_str(), nullptr);
}

// Decimal digits of a core-schema integer of any size (decimal, 0o octal or 0x hexadecimal).
std::string integer_digits(std::string_view text) {
  bool negative = false;
  int base = 10;
  if (text.starts_with("0o")) {
    base = 8;
    text.remove_prefix(2);
  } else if (text.starts_with("0x")) {
    base = 16;
    text.remove_prefix(2);
  } else if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Each character multiplies the number so far by the base and adds its value. For 0x1F the
  // digits go {0}, {1}, then 1 * 16 + 15 = 31, stored as {1, 3} and written "31". No machine
  // integer holds the whole value, so a long number cannot overflow.
  std::vector<int> digits{0};  // little-endian decimal
  for (char c : text) {
    int value = c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0';
    int carry = value;
    for (int& d : digits) {
      int next = d * base + carry;
      d = next % 10;
      carry = next / 10;
    }
    while (carry > 0) {
      digits.push_back(carry % 10);
      carry /= 10;
    }
  }
  while (digits.size() > 1 && digits.back() == 0) digits.pop_back();
  std::string out;
  // -0 is written as "0", which the comparison in read_pinned depends on.
  if (negative && !(digits.size() == 1 && digits[0] == 0)) out += '-';
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += static_cast<char>('0' + *it);
  return out;
}

bool is_tagged(const YamlNode& node) {
  return !node.tag.empty();
}

// Booleans, numbers and strings as text; nothing for anything else.
std::optional<std::string> yaml_scalar_text(const YamlNode& node) {
  if (is_tagged(node)) return std::nullopt;
  switch (node.kind) {
    case YamlNode::Kind::Bool:
    case YamlNode::Kind::Int:
    case YamlNode::Kind::Float:
    case YamlNode::Kind::String:
      return node.scalar_text();
    default:
      return std::nullopt;
  }
}

// Recursive, so it must only be given a mapping that passed walk_error, which bounds the nesting.
// Integers and floats differ in type: `5` becomes the string "5", `5.5` the number 5.5.
json yaml_value_to_json(const YamlNode& node) {
  if (is_tagged(node)) return nullptr;
  switch (node.kind) {
    case YamlNode::Kind::Null:
      return nullptr;
    case YamlNode::Kind::Bool:
      return node.bool_value();
    case YamlNode::Kind::Int:
      // As text, so values beyond a double's precision survive.
      return integer_digits(node.text);
    case YamlNode::Kind::Float:
      return float_value(node.text);
    case YamlNode::Kind::String:
      return node.text;
    case YamlNode::Kind::Sequence: {
      json items = json::array();
      for (const YamlNode& item : node.items) items.push_back(yaml_value_to_json(item));
      return items;
    }
    case YamlNode::Kind::Mapping: {
      json object = json::object();
      for (const auto& [key, value] : node.entries) {
        if (key.kind == YamlNode::Kind::String) object[key.text] = yaml_value_to_json(value);
      }
      return object;
    }
  }
  return nullptr;
}

// The entry whose key is the string `key`, a tag on the key looked through.
const YamlNode* find_entry(const YamlNode& mapping, std::string_view key) {
  // The result points into `mapping` and is valid only while that stays unchanged and alive.
  for (const auto& [k, v] : mapping.entries) {
    if (k.kind == YamlNode::Kind::String && k.text == key) return &v;
  }
  return nullptr;
}

// The first walk error of the mapping, explicit stack, bounded in depth and elements.
std::optional<std::string_view> walk_error(const YamlNode& mapping) {
  struct Element {
    const YamlNode* key;
    const YamlNode* value;
    size_t depth;
  };
  // Entries are pushed in reverse so that they pop in document order; the error returned is
  // therefore the first one from the top.
  std::vector<Element> stack;
  for (auto it = mapping.entries.rbegin(); it != mapping.entries.rend(); ++it) {
    stack.push_back({&it->first, &it->second, 0});
  }
  size_t taken = 0;
  while (!stack.empty()) {
    Element element = stack.back();
    stack.pop_back();
    if (element.depth > kMaxWalkDepth || ++taken > kMaxWalkElements) return kFrontmatterTooDeep;
    if (element.key->kind != YamlNode::Kind::String) return kFrontmatterTooDeep;
    const YamlNode& value = *element.value;
    if (value.kind == YamlNode::Kind::Float && !std::isfinite(float_value(value.text))) {
      return kFrontmatterNonFinite;
    }
    if (is_tagged(value)) return kFrontmatterTagged;
    if (value.kind == YamlNode::Kind::Sequence) {
      for (auto it = value.items.rbegin(); it != value.items.rend(); ++it) {
        // An item has no key of its own and borrows the enclosing one, which already passed the
        // string check.
        stack.push_back({element.key, &*it, element.depth + 1});
      }
    } else if (value.kind == YamlNode::Kind::Mapping) {
      for (auto it = value.entries.rbegin(); it != value.entries.rend(); ++it) {
        stack.push_back({&it->first, &it->second, element.depth + 1});
      }
    }
  }
  return std::nullopt;
}

bool is_date_text(const YamlNode* value) {
  return value != nullptr && value->kind == YamlNode::Kind::String && !is_tagged(*value) &&
         vault::parse_frontmatter_date(value->text).has_value();
}

// Stricter than the lenient readers below: `title: 2024` is an integer, so it is non-canonical
// although its text still serves as the title. For tags an empty list is canonical, a null is not.
bool is_canonical(std::string_view key, const YamlNode* value) {
  if (value == nullptr || is_tagged(*value)) return false;
  if (key == "id" || key == "title") return value->kind == YamlNode::Kind::String;
  if (key == "pinned") return value->kind == YamlNode::Kind::Bool;
  if (key == "tags") {
    if (value->kind != YamlNode::Kind::Sequence) return false;
    for (const YamlNode& item : value->items) {
      if (item.kind != YamlNode::Kind::String || is_tagged(item)) return false;
    }
    return true;
  }
  return is_date_text(value);
}

// A sequence keeps its scalar items untrimmed and skips null, nested and tagged ones. A single
// scalar is split at commas instead: `work, home,,` gives "work" and "home". Duplicates are kept.
std::vector<std::string> read_tags(const YamlNode* value) {
  std::vector<std::string> tags;
  if (value == nullptr) return tags;
  if (value->kind == YamlNode::Kind::Sequence) {
    for (const YamlNode& item : value->items) {
      if (std::optional<std::string> text = yaml_scalar_text(item)) tags.push_back(*text);
    }
    return tags;
  }
  std::optional<std::string> text = yaml_scalar_text(*value);
  if (!text) return tags;
  std::string_view rest = *text;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = base::trim_whitespace(rest.substr(0, comma));
    if (!piece.empty()) tags.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return tags;
}

// Unquoted yes and on are strings in the YAML core schema, so words are compared here, trimmed and
// with ASCII case ignored. The string " Yes " pins and the string "2" does not, while the integer
// 2 does.
bool read_pinned(const YamlNode* value) {
  if (value == nullptr || is_tagged(*value)) return false;
  switch (value->kind) {
    case YamlNode::Kind::Bool:
      return value->bool_value();
    case YamlNode::Kind::String: {
      std::string word(base::trim_whitespace(value->text));
      for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      return word == "true" || word == "yes" || word == "on" || word == "1";
    }
    case YamlNode::Kind::Int:
      return integer_digits(value->text) != "0";
    case YamlNode::Kind::Float:
      return float_value(value->text) != 0.0;
    default:
      return false;
  }
}

// Looser than is_date_text, which insists on a string. The text comes back as written, not
// normalised; one that does not parse reads as absent.
std::optional<std::string> read_date(const YamlNode* value) {
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> text = yaml_scalar_text(*value);
  if (!text || !vault::parse_frontmatter_date(*text)) return std::nullopt;
  return text;
}

// The parsed mapping of a block that passed the size and screen checks, or the error.
std::variant<YamlNode, std::string_view> read_mapping(std::string_view block) {
  // Counted before parsing because a closing fence must be exactly "---": a line such as `--- b`
  // stays inside the block and starts a second document, which is refused here.
  std::optional<int> documents = document_count(block);
  if (!documents || *documents > 1) return kFrontmatterMalformed;
  YamlNode value;  // no document at all (empty, comments only) reads as null
  if (*documents == 1) {
    vault::YamlLimits limits;
    limits.max_depth = kMaxReaderDepth;
    std::optional<YamlNode> parsed = vault::parse_yaml(block, limits);
    if (!parsed) return kFrontmatterMalformed;
    value = std::move(*parsed);
  }
  // A block of null, `~` or comments alone counts as an empty mapping, hence valid, and leads to
  // warnings only.
  if (value.kind == YamlNode::Kind::Null && !is_tagged(value)) {
    YamlNode empty;
    empty.kind = YamlNode::Kind::Mapping;
    return empty;
  }
  if (value.kind != YamlNode::Kind::Mapping) return kFrontmatterNotMapping;
  if (std::optional<std::string_view> error = walk_error(value)) return *error;
  return value;
}

}  // namespace

// For "---\na: 1\n---\nHi" the block starts at offset 4 and the closing fence at 9, which gives
// the block "a: 1\n" and the body "Hi".
FrontmatterSplit split_frontmatter(std::string_view text) {
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  size_t pos = 0;
  std::string_view first = next_line(text, pos);
  // The opening fence needs its LF, so a text of just "---" has no block; the closing fence may
  // end the text without one.
  if (!first.ends_with('\n') || without_line_end(first) != "---") return {std::nullopt, text};
  const size_t block_start = pos;
  while (pos < text.size()) {
    const size_t line_start = pos;
    std::string_view line = without_line_end(next_line(text, pos));
    if (line == "---" || line == "...") {
      return {text.substr(block_start, line_start - block_start), text.substr(pos)};
    }
  }
  return {std::nullopt, text};
}

// Without a block the result has `present` false and `valid` true, plus the six warnings. After an
// error the same warnings follow it, the title comes from `name`, and `yaml` still holds the
// original block.
FrontmatterAnalysis analyze_frontmatter(std::string_view text, std::string_view name) {
  FrontmatterAnalysis out;
  const FrontmatterSplit split = split_frontmatter(text);
  YamlNode mapping;
  mapping.kind = YamlNode::Kind::Mapping;
  std::optional<std::string_view> error;
  if (split.block) {
    out.present = true;
    out.yaml = std::string(*split.block);
    const std::string_view block = *split.block;
    if (block.size() > kMaxFrontmatterBytes) {
      error = kFrontmatterTooLarge;
    } else if (complex_yaml(block)) {
      error = kFrontmatterComplex;
    } else {
      auto read = read_mapping(block);
      if (auto* failed = std::get_if<std::string_view>(&read)) {
        error = *failed;
      } else {
        mapping = std::move(std::get<YamlNode>(read));
      }
    }
  }
  if (error) {
    out.diagnostics.push_back({"error", std::string(*error)});
    out.valid = false;
  }

  // Starts from the verdicts so far and is cleared by a warning, so a canonical note has no
  // diagnostics.
  out.canonical = out.present && out.valid;
  for (std::string_view key : kKnownKeys) {
    if (is_canonical(key, find_entry(mapping, key))) continue;
    out.diagnostics.push_back(
        {"warning", fmt::format("{} is missing or non-canonical. Preserve the original YAML; do "
                                "not invent metadata on read.",
                                key)});
    out.canonical = false;
  }

  const YamlNode* id = find_entry(mapping, "id");
  const YamlNode* title = find_entry(mapping, "title");
  std::optional<std::string> id_text = id ? yaml_scalar_text(*id) : std::nullopt;
  std::optional<std::string> title_text = title ? yaml_scalar_text(*title) : std::nullopt;
  out.known.id = id_text.value_or("");
  out.known.title = title_text ? *title_text : vault::title_from_file_name(name);
  out.known.tags = read_tags(find_entry(mapping, "tags"));
  out.known.pinned = read_pinned(find_entry(mapping, "pinned"));
  out.known.created = read_date(find_entry(mapping, "created"));
  out.known.modified = read_date(find_entry(mapping, "modified"));

  for (const auto& [key, value] : mapping.entries) {
    if (key.kind != YamlNode::Kind::String) continue;
    bool known = false;
    for (std::string_view k : kKnownKeys) known = known || key.text == k;
    if (!known) out.unknown_keys.push_back(key.text);
  }
  out.fields = yaml_value_to_json(mapping);
  // yaml_value_to_json gives null for a tagged mapping, and `fields` must be an object.
  if (!out.fields.is_object()) out.fields = json::object();
  return out;
}

json to_json(const FrontmatterAnalysis& analysis) {
  // An explicit array, so that an analysis without diagnostics gives [] and not null.
  json diagnostics = json::array();
  for (const FrontmatterDiagnostic& d : analysis.diagnostics) {
    diagnostics.push_back({{"message", d.message}, {"severity", d.severity}});
  }
  const KnownFrontmatter& k = analysis.known;
  return {
      {"canonical", analysis.canonical},
      {"diagnostics", std::move(diagnostics)},
      {"fields", analysis.fields},
      {"known",
       {{"created", k.created ? json(*k.created) : json(nullptr)},
        {"id", k.id},
        {"modified", k.modified ? json(*k.modified) : json(nullptr)},
        {"pinned", k.pinned},
        {"tags", k.tags},
        {"title", k.title}}},
      {"present", analysis.present},
      {"unknownKeys", analysis.unknown_keys},
      {"valid", analysis.valid},
      {"yaml", analysis.yaml},
  };
}

}  // namespace orvelle::mcp
