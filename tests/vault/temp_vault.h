/*
 * Makes a uniquely named folder under the system's temporary directory and puts the vault in a
 * subfolder of it. What a test places beside the vault through outside() therefore shares that
 * parent and is deleted along with it. The helpers write, read and count files with plain
 * file-system calls.
 */
#pragma once
// A real vault folder on disk for one test, removed afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace orvelle::vault::testing {

class TempVault {
 public:
  TempVault() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orvelle-vault-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    // mkdtemp has replaced the X characters in place, so pattern now holds the real folder name.
    root_ = std::filesystem::path(pattern) / "vault";
    std::filesystem::create_directories(root_ / ".orvelle" / "trash");
  }
  ~TempVault() {
    // Errors go into ec, as an exception leaving a destructor would end the program.
    std::error_code ec;
    // Restore write bits that a test removed so the folder can be deleted.
    for (auto it = std::filesystem::recursive_directory_iterator(root_.parent_path(), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(root_.parent_path(), ec);
  }
  // A copy would delete the same folder while the other object still uses it.
  TempVault(const TempVault&) = delete;
  TempVault& operator=(const TempVault&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // A folder beside the vault, outside it.
  std::filesystem::path outside() const { return root_.parent_path() / "outside"; }

  std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const {
    // An absolute path is used as given, which lets a test write beside the vault or onto another
    // mount.
    std::filesystem::path path = relative.is_absolute() ? relative : root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return path;
  }

  std::filesystem::path mkdir(const std::filesystem::path& relative) const {
    std::filesystem::path path = relative.is_absolute() ? relative : root_ / relative;
    std::filesystem::create_directories(path);
    return path;
  }

  static std::string read(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  // Names in `folder` that start with ".orvelle-" (left-over temporary files).
  static int temporary_files(const std::filesystem::path& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind(".orvelle-", 0) == 0) ++count;
    }
    return count;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace orvelle::vault::testing
