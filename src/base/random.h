#pragma once
// Cryptographically strong randomness for temporary names, identifiers, keys and nonces.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orvelle::base {

// `n` characters drawn uniformly from A-Z, a-z and 0-9 (temporary file names).
std::string random_alphanumeric(size_t n);

// Fills `out` from the system's cryptographic random source.
void random_bytes(std::span<uint8_t> out);

}  // namespace orvelle::base
