/*
 * Drains the kernel's inotify queue on a reader thread and pushes the results into a WatchChannel
 * as events or errors. start() sets the watches before the thread exists; from then on folders_,
 * the map from watch descriptor to folder path, is changed by that thread alone and without a
 * lock. Data goes from run() through handle_buffer() to handle_event(), which joins the
 * descriptor's folder with the name in the record. The first half of a rename waits in
 * pending_move_ until its partner, another event or a timeout settles it.
 */
#include "search/watcher/inotify_notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/utf8.h"
#include "vault/dir_listing.h"
#include "vault/paths.h"

namespace orvelle::watcher {
namespace {

namespace fs = std::filesystem;

// IN_ONLYDIR together with IN_DONT_FOLLOW makes adding a watch fail with ENOTDIR for a file or a
// symbolic link, which watch_tree() passes over in silence. IN_EXCL_UNLINK stops events for files
// already unlinked but still held open.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// The kernel writes the two halves of a rename one after the other; a "moved from" whose
// partner has not come by then left the watched tree.
constexpr int kRenamePairingMs = 10;

// The separator check keeps siblings apart: with base /v/a, the path /v/a/x is under it, but /v/ab
// is not, since its character at index 4 is b. The base itself does not count, so callers compare
// for equality as well.
bool is_under(const fs::path& path, const fs::path& base) {
  const std::string& p = path.native();
  const std::string& b = base.native();
  return p.size() > b.size() && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/';
}

std::string path_text(const fs::path& path) {
  return base::to_valid_utf8_lossy(path.string());
}

}  // namespace

InotifyNotifier::InotifyNotifier(fs::path root, FolderFilter filter,
                                 std::shared_ptr<WatchChannel> channel)
    : root_(std::move(root)), filter_(std::move(filter)), channel_(std::move(channel)) {}

Result<std::unique_ptr<InotifyNotifier>> InotifyNotifier::start(
    fs::path root, FolderFilter filter, std::shared_ptr<WatchChannel> channel) {
  std::unique_ptr<InotifyNotifier> notifier(
      new InotifyNotifier(std::move(root), std::move(filter), std::move(channel)));
  notifier->inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notifier->inotify_fd_ < 0) return make_error(base::system_error_text(errno));
  notifier->stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (notifier->stop_fd_ < 0) return make_error(base::system_error_text(errno));
  const int root_wd =
      ::inotify_add_watch(notifier->inotify_fd_, notifier->root_.c_str(), kFolderMask);
  if (root_wd < 0) return make_error(base::system_error_text(errno));
  notifier->folders_[root_wd] = notifier->root_;
  // The root is listed here and not through watch_tree(), so that a failure becomes the result of
  // start() instead of a message in the channel.
  auto listed = vault::list_directory(notifier->root_);
  if (listed.ok()) {
    for (const vault::DirEntry& entry : listed.value()) {
      const fs::path child = notifier->root_ / entry.name;
      if (entry.kind == vault::EntryKind::Directory && notifier->wants(child)) {
        notifier->watch_tree(child, false);
      }
    }
  } else {
    return listed.take_error();
  }
  try {
    notifier->reader_ = std::thread(&InotifyNotifier::run, notifier.get());
  } catch (const std::system_error& error) {
    return make_error(error.what());
  }
  return notifier;
}

InotifyNotifier::~InotifyNotifier() {
  if (reader_.joinable()) {
    // The eventfd becomes readable and wakes a poll that may be waiting without a timeout. The
    // descriptors are closed only after the join, as the reader still uses them.
    const uint64_t one = 1;
    ssize_t written = ::write(stop_fd_, &one, sizeof one);
    (void)written;
    reader_.join();
  }
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
  channel_->close();
}

size_t InotifyNotifier::watched_folders() const {
  return folders_.size();
}

bool InotifyNotifier::wants(const fs::path& folder) const {
  return !filter_ || filter_(folder);
}

void InotifyNotifier::report(EventKind kind, EventDetail detail, std::vector<fs::path> paths) {
  channel_->push(WatchEvent{kind, detail, std::move(paths)});
}

