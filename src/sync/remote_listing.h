#pragma once
// The sync run's view of the server: every file below the configured folder, found level by
// level with Depth-1 listings, several folders of a level at once.

#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "sync/webdav_client.h"

namespace orvelle::sync {

struct RemoteFile {
  std::string etag;
  std::string last_modified;
};

struct RemoteListing {
  std::unordered_map<std::string, RemoteFile> files;
  // Folders whose own listing was read ("" is the configured folder). A file missing below a
  // folder that was never listed proves nothing: some servers hide whole subtrees.
  std::set<std::string> listed_folders;
};

// Lists one folder (Depth 1); the seam the listing walks through.
using ListFolder = std::function<Result<std::vector<RemoteEntry>>(const std::string& folder)>;

[[nodiscard]] Result<RemoteListing> list_remote_files(const WebDavTarget& target);
[[nodiscard]] Result<RemoteListing> list_remote_files(uint32_t folder_requests,
                                                      const ListFolder& list_folder);

}  // namespace orvelle::sync
