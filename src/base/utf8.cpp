/*
 * Decodes, checks, repairs, measures and trims UTF-8 held in byte strings. The functions walk a
 * string by byte position and leave multi-byte characters to decode_at, which reports how many
 * bytes to move on even when they are ill-formed. Since that length is at least 1, the forward
 * loops end on any input. The repair and the UTF-16 count share this splitting, so both treat an
 * ill-formed part as one U+FFFD.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvelle::base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;  // kReplacement for an ill-formed part
  size_t length;        // bytes consumed, at least 1
  bool valid;
};

// Decodes one character at `pos`. An ill-formed sequence consumes its maximal subpart: the
// longest prefix of a well-formed sequence, or one byte when even the lead byte is wrong.
Decoded decode_at(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  size_t needed = 0;
  char32_t value = 0;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; like a stray
  // continuation byte, they fall to the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlongs
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlongs
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  size_t i = 1;
  for (; i <= needed; ++i) {
    // On failure i is the number of bytes accepted so far, lead included. For E2 82 41 it is 2, so
    // the next decode starts at 41 and the letter is kept.
    if (pos + i >= text.size()) return {kReplacement, i, false};
    const uint8_t next = byte(pos + i);
    const uint8_t min = i == 1 ? low : 0x80;
    const uint8_t max = i == 1 ? high : 0xBF;
    if (next < min || next > max) return {kReplacement, i, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  return {value, needed + 1, true};
}

// Decodes the character that ends at `end` (exclusive), scanning back at most four bytes.
Decoded decode_before(std::string_view text, size_t end) {
  // Needs end to be at least 1, which trim_whitespace ensures by calling it only while end >
  // begin.
  const size_t earliest = end >= 4 ? end - 4 : 0;
  for (size_t start = end - 1;; --start) {
    const auto b = static_cast<uint8_t>(text[start]);
    if ((b & 0xC0) != 0x80 || start == earliest) {
      Decoded d = decode_at(text, start);
      // A character that stops short of `end` leaves stray bytes after it, so it does not count as
      // the one ending there.
      if (start + d.length == end) return d;
      break;
    }
  }
  return {kReplacement, 1, false};
}

// Must agree with the ASCII entries of is_unicode_whitespace, since trimming uses this test for
// bytes below 0x80.
bool is_ascii_whitespace(uint8_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

}  // namespace

// The code point's range is not checked here, so the caller must pass one that UTF-8 can hold.
// U+FFFD takes the three-byte branch and gives EF BF BD.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_unicode_whitespace(char32_t cp) {
  // The White_Space property outside U+2000..U+200A.
  static constexpr char32_t kSingles[] = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085,
                                          0x00A0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  for (char32_t single : kSingles) {
    if (cp == single) return true;
  }
  return false;
}

bool is_valid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Eight ASCII bytes at a time: most of every note is ASCII.
    if (pos + 8 <= text.size()) {
      uint64_t word = 0;
      // Copied because the position may not be aligned for a 64-bit read. The mask tests the top
      // bit of each byte, so byte order does not matter.
      std::memcpy(&word, text.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    if (static_cast<uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    Decoded d = decode_at(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string to_valid_utf8_lossy(std::string_view text) {
  // Nearly every text is well-formed; copying it whole beats appending it piece by piece.
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // Only a starting size: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    Decoded d = decode_at(text, pos);
    if (d.valid) {
      out.append(text.substr(pos, d.length));
    } else {
      append_utf8(out, kReplacement);
    }
    pos += d.length;
  }
  return out;
}

size_t utf16_offset_of_byte(std::string_view utf8, size_t byte_offset) {
  if (byte_offset > utf8.size()) byte_offset = utf8.size();
  size_t units = 0;
  size_t pos = 0;
  while (pos < byte_offset) {
    if (static_cast<uint8_t>(utf8[pos]) < 0x80) {
      ++units;
      ++pos;
      continue;
    }
    Decoded d = decode_at(utf8, pos);
    // A character cut by the offset is not counted. For "a" followed by a four-byte character,
    // offset 3 gives 1 and offset 5 gives 1 + 2 = 3.
    if (pos + d.length > byte_offset) break;
    // Code points from U+10000 up take a surrogate pair in UTF-16.
    units += d.code_point >= 0x10000 ? 2 : 1;
    pos += d.length;
  }
  return units;
}

size_t utf16_length(std::string_view utf8) {
  return utf16_offset_of_byte(utf8, utf8.size());
}

// The result is a view into `text`, so it lives no longer than that storage. When all is
// whitespace, begin reaches the end, the second loop does not run and the view is empty.
std::string_view trim_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const auto b = static_cast<uint8_t>(text[begin]);
    if (b < 0x80) {
      if (!is_ascii_whitespace(b)) break;
      ++begin;
      continue;
    }
    Decoded d = decode_at(text, begin);
    if (!d.valid || !is_unicode_whitespace(d.code_point)) break;
    begin += d.length;
  }
  size_t end = text.size();
  while (end > begin) {
    const auto b = static_cast<uint8_t>(text[end - 1]);
    if (b < 0x80) {
      if (!is_ascii_whitespace(b)) break;
      --end;
      continue;
    }
    Decoded d = decode_before(text, end);
    // decode_before does not know `begin`, so the last test keeps the end from moving past it.
    if (!d.valid || !is_unicode_whitespace(d.code_point) || end - d.length < begin) break;
    end -= d.length;
  }
  return text.substr(begin, end - begin);
}

}  // namespace orvelle::base
