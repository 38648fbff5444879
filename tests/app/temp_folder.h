/*
 * Gives a test a fresh folder under the system's temporary directory and writes files into it by
 * relative path.
 */
#pragma once
// A private temporary folder for one test, removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace orvelle::app::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvelle-app-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real path afterwards.
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  ~TempFolder() {
    // With an error code a failed removal is ignored instead of thrown out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would delete the folder under its owner.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }

  std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const {
    std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace orvelle::app::testing
