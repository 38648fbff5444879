#pragma once
// Which reported paths the watcher passes on, and as what. Files other than notes and folders
// are ignored while they exist (at most their removal counts); nothing inside dot folders or
// attachment folders is reported.

#include <filesystem>
#include <map>

#include "records/results.h"
#include "search/watcher/watch_event.h"

namespace orvelle::watcher {

// Changed paths of one batch; a later kind replaces an earlier one.
using WatchBatch = std::map<std::filesystem::path, records::FileEventType>;

// True when `path` lies inside `vault` (by components) and every component below the vault is
// an ordinary name the note walks do not skip, or ".".
bool is_reported_location(const std::filesystem::path& path, const std::filesystem::path& vault);

// Adds the relevant paths of `event` to `batch`.
void classify_watch_event(const WatchEvent& event, const std::filesystem::path& vault,
                          WatchBatch& batch);

}  // namespace orvelle::watcher