void InotifyNotifier::report_error(std::string message) {
  channel_->push(WatchError{std::move(message)});
}

void InotifyNotifier::run() {
  // Large enough for a burst; aligned as the kernel's records are.
  constexpr size_t kBufferBytes = 256 * 1024;
  auto storage = std::make_unique<inotify_event[]>(kBufferBytes / sizeof(inotify_event));
  char* buffer = reinterpret_cast<char*>(storage.get());
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (true) {
    const int timeout = pending_move_.has_value() ? kRenamePairingMs : -1;
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      report_error(base::system_error_text(errno));
      return;
    }
    // Stopping wins over queued events: whatever is unread, and a move still pending, is dropped.
    if (fds[1].revents != 0) return;
    if (ready == 0) {
      flush_pending_move();
      continue;
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    const ssize_t got = ::read(inotify_fd_, buffer, kBufferBytes);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      report_error(base::system_error_text(errno));
      return;
    }
    handle_buffer(buffer, static_cast<size_t>(got));
  }
}

void InotifyNotifier::handle_buffer(const char* data, size_t size) {
  size_t at = 0;
  while (at + sizeof(inotify_event) <= size) {
    // Each record is a 16-byte header plus len bytes of padded name: one with len 16 at offset 0
    // puts the next at 32. A len of 0 means there is no name, which handle_event() takes as news
    // about the watched folder itself.
    const auto* event = reinterpret_cast<const inotify_event*>(data + at);
    handle_event(event->wd, event->mask, event->cookie, event->len > 0 ? event->name : "");
    at += sizeof(inotify_event) + event->len;
  }
}

void InotifyNotifier::flush_pending_move() {
  if (!pending_move_.has_value()) return;
  PendingMove move = std::move(*pending_move_);
  pending_move_.reset();
  report(EventKind::Modify, EventDetail::RenameFrom, {move.path});
  // The watches follow the folder to wherever it went, so they must go, or its changes would be
  // reported under the old path.
  if (move.is_dir) unwatch_tree(move.path);
}

