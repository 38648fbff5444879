#pragma once
// Which vault files take part in sync, which names may be written, and how vault-relative paths
// map to server hrefs and URLs. Pure functions: no disk, no network.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace orvelle::sync {

// True when the file takes part in sync: Markdown outside the hidden folder, everything under
// ".orvelle/attachments/" and three hidden settings files.
bool is_synced_path(std::string_view path);

// Refuses a name that cannot be written safely as a file inside the vault on every platform the
// vault may be synced to.
[[nodiscard]] Status validate_sync_path(std::string_view path);

// The reason validate_sync_path would give, or none for a valid path.
std::optional<std::string_view> sync_path_fault(std::string_view path);

// Marker: the href names the configured folder itself.
struct ConfiguredFolder {};
using HrefPath = std::variant<std::string, ConfiguredFolder>;

// The vault-relative path an href of a multistatus answer names, measured against the
// configured folder's percent-encoded path.
[[nodiscard]] Result<HrefPath> remote_path_from_href(std::string_view href,
                                                     std::string_view base_path);

// The URL of a vault-relative file (the empty path is the folder itself).
std::string webdav_remote_url(std::string_view base_url, std::string_view path);

// The URL of a folder, ending in "/" as WebDAV servers expect for collections.
std::string webdav_folder_url(std::string_view base_url, std::string_view path);

// The path with non-printable characters escaped, as messages quote names.
std::string escape_path_for_message(std::string_view path);

}  // namespace orvelle::sync
