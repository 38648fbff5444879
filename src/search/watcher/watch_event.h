#pragma once
// What the notifier reports: a kind, a sub-kind and the paths concerned, in the shape the batch
// rules are written against (create, modify, remove; renames with both names or one).

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace orvelle::watcher {

enum class EventKind { Create, Modify, Remove, Access, Other };

// Any: the notifier does not say whether a file or a folder is meant, so the batch probes.
enum class EventDetail {
  Any,
  File,
  Folder,
  Data,
  Metadata,
  RenameBoth,
  RenameFrom,
  RenameTo,
  RenameAny
};

struct WatchEvent {
  EventKind kind = EventKind::Other;
  EventDetail detail = EventDetail::Any;
  std::vector<std::filesystem::path> paths;
};

// A notifier failure that does not stop watching (a folder that could not be watched).
struct WatchError {
  std::string message;
};

using WatchMessage = std::variant<WatchEvent, WatchError>;

}  // namespace orvelle::watcher
