/*
 * Checks the disk at the time of the call and builds the event from what it finds, using the
 * reported kind only while a stat of the path succeeds.
 */
#include "search/watcher/file_changed.h"

#include <sys/stat.h>

#include "vault/dir_listing.h"
#include "vault/note_head.h"
#include "vault/note_rows.h"
#include "vault/paths.h"

namespace orvelle::watcher {

records::FileChangedEvent handle_vault_fs_change(const std::filesystem::path& path,
                                                 records::FileEventType kind,
                                                 const std::string& vault_path) {
  records::FileChangedEvent event;
  event.vault_path = vault_path;
  event.path = vault::path_text(path);
  if (vault::has_note_extension(path) && vault::is_regular_file_followed(path)) {
    // A head that cannot be read only leaves the note unset; the event is still returned.
    if (auto head = vault::read_note_head(path); head.ok()) {
      event.note =
          vault::build_note_list_item(head.value(), path, std::filesystem::path(vault_path));
    }
  }
  struct stat info {};
  // The stat follows links, so a link whose target is gone counts as removed.
  if (::stat(path.c_str(), &info) != 0) {
    event.event_type = records::FileEventType::Remove;
  } else {
    event.event_type =
        kind == records::FileEventType::Remove ? records::FileEventType::Modify : kind;
  }
  return event;
}

}  // namespace orvelle::watcher
