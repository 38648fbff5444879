#include "vault/preview.h"

#include <gtest/gtest.h>

namespace orvelle::vault {
namespace {

struct PreviewCase {
  std::string body;
  std::string expected;
};

class PreviewTest : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewTest, Builds) {
  EXPECT_EQ(build_preview(GetParam().body, kListPreviewLimit), GetParam().expected)
      << GetParam().body;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, PreviewTest,
    ::testing::Values(
        PreviewCase{"# Title\n\nFirst **bold** line\n[link](u) and ![img](a.png)",
                    "First bold line link and"},
        PreviewCase{"<b>x</b>y", "x y"}, PreviewCase{"a < b", "a"},
        PreviewCase{"~~gone~~ ~kept", "gone ~kept"}, PreviewCase{"[unclosed", "[unclosed]"},
        PreviewCase{"[**b**](u)", "**b**"}, PreviewCase{"snake_case", "snakecase"},
        PreviewCase{"[a [b] c](x(y)z) d", "a [b] c d"}, PreviewCase{"[x] y", "[x] y"},
        PreviewCase{"![alt [n]](p(q)) after", "after"}, PreviewCase{"!important", "!important"},
        PreviewCase{"```js\ncode\n```\n---\n***", "code"},
        PreviewCase{"1\n2\n3\n4\n5\n6", "1 2 3 4 5"}, PreviewCase{"***\n2\n3\n4\n5\n6", "2 3 4 5"},
        PreviewCase{"# Only\n\n## Headings\n   \n", ""},
        PreviewCase{"  spaced\u3000out  \r\n\tnext", "spaced out next"},
        PreviewCase{"> quote | cell - 1.", "> quote | cell - 1."}));

TEST(Preview, CutsAtCharacterBoundaryWithinTheLimit) {
  EXPECT_EQ(build_preview(std::string(121, 'a'), 120), std::string(120, 'a') + "...");
  EXPECT_EQ(build_preview(std::string(120, 'a'), 120), std::string(120, 'a'));
  std::string text = std::string(119, 'a') + "é" + "tail";
  EXPECT_EQ(build_preview(text, 120), std::string(119, 'a') + "...");
  std::string cjk;
  for (int i = 0; i < 50; ++i) cjk += "漢";
  std::string got = build_preview(cjk, 120);
  EXPECT_EQ(got.size(), 120u + 3);
}

}  // namespace
}  // namespace orvelle::vault
