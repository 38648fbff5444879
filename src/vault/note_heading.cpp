/*
 * Gives a note's opening heading a new title when it still shows the old one, and otherwise
 * returns the body unchanged.
 */
#include "vault/note_heading.h"

#include "base/utf8.h"
#include "vault/unicode_text.h"

namespace orvelle::vault {
namespace {

// Folds only A to Z; other bytes must match exactly, so "É" and "é" differ.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

size_t leading_whitespace_bytes(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Decoding moves a copy, so `pos` stays in front of the first character that is not
    // whitespace.
    size_t next = pos;
    if (!base::is_unicode_whitespace(next_code_point(text, next))) break;
    pos = next;
  }
  return pos;
}

}  // namespace

std::string retitle_heading(std::string_view body, std::string_view old_title,
                            std::string_view new_title) {
  const size_t skipped = leading_whitespace_bytes(body);
  std::string_view rest = body.substr(skipped);
  size_t line_end = rest.find('\n');
  std::string_view line = rest.substr(0, line_end);
  size_t marks = 0;
  while (marks < line.size() && line[marks] == '#') ++marks;
  // One to six marks and then a space are required: "#Plan" and seven marks are left alone. The
  // size check guards the access after it.
  if (marks < 1 || marks > 6 || marks >= line.size() || line[marks] != ' ') {
    return std::string(body);
  }
  std::string_view text = base::trim_whitespace(line.substr(marks + 1));
  if (!ascii_iequal(text, base::trim_whitespace(old_title))) return std::string(body);
  // Leading whitespace, heading level and following lines are kept: "\n## plan\nx" with "Plan" and
  // "Trip" becomes "\n## Trip\nx".
  std::string out(body.substr(0, skipped));
  out.append(marks, '#').append(" ").append(new_title);
  if (line_end != std::string_view::npos) out.append(rest.substr(line_end));
  return out;
}

}  // namespace orvelle::vault
