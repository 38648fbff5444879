#pragma once
// The first entry of every archive: which vault it came from and what it holds, so a restore
// can check an archive before it touches anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/json_read.h"

namespace orvelle::backup {

inline constexpr std::string_view kManifestName = ".orvelle-backup.json";

struct BackupManifest {
  uint32_t version = 1;
  std::string vault;  // the backup identity
  bool attachments = false;
  std::optional<bool> daily_template;  // absent or null: not recorded
};

// Compact JSON, keys in the order version, vault, attachments, daily_template.
std::string manifest_json(const BackupManifest& manifest);

// Reads the manifest entry's bytes strictly: no unknown or repeated key, `version`, `vault` and
// `attachments` required, nothing but white space after the object. Whether the version and
// identity are acceptable is the restore's decision.
[[nodiscard]] Result<BackupManifest> read_backup_manifest(std::string_view bytes);

[[nodiscard]] Result<BackupManifest> read(records::Source& src, records::Tag<BackupManifest>);

}  // namespace orvelle::backup
