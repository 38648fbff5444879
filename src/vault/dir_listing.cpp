#include "vault/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/fs.h"

namespace orvelle::vault {
namespace {

EntryKind kind_from_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

}  // namespace

Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return make_error(base::system_error_text(errno));
  std::vector<DirEntry> entries;
  const int dir_fd = ::dirfd(dir);
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind;
    switch (entry->d_type) {
      case DT_REG:
        kind = EntryKind::File;
        break;
      case DT_DIR:
        kind = EntryKind::Directory;
        break;
      case DT_LNK:
        kind = EntryKind::Symlink;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kind_from_mode(st.st_mode);
        break;
      }
      default:
        kind = EntryKind::Other;
        break;
    }
    entries.push_back(DirEntry{std::string(name), kind});
  }
  ::closedir(dir);
  return entries;
}

bool is_regular_file_followed(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory_followed(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace orvelle::vault
