#pragma once
// The first entry of every archive: which vault it came from and what it holds, so a restore
// can check an archive before it touches anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace orvelle::backup
