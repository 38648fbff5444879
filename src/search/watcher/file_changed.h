#pragma once
// The payload of "file-changed". Every subsystem that writes files on its own (the watcher, the
// MCP note tools, the single-note import, sync) builds it here, so the interface hears of all
// writes in one form.

#include <filesystem>
#include <string>

#include "records/results.h"

namespace orvelle::watcher {

// The event for `path` as it stands now: "remove" when nothing can be found there whatever
// `kind` says, "modify" for a reported removal of a path that exists again, and the note's list
// row when the path is a readable note. Never fails.
records::FileChangedEvent handle_vault_fs_change(const std::filesystem::path& path,
                                                 records::FileEventType kind,
                                                 const std::string& vault_path);

}  // namespace orvelle::watcher
