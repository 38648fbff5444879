#pragma once
// Files of the vaults (and of external notes) for the web view: only what the asset scope
// admits, judged on the file actually opened, so no encoded `..`, no link pointing out and no
// dot folder gets past. Every answer forbids sniffing and runs as a sandbox, so an HTML or SVG
// file kept in a vault is shown but never runs script. No GTK here, so the rules are testable.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_scope.h"

namespace orvelle::platform {

inline constexpr std::string_view kVaultAssetScheme = "asset";
// The policy of every file served from a vault, and of every proxied image.
inline constexpr std::string_view kSandboxPolicy = "sandbox";
// A PDF is shown by the web view's own viewer, whose scripts a bare sandbox blocks; the file's
// bytes are still only ever read as a PDF (nosniff), never run as a page.
inline constexpr std::string_view kPdfSandboxPolicy = "sandbox allow-scripts";

struct VaultAssetAnswer {
  int status = 404;  // 200, 400, 403 or 404
  std::string path;  // the file served (its canonical path) when 200
  int fd = -1;       // open for reading when 200; the caller owns it
  uint64_t size = 0;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // for every status
};

// The file path a request names: its URL path without the leading '/', percent-decoded.
// Empty when the text cannot name a file (a NUL byte, a relative path).
std::string vault_asset_request_file(std::string_view url_path);

// Opens the named file when `scope` admits the file it really is.
VaultAssetAnswer serve_vault_asset(std::string_view url_path, const FileScope& scope);

// The content type served for a file name, by its extension.
std::string vault_asset_content_type(std::string_view file_name);

}  // namespace orvelle::platform
