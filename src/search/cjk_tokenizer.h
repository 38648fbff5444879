#pragma once
// The "cjk" analyzer: runs of letters and digits for ordinary text, and for Chinese, Japanese and
// Korean text every character plus every pair of neighbouring characters, so two-character words
// are found without a dictionary. Indexing, queries and highlights all run this same analyzer;
// if they disagreed, matches and highlights would drift apart.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::search {

// One token: lower-cased text plus the byte range it covers in the analysed text.
struct Token {
  std::string text;
  size_t start = 0;
  size_t end = 0;
  uint32_t position = 0;
};

// True for code points in the seven ranges treated as CJK (all three bytes long in UTF-8).
bool is_cjk_code_point(char32_t c);

// True for Unicode Alphabetic characters and the numeric categories Nd, Nl and No.
bool is_alphanumeric(char32_t c);

// True when any character of `text` is a CJK code point.
bool contains_cjk(std::string_view text);

// Lower-cases a token: ASCII by the ASCII rule, anything else by the full Unicode mapping.
void lower_case_token(std::string_view text, std::string& out);

// True for the bytes below 0x80 that belong to words, ASCII letters and digits; every other
// byte below 0x80 ends any token, a CJK pair too.
inline constexpr bool is_ascii_word_byte(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Pull-style token stream over one text; it keeps one character of look-ahead and reuses the
// caller's token buffer, so analysing a long note allocates next to nothing.
class CjkTokenStream {
 public:
  explicit CjkTokenStream(std::string_view text) : text_(text) {}

  // Fills `token` with the next token; false at the end of the text.
  bool next(Token& token);

 private:
  struct Char {
    char32_t code_point = 0;
    size_t start = 0;
    size_t end = 0;
  };

  bool read_char(Char& out);
  void emit(Token& token, size_t start, size_t end);
  void emit_ascii(Token& token, size_t start, size_t end);
  void emit_cjk(Token& token, size_t start, size_t end, bool caseless);

  std::string_view text_;
  size_t cursor_ = 0;
  bool has_ahead_ = false;
  Char ahead_;
  bool pair_pending_ = false;
  size_t pair_end_ = 0;
  bool pair_caseless_ = false;
  size_t last_start_ = 0;
  uint32_t next_position_ = 0;
};

// Every token of `text`, in order.
std::vector<Token> analyze(std::string_view text);

}  // namespace orvelle::search