void InotifyNotifier::handle_event(int wd, uint32_t mask, uint32_t cookie, const char* name) {
  // An overflow record carries the descriptor -1, so it has to be caught before the lookup in
  // folders_.
  if ((mask & IN_Q_OVERFLOW) != 0) {
    // Events were lost: the caller reconciles everything, and watches are put back on folders
    // created meanwhile.
    flush_pending_move();
    report(EventKind::Modify, EventDetail::Any, {root_});
    rescan();
    return;
  }
  auto found = folders_.find(wd);
  // Records still queued for a watch that unwatch_tree() removed end here, the kernel's closing
  // IN_IGNORED among them.
  if (found == folders_.end()) return;
  // The kernel drops the watch of a deleted folder by itself and says so here, which is why the
  // IN_DELETE branch leaves folders_ alone.
  if ((mask & IN_IGNORED) != 0) {
    folders_.erase(found);
    return;
  }
  // A copy, because flushing a pending move can erase this very entry from folders_.
  const fs::path folder = found->second;
  const bool about_folder_itself = name[0] == '\0';
  if (about_folder_itself) {
    // The parent's watch reports what happens to a folder; only the root has no watched parent.
    if (folder == root_ && (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
      report_error("The watched folder was moved or deleted: " + path_text(root_));
    }
    return;
  }
  const fs::path path = folder / name;
  const bool is_dir = (mask & IN_ISDIR) != 0;

  // After this step a move that is still pending belongs to the current IN_MOVED_TO, so the branch
  // below need not compare cookies again.
  if (pending_move_.has_value() &&
      !((mask & IN_MOVED_TO) != 0 && cookie == pending_move_->cookie)) {
    flush_pending_move();
  }
  if ((mask & IN_MOVED_FROM) != 0) {
    pending_move_ = PendingMove{cookie, path, is_dir};
    return;
  }
  if ((mask & IN_MOVED_TO) != 0) {
    if (pending_move_.has_value()) {
      PendingMove move = std::move(*pending_move_);
      pending_move_.reset();
      report(EventKind::Modify, EventDetail::RenameBoth, {move.path, path});
      if (is_dir) move_tree(move.path, path);
      return;
    }
    report(EventKind::Modify, EventDetail::RenameTo, {path});
    if (is_dir && wants(path)) watch_tree(path, true);
    return;
  }
  if ((mask & IN_CREATE) != 0) {
    report(EventKind::Create, EventDetail::Any, {path});
    // When a/b/c is created in quick succession, b and c may exist before a has a watch; the
    // listing in watch_tree() then finds and announces them.
    if (is_dir && wants(path)) watch_tree(path, true);
    return;
  }
  if ((mask & IN_DELETE) != 0) {
    report(EventKind::Remove, EventDetail::Any, {path});
    return;
  }
  if ((mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0) {
    report(EventKind::Modify, EventDetail::Data, {path});
  }
  if ((mask & IN_ATTRIB) != 0) report(EventKind::Modify, EventDetail::Metadata, {path});
}

void InotifyNotifier::watch_tree(const fs::path& folder, bool announce) {
  const int wd = ::inotify_add_watch(inotify_fd_, folder.c_str(), kFolderMask);
  if (wd < 0) {
    // ENOENT: gone again already, which its own remove event reports.
    const int error = errno;
    if (error == ENOSPC) {
      // Past the system's watch limit every further folder fails the same way; one report says
      // it all.
      if (!watch_limit_reported_) {
        watch_limit_reported_ = true;
        report_error("Could not watch " + path_text(folder) + ": " +
                     base::system_error_text(error) +
                     " (the system limit fs.inotify.max_user_watches is reached; changes in "
                     "further folders are not seen)");
      }
    } else if (error != ENOENT && error != ENOTDIR) {
      report_error("Could not watch " + path_text(folder) + ": " + base::system_error_text(error));
    }
    return;
  }
  // The watch comes before the listing, so a folder created in between is still noticed, perhaps
  // twice; the other order could miss it. Adding a watch to a folder already watched returns the
  // same descriptor, so a rescan just overwrites the entry's path.
  folders_[wd] = folder;
  auto listed = vault::list_directory(folder);
  if (!listed.ok()) {
    report_error("Could not list " + path_text(folder) + ": " + listed.error());
    return;
  }
  for (const vault::DirEntry& entry : listed.value()) {
    const fs::path child = folder / entry.name;
    if (entry.kind == vault::EntryKind::Directory) {
      if (!wants(child)) continue;
      if (announce) report(EventKind::Create, EventDetail::Any, {child});
      watch_tree(child, announce);
    } else if (announce && vault::has_note_extension(child)) {
      report(EventKind::Create, EventDetail::Any, {child});
    }
  }
}

void InotifyNotifier::unwatch_tree(const fs::path& folder) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->second == folder || is_under(it->second, folder)) {
      ::inotify_rm_watch(inotify_fd_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void InotifyNotifier::move_tree(const fs::path& from, const fs::path& to) {
  if (!wants(to)) {
    unwatch_tree(from);
    return;
  }
  bool moved_any = false;
  // A watch is tied to the folder itself and not to its name, so after a rename only the stored
  // paths change. From /v/a to /v/b, the entry /v/a/x has the relative part x and becomes /v/b/x.
  for (auto& [wd, path] : folders_) {
    if (path == from) {
      path = to;
      moved_any = true;
    } else if (is_under(path, from)) {
      path = to / path.lexically_relative(from);
      moved_any = true;
    }
  }
  // A folder renamed out of an ignored name had no watches yet.
  if (!moved_any) watch_tree(to, false);
}

void InotifyNotifier::rescan() {
  auto listed = vault::list_directory(root_);
  if (!listed.ok()) {
    report_error("Could not list " + path_text(root_) + ": " + listed.error());
    return;
  }
  for (const vault::DirEntry& entry : listed.value()) {
    const fs::path child = root_ / entry.name;
    // Nothing is announced here, since handle_event() has already reported the root as changed.
    if (entry.kind == vault::EntryKind::Directory && wants(child)) watch_tree(child, false);
  }
}

}  // namespace orvelle::watcher
