/*
 * Turns the command line of a launch, first or later, into file access and a queued path. Both
 * entry points drop the program path, let markdown_file_of_launch pick at most one file and pass
 * it to admit_and_queue. Access is requested before the path is queued, so whoever takes it from
 * the queue finds that step done.
 */
#include "app/second_instance.h"

#include <sys/stat.h>

#include <filesystem>
#include <span>
#include <string_view>

#include "app/asset_scope.h"
#include "app/launch_arguments.h"
#include "app/pending_open_files.h"
#include "base/log.h"

namespace orvelle::app {

namespace {

// The result views the caller's vector and must not outlive it. {"orvelle", "a.md"} gives
// {"a.md"}; the empty check is needed because subspan(1) may not run past the end.
std::span<const std::string> after_program(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return {};
  return std::span<const std::string>(arguments).subspan(1);
}

// stat follows symbolic links, so a link to a regular file passes, while a folder or a missing
// path does not.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// False when the file could not be queued; assets that stay closed are only logged.
bool admit_and_queue(AppState& state, platform::FileScope& scope, const std::string& path,
                     std::string_view which) {
  admit_opened_file(scope, path);
  if (Status admitted = allow_external_note_scope(&state, path); !admitted.ok()) {
    base::logger("app_lib")->error("Could not admit the opened note's assets: {}",
                                   admitted.error());
  }
  Result<uint64_t> queued = queue_pending_open_file(state, path);
  if (!queued.ok()) {
    base::logger("app_lib")->error("Could not queue {} file: {}", which, queued.error());
    return false;
  }
  return true;
}

}  // namespace

void admit_opened_file(platform::FileScope& scope, const std::string& path) {
  if (!is_regular_file(path)) return;
  std::filesystem::path file(path);
  scope.allow_file(file);
  std::filesystem::path parent = file.parent_path();
  if (!parent.empty()) {
    scope.allow_directory(parent / ".orvelle" / "attachments",
                          platform::FileScope::Depth::Recursive);
  }
}

void handle_second_instance(AppState& state, SecondInstanceHost& host, platform::FileScope& scope,
                            const LaunchRequest& launch) {
  host.show_main_window();
  std::optional<std::string> path =
      markdown_file_of_launch(after_program(launch.arguments), launch.working_dir);
  // The event follows the queueing, so a window reacting to it can find the path.
  if (!path || !admit_and_queue(state, scope, *path, "open")) return;
  host.emit(kOpenFilePendingEvent, "null");
}

void queue_startup_file(AppState& state, platform::FileScope& scope,
                        const std::vector<std::string>& arguments,
                        std::optional<std::string_view> working_dir) {
  std::optional<std::string> path = markdown_file_of_launch(after_program(arguments), working_dir);
  if (path) admit_and_queue(state, scope, *path, "startup");
}

}  // namespace orvelle::app
