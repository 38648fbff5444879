#pragma once
// A restore killed part way leaves its staging folder beside the vault, perhaps holding the
// vault's own notes. The folder carries a journal naming the vault and how far the restore got;
// the next opening of that vault (or the next restore) reads it and puts the vault back as it was
// before the restore, or, when the swap had finished, just clears the folder away.

#include <filesystem>
#include <string>
#include <vector>

#include "backup/restore_install.h"
#include "base/result.h"

namespace orvelle::backup {

inline constexpr std::string_view kRestoreJournalName = "journal.json";

// How far a restore got: staging (the vault untouched), swapping (entries on both sides) or
// installed (the restored vault complete, only the staging folder left).
enum class RestorePhase { Staging, Swapping, Installed };

struct RestoreJournal {
  RestorePhase phase = RestorePhase::Staging;
  std::string vault;                  // canonical
  std::vector<std::string> incoming;  // top-level names of the restored content
  std::optional<std::string> backup_relative;
  bool replace_attachments = false;
  bool attachments_existed = false;
  DailyTemplateChoice daily_template = DailyTemplateChoice::Keep;
  bool template_existed = false;
};

// Writes the journal into `staging` and flushes it, so it survives a power cut as well.
[[nodiscard]] Status write_restore_journal(const std::filesystem::path& staging,
                                           const RestoreJournal& journal);

// The restore staging folders beside `vault` whose journal names it.
std::vector<std::filesystem::path> interrupted_restores(const std::filesystem::path& vault);

// Puts the vault of every interrupted restore back and removes its staging folder. Only moves:
// a file that cannot be put back stays in the staging folder, which is then kept and named in
// the message. The caller holds the maintenance and write locks.
[[nodiscard]] Status recover_interrupted_restores(const std::filesystem::path& vault);

}  // namespace orvelle::backup
