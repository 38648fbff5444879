/*
 * Decides whether two UTF-8 strings are at most one typing error apart, and reverses strings by
 * code point. The comparison skips the common start, then checks whether the rest agrees after one
 * replacement, swap, insertion or deletion, so it needs a single pass and no distance table. ASCII
 * pairs are compared directly as bytes; if either string has other bytes, both are decoded first
 * and go through the same steps.
 */
#include "search/edit_distance.h"

#include <cstddef>

namespace orvelle::search {
namespace {

// Longest term the index holds is 245 bytes, so 256 code points cover every real input; longer
// inputs fall back to a heap copy.
constexpr size_t kInlineCodePoints = 256;

// Continuation bytes and leads from 0xF8 up count as one byte, so a caller always moves forward.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Code points of `text`; malformed bytes stand for themselves, which only needs to be
// consistent, not meaningful.
class CodePoints {
 public:
  explicit CodePoints(std::string_view text) {
    // A text never has more code points than bytes, so its byte length is always enough room.
    if (text.size() > kInlineCodePoints) {
      heap_.resize(text.size());
      data_ = heap_.data();
    }
    size_t at = 0;
    while (at < text.size()) {
      const auto lead = static_cast<unsigned char>(text[at]);
      size_t length = sequence_length(lead);
      // A sequence cut off by the end of the text is taken byte by byte, which keeps the loop
      // below inside it.
      if (at + length > text.size()) length = 1;
      // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
      // for four.
      char32_t cp = length == 1 ? lead : (lead & (0x7F >> length));
      for (size_t i = 1; i < length; ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
      }
      data_[size_++] = cp;
      at += length;
    }
  }
  const char32_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  // Left uninitialised; only the first size_ entries behind data_ hold values.
  char32_t inline_[kInlineCodePoints];
  std::u32string heap_;
  char32_t* data_ = inline_;
  size_t size_ = 0;
};

bool equal_range(const char32_t* a, const char32_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool within_one_edit_points(const char32_t* a, size_t n, const char32_t* b, size_t m) {
  // Adding to the other side avoids subtracting unsigned lengths, which would wrap.
  if (n > m + 1 || m > n + 1) return false;
  size_t i = 0;
  const size_t shorter = n < m ? n : m;
  while (i < shorter && a[i] == b[i]) ++i;
  if (n == m) {
    if (i == n) return true;
    if (equal_range(a + i + 1, b + i + 1, n - i - 1)) return true;
    // A swap: "form" and "from" first differ at 1, their next two letters match crosswise and the
    // rest, "m", is equal. The i + 1 < n test keeps the lengths from going below zero.
    return i + 1 < n && a[i] == b[i + 1] && a[i + 1] == b[i] &&
           equal_range(a + i + 2, b + i + 2, n - i - 2);
  }
  // The longer side drops its character at i: "cart" and "cat" differ at 2, and "t" equals "t".
  if (n == m + 1) return equal_range(a + i + 1, b + i, m - i);
  return equal_range(a + i, b + i + 1, n - i);
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool within_one_edit(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b)) {
    if (a.size() > b.size() + 1 || b.size() > a.size() + 1) return false;
    // Byte comparison is code-point comparison for ASCII.
    size_t n = a.size();
    size_t m = b.size();
    size_t i = 0;
    const size_t shorter = n < m ? n : m;
    while (i < shorter && a[i] == b[i]) ++i;
    if (n == m) {
      if (i == n) return true;
      if (a.substr(i + 1) == b.substr(i + 1)) return true;
      // The bound comes first because substr throws when its start lies past the end.
      return i + 1 < n && a[i] == b[i + 1] && a[i + 1] == b[i] &&
             a.substr(i + 2) == b.substr(i + 2);
    }
    if (n == m + 1) return a.substr(i + 1) == b.substr(i);
    return a.substr(i) == b.substr(i + 1);
  }
  CodePoints pa(a);
  CodePoints pb(b);
  return within_one_edit_points(pa.data(), pa.size(), pb.data(), pb.size());
}

// The order of arguments matters: term "not" accepts token "notebook", but not the other way
// round. An empty term accepts every token.
bool prefix_or_one_edit(std::string_view term, std::string_view token) {
  if (token.substr(0, term.size()) == term) return true;
  return within_one_edit(term, token);
}

std::string reverse_code_points(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t at = 0;
  size_t write = text.size();
  while (at < text.size()) {
    size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    if (at + length > text.size()) length = 1;
    // Fills from the back while reading from the front, copying each sequence whole so its bytes
    // keep their order.
    write -= length;
    out.replace(write, length, text.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace orvelle::search
