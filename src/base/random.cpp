#include "base/random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <stdexcept>

namespace orvelle::base {

void random_bytes(std::span<uint8_t> out) {
  if (out.empty()) return;
  if (out.size() <= INT_MAX && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return;
  // OpenSSL's generator refused (not seeded, or a huge request): read the kernel's directly.
  size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source available");
    }
    filled += static_cast<size_t>(got);
  }
}

std::string random_alphanumeric(size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSize = sizeof kAlphabet - 1;  // 62
  // Bytes of 248 and above are dropped so every character is equally likely (248 = 4 * 62).
  constexpr unsigned kLimit = 256 - 256 % kSize;
  std::string out;
  out.reserve(n);
  uint8_t pool[64];
  while (out.size() < n) {
    random_bytes(pool);
    for (uint8_t byte : pool) {
      if (byte >= kLimit) continue;
      out.push_back(kAlphabet[byte % kSize]);
      if (out.size() == n) break;
    }
  }
  return out;
}

}  // namespace orvelle::base
