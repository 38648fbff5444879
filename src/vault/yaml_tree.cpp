/*
 * Reads YAML text into a YamlNode tree and writes such a tree back, with libyaml doing the lexical
 * work on both sides. parse_yaml pulls events one at a time and feeds them to a TreeBuilder, whose
 * stack of open collections turns the flat stream into nested nodes. emit_yaml walks the tree with
 * emit_node and turns it back into events. resolve_plain_scalar serves both directions: it types
 * unquoted text when reading, and when writing it tells which strings need quotes to stay strings.
 * Aliases are expanded while reading, so a written document has none.
 */
#include "vault/yaml_tree.h"

#include <fmt/format.h>
#include <yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_set>

#include "base/utf8.h"

namespace orvelle::vault {
namespace {

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_of(std::string_view text, bool (*pred)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

// A sign is accepted only before decimal digits: "-12" passes, while "-0x1F" loses its sign first
// and then fails on the x. The prefixes need at least one digit after them, so "0x" alone is no
// integer.
bool is_core_int(std::string_view t) {
  if (t.size() > 2 && t[0] == '0' && t[1] == 'o') {
    return all_of(t.substr(2), [](char c) { return c >= '0' && c <= '7'; });
  }
  if (t.size() > 2 && t[0] == '0' && t[1] == 'x') return all_of(t.substr(2), is_hex_digit);
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  return all_of(t, is_digit);
}

// Also accepts plain integers such as "12", which is why resolve_plain_scalar asks is_core_int
// first. "1.", ".5" and "1e5" pass; ".", "1e" and "1.5x" do not.
bool is_core_float(std::string_view t) {
  std::string_view unsigned_part = t;
  if (!unsigned_part.empty() && (unsigned_part[0] == '-' || unsigned_part[0] == '+')) {
    unsigned_part.remove_prefix(1);
  }
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") return true;
  // Compared with the full text because NaN takes no sign: "-.nan" stays a string, while "-.inf"
  // was accepted above.
  if (t == ".nan" || t == ".NaN" || t == ".NAN") return true;
  // [-+]? ( \.[0-9]+ | [0-9]+ ( \.[0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  size_t i = 0;
  std::string_view s = unsigned_part;
  size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Words and numbers that older (1.1) readers take for booleans, numbers or merge keys; a string
// spelled like one is quoted so those tools read it back as a string too.
bool looks_typed_to_older_readers(std::string_view t) {
  static const std::unordered_set<std::string_view> kWords = {
      "y",  "Y",  "yes", "Yes", "YES", "n",   "N",  "no", "No", "NO",
      "on", "On", "ON",  "off", "Off", "OFF", "<<", "=",  "~"};
  if (kWords.count(t) != 0) return true;
  std::string_view s = t;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  // The core schema allows no sign on these and has no binary form, so "-0x1F" and "0b101" resolve
  // to strings and would otherwise be written bare.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'x' || s[1] == 'o')) return true;
  // Numbers with "_" separators or ":" (base 60) parts.
  if (!s.empty() && is_digit(s[0])) {
    // Both conditions must hold: "12:30" and "1_000" are caught, while "2024-01-02" contains a
    // dash and is not.
    bool only_number_chars = true;
    bool has_separator = false;
    for (char c : s) {
      if (c == '_' || c == ':') {
        has_separator = true;
      } else if (!is_digit(c) && c != '.') {
        only_number_chars = false;
      }
    }
    if (only_number_chars && has_separator) return true;
  }
  return false;
}

// Concerns type confusion alone. Text that plain style cannot hold for its syntax, such as "a: b",
// is left to the emitter, which picks a quoted style by itself.
bool needs_quotes(std::string_view text) {
  return text.empty() || resolve_plain_scalar(text) != YamlNode::Kind::String ||
         looks_typed_to_older_readers(text);
}

std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Whole values print without fraction or exponent, so 1e3 shows as "1000" and 3.0 as "3". The
  // bound keeps the cast inside the range of long long; larger values keep fmt's shortest form.
  if (value == std::floor(value) && std::fabs(value) < 1e17) {
    return fmt::format("{}", static_cast<long long>(value));
  }
  return fmt::format("{}", value);
}

double parse_double(std::string_view text) {
  std::string s(text);
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // strtod does not know the spellings with a leading dot, so infinity and NaN are matched by
  // hand.
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (body == ".nan" || body == ".NaN" || body == ".NAN") return std::nan("");
  return std::strtod(s.c_str(), nullptr);
}

std::string int_display(std::string_view text) {
  std::string s(text);
  // strtoull and strtoll set errno on overflow but do not clear it on success, so an old ERANGE
  // would be mistaken for a new one.
  errno = 0;
  // An explicit base keeps leading zeros decimal: "010" gives 10, not 8. "0o17" is read from its
  // third character in base 8 and gives 15; "0x1F" gives 31.
  int base = 10;
  const char* start = s.c_str();
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o') {
    base = 8;
    start += 2;
  } else if (s.size() > 2 && s[0] == '0' && s[1] == 'x') {
    base = 16;
    start += 2;
  }
  // Non-negative values use the unsigned reader and so stay exact up to 18446744073709551615.
  // Negative ones need strtoll, since strtoull would wrap them to a large positive number.
  if (base != 10 || s[0] != '-') {
    const char* digits = start;
    if (*digits == '+') ++digits;
    unsigned long long value = std::strtoull(digits, nullptr, base);
    if (errno != ERANGE) return fmt::format("{}", value);
  } else {
    long long value = std::strtoll(start, nullptr, base);
    if (errno != ERANGE) return fmt::format("{}", value);
  }
  return format_double(std::strtod(s.c_str(), nullptr));
}

// Counts the node itself, and keys as well as values: {a: [1, 2]} is 1 for the mapping, 1 for the
// key and 3 for the list, 5 in all.
size_t count_nodes(const YamlNode& node) {
  size_t count = 1;
  for (const YamlNode& item : node.items) count += count_nodes(item);
  for (const auto& [key, value] : node.entries) count += count_nodes(key) + count_nodes(value);
  return count;
}

// Scalar kind for an explicit tag; unknown tags leave the value a string that keeps its tag.
YamlNode scalar_from_event(const yaml_event_t& event) {
  const auto& data = event.data.scalar;
  YamlNode node;
  node.text.assign(reinterpret_cast<const char*>(data.value), data.length);
  std::string tag = data.tag ? reinterpret_cast<const char*>(data.tag) : "";
  if (tag.empty()) {
    if (data.style == YAML_PLAIN_SCALAR_STYLE) {
      node.kind = resolve_plain_scalar(node.text);
    } else {
      node.kind = YamlNode::Kind::String;
      if (data.style == YAML_SINGLE_QUOTED_SCALAR_STYLE) node.quoting = YamlNode::Quoting::Single;
      if (data.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE) node.quoting = YamlNode::Quoting::Double;
    }
    return node;
  }
  node.kind = YamlNode::Kind::String;
  // A lone "!" asks for no type resolution, so "! 12" is the string 12. The tag is dropped here;
  // needs_quotes keeps the value a string on writing.
  if (tag == "!") return node;
  if (tag.rfind(kTagPrefix, 0) == 0) {
    std::string_view name = std::string_view(tag).substr(kTagPrefix.size());
    // A standard tag is dropped once the kind carries its meaning, but just when the text fits:
    // "!!int 5" becomes an Int, while "!!int abc" falls through and stays a String with its tag.
    YamlNode::Kind resolved = resolve_plain_scalar(node.text);
    if (name == "str") return node;
    if (name == "int" && resolved == YamlNode::Kind::Int) return node.kind = resolved, node;
    if (name == "float" && (resolved == YamlNode::Kind::Float || resolved == YamlNode::Kind::Int)) {
      node.kind = YamlNode::Kind::Float;
      return node;
    }
    if (name == "bool" && resolved == YamlNode::Kind::Bool) return node.kind = resolved, node;
    if (name == "null" && resolved == YamlNode::Kind::Null) return node.kind = resolved, node;
  }
  node.tag = std::move(tag);
  return node;
}

// Two keys are duplicates when kind, tag and text all match, so 1 and "1" can stand in one
// mapping. Collection keys give an empty identity, which add takes as not checked.
std::string key_identity(const YamlNode& key) {
  if (!key.is_scalar()) return {};
  return fmt::format("{}:{}:{}", static_cast<int>(key.kind), key.tag, key.text);
}

// Builds the tree from events in document order. The stack holds one Frame for each collection
// still open, and a finished node goes through add, which hands it to the innermost open
// collection or makes it the root. A method that returns false means the whole parse must be given
// up.
class TreeBuilder {
 public:
  explicit TreeBuilder(const YamlLimits& limits) : limits_(limits) {}

