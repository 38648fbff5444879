/*
 * Walks JSON text once from front to back through a single cursor, `pos_`, and hands a reader one
 * token at a time, or a whole value as a tree. A reader peeks, then takes a scalar or opens a
 * container and steps through it; the closing call consumes the bracket that the stepping call
 * only looked at. `depth_` and `first_` move together, one entry per container opened that way.
 * `skip` and `take_value` go through `parse_tree` instead, which keeps its own stack and leaves
 * both alone. Every failure carries the line and column computed from the cursor, so where the
 * cursor stands when an error is made is part of the result.
 */
#include "records/json_text_source.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "base/hex.h"
#include "base/utf8.h"

namespace orvelle::records {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the well-formed UTF-8 sequence starting at `s[0]` (a byte >= 0x80), or 0.
size_t utf8_sequence_length(std::string_view s) {
  auto byte = [&](size_t i) -> unsigned { return static_cast<unsigned char>(s[i]); };
  unsigned lead = byte(0);
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;
  // Leads 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to 0 along
  // with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the second byte has a narrowed range: after 0xE0 and 0xF0 it keeps out overlong forms,
    // after 0xED the surrogates U+D800 to U+DFFF, and after 0xF4 anything above U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

nlohmann::json scalar_to_tree(JsonScalar&& s) {
  switch (s.kind) {
    case JsonKind::Null:
      return nullptr;
    case JsonKind::Bool:
      return s.boolean;
    case JsonKind::NegativeInteger:
      return s.negative;
    case JsonKind::Integer:
      return s.unsigned_value;
    case JsonKind::Float:
      return s.floating;
    case JsonKind::String:
      return std::move(s.text);
    // `parse_scalar` does not produce these kinds; the cases keep the switch complete.
    case JsonKind::Array:
    case JsonKind::Object:
      break;
  }
  return nullptr;
}

}  // namespace

void TextSource::skip_whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Lines are counted by rescanning from the start of the text, a cost paid only on failure. Columns
// count bytes, not characters, from the last newline.
Error TextSource::error_at(size_t offset, std::string message) const {
  // `error_here` at the end of the text asks for one byte past it.
  if (offset > text_.size()) offset = text_.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return make_error(fmt::format("{} at line {} column {}", message, line, offset - line_start));
}

// Reports the number of bytes already consumed on the line, which suits faults noticed after the
// offending bytes were passed or at the end of input.
Error TextSource::error(std::string message) const {
  return error_at(pos_, std::move(message));
}

// Points at the unread byte, counted from 1. In `[1 2]` the cursor stops at offset 3, on the `2`,
// and the message says column 4. If that byte is itself a newline, the position becomes column 0
// of the next line.
Error TextSource::error_here(std::string message) const {
  return error_at(pos_ + 1, std::move(message));
}

// Exactly `kMaxDepth` open containers are allowed. On failure the count stays unchanged; on
// success `end_array` or `end_object` must give the level back.
Status TextSource::enter_container() {
  if (depth_ + 1 > kMaxDepth) return error("recursion limit exceeded");
  ++depth_;
  return {};
}

// Compares byte by byte so the fault lands on the first wrong letter: `trux` fails at column 4.
// What follows the word is not checked here, so in `nullx` the `x` is left for the next call to
// refuse.
Status TextSource::parse_literal(std::string_view word) {
  for (char expected : word) {
    if (at_end()) return error("EOF while parsing a value");
    if (current() != expected) return error_here("expected ident");
    ++pos_;
  }
  return {};
}

// The cursor must be on the opening quote and ends just past the closing one. A null `out` runs
// the same checks without storing the text; after a failure `out` may hold the part read so far.
Status TextSource::parse_string(std::string* out) {
  ++pos_;  // the opening quote
  while (true) {
    // Plain ASCII is gathered as a run and appended in one piece; the loop stops only at bytes
    // that need a decision.
    size_t run = pos_;
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (out != nullptr) out->append(text_.substr(run, pos_ - run));
    if (at_end()) return error("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(current());
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) {
      return error_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      size_t length = utf8_sequence_length(text_.substr(pos_));
      if (length == 0) return error_here("invalid unicode code point");
      if (out != nullptr) out->append(text_.substr(pos_, length));
      pos_ += length;
      continue;
    }
    // A backslash escape.
    ++pos_;
    if (at_end()) return error("EOF while parsing a string");
    char e = current();
    ++pos_;
    char simple = 0;
    switch (e) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      // Leaves `simple` at 0, which sends control on to the four hex digits below.
      case 'u':
        break;
      default:
        return error("invalid escape");
    }
    if (simple != 0) {
      if (out != nullptr) out->push_back(simple);
      continue;
    }
    auto read_hex4 = [&](uint32_t& value) -> Status {
      value = 0;
      for (int i = 0; i < 4; ++i) {
        if (at_end()) return error("EOF while parsing a string");
        int h = base::hex_digit_value(current());
        if (h < 0) return error_here("invalid escape");
        value = value * 16 + static_cast<uint32_t>(h);
        ++pos_;
      }
      return {};
    };
    uint32_t cp = 0;
    ORV_TRY(read_hex4(cp));
    // Surrogates stand for a character only as a pair, high half first; a half on its own has no
    // UTF-8 form.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
        return error("lone leading surrogate in hex escape");
      }
      pos_ += 2;
      uint32_t low = 0;
      ORV_TRY(read_hex4(low));
      if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out != nullptr) base::append_utf8(*out, static_cast<char32_t>(cp));
  }
}

