/*
 * Checks build_preview in two ways: against fixed bodies with their expected text, and against a
 * slow, plain form over thousands of random bodies. The slow form joins the lines given by
 * preview_lines, strips markup in one forward scan, folds whitespace and cuts the result to a byte
 * limit. Stripping has to come before folding, because removed tags and markers leave spaces that
 * folding then merges. The random bodies come from a fixed seed, so a mismatch can be repeated.
 */
#include "vault/preview.h"

#include <gtest/gtest.h>

#include <random>

#include "base/utf8.h"
#include "vault/unicode_text.h"

namespace orvelle::vault {
namespace {

// The preview as first written, a byte and a code point at a time, kept as the oracle for the
// faster form lists use.
size_t reference_skip(std::string_view text, size_t pos, char open, char close) {
  // The caller has already stepped past the opening character, so one level is open. The result
  // lies just after the matching closer, or at the end of the text when nothing closes it: inside
  // (x(y)z) the depth goes 1, 2, 1, 0.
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

std::string reference_strip(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // A tag that never closes swallows the rest of the text, so "a < b" yields "a" and a space
    // that folding trims. A closed tag becomes one space, which keeps the words on both sides
    // apart.
    if (in_tag) {
      ++i;
      if (c == '>') {
        in_tag = false;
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
          // The alt text is dropped whole, nested brackets included, and so is a target that
          // follows at once.
          i = reference_skip(text, i + 2, '[', ']');
          if (i < text.size() && text[i] == '(') i = reference_skip(text, i + 1, '(', ')');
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
        // With no matching bracket the rest is copied as it stands and a closing one is added:
        // "[unclosed" becomes "[unclosed]", and any markers after the bracket stay in.
        if (close >= text.size()) {
          out.push_back('[');
          out.append(text.substr(i + 1));
          out.push_back(']');
          i = text.size();
          break;
        }
        std::string_view inner = text.substr(i + 1, close - i - 1);
        size_t after = close + 1;
        if (after < text.size() && text[after] == '(') {
          // The label is copied without being scanned, so markers inside it survive: "[**b**](u)"
          // gives "**b**".
          out.append(inner);
          i = reference_skip(text, after + 1, '(', ')');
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
      default:
        out.push_back(c);
        ++i;
        break;
    }
  }
  return out;
}

std::string reference_fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t cp = next_code_point(text, pos);
    if (base::is_unicode_whitespace(cp)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      // The original bytes are copied rather than the decoded value, so malformed sequences are
      // not rewritten here.
      out.append(text.substr(start, pos - start));
      in_space = false;
    }
  }
  // Runs are already down to one space, so one removal at each end is enough; text of whitespace
  // alone is empty after the first.
  if (!out.empty() && out.front() == ' ') out.erase(0, 1);
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string reference_preview(std::string_view body, size_t limit) {
  std::string joined;
  for (std::string_view line : preview_lines(body)) {
    if (!joined.empty()) joined.push_back('\n');
    joined.append(line);
  }
  std::string text = reference_fold(reference_strip(joined));
  if (text.size() <= limit) return text;
  // The limit counts bytes, and the cut steps back over UTF-8 continuation bytes: with 119 letters
  // and then a two-byte é, byte 120 is a continuation, so the cut moves to 119. The dots come on
  // top of the limit.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text.append("...");
  return text;
}


struct PreviewCase {
  std::string body;
  std::string expected;
};

class PreviewTest : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewTest, Builds) {
  EXPECT_EQ(build_preview(GetParam().body, kListPreviewLimit), GetParam().expected)
      << GetParam().body;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, PreviewTest,
    ::testing::Values(
        PreviewCase{"# Title\n\nFirst **bold** line\n[link](u) and ![img](a.png)",
                    "First bold line link and"},
        PreviewCase{"<b>x</b>y", "x y"}, PreviewCase{"a < b", "a"},
        PreviewCase{"~~gone~~ ~kept", "gone ~kept"}, PreviewCase{"[unclosed", "[unclosed]"},
        PreviewCase{"[**b**](u)", "**b**"}, PreviewCase{"snake_case", "snakecase"},
        PreviewCase{"[a [b] c](x(y)z) d", "a [b] c d"}, PreviewCase{"[x] y", "[x] y"},
        PreviewCase{"![alt [n]](p(q)) after", "after"}, PreviewCase{"!important", "!important"},
        PreviewCase{"```js\ncode\n```\n---\n***", "code"},
        PreviewCase{"1\n2\n3\n4\n5\n6", "1 2 3 4 5"}, PreviewCase{"***\n2\n3\n4\n5\n6", "2 3 4 5"},
        PreviewCase{"# Only\n\n## Headings\n   \n", ""},
        PreviewCase{"  spaced\u3000out  \r\n\tnext", "spaced out next"},
        PreviewCase{"> quote | cell - 1.", "> quote | cell - 1."}));

TEST(Preview, CutsAtCharacterBoundaryWithinTheLimit) {
  EXPECT_EQ(build_preview(std::string(121, 'a'), 120), std::string(120, 'a') + "...");
  EXPECT_EQ(build_preview(std::string(120, 'a'), 120), std::string(120, 'a'));
  std::string text = std::string(119, 'a') + "é" + "tail";
  EXPECT_EQ(build_preview(text, 120), std::string(119, 'a') + "...");
  std::string cjk;
  for (int i = 0; i < 50; ++i) cjk += "漢";
  std::string got = build_preview(cjk, 120);
  EXPECT_EQ(got.size(), 120u + 3);
}

// Bodies made of the pieces the preview treats specially, long and short, around the limit.
TEST(Preview, MatchesTheByteAtATimeForm) {
  // Some pieces are incomplete sequences or a byte that UTF-8 does not allow, so both forms must
  // agree on broken text too.
  const std::vector<std::string> pieces = {
      "a",  "word ", " ",   "  ",   "\t",  "\n",   "\r\n", "\u3000", "\u00a0", "\u2009", "\u0085",
      "é",  "漢",    "😀",  "\xc3", "\xe6\xbc", "\xff", "<",  ">",      "<b>",    "!",      "![",
      "[",  "]",     "(",   ")",    "](u)", "*",   "**",   "_",      "`",      "```",    "~",
      "~~", "#",     "# h\n", "---\n", "x"};
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string body;
    // Every fourth round can reach 199 pieces, the others 39; a count of zero tests the empty
    // body.
    const size_t count = random() % (round % 4 == 0 ? 200 : 40);
    for (size_t i = 0; i < count; ++i) body += pieces[random() % pieces.size()];
    for (size_t limit : {size_t{0}, size_t{5}, kListPreviewLimit}) {
      ASSERT_EQ(build_preview(body, limit), reference_preview(body, limit))
          << "limit " << limit << ", body: " << body;
    }
  }
}

}  // namespace
}  // namespace orvelle::vault
