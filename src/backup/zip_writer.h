#pragma once
// Writes one backup archive: the manifest first, then the vault's notes, notebooks and (when
// asked) attachments in walk order, deflated, with fixed dates and Unix modes so that every
// ordinary ZIP tool reads it.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace orvelle::backup {

struct ArchiveContent {
  std::string identity;
  bool include_attachments = false;
  bool has_daily_template = false;
  std::filesystem::path vault;          // canonical
  std::filesystem::path backup_folder;  // canonical
};

// Writes the archive into `fd` (an open, empty, writable file; not closed here) and flushes it
// to disk. The first failure ends the run with its text; the caller discards the file.
[[nodiscard]] Status write_backup_zip(int fd, const ArchiveContent& content);

}  // namespace orvelle::backup
