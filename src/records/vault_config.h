#pragma once
// One saved vault of the settings: where it is, what it is called, its MCP grant, its WebDAV
// sync settings and the times of its last sync and backup.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_read.h"
#include "records/json_write.h"

namespace orvelle::records {

struct VaultConfig {
  // Read leniently: any value that is not a text reads as absent.
  std::optional<std::string> mcp_grant_id;
  std::string path;
  std::string name;
  std::optional<std::string> bookmark_id;
  // Sync runs only when this is exactly "webdav".
  std::optional<std::string> sync_provider;
  std::optional<std::string> webdav_url;
  std::optional<std::string> webdav_username;
  // A credential: plain in memory, protected in the settings file.
  std::optional<std::string> webdav_password;
  bool sync_on_open = false;
  bool sync_on_change = false;
  uint32_t sync_interval_minutes = 0;
  uint32_t sync_folder_requests = 0;
  // RFC 3339 UTC texts ending in +00:00, kept as text and never parsed here.
  std::optional<std::string> last_sync_time;
  std::optional<std::string> last_backup_time;

  bool operator==(const VaultConfig&) const = default;
};

[[nodiscard]] Result<VaultConfig> read(Source& src, Tag<VaultConfig>);

// All fourteen keys in declared order, absent values as null.
OrderedJson to_json(const VaultConfig& vault);

// The settings' `vaults`: elements that do not read as a saved vault are dropped silently.
std::vector<VaultConfig> read_vaults_lenient(const std::vector<nlohmann::json>& values);

// Entry lookups. A vault with a bookmark id is known by it, one without by its path; texts are
// compared byte for byte and the first match wins.
std::optional<size_t> find_vault_by_bookmark(const std::vector<VaultConfig>& vaults,
                                             std::string_view bookmark_id);
std::optional<size_t> find_vault_by_path(const std::vector<VaultConfig>& vaults,
                                         std::string_view path);

}  // namespace orvelle::records
