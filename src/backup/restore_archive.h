#pragma once
// A restore checks the whole archive and extracts it into a staging folder beside the vault
// before the vault is touched; then the swap replaces the vault's content, undoable to the end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "backup/backup_run.h"
#include "backup/restore_install.h"
#include "base/result.h"
#include "records/results.h"

namespace orvelle::backup {

inline constexpr std::string_view kRestoreStagingPrefix = ".orvelle-restore-";

// Who deletes the staging folder after a successful restore. It then holds the vault's former
// entries, and deleting thousands of files can take longer than the whole restore while
// nothing needs to wait for it: the command hands it to a thread of its own once the locks are
// released. The journal says the restore is installed, so a process that ends first leaves the
// folder to the next opening, which only removes it.
enum class StagingCleanup { Restore, Caller };

struct RestoreOptions {
  // Bytes available to the user on the volume holding `folder`.
  std::function<Result<uint64_t>(const std::filesystem::path& folder)> free_space;
  MoveEntry move = rename_entry;
  BackupClock clock = base::now;
  StagingCleanup cleanup = StagingCleanup::Restore;
};

struct RestoreOutcome {
  // The archive of the vault as it was just before the swap, written into the backup folder so
  // that a restore can always be undone by restoring that archive.
  records::BackupEntry before_restore;
  // With StagingCleanup::Caller: the folder the caller deletes.
  std::optional<std::filesystem::path> staging_to_remove;
};

// Bytes free to the calling user on the volume of `folder` (statvfs).
[[nodiscard]] Result<uint64_t> available_space(const std::filesystem::path& folder);

// Runs under the maintenance and write locks. On failure the vault is as it was (or the message
// says "rollback incomplete" and names the folder holding the originals).
[[nodiscard]] Result<RestoreOutcome> restore_backup_archive(
    const std::filesystem::path& vault, const std::filesystem::path& backup_folder,
    const std::filesystem::path& archive, const RestoreOptions& options = {});

}  // namespace orvelle::backup
