/*
 * Writes a backup manifest as compact JSON and reads it back strictly. One key table drives the
 * reading: a key's index selects both the field to fill and the name reported when it is missing.
 */
#include "backup/manifest.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace orvelle::backup {

namespace {

// The order is tied to the switch in read() and to its `i < 3` test; a key moved here must move
// there too.
constexpr std::string_view kManifestKeys[] = {"version", "vault", "attachments", "daily_template"};

}  // namespace

std::string manifest_json(const BackupManifest& manifest) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = manifest.version;
  j["vault"] = manifest.vault;
  j["attachments"] = manifest.attachments;
  if (manifest.daily_template) {
    j["daily_template"] = *manifest.daily_template;
  } else {
    // An unrecorded value is written as null, so the key is still present.
    j["daily_template"] = nullptr;
  }
  return base::json_text(j);
}

Result<BackupManifest> read(records::Source& src, records::Tag<BackupManifest>) {
  static constexpr records::StructShape kShape{"struct BackupManifest", kManifestKeys,
                                               records::UnknownKeys::Refuse, 3, 4};
  BackupManifest manifest;
  ORV_TRY(records::read_struct(
      src, kShape,
      [&](size_t i) -> Status {
        switch (i) {
          case 0:
            return records::read_into(src, manifest.version);
          case 1:
            return records::read_into(src, manifest.vault);
          case 2:
            return records::read_into(src, manifest.attachments);
          default:
            return records::read_into(src, manifest.daily_template);
        }
      },
      [&](size_t i) -> Status {
        // Indexes 0 to 2 are required; a missing "daily_template" leaves the optional empty.
        if (i < 3) return records::missing_field(src, kManifestKeys[i]);
        return {};
      }));
  return manifest;
}

Result<BackupManifest> read_backup_manifest(std::string_view bytes) {
  return records::from_text<BackupManifest>(bytes);
}

}  // namespace orvelle::backup
