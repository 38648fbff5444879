#include "search/cjk_tokenizer.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <array>
#include <cstring>
#include <memory>

namespace orvelle::search {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at `at`; a malformed sequence counts as one byte of U+FFFD, which is a
// separator, so broken text can never glue words together.
char32_t decode_at(std::string_view text, size_t at, size_t& length) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    length = 1;
    return kReplacement;
  }
  if (at + need >= text.size()) {
    length = 1;
    return kReplacement;
  }
  for (size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80) {
      length = 1;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    length = 1;
    return kReplacement;
  }
  length = need + 1;
  return cp;
}

UCaseMap* root_case_map() {
  static UCaseMap* map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* created = ucasemap_open("", 0, &status);
    return U_SUCCESS(status) ? created : nullptr;
  }();
  return map;
}

}  // namespace

bool is_cjk_code_point(char32_t c) {
  if (c < 0x3040) return false;
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool contains_cjk(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t length = 0;
    const char32_t c = decode_at(text, at, length);
    if (is_cjk_code_point(c)) return true;
    at += length;
  }
  return false;
}

void lower_case_token(std::string_view text, std::string& out) {
  bool ascii = true;
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    out.assign(text);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return;
  }
  UCaseMap* map = root_case_map();
  if (map == nullptr) {
    out.assign(text);
    return;
  }
  // Full lower-case mappings grow a text by at most a factor of three.
  out.resize(text.size() * 3 + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()),
                                         text.data(), static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(written));
    status = U_ZERO_ERROR;
    written = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &status);
  }
  if (U_FAILURE(status)) {
    out.assign(text);
    return;
  }
  out.resize(static_cast<size_t>(written));
}

namespace {

// Bytes below 0x80 that belong to words, looked up rather than compared: most text is ASCII and
// every one of its bytes is classified.
constexpr auto kAsciiWordByte = [] {
  std::array<bool, 128> table{};
  for (int b = 0; b < 128; ++b) table[b] = is_ascii_word_byte(static_cast<unsigned char>(b));
  return table;
}();

bool is_ascii_alphanumeric(unsigned char b) {
  return b < 0x80 && kAsciiWordByte[b];
}

// is_alphanumeric without a call for ASCII, which nearly every separator is.
bool is_word_code_point(char32_t c) {
  return c < 0x80 ? kAsciiWordByte[c] : is_alphanumeric(c);
}

// Lower-cases eight ASCII bytes at once: a byte gets 0x20 where adding 0x80 - 'A' sets its top
// bit and adding 0x80 - 'Z' - 1 does not. No byte carries into the next, all being below 0x80.
uint64_t lower_ascii_word(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  const uint64_t from_a = word + kOnes * (0x80 - 'A');
  const uint64_t past_z = word + kOnes * (0x80 - 'Z' - 1);
  return word | (((from_a ^ past_z) & (kOnes * 0x80)) >> 2);
}

// Kana, Hangul and ideographs have no lower case; of the CJK ranges only the full-width forms
// (letters among them) need the Unicode mapping.
bool is_caseless_cjk(char32_t c) {
  return c < 0xFF00 || c > 0xFFEF;
}

}  // namespace

bool CjkTokenStream::read_char(Char& out) {
  if (cursor_ >= text_.size()) return false;
  const auto byte = static_cast<unsigned char>(text_[cursor_]);
  if (byte < 0x80) {
    out = Char{byte, cursor_, cursor_ + 1};
    ++cursor_;
    return true;
  }
  size_t length = 0;
  out.code_point = decode_at(text_, cursor_, length);
  out.start = cursor_;
  out.end = cursor_ + length;
  cursor_ = out.end;
  return true;
}

void CjkTokenStream::emit(Token& token, size_t start, size_t end) {
  lower_case_token(text_.substr(start, end - start), token.text);
  token.start = start;
  token.end = end;
  token.position = next_position_++;
  last_start_ = start;
}

void CjkTokenStream::emit_ascii(Token& token, size_t start, size_t end) {
  token.text.resize(end - start);
  // Through plain pointers: writes through the string would make the compiler reload both
  // strings' pointers for every byte.
  const char* from = text_.data() + start;
  char* to = token.text.data();
  const size_t n = end - start;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, from + i, 8);
    word = lower_ascii_word(word);
    std::memcpy(to + i, &word, 8);
  }
  for (; i < n; ++i) {
    const char ch = from[i];
    to[i] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  token.start = start;
  token.end = end;
  token.position = next_position_++;
  last_start_ = start;
}

void CjkTokenStream::emit_cjk(Token& token, size_t start, size_t end, bool caseless) {
  if (!caseless) {
    emit(token, start, end);
    return;
  }
  token.text.assign(text_.substr(start, end - start));
  token.start = start;
  token.end = end;
  token.position = next_position_++;
  last_start_ = start;
}

bool CjkTokenStream::next(Token& token) {
  if (pair_pending_) {
    pair_pending_ = false;
    emit_cjk(token, last_start_, pair_end_, pair_caseless_);
    return true;
  }
  Char c;
  if (has_ahead_) {
    c = ahead_;
    has_ahead_ = false;
  } else if (!read_char(c)) {
    return false;
  }
  while (!is_word_code_point(c.code_point)) {
    // ASCII separators are passed over without decoding them one by one.
    while (cursor_ < text_.size()) {
      const auto byte = static_cast<unsigned char>(text_[cursor_]);
      if (byte >= 0x80 || kAsciiWordByte[byte]) break;
      ++cursor_;
    }
    if (!read_char(c)) return false;
  }
  if (is_cjk_code_point(c.code_point)) {
    const bool caseless = is_caseless_cjk(c.code_point);
    if (read_char(ahead_)) {
      has_ahead_ = true;
      if (is_cjk_code_point(ahead_.code_point) && is_alphanumeric(ahead_.code_point)) {
        pair_pending_ = true;
        pair_end_ = ahead_.end;
        pair_caseless_ = caseless && is_caseless_cjk(ahead_.code_point);
      }
    }
    emit_cjk(token, c.start, c.end, caseless);
    return true;
  }
  const size_t start = c.start;
  size_t end = c.end;
  bool ascii = c.code_point < 0x80;
  // Most text is ASCII: its bytes are classified and lower-cased without decoding.
  while (cursor_ < text_.size()) {
    const auto byte = static_cast<unsigned char>(text_[cursor_]);
    if (byte < 0x80) {
      if (!is_ascii_alphanumeric(byte)) {
        ahead_ = Char{byte, cursor_, cursor_ + 1};
        has_ahead_ = true;
        ++cursor_;
        break;
      }
      end = ++cursor_;
      continue;
    }
    Char d;
    read_char(d);
    if (!is_word_code_point(d.code_point) || is_cjk_code_point(d.code_point)) {
      ahead_ = d;
      has_ahead_ = true;
      break;
    }
    ascii = false;
    end = d.end;
  }
  if (ascii) {
    emit_ascii(token, start, end);
  } else {
    emit(token, start, end);
  }
  return true;
}

std::vector<Token> analyze(std::string_view text) {
  std::vector<Token> tokens;
  CjkTokenStream stream(text);
  Token token;
  while (stream.next(token)) tokens.push_back(token);
  return tokens;
}

}  // namespace orvelle::search
