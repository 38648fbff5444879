/*
 * Builds the picture of the server that the sync decides on, walking its folders breadth first.
 * walk hands one level at a time to list_level, sorts the answers into files and the next level's
 * folders, and uses `visited` to keep a folder from being queued twice. It pairs answers with
 * folders by index, so list_level must keep their order. A folder that finally fails ends the
 * whole listing, because a gap could pass for deleted files.
 */
#include "sync/remote_listing.h"

#include <atomic>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace orvelle::sync {

namespace {

using Slot = std::optional<Result<std::vector<RemoteEntry>>>;

constexpr std::string_view kHiddenFolder = ".orvelle";

bool starts_with_not_found(std::string_view error) {
  return error.rfind("WebDAV path not found", 0) == 0;
}

std::vector<Result<std::vector<RemoteEntry>>> list_level(const std::vector<std::string>& level,
                                                         uint32_t limit, const ListFolder& list,
                                                         std::optional<Error>& failure) {
  std::vector<Result<std::vector<RemoteEntry>>> results;
  // A limit of 0 or 1, or a single folder, is handled on the calling thread, where `list` is
  // called once per folder and the first error ends the level.
  const size_t n = std::min<size_t>(level.size(), limit);
  if (n < 2) {
    for (const std::string& folder : level) {
      Result<std::vector<RemoteEntry>> listed = list(folder);
      if (!listed.ok()) {
        failure = listed.take_error();
        return {};
      }
      results.push_back(std::move(listed));
    }
    return results;
  }
  std::vector<Slot> slots(level.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  {
    std::vector<std::jthread> threads;
    threads.reserve(n);
    for (size_t t = 0; t < n; ++t) {
      // `list` is called from several threads at once and must allow it. Each index goes to one
      // thread, so the slots need no lock; a failure stops the handing out and can leave later
      // slots empty.
      threads.emplace_back([&] {
        while (!stop.load()) {
          const size_t index = next.fetch_add(1);
          if (index >= level.size()) return;
          Result<std::vector<RemoteEntry>> listed = list(level[index]);
          if (!listed.ok()) stop = true;
          slots[index] = std::move(listed);
        }
      });
    }
  }
  for (size_t i = 0; i < level.size(); ++i) {
    Slot& slot = slots[i];
    if (slot && slot->ok()) {
      results.push_back(std::move(*slot));
      continue;
    }
    if (slot && is_permanent_webdav_error(slot->error())) {
      failure = slot->take_error();
      return {};
    }
    // A transient failure gets one more try; a folder nobody took is listed now.
    Result<std::vector<RemoteEntry>> again = list(level[i]);
    if (!again.ok()) {
      failure = again.take_error();
      return {};
    }
    results.push_back(std::move(again));
  }
  return results;
}

}  // namespace

namespace {

// Walks down from the folders of `level`, adding what it finds to `listing`.
Status walk(std::vector<std::string> level, uint32_t folder_requests, const ListFolder& list_folder,
            RemoteListing& listing, std::set<std::string>& visited) {
  while (!level.empty()) {
    std::optional<Error> failure;
    std::vector<Result<std::vector<RemoteEntry>>> results =
        list_level(level, folder_requests, list_folder, failure);
    if (failure) return std::move(*failure);
    std::vector<std::string> next;
    for (size_t i = 0; i < level.size(); ++i) {
      listing.listed_folders.insert(level[i]);
      for (RemoteEntry& entry : *results[i]) {
        // A Depth-1 answer can include the folder itself, which is neither a file nor a subfolder
        // here.
        if (entry.path == level[i]) continue;
        if (!entry.is_collection) {
          listing.files.insert_or_assign(
              entry.path, RemoteFile{std::move(entry.etag), std::move(entry.last_modified)});
        } else if (visited.insert(entry.path).second) {
          next.push_back(entry.path);
        }
      }
    }
    level = std::move(next);
  }
  return {};
}

}  // namespace

Result<RemoteListing> list_remote_files(uint32_t folder_requests, const ListFolder& list_folder) {
  RemoteListing listing;
  std::set<std::string> visited{""};
  ORV_TRY(walk({""}, folder_requests, list_folder, listing, visited));
  // Some servers leave every name that begins with a dot out of their listings, the vault's own
  // folder among them, yet answer for it when asked by name.
  if (!visited.contains(std::string(kHiddenFolder))) {
    Result<std::vector<RemoteEntry>> hidden = list_folder(std::string(kHiddenFolder));
    // Not found only means there is no such folder; another error must not pass for that.
    if (!hidden.ok() && !starts_with_not_found(hidden.error())) return hidden.take_error();
    if (hidden.ok()) {
      visited.insert(std::string(kHiddenFolder));
      ORV_TRY(walk(
          {std::string(kHiddenFolder)}, folder_requests,
          [&](const std::string& folder) -> Result<std::vector<RemoteEntry>> {
            // The answer fetched above is moved out, which works once. That is enough: a level of
            // one folder goes through list_level's sequential branch, and `visited` keeps the
            // folder from coming up again.
            if (folder == kHiddenFolder && hidden.ok()) return std::move(*hidden);
            return list_folder(folder);
          },
          listing, visited));
    }
  }
  return listing;
}

Result<RemoteListing> list_remote_files(const WebDavTarget& target) {
  return list_remote_files(target.folder_requests, [&target](const std::string& folder) {
    return webdav_propfind(target, folder, "1", true);
  });
}

}  // namespace orvelle::sync
