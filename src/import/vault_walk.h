#pragma once
// The walk every conversion step shares. Links are never followed nor reported, so a link
// planted in the vault cannot lead a step out of it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvelle::imports {

// Which names a walk leaves out together with their contents.
enum class WalkSkip {
  DotNames,      // names beginning with "."
  IgnoredNames,  // those and the tool folders the note list ignores (node_modules, assets...)
};

struct VaultEntry {
  std::filesystem::path path;
  bool folder = false;
};

// Every folder and regular file below `vault`, each folder before its contents, the names of
// one folder in byte order (so which of two equal names wins is the same on every run).
// "Scanning {vault}: {cause}" when a folder cannot be listed.
[[nodiscard]] Result<std::vector<VaultEntry>> walk_vault(const std::filesystem::path& vault,
                                                         WalkSkip skip);

// The path relative to the vault with "/" separators; "Relativizing {path}: {cause}" when it
// does not lie under the vault.
[[nodiscard]] Result<std::string> vault_relative_text(const std::filesystem::path& path,
                                                      const std::filesystem::path& vault);

// A relative link from the folder `from` to `target` (both absolute, compared component by
// component): one ".." per component of `from` past the common part, then the rest of target.
std::string relative_link_path(const std::filesystem::path& target,
                               const std::filesystem::path& from);

// True when the extension is exactly "md".
bool is_note_file(const std::filesystem::path& path);

}  // namespace orvelle::imports
