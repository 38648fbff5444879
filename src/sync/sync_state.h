#pragma once
// The record of a vault's last successful sync, kept in its hidden folder and never synced: for
// every file in step, the hash both sides had and the server's entity tag. It belongs to one
// server account, so pointing the vault elsewhere starts from an empty record.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace orvelle::sync {

struct WebDavTarget;

inline constexpr std::string_view kSyncStateName = "sync_state.json";

struct ManifestEntry {
  std::string local_hash;
  std::string remote_etag;
  std::string remote_hash;

  bool operator==(const ManifestEntry&) const = default;
};

struct SyncManifest {
  std::string identity;
  std::unordered_map<std::string, ManifestEntry> files;
};

// One run's counters, plus the local names that were left out because the server side could not
// hold them.
struct SyncSummary {
  uint32_t uploaded = 0;
  uint32_t downloaded = 0;
  uint32_t deleted_local = 0;
  uint32_t deleted_remote = 0;
  uint32_t conflicts = 0;
  std::vector<std::string> skipped;
};

// The summary as the interface receives it (keys sorted).
std::string summary_json(const SyncSummary& summary);

// Lowercase hex SHA-256 of base_url + "\n" + username.
std::string sync_identity(const WebDavTarget& target);

// "Local file error: cannot <action> \"<path>\": <cause>", the text of every local failure of a
// sync.
std::string local_file_error(std::string_view action, const std::filesystem::path& path,
                             std::string_view cause);

// The record to reconcile against: empty when missing or when it belongs to another account.
// A damaged file stops the sync instead of being repaired.
[[nodiscard]] Result<SyncManifest> load_sync_state(const std::filesystem::path& vault,
                                                   const WebDavTarget& target);

// The record's file form (compact JSON), and its reader.
std::string write_manifest_json(const SyncManifest& manifest);
[[nodiscard]] Result<SyncManifest> parse_manifest_json(std::string_view text);

[[nodiscard]] Status save_sync_state(const std::filesystem::path& vault,
                                     const SyncManifest& manifest);

// Forgets the record, so the next sync compares both sides by content and deletes nothing on
// the strength of the old record. A missing file is success.
[[nodiscard]] Status reset_sync_state(const std::filesystem::path& vault);

}  // namespace orvelle::sync
