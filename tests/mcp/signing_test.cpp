/*
 * Checks the HMAC-SHA256 signatures of bridge messages and their verification. A message is three
 * parts joined by zero bytes, and its tag is 64 lower-case hex digits. The tests go from the
 * inside out: the HMAC over pieces against published vectors, then signing against the base
 * library and the openssl program, then verification against altered tags and messages. Tests that
 * make a fresh key compare tags with each other or with openssl, not with fixed values.
 */
#include "mcp/bridge/signing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "base/hash.h"
#include "mcp_fixture.h"

namespace orvelle::mcp {
namespace {

using testing::TempTree;
using testing::write_text;

std::string bytes(size_t n, char c) {
  return std::string(n, c);
}

std::string hex(const std::array<uint8_t, 32>& tag) {
  return base::hex_encode(tag);
}

struct Vector {
  const char* name;
  std::string key;
  std::string data;
  const char* mac;
};

// RFC 4231, test cases 1-4, 6 and 7 (case 5 is a truncated tag).
std::vector<Vector> rfc4231() {
  // The bytes 0x01 to 0x19 in turn.
  std::string key4;
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
  // Keys of 131 bytes exceed the 64-byte block of SHA-256 and are hashed first, while the shorter
  // ones are padded, so the table covers both ways.
  return {
      {"Case1", bytes(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Case2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"Case3", bytes(20, '\xaa'), bytes(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"Case4", key4, bytes(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"Case6", bytes(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"Case7", bytes(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
}

// How a message is cut into pieces must not affect its tag. For the 8 bytes of Case1 the cuts fall
// at 0, 1, 4 and 8, so an empty first and an empty last piece are tried as well.
TEST(Signing, StreamedPiecesMatchThePublishedVectorsWhereverTheMessageIsCut) {
  for (const Vector& v : rfc4231()) {
    std::string_view d = v.data;
    EXPECT_EQ(hex(detail::hmac_sha256_pieces(v.key, {d})), v.mac) << v.name;
    for (size_t cut : {size_t{0}, size_t{1}, d.size() / 2, d.size()}) {
      EXPECT_EQ(hex(detail::hmac_sha256_pieces(v.key, {d.substr(0, cut), d.substr(cut)})), v.mac)
          << v.name << " cut at " << cut;
    }
  }
}

TEST(Signing, SignsPartsJoinedByZeroBytes) {
  const std::string key = std::string(64, 'k');
  // The zero bytes are added as characters, because a literal converted to std::string would end
  // at the first one. The message has 7 + 1 + 1 + 1 + 2 = 12 bytes.
  const std::string message = std::string("request") + '\0' + "n" + '\0' + "{}";
  EXPECT_EQ(mcp_sign_message(key, "request", "n", "{}"), base::hmac_sha256_hex(key, message));
  // An empty body still keeps both separators.
  EXPECT_EQ(mcp_sign_message(key, "request", "n", ""),
            base::hmac_sha256_hex(key, std::string("request") + '\0' + "n" + '\0'));
}

// The same inputs through the openssl command line, which shares no code path with ours.
TEST(Signing, AgreesWithTheOpensslCommandLine) {
  TempTree tree;
  const std::string secret = new_mcp_secret();
  const std::string nonce = mcp_request_nonce(new_hex_uuid(), "1700000000", new_hex_uuid());
  const std::string body = R"({"action":"health","args":{}})";
  // The message goes through a file, since a command-line argument cannot hold its zero bytes.
  write_text(tree.root() / "message", std::string("request") + '\0' + nonce + '\0' + body);
  // The key: option takes the secret as literal text, just as signing uses its characters. With -r
  // the digest comes first in the output, so the first 64 characters are the tag.
  std::string command = "openssl dgst -sha256 -mac HMAC -macopt key:" + secret + " -r '" +
                        (tree.root() / "message").string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char out[256] = {};
  size_t n = std::fread(out, 1, sizeof out - 1, pipe);
  // pclose returns the exit status of the command, so a missing or failing openssl ends the test
  // here and does not show up as a wrong tag.
  ASSERT_EQ(::pclose(pipe), 0);
  ASSERT_GE(n, 64u);
  EXPECT_EQ(std::string(out, 64), mcp_sign_message(secret, "request", nonce, body));
}

// Joined without separators, ab with cd, a with bcd, and requesta with b and cd would all read
// requestabcd, so the zero bytes alone keep these tags apart.
TEST(Signing, ChangesWhenAnyByteChangesOrMovesAcrossASeparator) {
  const std::string key = new_mcp_secret();
  const std::string base = mcp_sign_message(key, "request", "ab", "cd");
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(base, mcp_sign_message(key, "request", "ab", "cd"));
  EXPECT_NE(base, mcp_sign_message(key, "request", "ab", "ce"));
  EXPECT_NE(base, mcp_sign_message(key, "request", "a", "bcd"));
  EXPECT_NE(base, mcp_sign_message(key, "requesta", "b", "cd"));
  // The first part is signed too, so the tag of a request cannot serve for a response with the
  // same nonce and body.
  EXPECT_NE(base, mcp_sign_message(key, "response:200", "ab", "cd"));
}

TEST(Verification, AcceptsOnlyAFull64CharacterHexTagOfTheSameMessage) {
  const std::string key = new_mcp_secret();
  const std::string good = mcp_sign_message(key, "response:409", "nonce", "body");
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Still 64 bytes long, so the refusal must come from the byte itself and not from the length.
  std::string non_ascii = good;
  non_ascii[10] = '\xc3';
  std::string non_hex = good;
  non_hex[0] = 'g';
  std::string flipped = good;
  // Picks a digit that differs from the present one, whatever the fresh key gave.
  flipped[63] = flipped[63] == '0' ? '1' : '0';
  // The key is the 64 characters of the secret, not the 32 bytes they spell.
  auto decoded = base::hex_decode(key);
  ASSERT_TRUE(decoded.ok());
  const std::string raw_key(decoded->begin(), decoded->end());

  // Each row after the first changes one field of the valid call, so a wrong answer points to the
  // check concerned. Upper case is the one change accepted, as the digits still spell the same 32
  // bytes.
  struct Row {
    const char* name;
    std::string key;
    std::string part1;
    std::string part2;
    std::string part3;
    std::string signature;
    bool valid;
  } rows[] = {
      {"same", key, "response:409", "nonce", "body", good, true},
      {"upper case", key, "response:409", "nonce", "body", upper, true},
      {"63 characters", key, "response:409", "nonce", "body", good.substr(0, 63), false},
      {"65 characters", key, "response:409", "nonce", "body", good + "0", false},
      {"non-ASCII", key, "response:409", "nonce", "body", non_ascii, false},
      {"non-hex", key, "response:409", "nonce", "body", non_hex, false},
      {"one nibble off", key, "response:409", "nonce", "body", flipped, false},
      {"other status", key, "response:200", "nonce", "body", good, false},
      {"other nonce", key, "response:409", "nonce2", "body", good, false},
      {"body differs", key, "response:409", "nonce", "bodY", good, false},
      {"decoded key", raw_key, "response:409", "nonce", "body", good, false},
      {"empty", key, "response:409", "nonce", "body", "", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(mcp_verify_signature(r.key, r.part1, r.part2, r.part3, r.signature), r.valid)
        << r.name;
  }
}

}  // namespace
}  // namespace orvelle::mcp
