/*
 * Reads folders and file versions straight through system calls. A listing takes each entry's kind
 * from the directory record and asks the file system only when the record does not tell. Stamps of
 * a path, an open descriptor and a listed file come from one statx helper, so they hold the same
 * fields and can be compared.
 */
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

std::optional<FileStamp> stamp_at(int dir_fd, const char* name, int flags = 0) {
  struct statx stx {};
  if (::statx(dir_fd, name, flags, STATX_BASIC_STATS, &stx) != 0) return std::nullopt;
  FileStamp stamp;
  // Packs the two 32-bit halves into one number: major 8 and minor 1 give 0x800000001.
  stamp.device = (static_cast<uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
  stamp.inode = stx.stx_ino;
  stamp.size = stx.stx_size;
  stamp.modified = base::Instant{stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec};
  stamp.changed = base::Instant{stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec};
  return stamp;
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& file) {
  return stamp_at(AT_FDCWD, file.c_str());
}

std::optional<FileStamp> open_file_stamp(int fd) {
  // AT_EMPTY_PATH makes statx describe `fd` itself instead of a name below it.
  return stamp_at(fd, "", AT_EMPTY_PATH);
}

Result<std::vector<DirEntry>> list_directory(const std::filesystem::path& folder,
                                             const StampWanted& stamp) {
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
        // Not following links keeps a link a Symlink, just as DT_LNK would.
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kind_from_mode(st.st_mode);
        break;
      }
      default:
        kind = EntryKind::Other;
        break;
    }
    std::optional<FileStamp> stamped;
    // The caller is asked about regular files only; a failed stat leaves the stamp empty but keeps
    // the entry.
    if (kind == EntryKind::File && stamp && stamp(name)) stamped = stamp_at(dir_fd, entry->d_name);
    // The name is copied because the next readdir may overwrite the record.
    entries.push_back(DirEntry{std::string(name), kind, stamped});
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
