#pragma once
// Where a vault's index lives. The index is a rebuildable cache, so it sits in the user's cache
// folder, one folder per vault named by a hash of the vault path text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvelle::search {

// Text of the version marker; an index folder holding anything else is discarded at open.
inline constexpr std::string_view kIndexVersion = "4-stored-body-streaming-cjk";

// The three places of one vault's index.
struct IndexPaths {
  std::filesystem::path root;
  std::filesystem::path index_dir;
  std::filesystem::path version_file;
};

// First 8 bytes of SHA-256 of the vault path bytes as 16 lowercase hex digits. The path is hashed
// exactly as given: a trailing slash or another letter case gives another folder.
std::string index_folder_name(std::string_view vault_path);

// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache, else the home folder from the
// password database; none when no home can be found.
std::optional<std::filesystem::path> local_cache_folder();

// <local>/orvelle/search/<name>, or <vault>/.orvelle/search_index when `local` is none.
IndexPaths index_paths_for(std::string_view vault_path,
                           const std::optional<std::filesystem::path>& local);

}  // namespace orvelle::search