  bool open(YamlNode::Kind kind, const char* anchor, const char* tag) {
    // With max_depth 128 the 129th nested collection is refused, before anything is pushed.
    if (static_cast<int>(stack_.size()) >= limits_.max_depth) return false;
    Frame frame;
    frame.node.kind = kind;
    if (tag && std::string_view(tag) != "!" && std::string_view(tag) != "tag:yaml.org,2002:seq" &&
        std::string_view(tag) != "tag:yaml.org,2002:map") {
      frame.node.tag = tag;
    }
    // Remembered until close, because the anchor stands for the finished collection.
    if (anchor) frame.anchor = anchor;
    stack_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    if (stack_.empty()) return false;
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.key) return false;
    return add(std::move(frame.node), frame.anchor);
  }

  bool scalar(YamlNode node, const char* anchor) {
    return add(std::move(node), anchor ? anchor : "");
  }

  bool alias(const char* name) {
    // Anchors are registered when their node is complete, so an alias to a collection from inside
    // itself finds nothing and fails the parse, unless an earlier node used the same name.
    auto it = anchors_.find(name ? name : "");
    if (it == anchors_.end()) return false;
    // The total grows with every alias and is checked before the copy: an alias to a list of 9
    // scalars adds 10, so the default limit of 10000 allows 1000 of them. Sizes include nodes from
    // aliases already expanded, so nested aliases cannot hide their growth.
    alias_nodes_ += it->second.size;
    if (alias_nodes_ > limits_.max_alias_nodes) return false;
    return add(it->second.node, "");
  }

