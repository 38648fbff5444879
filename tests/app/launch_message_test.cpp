/*
 * Checks the byte format in which one launch sends its command line to another. Encoding and then
 * decoding has to give back the same arguments and folder, byte for byte, and decode_launch has to
 * refuse input that is damaged, incomplete or too long.
 */
#include "app/launch_message.h"

#include <gtest/gtest.h>

namespace orvelle::app {
namespace {

TEST(LaunchMessage, RoundTripsRawBytes) {
  // The length 3 is given because a plain literal would end at the zero byte and lose the z.
  LaunchRequest launch{{"/usr/bin/orvelle", "a.md", "", std::string("\xff\x00z", 3), "ü ✓"},
                       "/home/u/dir with spaces"};
  Result<LaunchRequest> back = decode_launch(encode_launch(launch));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->arguments, launch.arguments);
  EXPECT_EQ(back->working_dir, launch.working_dir);

  Result<LaunchRequest> bare = decode_launch(encode_launch(LaunchRequest{}));
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->arguments.empty());
  EXPECT_EQ(bare->working_dir, "");
}

// Writes the lowest byte first, so 100 becomes the bytes 64 00 00 00 in hexadecimal.
std::string u32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

TEST(LaunchMessage, RefusesMalformedBytes) {
  const std::string header("ORVL\x01", 5);
  std::string good = encode_launch(LaunchRequest{{"/bin/orvelle", "a.md"}, "/w"});
  struct Row {
    std::string name;
    std::string bytes;
  };
  // Most rows break a single rule. "length past the end" announces 100 bytes but brings 5, and
  // "missing text" announces three texts but brings one.
  const Row rows[] = {
      {"empty", ""},
      {"other header", "ORVX" + good.substr(4)},
      {"other version", std::string("ORVL\x02", 5) + good.substr(5)},
      {"no count", header},
      {"zero count", header + u32(0)},
      {"count past the limit", header + u32(kMaxLaunchArguments + 2)},
      {"length past the end", header + u32(1) + u32(100) + "short"},
      {"missing text", header + u32(3) + u32(1) + "/"},
      {"truncated", good.substr(0, good.size() - 1)},
      {"trailing bytes", good + "x"},
      {"too large", good + std::string(kMaxLaunchMessageBytes, 'x')},
  };
  for (const Row& row : rows) EXPECT_FALSE(decode_launch(row.bytes).ok()) << row.name;
}

}  // namespace
}  // namespace orvelle::app
