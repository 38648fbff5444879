/*
 * Sorts raw watch events into a WatchBatch that holds one kind per path. classify_watch_event()
 * maps the event's kind, refines it by the rename detail, drops paths that is_reported_location()
 * rejects, and keeps the rest only if they look like a note, a folder or something that has
 * vanished.
 */
#include "search/watcher/watch_batch.h"

#include <sys/stat.h>

#include "vault/dir_listing.h"
#include "vault/ignored_names.h"
#include "vault/paths.h"

namespace orvelle::watcher {
namespace {

namespace fs = std::filesystem;

std::optional<records::FileEventType> kind_of(EventKind kind) {
  switch (kind) {
    case EventKind::Create:
      return records::FileEventType::Create;
    case EventKind::Modify:
      return records::FileEventType::Modify;
    case EventKind::Remove:
      return records::FileEventType::Remove;
    case EventKind::Access:
    case EventKind::Other:
      return std::nullopt;
  }
  return std::nullopt;
}

bool is_rename(EventDetail detail) {
  return detail == EventDetail::RenameBoth || detail == EventDetail::RenameFrom ||
         detail == EventDetail::RenameTo || detail == EventDetail::RenameAny;
}

bool metadata_unreadable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0;
}

}  // namespace

bool is_reported_location(const fs::path& path, const fs::path& vault) {
  auto p = path.begin();
  for (const fs::path& part : vault) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  for (; p != path.end(); ++p) {
    const std::string name = p->string();
    if (name.empty() || name == ".") continue;
    if (name == ".." || p->has_root_directory() || p->has_root_name()) return false;
    if (vault::is_ignored_name(name)) return false;
  }
  return true;
}

void classify_watch_event(const WatchEvent& event, const fs::path& vault, WatchBatch& batch) {
  const std::optional<records::FileEventType> base_kind = kind_of(event.kind);
  if (!base_kind.has_value()) return;
  // A deleted folder can no longer be told from a file, so for these events a failing stat is
  // enough: once /v/old is gone it has no note extension and is no directory, but it is still
  // taken.
  const bool probing = ((event.kind == EventKind::Create || event.kind == EventKind::Remove) &&
                        event.detail != EventDetail::File) ||
                       (event.kind == EventKind::Modify && is_rename(event.detail));
  for (size_t i = 0; i < event.paths.size(); ++i) {
    const fs::path& path = event.paths[i];
    records::FileEventType kind = *base_kind;
    switch (event.detail) {
      case EventDetail::RenameBoth:
        kind = i == 0 ? records::FileEventType::Remove : records::FileEventType::Modify;
        break;
      case EventDetail::RenameFrom:
        kind = records::FileEventType::Remove;
        break;
      case EventDetail::RenameTo:
      case EventDetail::RenameAny:
        kind = records::FileEventType::Modify;
        break;
      default:
        break;
    }
    if (!is_reported_location(path, vault)) continue;
    const bool taken = vault::has_note_extension(path) || vault::is_directory_followed(path) ||
                       (probing && metadata_unreadable(path));
    // A later event for the same path replaces the earlier kind, so Create followed by Modify ends
    // as Modify.
    if (taken) batch[path] = kind;
  }
}

}  // namespace orvelle::watcher
