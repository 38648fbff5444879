/*
 * Lowercases UTF-8 text and walks it by code point. The decoder takes malformed input too: each
 * bad byte yields U+FFFD and moves the position by one, so a walk over any bytes ends.
 */
#include "vault/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvelle::vault {

std::string to_unicode_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same whatever the system's language; under Turkish rules
  // "I" would become a dotless i.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// `pos` must lie below `text.size()`, as the first byte is read unchecked.
char32_t next_code_point(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t length = 0;
  char32_t value = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + length > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (size_t i = 1; i < length; ++i) {
    unsigned char c = byte(pos + i);
    if ((c & 0xC0) != 0x80) {
      // Stepping past the lead alone lets the byte that broke the sequence be read afresh: E2 41
      // 42 gives U+FFFD, "A", "B".
      ++pos;
      return 0xFFFD;
    }
    value = (value << 6) | (c & 0x3F);
  }
  // Overlong forms end here: E0 80 80 decodes to 0, below 0x800.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += length;
  return value;
}

size_t code_point_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) (void)next_code_point(text, pos);
  return count;
}

}  // namespace orvelle::vault