  std::optional<YamlNode>& root() { return root_; }

 private:
  struct Frame {
    YamlNode node;
    std::string anchor;
    // Set between a mapping key and its value; this is how add tells which of the two comes next.
    std::optional<YamlNode> key;
    std::unordered_set<std::string> keys_seen;
  };
  struct Anchored {
    YamlNode node;
    size_t size;
  };

  bool add(YamlNode node, const std::string& anchor) {
    if (!anchor.empty()) {
      size_t size = count_nodes(node);
      anchors_[anchor] = Anchored{node, size};
    }
    if (stack_.empty()) {
      root_ = std::move(node);
      return true;
    }
    Frame& top = stack_.back();
    if (top.node.kind == YamlNode::Kind::Sequence) {
      top.node.items.push_back(std::move(node));
      return true;
    }
    if (!top.key) {
      std::string identity = key_identity(node);
      if (!identity.empty() && !top.keys_seen.insert(identity).second) return false;
      top.key = std::move(node);
      return true;
    }
    top.node.entries.emplace_back(std::move(*top.key), std::move(node));
    top.key.reset();
    return true;
  }

  // A reference: the limits must outlive the builder.
  const YamlLimits& limits_;
  std::vector<Frame> stack_;
  std::map<std::string, Anchored> anchors_;
  size_t alias_nodes_ = 0;
  std::optional<YamlNode> root_;
};

// Releases what libyaml allocated inside the struct, then the struct itself. A parser whose
// initialisation failed does not come here; parse_yaml deletes the bare struct in that case.
struct ParserDeleter {
  void operator()(yaml_parser_t* parser) const {
    yaml_parser_delete(parser);
    delete parser;
  }
};

struct EmitterDeleter {
  void operator()(yaml_emitter_t* emitter) const {
    yaml_emitter_delete(emitter);
    delete emitter;
  }
};

int append_output(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

// libyaml's parameters are not const, but the event initialisers copy the text, so the string
// needs to live just through the call.
yaml_char_t* yaml_text(const std::string& text) {
  return reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.c_str()));
}

// yaml_emitter_emit takes over the event's contents even when it fails, so the callers reuse one
// variable and delete nothing.
bool emit_event(yaml_emitter_t* emitter, yaml_event_t* event, bool initialized) {
  if (!initialized) return false;
  return yaml_emitter_emit(emitter, event) != 0;
}