// Needs at least one byte at the cursor. Sets only `kind` and the matching number field of `out`,
// and leaves the cursor after the last byte that belongs to the number.
Status TextSource::parse_number(JsonScalar& out) {
  size_t start = pos_;
  bool negative = false;
  if (current() == '-') {
    negative = true;
    ++pos_;
  }
  if (at_end()) return error("EOF while parsing a value");
  if (!is_digit(current())) return error_here("invalid number");
  // A leading zero ends the integer part, so `012` reads as 0 and the `12` is left for the
  // caller's next step to refuse.
  if (current() == '0') {
    ++pos_;
  } else {
    while (!at_end() && is_digit(current())) ++pos_;
  }
  size_t integer_end = pos_;
  bool is_float = false;
  bool negative_exponent = false;
  if (!at_end() && current() == '.') {
    is_float = true;
    ++pos_;
    if (at_end() || !is_digit(current())) return error_here("invalid number");
    while (!at_end() && is_digit(current())) ++pos_;
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    is_float = true;
    ++pos_;
    if (!at_end() && (current() == '+' || current() == '-')) {
      negative_exponent = current() == '-';
      ++pos_;
    }
    if (at_end() || !is_digit(current())) return error_here("invalid number");
    while (!at_end() && is_digit(current())) ++pos_;
  }
  std::string_view token = text_.substr(start, pos_ - start);
  if (!is_float) {
    uint64_t magnitude = 0;
    bool overflow = false;
    for (size_t i = negative ? 1 : 0; i < integer_end - start; ++i) {
      uint64_t digit = static_cast<uint64_t>(token[i] - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently. With
      // 1844674407370955161 gathered, a digit 5 still fits and gives the largest uint64_t, while a
      // digit 6 overflows.
      if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
    // `-0` counts as Integer 0, so NegativeInteger holds only values below zero.
    if (!overflow && (!negative || magnitude == 0)) {
      out.kind = JsonKind::Integer;
      out.unsigned_value = magnitude;
      return {};
    }
    if (!overflow && magnitude <= kMinMagnitude) {
      out.kind = JsonKind::NegativeInteger;
      // The magnitude 2^63 does not fit in int64_t, so negating it after a cast would not work;
      // the minimum is given directly. One further down, -9223372036854775809, becomes a Float.
      out.negative = magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                                : -static_cast<int64_t>(magnitude);
      return {};
    }
    // Integers beyond 64 bits are kept as the nearest float, as JSON readers commonly do.
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // `from_chars` gives this same code for too large and too small and leaves `value` untouched.
  // The exponent's sign decides: `1e400` fails, `-1e-400` becomes -0.0.
  if (ec == std::errc::result_out_of_range) {
    if (!negative_exponent) return error("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != token.data() + token.size()) {
    return error("invalid number");
  }
  out.kind = JsonKind::Float;
  out.floating = value;
  return {};
}

// Does not skip whitespace itself; each caller has done so. An opening bracket or brace fails here
// as "expected value".
Result<JsonScalar> TextSource::parse_scalar() {
  if (at_end()) return error("EOF while parsing a value");
  JsonScalar s;
  char c = current();
  if (c == 'n') {
    ORV_TRY(parse_literal("null"));
    s.kind = JsonKind::Null;
  } else if (c == 't') {
    ORV_TRY(parse_literal("true"));
    s.kind = JsonKind::Bool;
    s.boolean = true;
  } else if (c == 'f') {
    ORV_TRY(parse_literal("false"));
    s.kind = JsonKind::Bool;
  } else if (c == '"') {
    s.kind = JsonKind::String;
    ORV_TRY(parse_string(&s.text));
  } else if (c == '-' || is_digit(c)) {
    ORV_TRY(parse_number(s));
  } else {
    return error_here("expected value");
  }
  return s;
}

// Other kinds are judged by their first byte alone, so `nul` peeks as Null and fails only when
// taken.
Result<JsonKind> TextSource::peek() {
  skip_whitespace();
  if (at_end()) return error("EOF while parsing a value");
  switch (current()) {
    case 'n':
      return JsonKind::Null;
    case 't':
    case 'f':
      return JsonKind::Bool;
    case '"':
      return JsonKind::String;
    case '[':
      return JsonKind::Array;
    case '{':
      return JsonKind::Object;
    default:
      break;
  }
  char c = current();
  if (c != '-' && !is_digit(c)) return error_here("expected value");
  // Telling Integer, NegativeInteger and Float apart needs the whole number, so it is parsed and
  // the cursor put back; `take_scalar` parses it again. A malformed number fails already here,
  // with the position where the fault was found.
  size_t saved = pos_;
  JsonScalar number;
  Status parsed = parse_number(number);
  pos_ = saved;
  if (!parsed.ok()) return parsed.take_error();
  return number.kind;
}

Result<JsonScalar> TextSource::take_scalar() {
  skip_whitespace();
  return parse_scalar();
}

Status TextSource::begin_array() {
  skip_whitespace();
  if (at_end()) return error("EOF while parsing a value");
  if (current() != '[') return error_here("expected `[`");
  ++pos_;
  ORV_TRY(enter_container());
  // Marks that no element has been read yet, so the first one needs no comma before it. Pushed
  // only after the depth check passed, which keeps `first_` and `depth_` in step.
  first_.push_back(true);
  return {};
}

// The caller must read or skip the element before asking again, because the next call expects a
// comma or the closing bracket at the cursor. The bracket is left for `end_array`.
Result<bool> TextSource::next_element() {
  skip_whitespace();
  if (at_end()) return error("EOF while parsing a list");
  if (current() == ']') return false;
  if (first_.back()) {
    first_.back() = false;
    return true;
  }
  if (current() != ',') return error_here("expected `,` or `]`");
  ++pos_;
  skip_whitespace();
  if (!at_end() && current() == ']') return error_here("trailing comma");
  return true;
}

Status TextSource::end_array() {
  skip_whitespace();
  if (at_end()) return error("EOF while parsing a list");
  if (current() == ']') {
    ++pos_;
    --depth_;
    first_.pop_back();
    return {};
  }
  // Reached when a reader stops before asking for more, as `read_struct` does at `max_elements`.
  // Stepping over the comma makes the error point at the surplus element: `[1,2,3]` read as two
  // values fails at column 6.
  if (current() == ',') {
    ++pos_;
    skip_whitespace();
    if (!at_end() && current() == ']') return error_here("trailing comma");
  }
  return error_here("trailing characters");
}

Status TextSource::begin_object() {
  skip_whitespace();
  if (at_end()) return error("EOF while parsing a value");
  if (current() != '{') return error_here("expected `{`");
  ++pos_;
  ORV_TRY(enter_container());
  first_.push_back(true);
  return {};
}

// Returns with the cursor just past the colon, so the value must be read or skipped before the
// next call. Repeated keys are handed out as they come; `read_struct` is what refuses them. The
// closing brace is left for `end_object`.
Result<std::optional<std::string>> TextSource::next_key() {
  skip_whitespace();
  if (at_end()) return error("EOF while parsing an object");
  if (current() == '}') return std::optional<std::string>{};
  if (first_.back()) {
    first_.back() = false;
  } else {
    if (current() != ',') return error_here("expected `,` or `}`");
    ++pos_;
    skip_whitespace();
    if (at_end()) return error("EOF while parsing an object");
    if (current() == '}') return error_here("trailing comma");
  }
  if (current() != '"') return error_here("key must be a string");
  std::string key;
  ORV_TRY(parse_string(&key));
  skip_whitespace();
  if (at_end()) return error("EOF while parsing an object");
  if (current() != ':') return error_here("expected `:`");
  ++pos_;
  return std::optional<std::string>(std::move(key));
}

Status TextSource::end_object() {
  skip_whitespace();
  if (at_end()) return error("EOF while parsing an object");
  if (current() != '}') return error_here("trailing characters");
  ++pos_;
  --depth_;
  first_.pop_back();
  return {};
}

// Uses an explicit stack rather than recursion, so nesting does not consume the call stack. `slot`
// is where the next value goes: for `{"a":[1]}` it moves from the root to member `a`, then to the
// array's first element. In Skip mode `slot` and the nodes stay null and are not dereferenced,
// while syntax, strings and number ranges are still checked.
Status TextSource::parse_tree(nlohmann::json* out, Tree mode) {
  struct Frame {
    bool object;
    // Stays valid while its container is open: a parent array grows only after the child frame has
    // been popped, so no reallocation moves a node still on the stack.
    nlohmann::json* node;
  };
  std::vector<Frame> stack;
  nlohmann::json* slot = out;
  std::string key;
  const bool build = mode == Tree::Build;

  // Reads `"key":` inside an object and points `slot` at the member it names; a repeated key
  // overwrites the earlier member, so the last one wins.
  auto member = [&](nlohmann::json* node) -> Status {
    skip_whitespace();
    if (at_end()) return error("EOF while parsing an object");
    if (current() != '"') return error_here("key must be a string");
    key.clear();
    ORV_TRY(parse_string(build ? &key : nullptr));
    skip_whitespace();
    if (at_end()) return error("EOF while parsing an object");
    if (current() != ':') return error_here("expected `:`");
    ++pos_;
    if (build) {
      slot = &(*node)[key];
      *slot = nullptr;
    }
    return {};
  };
  auto element = [&](nlohmann::json* node) {
    if (build) {
      // The placeholder is overwritten once the value is read. Growing the array may move earlier
      // elements, so `slot` is taken again after each push.
      node->push_back(nullptr);
      slot = &node->back();
    }
  };

  while (true) {
    skip_whitespace();
    if (at_end()) return error("EOF while parsing a value");
    char c = current();
    bool value_done = true;
    if (c == '[' || c == '{') {
      bool object = c == '{';
      ++pos_;
      // Adds the containers the reader opened to those on this stack, so both ways of descending
      // share one limit. Only building is limited.
      if (build && depth_ + stack.size() + 1 > kMaxDepth) return error("recursion limit exceeded");
      nlohmann::json* node = nullptr;
      if (build) {
        *slot = object ? nlohmann::json::object() : nlohmann::json::array();
        node = slot;
      }
      stack.push_back({object, node});
      skip_whitespace();
      if (at_end())
        return error(object ? "EOF while parsing an object" : "EOF while parsing a list");
      // Empty containers are closed here, because the loop below would demand a comma or a bracket
      // after a value.
      if (current() == (object ? '}' : ']')) {
        ++pos_;
        stack.pop_back();
      } else {
        if (object) {
          ORV_TRY(member(node));
        } else {
          element(node);
        }
        value_done = false;
      }
    } else {
      ORV_ASSIGN(JsonScalar scalar, parse_scalar());
      if (build) *slot = scalar_to_tree(std::move(scalar));
    }
    if (!value_done) continue;

    // After a value: close finished containers, or step to the next element or member.
    while (true) {
      // The outermost value is complete. The cursor stays right behind it, where `next_element`,
      // `next_key` or `finish` picks up.
      if (stack.empty()) return {};
      Frame& top = stack.back();
      const char close = top.object ? '}' : ']';
      skip_whitespace();
      if (at_end())
        return error(top.object ? "EOF while parsing an object" : "EOF while parsing a list");
      if (current() == close) {
        ++pos_;
        stack.pop_back();
        continue;
      }
      if (current() != ',') {
        return error_here(top.object ? "expected `,` or `}`" : "expected `,` or `]`");
      }
      ++pos_;
      skip_whitespace();
      // At the end of the text this lets the fault through to `member` or to the top of the outer
      // loop, which report the EOF.
      if (!at_end() && current() == close) return error_here("trailing comma");
      if (top.object) {
        ORV_TRY(member(top.node));
      } else {
        element(top.node);
      }
      break;
    }
  }
}

Status TextSource::skip() {
  skip_whitespace();
  return parse_tree(nullptr, Tree::Skip);
}

Result<nlohmann::json> TextSource::take_value() {
  skip_whitespace();
  nlohmann::json tree;
  ORV_TRY(parse_tree(&tree, Tree::Build));
  return tree;
}

// Called after the top-level value has been read, as `from_text` does; without it `1 2` would read
// as 1.
Status TextSource::finish() {
  skip_whitespace();
  if (!at_end()) return error_here("trailing characters");
  return {};
}

}  // namespace orvelle::records
