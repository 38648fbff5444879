#include "backup/manifest.h"

#include <nlohmann/json.hpp>

namespace orvelle::backup {

std::string manifest_json(const BackupManifest& manifest) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = manifest.version;
  j["vault"] = manifest.vault;
  j["attachments"] = manifest.attachments;
  if (manifest.daily_template) {
    j["daily_template"] = *manifest.daily_template;
  } else {
    j["daily_template"] = nullptr;
  }
  return j.dump();
}

}  // namespace orvelle::backup
