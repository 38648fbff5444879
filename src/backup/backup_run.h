#pragma once
// One backup run's file work: check the vault and the backup folder, write the archive into a
// temporary file beside its final place, and publish it under a name nothing else has.

#include <filesystem>
#include <functional>

#include "base/result.h"
#include "base/time.h"
#include "records/results.h"

namespace orvelle::backup {

inline constexpr std::string_view kVaultNotDirectory = "Vault directory does not exist";
inline constexpr std::string_view kBackupIsVaultRoot =
    "Backup directory must not be the vault root";

using BackupClock = std::function<base::Instant()>;

// The published archive's entry (`created` is the clock reading that named it), or the first
// failure's text; nothing is left in the backup folder on failure.
[[nodiscard]] Result<records::BackupEntry> create_backup_archive(
    const std::filesystem::path& vault, const std::filesystem::path& backup_folder,
    bool include_attachments, const BackupClock& clock = base::now);

}  // namespace orvelle::backup
