#pragma once
// Answers the application's own origin from an asset table: path resolution with the
// single-page fallbacks, content types and the policy header for pages. No GTK here, so the
// rules are testable on their own.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/embedded_assets.h"

namespace orvelle::platform {

struct AssetResponse {
  std::string key;  // the table key that was served
  // The asset's bytes in the table itself, valid as long as the table (the embedded one: the
  // whole run), so a serve neither decodes nor copies.
  std::string_view body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // pages only
};

class AssetServer {
 public:
  AssetServer(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> global_hashes,
              std::span<const PageHash> page_hashes, std::string base_policy);

  // The table built into this executable, its pages served under `base_policy`.
  static AssetServer embedded(std::string base_policy);

  // `path` is the URL path, possibly with query and fragment. Fails only when the table has no
  // "/index.html" to fall back on.
  [[nodiscard]] Result<AssetResponse> serve(std::string_view url_path) const;

  std::string policy_for_page(std::string_view key) const;

 private:
  const EmbeddedAsset* find(std::string_view key) const;

  std::span<const EmbeddedAsset> assets_;
  std::span<const std::string_view> global_hashes_;
  std::span<const PageHash> page_hashes_;
  std::string base_policy_;
};

// Content type from the bytes where they identify a known format, else from the extension.
std::string content_type_for(std::string_view key, std::string_view body);
// Percent-decoding of a URL path; invalid escapes are kept as they are.
std::string percent_decode(std::string_view text);

}  // namespace orvelle::platform
