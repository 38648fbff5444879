#pragma once
// Saves and link rewrites keep the text a note had before as a version. The versions live in
// the history subsystem, which installs the keeper at start-up; the commands only say when a
// snapshot is due. Without a keeper no version is kept.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvelle::history {
class VersionBatch;
}

namespace orvelle::commands {

// (vault path, note id, text to keep, max_versions_per_note, the batch that makes the version
// durable or null for at once); never fails its caller.
using VersionKeeper =
    std::function<void(const std::string& vault_path, const std::string& note_id,
                       std::string_view text, uint32_t max_versions, history::VersionBatch* batch)>;

// Replaces the keeper (an empty function removes it).
void install_version_keeper(VersionKeeper keeper);

// Hands the snapshot to the keeper; a note without an id gets none.
void snapshot_note_version(const std::string& vault_path, const std::string& note_id,
                           std::string_view text, uint32_t max_versions,
                           history::VersionBatch* batch = nullptr);

}  // namespace orvelle::commands
