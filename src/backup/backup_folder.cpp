/*
 * Finds the backup folder and lists, checks and deletes the archives in it. Deletion goes through
 * validate_backup_path() and the strict name parser, and pruning walks the newest-first list and
 * sends each surplus archive down that same path. The listing tells this vault's archives from
 * another's by the identity hash in the name; short names carry none and get neither mark.
 */
#include "backup/backup_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "backup/archive_name.h"
#include "base/fs.h"
#include "base/time.h"
#include "base/utf8.h"
#include "config/config_paths.h"

namespace orvelle::backup {

namespace fs = std::filesystem;

Result<fs::path> default_backup_dir(const std::optional<std::string>& backup_location) {
  fs::path folder;
  if (backup_location && !backup_location->empty()) {
    folder = *backup_location;
  } else {
    Result<fs::path> settings = config::config_dir();
    if (!settings.ok()) {
      if (settings.error() == config::kConfigDirUnavailable) {
        return make_error(std::string(kNoConfigDirectory));
      }
      return settings.take_error();
    }
    folder = *settings / "backups";
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return make_error(ec.message());
  }
  return folder;
}

Result<fs::path> validate_backup_path(const fs::path& backup_folder, const fs::path& backup_path) {
  std::error_code ec;
  // Both paths are resolved before they are compared, so links and ".." are gone from each. With
  // folder /b, the path /b/../c/x.zip becomes /c/x.zip and is refused because its parent is /c; a
  // file in a subfolder of /b is refused as well.
  fs::path folder = fs::canonical(backup_folder, ec);
  if (ec) return make_error(ec.message());
  fs::path archive = fs::canonical(backup_path, ec);
  if (ec) return make_error(ec.message());
  if (archive.parent_path() != folder || archive.extension() != ".zip" ||
      !fs::is_regular_file(archive, ec)) {
    return make_error(std::string(kNotBackupZip));
  }
  return archive;
}

Status delete_backup_file(const fs::path& backup_folder, const fs::path& backup_path) {
  ORV_ASSIGN(fs::path archive, validate_backup_path(backup_folder, backup_path));
  if (!parse_archive_name(archive.filename().native())) {
    return make_error(std::string(kNotBackupArchive));
  }
  std::error_code ec;
  // remove() returns false without an error when the file is already gone; that case is reported
  // as ENOENT.
  if (!fs::remove(archive, ec) || ec) {
    return make_error(ec ? ec.message() : base::system_error_text(ENOENT));
  }
  return {};
}

Result<std::vector<ListedArchive>> list_backup_archives(const fs::path& backup_folder,
                                                        const fs::path& vault) {
  struct stat folder_stat {};
  // This comes before the vault is hashed, so without a backup folder the result is an empty list
  // even if the vault path cannot be resolved.
  if (::stat(backup_folder.c_str(), &folder_stat) != 0) return std::vector<ListedArchive>();
  ORV_ASSIGN(std::string identity, backup_vault_identity(vault));

  std::vector<ListedArchive> listed;
  std::error_code ec;
  fs::directory_iterator it(backup_folder, ec);
  // A failed open or increment sets ec and ends the loop; the check after it returns the error
  // instead of a partial list.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return make_error(base::system_error_text(errno));
    // Only regular files: folders and links named like archives are not archives here.
    if (!S_ISREG(st.st_mode)) continue;
    std::string name = base::to_valid_utf8_lossy(path.filename().native());
    std::optional<ParsedArchiveName> parsed = parse_archive_name(name);
    if (!parsed) continue;
    ListedArchive archive;
    archive.same_vault = parsed->identity && *parsed->identity == identity;
    archive.entry.filename = name;
    archive.entry.path = base::to_valid_utf8_lossy(path.native());
    archive.entry.size = static_cast<uint64_t>(st.st_size);
    archive.entry.created = base::format_rfc3339_utc(parsed->created, base::UtcSuffix::PlusZero);
    archive.entry.other_vault = parsed->identity && !archive.same_vault;
    listed.push_back(std::move(archive));
  }
  if (ec) return make_error(ec.message());
  // Comparing the text gives time order because each value is a UTC timestamp in one format with a
  // four-digit year. Equal times fall back to the file name, which keeps the order fixed.
  std::sort(listed.begin(), listed.end(), [](const ListedArchive& a, const ListedArchive& b) {
    if (a.entry.created != b.entry.created) return a.entry.created > b.entry.created;
    return a.entry.filename > b.entry.filename;
  });
  return listed;
}

Status prune_backups(const fs::path& backup_folder, const fs::path& vault, uint32_t keep) {
  // 0 is no count the interface offers; deleting every archive, the new one included, would
  // leave the user with no backup at all.
  if (keep == 0) return {};
  ORV_ASSIGN(std::vector<ListedArchive> listed, list_backup_archives(backup_folder, vault));
  size_t seen = 0;
  for (const ListedArchive& archive : listed) {
    // With keep at 2 and this vault's archives from days 5, 4, 3 and 1, the first two stay and the
    // last two are deleted. Archives of other vaults and short-named ones are neither counted nor
    // removed.
    if (!archive.same_vault) continue;
    if (++seen <= keep) continue;
    // The first failed deletion ends the pruning; archives already deleted stay deleted.
    ORV_TRY(delete_backup_file(backup_folder, archive.entry.path));
  }
  return {};
}

}  // namespace orvelle::backup
