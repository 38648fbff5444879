#pragma once

#include <cstddef>
#include <string_view>

namespace orvelle::mcp {

// Messages nested deeper than this are refused unparsed: copying or printing such a tree would
// recurse that deep.
inline constexpr size_t kMaxJsonDepth = 256;

// Whether the arrays and objects of a JSON text nest at most `limit` deep, counted without parsing
// (brackets inside strings do not count).
inline bool json_depth_within(std::string_view text, size_t limit = kMaxJsonDepth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace orvelle::mcp
