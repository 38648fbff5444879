#pragma once
// Our recursive file-system notifier on inotify. inotify watches one folder at a time, so this
// layer keeps a watch on every folder below the root that the caller wants watched, follows
// folders as they are created, moved and deleted, pairs the two halves of a rename, and turns an
// overflow of the kernel's queue into a change of the root (which makes the caller reconcile
// everything). A reader thread drains the kernel queue into a WatchChannel at once.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/result.h"
#include "search/watcher/watch_channel.h"

namespace orvelle::watcher {

// Decides whether a folder below the root gets a watch (and its subfolders a look).
using FolderFilter = std::function<bool(const std::filesystem::path& folder)>;

class InotifyNotifier {
 public:
  // Watches `root` and the folders below it that `filter` admits; events and errors go to
  // `channel`. Fails with the system's text when inotify cannot be set up or the root cannot be
  // watched.
  [[nodiscard]] static Result<std::unique_ptr<InotifyNotifier>> start(
      std::filesystem::path root, FolderFilter filter, std::shared_ptr<WatchChannel> channel);

  InotifyNotifier(const InotifyNotifier&) = delete;
  InotifyNotifier& operator=(const InotifyNotifier&) = delete;

  // Stops the reader thread and closes the channel.
  ~InotifyNotifier();

  // Folders watched right now; for tests and diagnostics. Only valid while no event arrives.
  size_t watched_folders() const;

 private:
  struct PendingMove {
    uint32_t cookie = 0;
    std::filesystem::path path;
    bool is_dir = false;
  };

  InotifyNotifier(std::filesystem::path root, FolderFilter filter,
                  std::shared_ptr<WatchChannel> channel);

  void run();
  void handle_buffer(const char* data, size_t size);
  void handle_event(int wd, uint32_t mask, uint32_t cookie, const char* name);
  void flush_pending_move();
  // Adds watches to `folder` and below; with `announce`, reports what was already inside as
  // created, since it may have been written before the watch existed.
  void watch_tree(const std::filesystem::path& folder, bool announce);
  void unwatch_tree(const std::filesystem::path& folder);
  void move_tree(const std::filesystem::path& from, const std::filesystem::path& to);
  bool wants(const std::filesystem::path& folder) const;
  void rescan();
  void report(EventKind kind, EventDetail detail, std::vector<std::filesystem::path> paths);
  void report_error(std::string message);

  std::filesystem::path root_;
  FolderFilter filter_;
  std::shared_ptr<WatchChannel> channel_;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  std::unordered_map<int, std::filesystem::path> folders_;
  std::optional<PendingMove> pending_move_;
  bool watch_limit_reported_ = false;
  std::thread reader_;
};

}  // namespace orvelle::watcher
