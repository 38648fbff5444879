/*
 * Computes SHA-256 digests and HMAC-SHA256 codes through OpenSSL, converts bytes to and from hex
 * text, and compares strings without the timing showing where they differ. Both digest-to-text
 * functions pass their 32 raw bytes through hex_encode, giving 64 lowercase characters. An OpenSSL
 * failure throws std::runtime_error, while malformed hex comes back as an error Result.
 */
#include "base/hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <stdexcept>

#include "base/hex.h"

namespace orvelle::base {

namespace {

// Lets the per-thread context in sha256 be freed by OpenSSL's own function when its thread ends.
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::array<uint8_t, 32> sha256(std::string_view data) {
  // The algorithm fetched once and a context per thread: the one-call form looks the algorithm
  // up and makes a context for every digest, which cost more than hashing a short text (the
  // search index hashes every note's path).
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  thread_local std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  // The null checks must come first, since the calls after them use both pointers. Init starts a
  // fresh digest, so nothing from the thread's previous call, even a failed one, carries over.
  if (algorithm == nullptr || context == nullptr ||
      EVP_DigestInit_ex2(context.get(), algorithm, nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
  return digest;
}

std::string sha256_hex(std::string_view data) {
  return hex_encode(sha256(data));
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  std::array<uint8_t, 32> mac{};
  unsigned int length = 0;
  // An empty key still needs a valid pointer.
  static const uint8_t kEmpty = 0;
  const void* key_data = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
           &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 is unavailable");
  }
  return hex_encode(mac);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Unequal lengths return at once, so the timing can reveal the length but not the content.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hex_encode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first: 0x3C has 3 and 12, giving "3c".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

Result<std::vector<uint8_t>> hex_decode(std::string_view hex) {
  // Empty text passes and decodes to an empty vector.
  if (hex.size() % 2 != 0) return make_error("Invalid hex text: odd length");
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int high = hex_digit_value(hex[2 * i]);
    int low = hex_digit_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return make_error("Invalid hex text: not a hex digit");
    // Reverses hex_encode: "3c" gives 3 << 4 | 12 = 60.
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return out;
}

}  // namespace orvelle::base
