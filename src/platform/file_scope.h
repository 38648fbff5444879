#pragma once
// The paths the user handed to the application (picked in a dialog, dropped on a window, named on
// the command line) and the folders the core granted. Commands that take an outside path accept it
// only when this scope allows it.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace orvelle::platform {

class FileScope {
 public:
  enum class Depth { ThisOnly, Recursive };

  void allow_file(const std::filesystem::path& file);
  void allow_directory(const std::filesystem::path& folder, Depth depth);
  void forbid(const std::filesystem::path& path);

  // A recursive grant reaches no entry whose name begins with a dot: such a folder must be
  // granted itself.
  bool is_allowed(const std::filesystem::path& path) const;

  // The file-access scope: paths the user handed over (dialogs, drops, the command line).
  static FileScope& global();
  // The asset-protocol scope: folders whose files the web view may load (vaults, the folders
  // of external notes). Kept apart from global() so opening a vault never counts as the user
  // having picked every file in it.
  static FileScope& assets();

 private:
  static std::string normal(const std::filesystem::path& p);

  mutable std::mutex mutex_;
  std::set<std::string> files_;
  std::set<std::string> folders_;            // the folder's direct entries
  std::set<std::string> recursive_folders_;  // everything below, dot-names excepted
  std::set<std::string> forbidden_;
};

}  // namespace orvelle::platform
