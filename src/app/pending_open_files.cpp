/*
 * Hands out files to open in two steps: get shows the front request and ack removes it by id.
 * Until the ack, a repeated get returns the same request while its file exists, so one whose
 * opening was cut short is not lost.
 */
#include "app/pending_open_files.h"

#include <sys/stat.h>

#include "base/log.h"

namespace orvelle::app {

namespace {

bool names_regular_file(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a file passes while a folder or a dangling link does
  // not.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Result<uint64_t> queue_pending_open_file(AppState& state, std::string path) {
  return state.pending_open_files.with([&](PendingOpenFiles& files) {
    files.next_id += 1;
    files.queue.push_back(PendingOpenFile{files.next_id, std::move(path)});
    return files.next_id;
  });
}

Result<std::optional<PendingOpenFile>> get_pending_open_file(AppState& state) {
  return state.pending_open_files.with(
      [](PendingOpenFiles& files) -> std::optional<PendingOpenFile> {
        while (!files.queue.empty() && !names_regular_file(files.queue.front().path)) {
          base::logger("app_lib")->warn("Dropped the request to open a missing file: {}",
                                        files.queue.front().path);
          files.queue.pop_front();
        }
        if (files.queue.empty()) return std::nullopt;
        return files.queue.front();
      });
}

Result<bool> ack_pending_open_file(AppState& state, uint64_t id) {
  return state.pending_open_files.with([id](PendingOpenFiles& files) {
    // Acknowledging 3 twice removes it once; the second call finds 4 in front and leaves it.
    if (files.queue.empty() || files.queue.front().id != id) return false;
    files.queue.pop_front();
    return true;
  });
}

}  // namespace orvelle::app
