/*
 * Checks which path the settings folder and file resolve to, and which permissions the folder ends
 * up with. The tests steer the lookup through XDG_CONFIG_HOME and HOME, then compare both the
 * returned path and the real directory under root_. Those variables belong to the whole process,
 * so a value left changed can reach code that runs later.
 */
#include "config/config_paths.h"

#include <gtest/gtest.h>

#include "config/temp_config_home.h"

namespace orvelle::config {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::TempConfigHome;

using ConfigPathsTest = TempConfigHome;

TEST_F(ConfigPathsTest, SettingsFileLivesInAnOwnerOnlyOrvelleFolder) {
  Result<fs::path> path = config_file_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, root_ / "orvelle" / "config.json");
  EXPECT_TRUE(fs::is_directory(root_ / "orvelle"));
  EXPECT_EQ(mode_of(root_ / "orvelle"), 0700u);
  EXPECT_FALSE(fs::exists(*path)) << "only the folder is created";
}

TEST_F(ConfigPathsTest, MissingParentsAreCreatedOwnerOnly) {
  ::setenv("XDG_CONFIG_HOME", (root_ / "a" / "b").c_str(), 1);
  ASSERT_TRUE(config_dir().ok());
  EXPECT_EQ(mode_of(root_ / "a"), 0700u);
  EXPECT_EQ(mode_of(root_ / "a" / "b" / "orvelle"), 0700u);
}

TEST_F(ConfigPathsTest, AnExistingWideFolderIsTightened) {
  fs::create_directories(root_ / "orvelle");
  // An explicit chmod is needed because create_directories is subject to the umask, so the
  // starting mode would otherwise vary.
  ASSERT_EQ(::chmod((root_ / "orvelle").c_str(), 0755), 0);
  ASSERT_TRUE(config_dir().ok());
  EXPECT_EQ(mode_of(root_ / "orvelle"), 0700u);
}

TEST_F(ConfigPathsTest, RelativeXdgValueFallsBackToHome) {
  std::optional<std::string> home;
  // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
  if (const char* v = std::getenv("HOME")) home = v;
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  Result<fs::path> dir = config_dir();
  // Restored ahead of the ASSERT, which leaves the test on failure and would skip this line.
  if (home) ::setenv("HOME", home->c_str(), 1);
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, root_ / "home" / ".config" / "orvelle");
}

TEST_F(ConfigPathsTest, AFileInPlaceOfTheFolderIsTheSystemsError) {
  testing::write_bytes(root_ / "orvelle", "not a folder");
  Result<fs::path> path = config_file_path();
  ASSERT_FALSE(path.ok());
  // The system's text for ENOTDIR, with no prefix added.
  EXPECT_EQ(path.error(), "Not a directory");
}

TEST_F(ConfigPathsTest, FixedLocationIsReturnedAsIs) {
  EXPECT_EQ(ConfigLocation::at("/somewhere/config.json").resolve().value(),
            fs::path("/somewhere/config.json"));
  EXPECT_EQ(ConfigLocation::user().resolve().value(), root_ / "orvelle" / "config.json");
}

}  // namespace
}  // namespace orvelle::config
