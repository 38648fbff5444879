/*
 * Computes and checks HMAC-SHA256 tags over three message parts. Signing and verification both go
 * through compute, which keeps the message layout the same on both sides. The two report a failing
 * HMAC differently: signing throws, while verification returns false. Threads share the fetched
 * algorithm, but each computation has its own context.
 */
#include "mcp/bridge/signing.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "base/hash.h"
#include "base/hex.h"

namespace orvelle::mcp {

namespace {

using Tag = std::array<uint8_t, 32>;

struct MacDeleter {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// The fetched algorithm is immutable and safe to share between threads.
EVP_MAC* hmac_algorithm() {
  static std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  return mac.get();
}

// The zero bytes keep the part boundaries distinct: "ab" then "c" differs from "a" then "bc". This
// needs the first two parts to be free of zero bytes; the last may hold any bytes, since nothing
// follows it.
Tag compute(std::string_view key, std::string_view part1, std::string_view part2,
            std::string_view part3) {
  static constexpr char kZero[1] = {0};
  const std::string_view zero(kZero, 1);
  return detail::hmac_sha256_pieces(key, {part1, zero, part2, zero, part3});
}

}  // namespace

namespace detail {

std::array<uint8_t, 32> hmac_sha256_pieces(std::string_view key,
                                           std::initializer_list<std::string_view> pieces) {
  Tag tag{};
  std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx(EVP_MAC_CTX_new(hmac_algorithm()));
  // A writable array, because the OSSL_PARAM constructor takes a non-const pointer. The parameter
  // refers to this buffer, so it must live until EVP_MAC_init has read it. Size 0 makes OpenSSL
  // measure the string.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  bool ok = ctx && EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()),
                                key.size(), params) == 1;
  // After the first failure ok stays false and the remaining OpenSSL calls are skipped, leaving
  // one check at the end.
  for (std::string_view piece : pieces) {
    ok = ok && EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size()) == 1;
  }
  size_t out_len = 0;
  ok = ok && EVP_MAC_final(ctx.get(), tag.data(), &out_len, tag.size()) == 1 &&
       out_len == tag.size();
  // Without a working HMAC nothing may be signed or verified; the caller fails closed.
  if (!ok) throw std::runtime_error("HMAC-SHA256 is unavailable");
  return tag;
}

}  // namespace detail

std::string mcp_request_nonce(std::string_view id, std::string_view timestamp,
                              std::string_view nonce) {
  std::string out;
  // The extra 2 is for the colons: ids and nonces of 32 characters with a 10-digit timestamp give
  // 76.
  out.reserve(id.size() + timestamp.size() + nonce.size() + 2);
  out.append(id).append(":").append(timestamp).append(":").append(nonce);
  return out;
}

std::string mcp_sign_message(std::string_view key, std::string_view part1, std::string_view part2,
                             std::string_view part3) {
  return base::hex_encode(compute(key, part1, part2, part3));
}

bool mcp_verify_signature(std::string_view key, std::string_view part1, std::string_view part2,
                          std::string_view part3, std::string_view signature) {
  // 32 tag bytes at two hex digits each.
  if (signature.size() != 64) return false;
  Tag claimed{};
  for (size_t i = 0; i < 32; ++i) {
    const auto hi = static_cast<unsigned char>(signature[2 * i]);
    const auto lo = static_cast<unsigned char>(signature[2 * i + 1]);
    if (hi >= 0x80 || lo >= 0x80) return false;
    int h = base::hex_digit_value(static_cast<char>(hi));
    int l = base::hex_digit_value(static_cast<char>(lo));
    if (h < 0 || l < 0) return false;
    // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167.
    claimed[i] = static_cast<uint8_t>(h * 16 + l);
  }
  Tag computed;
  try {
    computed = compute(key, part1, part2, part3);
  } catch (const std::exception&) {
    // An HMAC failure counts as a mismatch, so the request is refused and no exception reaches the
    // handler, which does not catch one here.
    return false;
  }
  // Zero means equal. The early returns above depend only on the claimed text, so their timing
  // tells nothing about the computed tag.
  return CRYPTO_memcmp(claimed.data(), computed.data(), computed.size()) == 0;
}

}  // namespace orvelle::mcp
