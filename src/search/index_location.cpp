/*
 * Works out the folders of a vault's index from the environment, the password database and the
 * vault path. Nothing is created or checked on disk here; the caller passes the cache folder, or
 * none, to index_paths_for.
 */
#include "search/index_location.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/hash.h"

namespace orvelle::search {

std::string index_folder_name(std::string_view vault_path) {
  return base::sha256_hex(vault_path).substr(0, 16);
}

std::optional<std::filesystem::path> local_cache_folder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    return std::filesystem::path(cache);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".cache";
  }
  // sysconf returns -1 when the system sets no limit, hence the fallback size.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives a return of 0 with found null, so both are tested. pw_dir points
  // into buffer and is copied into the path before buffer goes away.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir) / ".cache";
  }
  return std::nullopt;
}

IndexPaths index_paths_for(std::string_view vault_path,
                           const std::optional<std::filesystem::path>& local) {
  IndexPaths paths;
  if (local.has_value()) {
    paths.root = *local / "orvelle" / "search" / index_folder_name(vault_path);
  } else {
    paths.root = std::filesystem::path(std::string(vault_path)) / ".orvelle" / "search_index";
  }
  paths.index_dir = paths.root / "index";
  paths.version_file = paths.root / "version";
  return paths;
}

}  // namespace orvelle::search
