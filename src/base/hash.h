#pragma once
// Digests and message authentication shared by the index, sync, backup and MCP code.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvelle::base {

// SHA-256 of `data` as 32 raw bytes.
std::array<uint8_t, 32> sha256(std::string_view data);

// SHA-256 of `data` as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view data);

// HMAC-SHA256 of `data` under `key`, lowercase hexadecimal.
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// Compares secrets without leaking where they differ; the length is not treated as secret.
bool constant_time_equal(std::string_view a, std::string_view b);

// 64-bit FNV-1a of `data`: a fast, stable key for paths and names. Kept files store it, so its
// values never change.
constexpr uint64_t fnv1a64(std::string_view data) {
  uint64_t value = 0xcbf29ce484222325ULL;
  for (const char c : data) {
    value ^= static_cast<unsigned char>(c);
    value *= 0x100000001b3ULL;
  }
  return value;
}

// Lowercase hexadecimal form of `bytes`.
std::string hex_encode(std::span<const uint8_t> bytes);

// Bytes of a hexadecimal text (either case); fails on an odd length or a non-hex character.
[[nodiscard]] Result<std::vector<uint8_t>> hex_decode(std::string_view hex);

}  // namespace orvelle::base
