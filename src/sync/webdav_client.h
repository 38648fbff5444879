#pragma once
// The only code that talks WebDAV: a validated target built from a vault's sync settings, and
// blocking requests on it that name files by vault-relative path. Reads and writes are guarded
// by entity tags and read back, because several common servers ignore write preconditions.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace orvelle::sync {

struct SyncSettings {
  std::string url;
  std::string username;
  std::string password;
  uint32_t folder_requests = 0;
};

// How long a request may stall. There is no total cap, so a large attachment on a slow line
// still gets through; a connection that stops moving is dropped.
struct TransferLimits {
  long connect_timeout_s = 30;
  long low_speed_time_s = 60;  // abort when under one byte per second for this long
  size_t max_listing_bytes = size_t{64} << 20;
};

struct WebDavTarget {
  std::string base_url;   // re-serialised, without trailing "/"
  std::string base_path;  // percent-encoded path without trailing "/" (empty at the root)
  std::string username;
  std::string password;
  uint32_t folder_requests = 6;
  TransferLimits limits;
  // Set once the server was seen refusing writes whose If-None-Match or If-Match failed
  // (webdav_probe_write_guards): such writes then go without a look at the file first.
  bool enforces_write_guards = false;
};

struct RemoteEntry {
  std::string path;
  std::string etag;           // strong tag with quotes, or empty
  std::string last_modified;  // as sent, or empty when absent or unusable in a header
  bool is_collection = false;
  // A weak tag as sent (W/"..."), kept apart: it proves nothing by itself, but servers that
  // mark a just-written file's tag weak send the same value as a strong tag once it has aged.
  std::string weak_etag;

  bool operator==(const RemoteEntry& o) const {
    return path == o.path && etag == o.etag && last_modified == o.last_modified &&
           is_collection == o.is_collection;
  }
};

// True when the listed strong tag proves the file is what the record saw: the same tag, or the
// strong form of the weak tag our own verified upload was given.
bool etag_proves_unchanged(std::string_view listed, std::string_view recorded);

// A downloaded body, kept in an unlinked temporary file and hashed as it arrived.
struct DownloadedFile {
  std::unique_ptr<base::UniqueFd> fd;
  uint64_t size = 0;
  std::string hash;  // lowercase hexadecimal SHA-256
  // The answer's own ETag header: the strong tag, or else the weak one as sent.
  std::string etag;
  std::string weak_etag;

  // The whole body; for notes and small files.
  [[nodiscard]] Result<std::string> read_all() const;
};

inline constexpr std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/>"
    "<d:getlastmodified/><d:resourcetype/></d:prop></d:propfind>";

[[nodiscard]] Result<WebDavTarget> validate_webdav_url(const SyncSettings& settings);

// 6 for 0, else at most 16.
uint32_t folder_request_limit(uint32_t setting);

// The entity tag when it is a quoted strong tag, else empty.
std::string strong_etag(std::string_view tag);

// True for failures a second listing attempt would not cure.
bool is_permanent_webdav_error(std::string_view error);

// The entries of a multistatus body in document order, the configured folder itself left out.
[[nodiscard]] Result<std::vector<RemoteEntry>> parse_multistatus(std::string_view body,
                                                                 std::string_view base_path);

// PROPFIND with Depth "0" or "1"; folders (and the configured folder, path "") are asked for
// with a trailing "/".
[[nodiscard]] Result<std::vector<RemoteEntry>> webdav_propfind(const WebDavTarget& target,
                                                               std::string_view path,
                                                               std::string_view depth, bool folder);

// Depth-0 look at one file just before a destructive step: the entry, or none when the server
// answers 404.
[[nodiscard]] Result<std::optional<RemoteEntry>> webdav_stat(const WebDavTarget& target,
                                                             std::string_view path);

// The file's current strong entity tag (empty when it has none).
[[nodiscard]] Result<std::string> webdav_remote_etag(const WebDavTarget& target,
                                                     std::string_view path);

[[nodiscard]] Result<DownloadedFile> webdav_download(const WebDavTarget& target,
                                                     std::string_view path,
                                                     std::string_view expected_etag);

// MKCOL of one folder whose parent exists; a folder that is already there is success.
[[nodiscard]] Status webdav_create_folder(const WebDavTarget& target, std::string_view folder);

// Creates the folders above a file that `created_folders` does not hold yet, and adds them.
[[nodiscard]] Status webdav_create_folders(const WebDavTarget& target, std::string_view path,
                                           std::set<std::string>& created_folders);

// Writes the bytes and returns the new entity tag: the strong one the answer carries, else
// (a weak one when that is all the server has yet) after reading the file back and finding it
// equal. `if_match` absent means the file must not exist yet.
[[nodiscard]] Result<std::string> webdav_upload(const WebDavTarget& target, std::string_view path,
                                                std::string_view bytes,
                                                const std::optional<std::string>& if_match,
                                                const std::optional<std::string>& if_unmodified,
                                                std::set<std::string>& created_folders);

// Whether the server refuses a PUT whose "If-None-Match: *" or "If-Match" fails, tried on a
// file that already holds `bytes` (just uploaded and read back), so a server that ignores the
// header only gives the file a new tag. The file's current tag must be read again when false.
[[nodiscard]] Result<bool> webdav_probe_write_guards(const WebDavTarget& target,
                                                     std::string_view path, std::string_view bytes);

// Reads the file back and returns the tag of the version found equal to `bytes`.
[[nodiscard]] Result<std::string> verify_upload(const WebDavTarget& target, std::string_view path,
                                                std::string_view bytes);

[[nodiscard]] Status webdav_delete(const WebDavTarget& target, std::string_view path,
                                   std::string_view etag, std::string_view last_modified);

// "Connection successful", or why not.
[[nodiscard]] Result<std::string> test_webdav_connection(const SyncSettings& settings);

}  // namespace orvelle::sync
