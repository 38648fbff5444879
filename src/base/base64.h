#pragma once
// Base64 in the standard alphabet with padding, as sealed settings and AI image payloads carry it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::base {

std::string base64_encode(std::span<const uint8_t> bytes);

// None for a length that is not a multiple of four, a character outside the alphabet or padding
// anywhere but at the end.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace orvelle::base
