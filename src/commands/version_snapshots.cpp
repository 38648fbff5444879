/*
 * Keeps one process-wide keeper function behind a mutex, which installing replaces and taking a
 * snapshot reads.
 */
#include "commands/version_snapshots.h"

#include <mutex>

namespace orvelle::commands {

namespace {

struct Keeper {
  std::mutex mutex;
  VersionKeeper keeper;
};

Keeper& keeper() {
  static Keeper value;
  return value;
}

}  // namespace

void install_version_keeper(VersionKeeper replacement) {
  std::lock_guard<std::mutex> hold(keeper().mutex);
  keeper().keeper = std::move(replacement);
}

void snapshot_note_version(const std::string& vault_path, const std::string& note_id,
                           std::string_view text, uint32_t max_versions,
                           history::VersionBatch* batch) {
  if (note_id.empty()) return;
  // The keeper is copied under the mutex and called after its release, so a slow keeper blocks
  // nobody and one that installs another cannot deadlock.
  VersionKeeper current;
  {
    std::lock_guard<std::mutex> hold(keeper().mutex);
    current = keeper().keeper;
  }
  if (current) current(vault_path, note_id, text, max_versions, batch);
}

}  // namespace orvelle::commands
