/*
 * Checks which icon folder find_icon_theme_dir picks, given a program folder and a data folder,
 * and that the current directory plays no part.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/temp_folder.h"
#include "app/tray.h"

namespace orvelle::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIcon = "hicolor/32x32/apps/orvelle.png";

TEST(FindIconThemeDir, LooksAmongTheApplicationsOwnResourcesOnly) {
  testing::TempFolder temp;
  fs::path bin = temp.root() / "prefix" / "bin";
  fs::path data = temp.root() / "data";
  fs::create_directories(bin);

  // The folder the process was started in is never asked.
  temp.write("cwd/icons/32x32.png", "png");
  temp.write(fs::path("cwd/share/icons") / kIcon, "png");
  fs::path previous = fs::current_path();
  fs::current_path(temp.root() / "cwd");
  std::optional<fs::path> none = find_icon_theme_dir(bin, data);
  // Restored before the check: the current directory belongs to the whole process, and the folder
  // it points to is deleted with temp.
  fs::current_path(previous);
  EXPECT_FALSE(none.has_value()) << *none;

  // Candidates are added from the weakest to the strongest, so each new file must win over those
  // already there.
  temp.write(fs::path("data/icons") / kIcon, "png");
  EXPECT_EQ(find_icon_theme_dir(bin, data), data / "icons");
  temp.write(fs::path("prefix/share/icons") / kIcon, "png");
  EXPECT_EQ(find_icon_theme_dir(bin, data), temp.root() / "prefix" / "share" / "icons");
  temp.write(fs::path("prefix/bin/share/icons") / kIcon, "png");
  EXPECT_EQ(find_icon_theme_dir(bin, data), bin / "share" / "icons") << "the build tree first";
}

}  // namespace
}  // namespace orvelle::app