bool emit_node(yaml_emitter_t* emitter, const YamlNode& node) {
  yaml_event_t event;
  // An implicit flag of 1 would let the emitter leave the tag out, so a tagged node passes 0 and
  // an untagged one 1.
  const bool tagged = !node.tag.empty();
  yaml_char_t* tag = tagged ? yaml_text(node.tag) : nullptr;
  switch (node.kind) {
    case YamlNode::Kind::Sequence: {
      bool ok = yaml_sequence_start_event_initialize(&event, nullptr, tag, tagged ? 0 : 1,
                                                     YAML_BLOCK_SEQUENCE_STYLE);
      if (!emit_event(emitter, &event, ok)) return false;
      for (const YamlNode& item : node.items) {
        if (!emit_node(emitter, item)) return false;
      }
      return emit_event(emitter, &event, yaml_sequence_end_event_initialize(&event));
    }
    case YamlNode::Kind::Mapping: {
      bool ok = yaml_mapping_start_event_initialize(&event, nullptr, tag, tagged ? 0 : 1,
                                                    YAML_BLOCK_MAPPING_STYLE);
      if (!emit_event(emitter, &event, ok)) return false;
      for (const auto& [key, value] : node.entries) {
        if (!emit_node(emitter, key) || !emit_node(emitter, value)) return false;
      }
      return emit_event(emitter, &event, yaml_mapping_end_event_initialize(&event));
    }
    case YamlNode::Kind::String: {
      yaml_scalar_style_t style = YAML_ANY_SCALAR_STYLE;
      if (node.quoting == YamlNode::Quoting::Single) style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
      if (node.quoting == YamlNode::Quoting::Double) style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
      // The source's own quoting wins. Otherwise quotes are added for text a reader would take for
      // another type; a tagged value needs none, as its tag settles the type.
      if (style == YAML_ANY_SCALAR_STYLE && !tagged && needs_quotes(node.text)) {
        style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
      }
      // The emitter refuses ill-formed UTF-8; such bytes (from file names) become U+FFFD.
      const std::string text =
          base::is_valid_utf8(node.text) ? node.text : base::to_valid_utf8_lossy(node.text);
      bool ok = yaml_scalar_event_initialize(&event, nullptr, tag, yaml_text(text),
                                             static_cast<int>(text.size()), tagged ? 0 : 1,
                                             tagged ? 0 : 1, style);
      return emit_event(emitter, &event, ok);
    }
    default: {
      // Numbers, booleans and nulls go back as they were written, so they keep their type.
      std::string text = node.text;
      // A Null read from "key:" has no text and is written as "key: null".
      if (text.empty()) text = node.kind == YamlNode::Kind::Null ? "null" : text;
      bool ok = yaml_scalar_event_initialize(&event, nullptr, tag, yaml_text(text),
                                             static_cast<int>(text.size()), tagged ? 0 : 1, 0,
                                             YAML_PLAIN_SCALAR_STYLE);
      return emit_event(emitter, &event, ok);
    }
  }
}

}  // namespace

YamlNode YamlNode::string(std::string value) {
  YamlNode node;
  node.kind = Kind::String;
  node.text = std::move(value);
  return node;
}

YamlNode YamlNode::boolean(bool value) {
  YamlNode node;
  node.kind = Kind::Bool;
  node.text = value ? "true" : "false";
  return node;
}

YamlNode YamlNode::sequence(std::vector<YamlNode> items) {
  YamlNode node;
  node.kind = Kind::Sequence;
  node.items = std::move(items);
  return node;
}

bool YamlNode::bool_value() const {
  return kind == Kind::Bool && (text[0] == 't' || text[0] == 'T');
}

std::optional<std::string> YamlNode::scalar_text() const {
  switch (kind) {
    case Kind::String:
      return text;
    case Kind::Bool:
      return bool_value() ? "true" : "false";
    case Kind::Int:
      return int_display(text);
    case Kind::Float:
      return format_double(parse_double(text));
    default:
      return std::nullopt;
  }
}

YamlNode* YamlNode::find(std::string_view key) {
  for (auto& [k, v] : entries) {
    // A bare 1 or true as key is not a String and does not match; the quoted "1" does.
    if (k.kind == Kind::String && k.tag.empty() && k.text == key) return &v;
  }
  return nullptr;
}

