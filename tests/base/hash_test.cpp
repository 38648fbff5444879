/*
 * Pins the hash, hex and comparison helpers to fixed answers, so that a change in any output byte
 * shows up. SHA-256 and HMAC are checked against known digests, FNV-1a against stored-format
 * values, and the hex codec in both directions.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelle::base {
namespace {

struct DigestRow {
  std::string input;
  std::string hex;
};

class Sha256Vectors : public ::testing::TestWithParam<DigestRow> {};

// Checks two routes to the same text: the direct hex function, and the raw digest passed through
// `hex_encode`.
TEST_P(Sha256Vectors, MatchesPublishedDigest) {
  EXPECT_EQ(sha256_hex(GetParam().input), GetParam().hex);
  EXPECT_EQ(hex_encode(sha256(GetParam().input)), GetParam().hex);
}

// The 56-byte row leaves no room for the padding byte and 8-byte length in one 64-byte block (56 +
// 1 + 8 = 65), so it needs a second; the million-byte row spans many blocks.
INSTANTIATE_TEST_SUITE_P(
    Table, Sha256Vectors,
    ::testing::Values(
        DigestRow{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestRow{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestRow{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestRow{std::string(1'000'000, 'a'),
                  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

TEST(HmacSha256, MatchesKnownVectors) {
  // RFC 4231 test case 2.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 4231 test case 6: a key longer than the block is hashed first.
  EXPECT_EQ(hmac_sha256_hex(std::string(131, '\xAA'),
                            "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(hmac_sha256_hex("", ""),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// Kept files (the task file's index, the catalogue's link table) store these values.
TEST(Fnv1a64, MatchesKnownVectors) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  // FNV-1a xors the byte in before multiplying; swapping the two steps gives another value.
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
  // Bytes past ASCII are taken unsigned, and a NUL is a byte like any other.
  EXPECT_EQ(fnv1a64(std::string_view("\xff\x00", 2)), 0xa99a607b6f60beaULL);
}

TEST(ConstantTimeEqual, ComparesWholeContent) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("token", "token"));
  EXPECT_FALSE(constant_time_equal("token", "tokeN"));
  EXPECT_FALSE(constant_time_equal("token", "token2"));
  // The explicit length 3 keeps the bytes after the NUL, where the only difference lies.
  EXPECT_FALSE(constant_time_equal(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(Hex, RoundTripsAndRefusesBadText) {
  auto decoded = hex_decode("00ff10Ab");
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, (std::vector<uint8_t>{0x00, 0xFF, 0x10, 0xAB}));
  // Decoding takes either case, but encoding writes lowercase, so `Ab` returns as `ab`.
  EXPECT_EQ(hex_encode(*decoded), "00ff10ab");
  EXPECT_TRUE(hex_decode("").ok());
  // Covers odd length, non-hex letters, and the space and sign that a lenient number parser might
  // accept.
  for (std::string bad : {"0", "0g", "zz", "0 ", "+1"}) {
    EXPECT_FALSE(hex_decode(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace orvelle::base
