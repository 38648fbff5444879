/*
 * Takes a note's text apart into a YAML block between "---" fences and a body, reads fields from
 * the block and writes changed fields back. Readers of a whole note start with the same split.
 * Some then try a line-based reader for plain blocks before the YAML parser, which runs only on
 * blocks within fixed limits; the others go straight to the parser. Composing merges the new
 * fields into the parsed mapping, so that keys it does not know survive, and keeps the old block's
 * lines when they cannot be parsed.
 */
#include "vault/frontmatter.h"

#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"
#include "vault/unicode_text.h"

namespace orvelle::vault {
namespace {

// Limits a block must meet before it reaches the YAML parser. A block beyond any of them counts as
// unreadable, so composing keeps its lines instead of merging into them.
constexpr size_t kMaxBlockBytes = 65536;
constexpr int kMaxAliasReferences = 16;
constexpr size_t kMaxIndent = 200;
constexpr int kMaxStackedIndicators = 32;

struct Line {
  std::string_view text;
  // Offset just past the line's terminator (or the text's end).
  size_t end;
};

// Lines split at "\n"; a "\r\n" terminator goes whole, a final "\n" opens no empty line.
std::vector<Line> split_lines(std::string_view text) {
  // The text "a\r\nb\n" gives "a" with end 3 and "b" with end 5. The lines are views into `text`,
  // which must outlive them.
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back({text.substr(start), text.size()});
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({line, nl + 1});
    start = nl + 1;
  }
  return lines;
}

std::string_view trim_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves a copy of the position, so the first character that is not white space stays
    // in the result, whole.
    size_t next = pos;
    if (!base::is_unicode_whitespace(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

// A fence line: "---" after removing trailing white space, with nothing before it.
bool is_fence(std::string_view line) {
  // The prefix test is what refuses an indented " ---", which the trimmed comparison alone would
  // accept.
  return line.substr(0, 3) == "---" && base::trim_whitespace(line) == "---";
}

struct Split {
  NoteTextParts parts;
  // Offset just past the closing fence line; 0 when there is no closed block.
  size_t block_end = 0;
  // Offset of the body's first line in the text (its size when the body is empty).
  size_t body_start = 0;
};

Split split_after_mark(std::string_view text) {
  Split split;
  std::vector<Line> lines = split_lines(text);
  size_t body_from = 0;
  // A text without any line break cannot hold a block, so a lone "---" stays body text.
  if (text.find('\n') != std::string_view::npos && !lines.empty() && is_fence(lines[0].text)) {
    split.parts.has_opening_fence = true;
    size_t close = 1;
    while (close < lines.size() && !is_fence(lines[close].text)) ++close;
    if (close < lines.size()) {
      std::string block;
      for (size_t i = 1; i < close; ++i) {
        // Joining with "\n" gives the YAML reader plain line breaks even when the note uses
        // "\r\n".
        if (i > 1) block.push_back('\n');
        block.append(lines[i].text);
      }
      // After trimming, a block of blank lines is empty and looks to callers like no block, though
      // `block_end` is still set.
      split.parts.block = std::string(base::trim_whitespace(block));
      split.block_end = lines[close].end;
      body_from = close + 1;
    } else {
      // Nothing closes the fence: the fence line itself is left out, everything after it is body,
      // and `block_end` stays 0.
      body_from = 1;
    }
  }
  while (body_from < lines.size() && lines[body_from].text.empty()) ++body_from;
  // The body starts where the line before it ends. In "---\na: 1\n---\n\nHi" the closing fence
  // ends at 13 and the blank line at 14, so `block_end` is 13 and `body_start` 14.
  split.body_start = body_from == 0 ? 0 : lines[body_from - 1].end;
  std::string& body = split.parts.body;
  // The body is rebuilt with "\n" between lines and without the text's final line break, so it can
  // be shorter than the text from `body_start` on.
  for (size_t i = body_from; i < lines.size(); ++i) {
    if (i > body_from) body.push_back('\n');
    body.append(lines[i].text);
  }
  return split;
}

// Offsets stay those of the whole text, mark included.
Split split_with_offsets(std::string_view text) {
  const size_t mark = byte_order_mark_size(text);
  Split split = split_after_mark(text.substr(mark));
  // 0 means that there is no closed block, so it must not be shifted; `body_start` is a real
  // offset in every case.
  if (split.block_end != 0) split.block_end += mark;
  split.body_start += mark;
  return split;
}

bool is_alias_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Plain byte scans that bound the YAML reader's work before it starts.
bool within_block_limits(std::string_view block) {
  if (block.size() > kMaxBlockBytes) return false;
  int aliases = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    if (block[i] != '*') continue;
    // A star counts only where a key or value could begin, so those in "a**b" do not. Quoting is
    // not looked at: a star after a blank inside a quoted string counts as well, which can only
    // make the check stricter.
    bool opens =
        i == 0 || std::string_view("\t\n ,-:[{").find(block[i - 1]) != std::string_view::npos;
    if (opens && i + 1 < block.size() && is_alias_name_char(block[i + 1]) &&
        ++aliases > kMaxAliasReferences) {
      return false;
    }
  }
  size_t start = 0;
  while (start <= block.size()) {
    size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    if (indent > kMaxIndent) return false;
    std::string_view rest = line.substr(indent);
    int indicators = 0;
    // Each indicator followed by a blank can open one more level on the same line, so nesting
    // needs a bound besides the indent. The line "- - - x" counts three.
    while (rest.size() >= 2 && (rest[0] == '-' || rest[0] == '?' || rest[0] == ':') &&
           (rest[1] == ' ' || rest[1] == '\t')) {
      if (++indicators > kMaxStackedIndicators) return false;
      rest.remove_prefix(1);
      while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    }
    if (end == block.size()) break;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> value_text(const YamlNode& node) {
  // Numbers and booleans pass as text, so an unquoted `title: 42` is still a title. Any other kind
  // gives nothing, which callers treat like a missing key.
  if (node.kind == YamlNode::Kind::String || node.kind == YamlNode::Kind::Int ||
      node.kind == YamlNode::Kind::Float || node.kind == YamlNode::Kind::Bool) {
    return node.scalar_text();
  }
  return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<bool> read_pinned(const YamlNode& node) {
  switch (node.kind) {
    case YamlNode::Kind::Bool:
      return node.bool_value();
    case YamlNode::Kind::Int:
    case YamlNode::Kind::Float:
      // Any number but zero means pinned: 2 and 0.5 give true, 0 and 0.0 give false.
      return std::strtod(node.scalar_text()->c_str(), nullptr) != 0.0;
    case YamlNode::Kind::String: {
      // Words are compared trimmed and in lower case, so " Yes " is true. An unknown word gives
      // nothing rather than false, which leaves the default to the caller.
      std::string word = ascii_lower(base::trim_whitespace(node.text));
      if (word == "true" || word == "yes" || word == "on" || word == "1") return true;
      if (word == "false" || word == "no" || word == "off" || word == "0") return false;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::vector<std::string> read_tags(const YamlNode& node) {
  std::vector<std::string> tags;
  if (node.kind == YamlNode::Kind::Sequence) {
    // Items of a sequence are neither trimmed nor split, so a quoted "a, b" stays one tag. Items
    // without a scalar value are left out.
    for (const YamlNode& item : node.items) {
      if (auto text = value_text(item)) tags.push_back(std::move(*text));
    }
    return tags;
  }
  std::optional<std::string> text = value_text(node);
  if (!text) return tags;
  size_t start = 0;
  // A single scalar is read as a comma list: "a, ,b" gives "a" and "b". The inclusive bound lets a
  // trailing comma open one last piece, which is empty and dropped.
  while (start <= text->size()) {
    size_t comma = text->find(',', start);
    if (comma == std::string::npos) comma = text->size();
    std::string_view piece =
        base::trim_whitespace(std::string_view(*text).substr(start, comma - start));
    if (!piece.empty()) tags.emplace_back(piece);
    start = comma + 1;
  }
  return tags;
}

YamlNode meta_tags_node(const records::NoteMeta& meta) {
  std::vector<YamlNode> items;
  items.reserve(meta.tags.size());
  for (const std::string& tag : meta.tags) items.push_back(YamlNode::string(tag));
  return YamlNode::sequence(std::move(items));
}

void set_entry(YamlNode& mapping, std::string_view key, YamlNode value) {
  // An existing key is overwritten where it stands, so the user's key order is kept; a new key
  // goes to the end.
  if (YamlNode* existing = mapping.find(key)) {
    *existing = std::move(value);
    return;
  }
  mapping.entries.emplace_back(YamlNode::string(std::string(key)), std::move(value));
}

std::string kept_block(std::string_view text, size_t block_end) {
  std::string kept;
  kept.reserve(block_end + 1);
  // Every line ends in "\n" here, the closing fence too even if the text stopped right after it,
  // so that a body can be appended directly. That added byte is the one extra in the reserve
  // above.
  for (const Line& line : split_lines(text.substr(0, block_end))) {
    kept.append(line.text);
    kept.push_back('\n');
  }
  return kept;
}

// Reads fixed-width digits; false when a character is not a digit.
bool read_digits(std::string_view text, size_t& pos, size_t count, int& out) {
  // `pos` moves only once all `count` digits are read; after a failure `out` may hold a partial
  // number and must not be used.
  if (pos + count > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DD" then optionally a separator and "HH:MM:SS"; `pos` ends after what was read.
struct DateTimeText {
  int year, month, day, hour = 0, minute = 0, second = 0;
  bool has_time = false;
};

std::optional<DateTimeText> read_date_time(std::string_view text, size_t& pos, bool time_required,
                                           std::string_view separators) {
  // Only the shape is read here, not the ranges: a month of 13 passes and goes on to
  // base::parse_rfc3339 with the rebuilt text.
  DateTimeText dt{};
  if (!read_digits(text, pos, 4, dt.year) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, dt.month) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, dt.day)) {
    return std::nullopt;
  }
  // A date alone is complete only at the end of the text. Anything after it must be one of the
  // separators and then a whole time.
  if (pos == text.size() && !time_required) return dt;
  if (pos >= text.size() || separators.find(text[pos]) == std::string_view::npos) {
    return std::nullopt;
  }
  ++pos;
  if (!read_digits(text, pos, 2, dt.hour) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, dt.minute) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, dt.second)) {
    return std::nullopt;
  }
  dt.has_time = true;
  return dt;
}

std::string rfc3339_text(const DateTimeText& dt, std::string_view fraction, std::string_view zone) {
  char buffer[64];
  // Written out again from the numbers, so that the strict parser gets one fixed form whichever
  // separator the note used.
  std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d", dt.year, dt.month, dt.day,
                dt.hour, dt.minute, dt.second);
  std::string out(buffer);
  out.append(fraction);
  out.append(zone);
  return out;
}

// Reads looser spellings by taking the parts out and handing a regular text to
// base::parse_rfc3339. For example, "2024-05-01 10:20:30.5 utc" becomes "2024-05-01T10:20:30.5Z".
std::optional<base::Instant> parse_lenient_rfc3339(std::string_view text) {
  size_t pos = 0;
  auto dt = read_date_time(text, pos, true, "Tt ");
  if (!dt) return std::nullopt;
  size_t fraction_start = pos;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // A dot must be followed by at least one digit.
    if (pos == digits) return std::nullopt;
  }
  // The dot is kept with its digits, so the ten characters that may remain are the dot and nine
  // digits.
  std::string fraction(text.substr(fraction_start, pos - fraction_start));
  // The instant keeps nanoseconds; digits beyond them cannot change it.
  if (fraction.size() > 10) fraction.resize(10);
  while (pos < text.size() && text[pos] == ' ') ++pos;
  std::string_view zone = text.substr(pos);
  std::string zone_text;
  if (zone == "Z" || zone == "z" || ascii_lower(zone) == "utc") {
    zone_text = "Z";
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    // Only the length, the sign and the colon of an offset such as "+02:00" are checked here; its
    // digits go to the parser as they are.
    zone_text = std::string(zone);
  } else {
    // A text without a zone ends here, which lets parse_frontmatter_date go on to the forms that
    // assume UTC.
    return std::nullopt;
  }
  auto instant = base::parse_rfc3339(rfc3339_text(*dt, fraction, zone_text));
  if (!instant.ok()) return std::nullopt;
  return *instant;
}

std::optional<base::Instant> parse_naive(std::string_view text, bool time_required,
                                         std::string_view separator) {
  size_t pos = 0;
  auto dt = read_date_time(text, pos, time_required, separator);
  // The whole text must be used up: "2024-05-01 10:20:30.5" is refused because ".5" is left over.
  if (!dt || pos != text.size()) return std::nullopt;
  // Without a zone the time is taken as UTC. A date alone means midnight, since the time fields
  // start at 0.
  auto instant = base::parse_rfc3339(rfc3339_text(*dt, "", "Z"));
  if (!instant.ok()) return std::nullopt;
  return *instant;
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Letters beyond ASCII that a plain scalar may hold anywhere: none of YAML's line breaks
// (U+0085, U+2028, U+2029), no byte order mark, nothing unprintable.
bool is_simple_letter(char32_t c) {
  // The range that is left out between 0xD7FF and 0xE000 holds the surrogates, which are not
  // characters.
  return (c >= 0xA0 && c <= 0xD7FF && c != 0x2028 && c != 0x2029) ||
         (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}

// A one-line plain scalar that YAML reads as exactly these bytes: it starts with a letter or
// digit, holds no indicator that could open or end anything (a colon only between letters or
// digits, as in a time), and ends in no white space.
bool is_simple_plain(std::string_view value) {
  if (value.empty() || value.back() == ' ') return false;
  for (size_t at = 0; at < value.size();) {
    const char ch = value[at];
    if (static_cast<unsigned char>(ch) >= 0x80) {
      // Decoding moves `at` past the whole character, so its first byte is remembered to compare
      // the raw bytes below.
      const size_t start = at;
      const char32_t c = next_code_point(value, at);
      // A replacement character stands for a bad byte too, which the parser refuses.
      const bool bad = c == 0xFFFD && value.substr(start, 3) != "\xEF\xBF\xBD";
      // As a first character only those from U+3000 on pass; a value that begins with "é" is left
      // to the full parser.
      if (bad || !is_simple_letter(c) || (start == 0 && c < 0x3000)) return false;
      continue;
    }
    // Blanks and punctuation pass only after the first character, since a leading "-" or "." can
    // change what YAML sees: "a-5" is simple, "-5" is not.
    const bool allowed =
        is_ascii_alnum(ch) ||
        (at > 0 && (ch == ' ' || ch == '-' || ch == '.' || ch == '_' || ch == '+' || ch == '/'));
    // The time "10:30" passes, while "a: b" and "a:" do not, because YAML would see a key there.
    const bool colon = ch == ':' && at > 0 && at + 1 < value.size() &&
                       is_ascii_alnum(value[at - 1]) && is_ascii_alnum(value[at + 1]);
    if (!allowed && !colon) return false;
    ++at;
  }
  return true;
}

YamlNode plain_scalar(std::string_view text) {
  YamlNode node;
  node.text.assign(text);
  // The kind is resolved from the text instead of being set to string, so an unquoted 42 or true
  // is not mistaken for a quoted one.
  node.kind = resolve_plain_scalar(node.text);
  return node;
}

// The title and tags of a block written in the plain form nearly every note uses (one
// "key: value" a line, the tags as "- item" lines under their key or as "[]"), found without
// the YAML parser, which took most of the search index's reading of a note. Nothing for a block
// of any other form, which the parser then reads: it gives the same answer for every block this
// takes.
struct SimpleFields {
  std::optional<YamlNode> id;
  std::optional<YamlNode> title;
  std::optional<YamlNode> tags;
};
// Goes line by line, with the key whose list may still grow as its main state. Refusing a block
// costs only the parser's time, whereas accepting a form it misreads would give a wrong title or
// tags, so every doubtful line returns nothing.
std::optional<SimpleFields> read_simple_block(std::string_view block) {
  if (block.size() > kMaxBlockBytes) return std::nullopt;
  SimpleFields fields;
  // Every key is remembered, not only the three that are kept, because any duplicate sends the
  // block to the parser.
  std::vector<std::string_view> keys;
  YamlNode* open_list = nullptr;  // the value of a key with nothing after its colon
  size_t list_indent = std::string_view::npos;
  // Takes the values of keys that are not kept, so that their lines go through the same checks as
  // the others.
  YamlNode scratch;
  size_t start = 0;
  while (start <= block.size()) {
    size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(start, end - start);
    start = end + 1;
    const size_t indent = line.starts_with("  - ") ? 2 : 0;
    if (line.substr(indent).starts_with("- ")) {
      if (open_list == nullptr) return std::nullopt;
      // The first item sets the indent of its list, and a change refuses the block: in YAML, "- a"
      // followed by "  - b" is a single item "a - b".
      if (list_indent == std::string_view::npos) list_indent = indent;
      const std::string_view item = line.substr(indent + 2);
      if (indent != list_indent || !is_simple_plain(item)) return std::nullopt;
      open_list->kind = YamlNode::Kind::Sequence;
      open_list->items.push_back(plain_scalar(item));
      continue;
    }
    const size_t colon = line.find(':');
    // Blank lines end up here too, as do wrapped values whose next line holds no colon.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view key = line.substr(0, colon);
    // The parser takes a key on its line only up to 1024 characters.
    if (key.size() > 1000 || !is_simple_plain(key) ||
        resolve_plain_scalar(key) != YamlNode::Kind::String ||
        key.find_first_of(" :") != std::string_view::npos) {
      return std::nullopt;
    }
    for (std::string_view seen : keys) {
      // Which of two equal keys counts, or whether that is an error, is left to the parser.
      if (seen == key) return std::nullopt;
    }
    keys.push_back(key);
    YamlNode* value = &scratch;
    // These pointers, and `open_list` with them, point into `fields`, which must not be moved or
    // copied before the loop is done.
    if (key == "id") value = &fields.id.emplace();
    if (key == "title") value = &fields.title.emplace();
    if (key == "tags") value = &fields.tags.emplace();
    *value = YamlNode();
    // A new key closes the list before it, so an item after a key with a value on its own line has
    // no owner and refuses the block.
    open_list = nullptr;
    list_indent = std::string_view::npos;
    const std::string_view rest = line.substr(colon + 1);
    if (rest.empty()) {
      // With nothing after the colon, either items follow and turn this node into a sequence, or
      // it stays a default node.
      open_list = value;
      continue;
    }
    if (rest == " []") {
      // An empty list, as notes without tags are written.
      value->kind = YamlNode::Kind::Sequence;
      continue;
    }
    // Exactly one blank must follow the colon: "a:b" and "a:  b" are both left to the parser.
    if (rest[0] != ' ' || !is_simple_plain(rest.substr(1))) return std::nullopt;
    *value = plain_scalar(rest.substr(1));
  }
  return fields;
}

}  // namespace

NoteTextParts split_note_text(std::string_view text) {
  return split_with_offsets(text).parts;
}

size_t note_body_offset(std::string_view text) {
  return split_with_offsets(text).body_start;
}

std::optional<YamlNode> parse_frontmatter_yaml(std::string_view block) {
  if (!within_block_limits(block)) return std::nullopt;
  std::optional<YamlNode> data = parse_yaml(block);
  // A block that parses to a single scalar or a list has no keys, so it counts as unreadable as
  // well.
  if (!data || data->kind != YamlNode::Kind::Mapping) return std::nullopt;
  return data;
}

FrontmatterFields read_frontmatter_fields(const YamlNode& mapping) {
  FrontmatterFields fields;
  if (const YamlNode* id = mapping.find("id")) fields.id = value_text(*id);
  if (const YamlNode* title = mapping.find("title")) fields.title = value_text(*title);
  // Unlike the other fields, a `tags` key that is present gives a list in every case, empty if its
  // value holds no usable text.
  if (const YamlNode* tags = mapping.find("tags")) fields.tags = read_tags(*tags);
  if (const YamlNode* pinned = mapping.find("pinned")) fields.pinned = read_pinned(*pinned);
  if (const YamlNode* created = mapping.find("created")) fields.created = value_text(*created);
  if (const YamlNode* modified = mapping.find("modified")) fields.modified = value_text(*modified);
  return fields;
}

ParsedNote parse_note(std::string_view text, std::string_view name) {
  NoteTextParts parts = split_note_text(text);
  FrontmatterFields fields;
  if (!parts.block.empty()) {
    // If the block cannot be read, all fields stay unset and the note gets the defaults below
    // instead of an error.
    if (auto data = parse_frontmatter_yaml(parts.block)) fields = read_frontmatter_fields(*data);
  }
  // Taken once, so a note with neither date gets the same instant for both.
  const base::Instant now = base::now();
  const auto date = [&](const std::optional<std::string>& value) {
    if (!value) return now;
    return parse_frontmatter_date(*value).value_or(now);
  };
  ParsedNote note;
  note.meta.id = fields.id.value_or("");
  note.meta.title = fields.title ? *fields.title : title_from_file_name(name);
  note.meta.tags = fields.tags.value_or(std::vector<std::string>{});
  note.meta.pinned = fields.pinned.value_or(false);
  note.meta.created = date(fields.created);
  note.meta.modified = date(fields.modified);
  note.body = std::move(parts.body);
  return note;
}

TitledBody parse_note_title(std::string_view text, std::string_view name) {
  NoteTextParts parts = split_note_text(text);
  std::optional<std::string> title;
  // The plain block without the parser, as for the search index: the task records of a note
  // with tasks are made from its title at a first start's note listing.
  if (parts.block.empty()) {
    // No block: the name gives the title.
  } else if (std::optional<SimpleFields> simple = read_simple_block(parts.block)) {
    // A plain block without a title is not read again by the parser; the file name gives the
    // title.
    if (simple->title) title = value_text(*simple->title);
  } else if (auto data = parse_frontmatter_yaml(parts.block)) {
    if (const YamlNode* found = data->find("title")) title = value_text(*found);
  }
  return {title ? std::move(*title) : title_from_file_name(name), std::move(parts.body)};
}

TitledTaggedBody parse_note_title_and_tags(std::string_view text, std::string_view name) {
  NoteTextParts parts = split_note_text(text);
  TitledTaggedBody note;
  std::optional<std::string> title;
  if (parts.block.empty()) {
    // No block: the name gives the title.
  } else if (std::optional<SimpleFields> simple = read_simple_block(parts.block)) {
    // Title and tags come from one reading of the block, whichever reader took it, so they are
    // never mixed from two.
    if (simple->title) title = value_text(*simple->title);
    if (simple->tags) note.tags = read_tags(*simple->tags);
  } else {
    if (auto data = parse_frontmatter_yaml(parts.block)) {
      if (const YamlNode* found = data->find("title")) title = value_text(*found);
      if (const YamlNode* tags = data->find("tags")) note.tags = read_tags(*tags);
    }
  }
  note.title = title ? std::move(*title) : title_from_file_name(name);
  note.body = std::move(parts.body);
  return note;
}

std::string parse_note_id(std::string_view text) {
  NoteTextParts parts = split_note_text(text);
  // A missing block, a missing key and a value without scalar text all give the same empty id.
  if (parts.block.empty()) return {};
  std::optional<std::string> id;
  if (std::optional<SimpleFields> simple = read_simple_block(parts.block)) {
    if (simple->id) id = value_text(*simple->id);
  } else if (std::optional<YamlNode> data = parse_frontmatter_yaml(parts.block)) {
    if (const YamlNode* found = data->find("id")) id = value_text(*found);
  }
  return id.value_or("");
}

std::optional<std::string> frontmatter_title(std::string_view text) {
  NoteTextParts parts = split_note_text(text);
  // There is no fallback to the file name here, so a caller can tell a note that states its title
  // from one that does not.
  if (parts.block.empty()) return std::nullopt;
  auto data = parse_frontmatter_yaml(parts.block);
  if (!data) return std::nullopt;
  return read_frontmatter_fields(*data).title;
}

bool has_unreadable_frontmatter(std::string_view text) {
  NoteTextParts parts = split_note_text(text);
  // A note without a block, or with an empty one, is not unreadable.
  return !parts.block.empty() && !parse_frontmatter_yaml(parts.block);
}

std::string compose_note_text(std::string_view current_text, const records::NoteMeta& meta,
                              std::string_view body) {
  if (const size_t mark = byte_order_mark_size(current_text)) {
    // The mark is set aside and put back in front of the result, so the offsets below count from
    // the text after it.
    return std::string(kByteOrderMark) + compose_note_text(current_text.substr(mark), meta, body);
  }
  Split split = split_with_offsets(current_text);
  // Without a closed block, or with one of blank lines only, there are no parsed keys to keep, so
  // a fresh block is written.
  if (split.parts.block.empty()) return compose_new_note_text(meta, body);
  // Only a block that reading understood is merged; anything else stays as the user wrote it,
  // because rewriting it from defaults would silently drop its keys.
  std::optional<YamlNode> data = parse_frontmatter_yaml(split.parts.block);
  if (data) {
    // An empty id in `meta` must not wipe out the one the block already holds.
    if (!meta.id.empty()) set_entry(*data, "id", YamlNode::string(meta.id));
    set_entry(*data, "title", YamlNode::string(meta.title));
    set_entry(*data, "tags", meta_tags_node(meta));
    set_entry(*data, "pinned", YamlNode::boolean(meta.pinned));
    set_entry(*data, "created", YamlNode::string(format_frontmatter_date(meta.created)));
    set_entry(*data, "modified", YamlNode::string(format_frontmatter_date(meta.modified)));
    if (auto yaml = emit_yaml(*data)) {
      // The closing fence is appended directly, so this relies on the emitted YAML ending in a
      // line break. If nothing was emitted, the old block is kept below.
      return "---\n" + *yaml + "---\n" + with_title_heading(body, meta.title);
    }
  }
  // On this path the fields of `meta` do not reach the block; only its title is used, for the
  // heading.
  return kept_block(current_text, split.block_end) + with_title_heading(body, meta.title);
}

std::string write_fresh_frontmatter(const records::NoteMeta& meta) {
  YamlNode mapping;
  mapping.kind = YamlNode::Kind::Mapping;
  // Each call appends, so the order of the calls is the order of the keys. The id is set even when
  // empty, unlike in the merge.
  set_entry(mapping, "id", YamlNode::string(meta.id));
  set_entry(mapping, "title", YamlNode::string(meta.title));
  set_entry(mapping, "tags", meta_tags_node(meta));
  set_entry(mapping, "pinned", YamlNode::boolean(meta.pinned));
  set_entry(mapping, "created", YamlNode::string(format_frontmatter_date(meta.created)));
  set_entry(mapping, "modified", YamlNode::string(format_frontmatter_date(meta.modified)));
  // Strings are made valid UTF-8 before emitting, so this cannot fail.
  return "---\n" + emit_yaml(mapping).value_or("") + "---\n";
}

std::string compose_new_note_text(const records::NoteMeta& meta, std::string_view body) {
  return write_fresh_frontmatter(meta) + with_title_heading(body, meta.title);
}

std::string with_title_heading(std::string_view body, std::string_view title) {
  std::string_view rest = trim_start(body);
  // Looks past leading white space, so "\n# X" already has its heading, while "## X" and "#X" get
  // the title put before them. A blank body is returned unchanged.
  if (rest.empty() || rest.substr(0, 2) == "# ") return std::string(body);
  std::string out;
  out.reserve(title.size() + body.size() + 4);
  out.append("# ").append(title).append("\n\n").append(body);
  return out;
}

std::string title_from_file_name(std::string_view name) {
  while (name.size() >= 3 && name.substr(name.size() - 3) == ".md") name.remove_suffix(3);
  // Repeated endings are already gone: "x.md.md" has become "x", and ".md" has become an empty
  // title.
  std::string title(name);
  // Only a separator between two characters other than blanks changes: "a-b_c" becomes "a b c",
  // while "-a", "a-" and "a - b" stay. Neighbours are read from `name`, not from the changed copy,
  // so both dashes of "a--b" turn into blanks.
  for (size_t i = 1; i + 1 < name.size(); ++i) {
    if ((name[i] == '-' || name[i] == '_') && name[i - 1] != ' ' && name[i + 1] != ' ') {
      title[i] = ' ';
    }
  }
  return title;
}

std::optional<base::Instant> parse_frontmatter_date(std::string_view text) {
  text = base::trim_whitespace(text);
  // Forms with a zone are tried before the naive ones, which assume UTC. Of those, a date alone
  // fits only the last call, since the two before it require a time.
  if (auto instant = parse_lenient_rfc3339(text)) return instant;
  if (auto instant = base::parse_rfc3339(text); instant.ok()) return *instant;
  if (auto instant = parse_naive(text, true, " ")) return instant;
  if (auto instant = parse_naive(text, true, "T")) return instant;
  if (auto instant = parse_naive(text, false, "")) return instant;
  return std::nullopt;
}

std::string format_frontmatter_date(base::Instant instant) {
  return base::format_rfc3339_utc(instant, base::UtcSuffix::PlusZero);
}

}  // namespace orvelle::vault