const YamlNode* YamlNode::find(std::string_view key) const {
  return const_cast<YamlNode*>(this)->find(key);
}

YamlNode::Kind resolve_plain_scalar(std::string_view t) {
  if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL")
    return YamlNode::Kind::Null;
  if (t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE") {
    return YamlNode::Kind::Bool;
  }
  // Must come before the float test, which accepts "12" as well.
  if (is_core_int(t)) return YamlNode::Kind::Int;
  if (is_core_float(t)) return YamlNode::Kind::Float;
  return YamlNode::Kind::String;
}

std::optional<YamlNode> parse_yaml(std::string_view text, const YamlLimits& limits) {
  std::unique_ptr<yaml_parser_t, ParserDeleter> parser(new yaml_parser_t);
  if (!yaml_parser_initialize(parser.get())) {
    delete parser.release();
    return std::nullopt;
  }
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  TreeBuilder builder(limits);
  bool in_document = false;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(parser.get(), &event)) return std::nullopt;
    bool ok = true;
    bool done = false;
    switch (event.type) {
      // Reached without a document when the text is empty or holds just comments; in_document is
      // then still false and the result is nothing.
      case YAML_STREAM_END_EVENT:
        done = true;
        break;
      case YAML_DOCUMENT_START_EVENT:
        in_document = true;
        break;
      case YAML_DOCUMENT_END_EVENT:
        // Stops after the first document, so whatever follows it is not parsed.
        done = true;
        break;
      case YAML_SCALAR_EVENT:
        ok = builder.scalar(scalar_from_event(event),
                            reinterpret_cast<const char*>(event.data.scalar.anchor));
        break;
      case YAML_ALIAS_EVENT:
        ok = builder.alias(reinterpret_cast<const char*>(event.data.alias.anchor));
        break;
      case YAML_SEQUENCE_START_EVENT:
        ok = builder.open(YamlNode::Kind::Sequence,
                          reinterpret_cast<const char*>(event.data.sequence_start.anchor),
                          reinterpret_cast<const char*>(event.data.sequence_start.tag));
        break;
      case YAML_MAPPING_START_EVENT:
        ok = builder.open(YamlNode::Kind::Mapping,
                          reinterpret_cast<const char*>(event.data.mapping_start.anchor),
                          reinterpret_cast<const char*>(event.data.mapping_start.tag));
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        ok = builder.close();
        break;
      default:
        break;
    }
    // The nodes hold their own copies of the event's text, and the event must be freed on the
    // failing path too, so this comes before the check of ok.
    yaml_event_delete(&event);
    if (!ok) return std::nullopt;
    if (done) break;
  }
  if (!in_document) return std::nullopt;
  return std::move(builder.root());
}

std::optional<std::string> emit_yaml(const YamlNode& node) {
  std::unique_ptr<yaml_emitter_t, EmitterDeleter> emitter(new yaml_emitter_t);
  if (!yaml_emitter_initialize(emitter.get())) {
    delete emitter.release();
    return std::nullopt;
  }
  std::string out;
  yaml_emitter_set_output(emitter.get(), append_output, &out);
  yaml_emitter_set_unicode(emitter.get(), 1);
  // No line limit, so long strings are not folded over several lines.
  yaml_emitter_set_width(emitter.get(), -1);
  yaml_emitter_set_indent(emitter.get(), 2);
  // libyaml expects this fixed order: stream start, document start, one root node, document end,
  // stream end.
  yaml_event_t event;
  if (!emit_event(emitter.get(), &event,
                  yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING))) {
    return std::nullopt;
  }
  if (!emit_event(emitter.get(), &event,
                  yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1))) {
    return std::nullopt;
  }
  if (!emit_node(emitter.get(), node)) return std::nullopt;
  if (!emit_event(emitter.get(), &event, yaml_document_end_event_initialize(&event, 1))) {
    return std::nullopt;
  }
  if (!emit_event(emitter.get(), &event, yaml_stream_end_event_initialize(&event))) {
    return std::nullopt;
  }
  if (!yaml_emitter_flush(emitter.get())) return std::nullopt;
  return out;
}

}  // namespace orvelle::vault
