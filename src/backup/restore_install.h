#pragma once
// The swap at the end of a restore: the checked, extracted archive replaces the vault's content
// through renames only, and every rename is undone when a later one fails. Backup archives kept
// in the vault, and hidden entries the archive cannot carry, survive the swap.

#include <filesystem>
#include <functional>
#include <vector>

#include "base/result.h"

namespace orvelle::backup {

enum class DailyTemplateChoice { Install, Remove, Keep };

// Renames a file or a folder with everything in it. Tests replace it to fail a chosen move.
using MoveEntry =
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Creates the folder with every missing parent; the system's text on failure.
[[nodiscard]] Status create_folders(const std::filesystem::path& path);

// The plain rename(2), refusing to replace an existing target.
[[nodiscard]] Status rename_entry(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// Appends the hidden entries below `root / relative` (a notebook's ".git", say) as paths
// relative to `root`. An archive never holds hidden content, so the swap must carry these.
// Only real folders are entered, never a link to one.
void collect_hidden(const std::filesystem::path& root, const std::filesystem::path& relative,
                    std::vector<std::filesystem::path>& out);

struct InstallRequest {
  std::filesystem::path vault;          // canonical
  std::filesystem::path contents;       // the extracted archive
  std::filesystem::path previous;       // where the vault's former entries are parked
  std::filesystem::path backup_folder;  // canonical
  bool replace_attachments = false;
  DailyTemplateChoice daily_template = DailyTemplateChoice::Keep;
  MoveEntry move = rename_entry;
};

inline constexpr std::string_view kRollbackIncomplete = "rollback incomplete";

// Success, or "Restore installation failed; previous vault recovered: <cause>", or
// "Restore failed: <cause>; rollback incomplete (originals retained in <staging>): <undo errors>".
[[nodiscard]] Status install_restored_vault(const InstallRequest& request);

}  // namespace orvelle::backup
