/*
 * Turns a note's body into a short one-line excerpt. `preview_lines` picks the first few lines
 * worth showing, `build_preview` joins them, and the result goes through `strip_markup`, then
 * `fold_whitespace`, and last a cut to the byte limit. That order matters: markup removal leaves
 * spaces behind that the folding must merge, and the limit applies to the folded text.
 */
#include "vault/preview.h"

#include <algorithm>

#include "base/utf8.h"
#include "vault/unicode_text.h"

namespace orvelle::vault {
namespace {

constexpr size_t kMaxPreviewLines = 5;

// Index just past the bracket that closes the one opened before `pos`, counting nesting; the
// text's end when it never closes.
size_t skip_balanced(std::string_view text, size_t pos, char open, char close) {
  int depth = 1;
  while (pos < text.size()) {
    char c = text[pos++];
    if (c == open) {
      ++depth;
    } else if (c == close && --depth == 0) {
      return pos;
    }
  }
  return pos;
}

// The bytes strip_markup acts on; every other byte is copied as it is.
bool is_markup_byte(char c) {
  switch (c) {
    case '<':
    case '!':
    case '[':
    case '*':
    case '_':
    case '`':
    case '~':
      return true;
    default:
      return false;
  }
}

std::string strip_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (in_tag) {
      ++i;
      if (c == '>') {
        in_tag = false;
        // The space keeps words apart, so "a<br>b" gives "a b"; surplus spaces are folded later.
        out.push_back(' ');
      }
      continue;
    }
    switch (c) {
      case '<':
        in_tag = true;
        ++i;
        break;
      case '!':
        if (i + 1 < text.size() && text[i + 1] == '[') {
          // An image leaves nothing behind, neither its alternative text nor its target:
          // "![x](y)z" gives "z".
          i = skip_balanced(text, i + 2, '[', ']');
          if (i < text.size() && text[i] == '(') i = skip_balanced(text, i + 1, '(', ')');
        } else {
          out.push_back(c);
          ++i;
        }
        break;
      case '[': {
        size_t close = i + 1;
        int depth = 1;
        while (close < text.size()) {
          if (text[close] == '[') {
            ++depth;
          } else if (text[close] == ']' && --depth == 0) {
            break;
          }
          ++close;
        }
        if (close >= text.size()) {
          out.push_back('[');
          out.append(text.substr(i + 1));
          out.push_back(']');
          i = text.size();
          break;
        }
        // A bracket followed by "(" is a link and keeps just its label, so "[a](b)" gives "a";
        // otherwise the brackets stay, as in "[[a]]", where the depth count finds the outer "]".
        // The label is copied as it stands, without a second pass.
        std::string_view inner = text.substr(i + 1, close - i - 1);
        size_t after = close + 1;
        if (after < text.size() && text[after] == '(') {
          out.append(inner);
          i = skip_balanced(text, after + 1, '(', ')');
        } else {
          out.push_back('[');
          out.append(inner);
          out.push_back(']');
          i = after;
        }
        break;
      }
      case '*':
      case '_':
      case '`':
        while (i < text.size() && text[i] == c) ++i;
        break;
      case '~':
        if (i + 1 < text.size() && text[i + 1] == '~') {
          i += 2;
        } else {
          out.push_back(c);
          ++i;
        }
        break;
      default: {
        // Plain text goes across in runs: lists read this for every note.
        size_t end = i + 1;
        while (end < text.size() && !is_markup_byte(text[end])) ++end;
        out.append(text.substr(i, end - i));
        i = end;
        break;
      }
    }
  }
  return out;
}

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// White space runs become one space, none at either end. Stops once the text has `enough`
// bytes: every byte written is final, so a longer text only needs its start.
std::string fold_whitespace(std::string_view text, size_t enough) {
  std::string out;
  out.reserve(std::min(text.size(), enough + 4));
  bool in_space = false;
  size_t pos = 0;
  while (pos < text.size() && out.size() < enough) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      if (is_ascii_space(lead)) {
        if (!in_space) out.push_back(' ');
        in_space = true;
        ++pos;
        continue;
      }
      size_t end = pos + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 &&
             !is_ascii_space(static_cast<unsigned char>(text[end]))) {
        ++end;
      }
      out.append(text.substr(pos, end - pos));
      pos = end;
      in_space = false;
      continue;
    }
    size_t start = pos;
    // `next_code_point` moves `pos` past the character; the source bytes from `start` are then
    // copied, not a re-encoded `cp`.
    char32_t cp = next_code_point(text, pos);
    if (base::is_unicode_whitespace(cp)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.append(text.substr(start, pos - start));
      in_space = false;
    }
  }
  if (!out.empty() && out.front() == ' ') out.erase(0, 1);
  // Text of nothing but white space leaves a single space, which the line above removes, hence the
  // second check for empty.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// The returned views point into `body`, which must outlive them. The limit counts lines taken, not
// lines read, so headings and blanks at the top do not use it up.
std::vector<std::string_view> preview_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  size_t start = 0;
  while (start <= body.size() && lines.size() < kMaxPreviewLines) {
    size_t end = body.find('\n', start);
    bool last = end == std::string_view::npos;
    if (last) end = body.size();
    std::string_view line = body.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = base::trim_whitespace(line);
    // A fence or rule line is skipped, but the lines between two fences are ordinary candidates.
    // The test uses the trimmed line, yet the untrimmed one is kept.
    bool taken =
        !trimmed.empty() && trimmed[0] != '#' &&
        !(trimmed.size() >= 3 && (trimmed.substr(0, 3) == "---" || trimmed.substr(0, 3) == "```"));
    if (taken) lines.push_back(line);
    if (last) break;
    start = end + 1;
  }
  return lines;
}

std::string build_preview(std::string_view body, size_t limit) {
  std::string joined;
  for (std::string_view line : preview_lines(body)) {
    if (!joined.empty()) joined.push_back('\n');
    joined.append(line);
  }
  // limit + 3 bytes leave, after the two trims, more than `limit` whole: the cut below
  // then sees the same bytes as with the whole text.
  std::string text = fold_whitespace(strip_markup(joined), limit + 3);
  if (text.size() <= limit) return text;
  // Backs up from a UTF-8 continuation byte to a character's start. With limit 4 and "abcéd", byte
  // 4 is the second half of "é", so the cut moves to 3 and the result is "abc...". The dots come
  // on top of the limit.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text.append("...");
  return text;
}

}  // namespace orvelle::vault
