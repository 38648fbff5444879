#pragma once
// The decision core: for every path the local scan, the remote listing or the last record
// knows, work out which side changed, carry the change over, keep both versions when both
// changed, and build the new record. Nothing is deleted that is not proven deleted.

#include <filesystem>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "base/vault_lock.h"
#include "sync/remote_listing.h"
#include "sync/sync_local.h"
#include "sync/sync_state.h"
#include "sync/webdav_client.h"

namespace orvelle::sync {

struct ReconcileOutcome {
  SyncManifest manifest;
  SyncSummary summary;
};

// A run that would move more than half of the record's files (and more than this many) off
// the disk stops instead.
inline constexpr size_t kMassDeletionFloor = 10;

// "Notes/Plan.md" -> "Notes/Plan (conflict <stamp>).md".
std::string conflict_copy_path(std::string_view path, std::string_view stamp);

// The local copy's text: a note's frontmatter title (and a first heading repeating it) get
// " (conflict <stamp>)"; anything else is kept byte for byte.
std::string conflict_copy_text(std::string_view copy_path, std::string_view local_text,
                               std::string_view stamp);

[[nodiscard]] Result<ReconcileOutcome> reconcile_sync_entries(
    const WebDavTarget& target, const std::filesystem::path& vault,
    const std::unordered_map<std::string, LocalFile>& local_files, const RemoteListing& remote,
    const SyncManifest& manifest, ChangedFiles& changed, base::VaultLock& write_lock);

}  // namespace orvelle::sync
