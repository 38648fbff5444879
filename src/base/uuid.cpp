/*
 * Builds random identifiers by setting the fixed version and variant bits in 16 random bytes and
 * printing them as hyphenated hex, and checks text for the same 36-character shape.
 */
#include "base/uuid.h"

#include <array>
#include <cstdint>

#include "base/hash.h"
#include "base/random.h"

namespace orvelle::base {

std::string uuid_v4() {
  std::array<uint8_t, 16> bytes{};
  random_bytes(bytes);
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string hex = hex_encode(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The hyphens follow 8, 12, 16 and 20 digits, which puts them at positions 8, 13, 18 and 23.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
      continue;
    }
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace orvelle::base
