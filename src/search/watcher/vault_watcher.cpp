#include "search/watcher/vault_watcher.h"

#include <pthread.h>

#include <chrono>
#include <thread>

#include "base/log.h"
#include "records/json_write.h"
#include "search/watcher/file_changed.h"
#include "search/watcher/inotify_notifier.h"
#include "search/watcher/watch_batch.h"
#include "vault/dir_listing.h"
#include "vault/ignored_names.h"
#include "vault/note_list_cache.h"
#include "vault/note_rows.h"
#include "vault/paths.h"

namespace orvelle::watcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One save writes a temporary file and moves it over the note; 50 ms gathers that into one
// report. The window is not extended by later messages, so a steady stream still gets through.
constexpr auto kBatchWindow = std::chrono::milliseconds(50);

std::shared_ptr<spdlog::logger> watcher_log() {
  return base::logger(kWatcherLogTarget);
}

class BatchLoop {
 public:
  BatchLoop(std::shared_ptr<WatchChannel> channel, std::shared_ptr<WatcherHost> host,
            std::string vault_path, uint64_t watch)
      : channel_(std::move(channel)),
        host_(std::move(host)),
        vault_path_(std::move(vault_path)),
        vault_(vault_path_),
        watch_(watch) {}

  void run() {
    pthread_setname_np(pthread_self(), "vault-watcher");
    while (true) {
      WatchMessage message;
      std::optional<Clock::time_point> deadline;
      if (!batch_.empty()) deadline = Clock::now() + kBatchWindow;
      WatchChannel::Received received = channel_->receive(message, deadline);
      if (received == WatchChannel::Received::Closed) return;
      if (received == WatchChannel::Received::Message) {
        const Clock::time_point window_end = Clock::now() + kBatchWindow;
        handle(message);
        while ((received = channel_->receive(message, window_end)) ==
               WatchChannel::Received::Message) {
          handle(message);
        }
        if (received == WatchChannel::Received::Closed) return;
      }
      process();
    }
  }

 private:
  void handle(const WatchMessage& message) {
    // At once, not after the batch: the catalogue takes a walk of the vault again only while
    // it hears of no change.
    if (const auto* error = std::get_if<WatchError>(&message)) {
      // Changes may go unseen from now on.
      vault::note_catalogue().watch_ended(watch_);
      watcher_log()->error("File watcher error: {}", error->message);
      return;
    }
    vault::note_catalogue().saw_change();
    classify_watch_event(std::get<WatchEvent>(message), vault_, batch_);
  }

  void process() {
    if (batch_.empty()) return;
    base::VaultLock::Guard guard = host_->acquire_write_lock();
    if (host_->maintenance_running()) return;
    if (!host_->ensure_known_vault(vault_path_).ok()) return;
    // A vault opened a moment ago may not have its index in place yet, so an absent index is
    // asked for again at the next batch; a found one is kept.
    if (index_ == nullptr) {
      auto found = host_->search_index_for_vault(vault_path_);
      if (!found.ok()) {
        watcher_log()->error("Could not open search index for watched vault: {}", found.error());
        return;
      }
      index_ = found.value();
    }
    WatchBatch taken;
    taken.swap(batch_);
    bool folder_changed = false;
    for (const auto& [path, kind] : taken) {
      vault::note_catalogue().forget({path});
      if (vault::has_note_extension(path) && !vault::is_directory_followed(path)) {
        if (index_ != nullptr) {
          if (Status queued = index_->queue_note_index(vault::path_text(path)); !queued) {
            watcher_log()->error("Could not queue external note for search: {}", queued.error());
          }
        }
      } else {
        folder_changed = true;
      }
      const records::FileChangedEvent event = handle_vault_fs_change(path, kind, vault_path_);
      host_->events().emit("file-changed", records::to_compact(event));
    }
    if (folder_changed && index_ != nullptr) {
      if (Status queued = index_->queue_index_refresh(vault_path_); !queued) {
        watcher_log()->error("Could not queue notebook search refresh: {}", queued.error());
      }
    }
  }

  std::shared_ptr<WatchChannel> channel_;
  std::shared_ptr<WatcherHost> host_;
  std::string vault_path_;
  fs::path vault_;
  WatchBatch batch_;
  std::shared_ptr<search::SearchIndex> index_;
  uint64_t watch_;
};

// Folders below the vault whose names the note walks skip get no watch: nothing inside them is
// ever reported.
bool watch_folder(const fs::path& folder) {
  return !vault::is_ignored_name(folder.filename().string());
}

}  // namespace

VaultWatcher::VaultWatcher(std::unique_ptr<InotifyNotifier> notifier, uint64_t watch)
    : notifier_(std::move(notifier)), watch_(watch) {}

VaultWatcher::~VaultWatcher() {
  vault::note_catalogue().watch_ended(watch_);
}

Result<std::unique_ptr<VaultWatcher>> start_vault_watcher(std::shared_ptr<WatcherHost> host,
                                                          const std::string& vault_path) {
  auto channel = std::make_shared<WatchChannel>();
  ORV_ASSIGN(std::unique_ptr<InotifyNotifier> notifier,
             InotifyNotifier::start(fs::path(vault_path), watch_folder, channel));
  // Every folder is watched by now: what changes from here on is heard of.
  const uint64_t watch = vault::note_catalogue().watch_began(fs::path(vault_path));
  auto loop = std::make_shared<BatchLoop>(channel, std::move(host), vault_path, watch);
  try {
    std::thread([loop] { loop->run(); }).detach();
  } catch (const std::system_error& error) {
    vault::note_catalogue().watch_ended(watch);
    return make_error(std::string("Could not start the vault watcher: ") + error.what());
  }
  return std::unique_ptr<VaultWatcher>(new VaultWatcher(std::move(notifier), watch));
}

}  // namespace orvelle::watcher
