/*
 * Checks which file, if any, a command line asks to open. markdown_file_of_launch takes the first
 * argument that isn't an option and ends in .md, and joins a relative one to the working folder.
 * Each row gives the arguments, the folder and the expected path, with no path meaning that
 * nothing is to be opened. The last test looks at the choice of the argument alone, before any
 * joining.
 */
#include "app/launch_arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvelle::app {
namespace {

// The views point at string literals, which live as long as the program, so rows can be copied
// freely.
struct LaunchRow {
  std::vector<std::string> arguments;  // after the program path
  std::optional<std::string_view> working_dir;
  std::optional<std::string_view> file;
};

// Used by GoogleTest to show the row of a failing case. The quotes make spaces within an argument
// visible.
void PrintTo(const LaunchRow& row, std::ostream* out) {
  *out << "[";
  for (const std::string& a : row.arguments) *out << "'" << a << "' ";
  *out << "] in " << row.working_dir.value_or("(unknown)");
}

class MarkdownFileOfLaunch : public ::testing::TestWithParam<LaunchRow> {};

TEST_P(MarkdownFileOfLaunch, TakesTheFirstMarkdownArgument) {
  const LaunchRow& row = GetParam();
  std::optional<std::string> got = markdown_file_of_launch(row.arguments, row.working_dir);
  if (row.file) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *row.file);
  } else {
    EXPECT_FALSE(got.has_value()) << *got;
  }
}

// Joining adds a slash only where one is missing, and ".." is not resolved: "../up/a.md" in "/w/x"
// gives "/w/x/../up/a.md". " /abs/a.md" begins with a space, so it counts as relative and lands
// under "/w/". An option is skipped alone, so "file.md" after "-x" is still taken.
INSTANTIATE_TEST_SUITE_P(
    Valid, MarkdownFileOfLaunch,
    ::testing::Values(LaunchRow{{"/notes/a.md"}, "/home/u", "/notes/a.md"},
                      LaunchRow{{"a.md"}, "/home/u", "/home/u/a.md"},
                      LaunchRow{{"sub/a.md"}, "/home/u/", "/home/u/sub/a.md"},
                      LaunchRow{{"-x", "file.md"}, "/w", "/w/file.md"},
                      LaunchRow{{"one.md", "two.md"}, "/w", "/w/one.md"},
                      LaunchRow{{"notes.txt", "b.md", "c.md"}, "/w", "/w/b.md"},
                      // trimmed for the test only: the path keeps its spaces
                      LaunchRow{{"  a.md  "}, "/w", "/w/  a.md  "},
                      LaunchRow{{" /abs/a.md"}, "/w", "/w/ /abs/a.md"},
                      LaunchRow{{".md"}, "/w", "/w/.md"},
                      LaunchRow{{"../up/a.md"}, "/w/x", "/w/x/../up/a.md"},
                      LaunchRow{{"Ünïcode ✓.md"}, "/w", "/w/Ünïcode ✓.md"},
                      // an unknown working folder leaves a relative path as it is
                      LaunchRow{{"a.md"}, std::nullopt, "a.md"}));

// The ending must be lower-case .md at the very end, and a dash after leading spaces still makes
// an option. The last row shows that the folder counts too: "a.md" is fine, but joined to
// "/w/\xc3" the path isn't UTF-8.
INSTANTIATE_TEST_SUITE_P(Invalid, MarkdownFileOfLaunch,
                         ::testing::Values(LaunchRow{{}, "/w", std::nullopt},
                                           LaunchRow{{"--open=a.md"}, "/w", std::nullopt},
                                           LaunchRow{{"-a.md"}, "/w", std::nullopt},
                                           LaunchRow{{"  -a.md"}, "/w", std::nullopt},
                                           LaunchRow{{"A.MD", "b.Md"}, "/w", std::nullopt},
                                           LaunchRow{{"", "   ", "\t"}, "/w", std::nullopt},
                                           LaunchRow{
                                               {"a.markdown", "a.md.txt"}, "/w", std::nullopt},
                                           // not UTF-8: the interface could not name the file
                                           LaunchRow{{"/n/\xff\xfe.md"}, "/w", std::nullopt},
                                           LaunchRow{{"a.md"}, "/w/\xc3", std::nullopt}));

TEST(FirstMarkdownArgument, ReturnsTheArgumentUntrimmed) {
  std::vector<std::string> arguments{"-v", " x.md\t", "y.md"};
  // The tab and the space are ignored when looking for .md but come back with the argument, since
  // they may be part of the file's name.
  EXPECT_EQ(first_markdown_argument(arguments), " x.md\t");
}

}  // namespace
}  // namespace orvelle::app
