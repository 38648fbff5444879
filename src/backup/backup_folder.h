#pragma once
// The one folder that holds the archives of every vault: where it is, what it lists for one
// vault, which of a vault's archives pruning removes, and the only way an archive is deleted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/results.h"

namespace orvelle::backup {

inline constexpr std::string_view kNoConfigDirectory = "Cannot find config directory";
inline constexpr std::string_view kNotBackupZip =
    "Backup path must point to a ZIP file in the configured backup directory";
inline constexpr std::string_view kNotBackupArchive =
    "Backup path must name a backup archive in the configured backup directory";

// `backup_location` when set and not empty, else "backups" in the settings folder; created with
// its parents when it cannot be stat'ed. A path that exists is returned as it is.
[[nodiscard]] Result<std::filesystem::path> default_backup_dir(
    const std::optional<std::string>& backup_location);

// The canonical path of a regular ".zip" file directly inside the backup folder, or
// kNotBackupZip (the system's text when a path cannot be canonicalised).
[[nodiscard]] Result<std::filesystem::path> validate_backup_path(
    const std::filesystem::path& backup_folder, const std::filesystem::path& backup_path);

// Deletes one archive. Besides validate_backup_path, the file must carry an archive name the
// listing reads (kNotBackupArchive otherwise): the backup folder may be a folder such as
// Downloads, whose other ZIP files are not ours to delete.
[[nodiscard]] Status delete_backup_file(const std::filesystem::path& backup_folder,
                                        const std::filesystem::path& backup_path);

struct ListedArchive {
  records::BackupEntry entry;
  bool same_vault = false;  // the name carries exactly this vault's identity
};

// Archives of every vault in the folder, newest first (equal times by name, descending); an
// empty list when the folder is missing.
[[nodiscard]] Result<std::vector<ListedArchive>> list_backup_archives(
    const std::filesystem::path& backup_folder, const std::filesystem::path& vault);

// Keeps the `keep` newest archives of this vault and deletes the older ones, newest first;
// the first failure stops it. A `keep` of 0 keeps every archive.
[[nodiscard]] Status prune_backups(const std::filesystem::path& backup_folder,
                                   const std::filesystem::path& vault, uint32_t keep);

}  // namespace orvelle::backup
