#pragma once
// The bridge's wire format, shared by the endpoint and the helper: the request nonce, the
// HMAC-SHA256 over "part1 NUL part2 NUL part3", and its constant-time verification.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvelle::mcp {

// The request identity "<grant id>:<timestamp>:<nonce>", signed and used as the replay key.
std::string mcp_request_nonce(std::string_view id, std::string_view timestamp,
                              std::string_view nonce);

// HMAC-SHA256(key, part1 || 0x00 || part2 || 0x00 || part3) as 64 lowercase hex characters. The
// key is the secret's text as it stands; the body is hashed in place, never copied.
std::string mcp_sign_message(std::string_view key, std::string_view part1, std::string_view part2,
                             std::string_view part3);

// True exactly when `signature` is a 64-character hexadecimal rendering (either case) of the
// HMAC of the same message. The tags are compared in constant time.
bool mcp_verify_signature(std::string_view key, std::string_view part1, std::string_view part2,
                          std::string_view part3, std::string_view signature);

namespace detail {
// HMAC-SHA256 of the pieces fed one after another, as the signing streams its message; exposed so
// the streaming can be checked against published vectors.
std::array<uint8_t, 32> hmac_sha256_pieces(std::string_view key,
                                           std::initializer_list<std::string_view> pieces);
}  // namespace detail

}  // namespace orvelle::mcp
