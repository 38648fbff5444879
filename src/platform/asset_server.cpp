/*
 * Picks an entry of an asset table for a URL path and builds the reply for it. serve cleans the
 * path and probes find with a few candidate keys, ending at the single-page fallback. The hit is
 * typed by content_type_for, and a page also gets its header from policy_for_page. Serving changes
 * no state of the server.
 */
#include "platform/asset_server.h"

#include "base/percent.h"

#include <algorithm>
#include <cctype>

namespace orvelle::platform {

// The three tables are held as spans, not copied, so they must outlive the server; the policy text
// is owned.
AssetServer::AssetServer(std::span<const EmbeddedAsset> assets,
                         std::span<const std::string_view> global_hashes,
                         std::span<const PageHash> page_hashes, std::string base_policy)
    : assets_(assets),
      global_hashes_(global_hashes),
      page_hashes_(page_hashes),
      base_policy_(std::move(base_policy)) {}

AssetServer AssetServer::embedded(std::string base_policy) {
  return AssetServer(embedded_assets(), embedded_global_script_hashes(),
                     embedded_page_script_hashes(), std::move(base_policy));
}

const EmbeddedAsset* AssetServer::find(std::string_view key) const {
  // The binary search needs the table sorted by key in ascending byte order. It yields the first
  // key not less than the one sought, hence the equality test after it.
  auto it = std::lower_bound(assets_.begin(), assets_.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  if (it == assets_.end() || it->key != key) return nullptr;
  return &*it;
}

std::string percent_decode(std::string_view text) { return base::percent_decode(text); }

namespace {

bool starts_with_bytes(std::string_view body, std::string_view magic) {
  return body.size() >= magic.size() && body.substr(0, magic.size()) == magic;
}

std::string_view extension_of(std::string_view key) {
  size_t slash = key.rfind('/');
  size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/app" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

}  // namespace

std::string content_type_for(std::string_view key, std::string_view body) {
  std::string_view ext = extension_of(key);
  // An svg key skips the content tests and takes its type from the table below.
  if (ext != "svg") {
    size_t start = body.find_first_not_of(" \t\r\n");
    // Fifteen bytes are enough for the longest prefix tested, "<!doctype html", which has 14.
    // Leading blanks are skipped for this test only; the signatures below must start at byte 0.
    std::string_view head = body.substr(start == std::string_view::npos ? body.size() : start, 15);
    std::string lowered(head);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered.starts_with("<!doctype html") || lowered.starts_with("<html")) return "text/html";
    if (starts_with_bytes(body, "wOFF") || starts_with_bytes(body, "wOF2")) {
      return "application/font-woff";
    }
    // The length is given because the signature starts with a NUL; as a plain literal it would be
    // empty and match every body.
    if (starts_with_bytes(body, std::string_view("\x00\x01\x00\x00", 4)) ||
        starts_with_bytes(body, "OTTO") || starts_with_bytes(body, "true")) {
      return "application/font-sfnt";
    }
    if (starts_with_bytes(body, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(body, "\xff\xd8\xff")) return "image/jpeg";
    if (starts_with_bytes(body, "GIF87a") || starts_with_bytes(body, "GIF89a")) return "image/gif";
    // Bytes 4 to 7 of a RIFF file hold its size, so the format name is looked for at 8.
    if (body.size() >= 12 && starts_with_bytes(body, "RIFF") && body.substr(8, 4) == "WEBP") {
      return "image/webp";
    }
    if (starts_with_bytes(body, std::string_view("\x00\x00\x01\x00", 4))) {
      return "image/vnd.microsoft.icon";
    }
  }
  static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
      {"html", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},     {"css", "text/css"},
      {"less", "text/css"},           {"sass", "text/css"},
      {"styl", "text/css"},           {"json", "application/json"},
      {"txt", "text/plain"},          {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"}, {"csv", "text/csv"},
      {"rtf", "application/rtf"},     {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
  };
  for (const auto& [e, type] : kByExtension) {
    if (e == ext) return std::string(type);
  }
  return "text/html";
}

std::string AssetServer::policy_for_page(std::string_view key) const {
  std::string policy = base_policy_;
  // Browsers honour the first script-src of a policy and ignore later ones, so the base policy
  // must not carry its own.
  policy += "; script-src 'self'";
  for (std::string_view h : global_hashes_) {
    policy += ' ';
    policy += h;
  }
  for (const PageHash& p : page_hashes_) {
    // No break here: a page may have several entries, one for each hash.
    if (p.page == key) {
      policy += ' ';
      policy += p.hash;
    }
  }
  return policy;
}

Result<AssetResponse> AssetServer::serve(std::string_view url_path) const {
  // Cut before decoding, so an escaped question mark stays in the path: "/a%3Fb?x=1" becomes
  // "/a?b".
  size_t cut = url_path.find_first_of("?#");
  std::string path = percent_decode(url_path.substr(0, cut));
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');

  // "/docs/" has lost its slash by now and tries "/docs", "/docs.html", "/docs/index.html" and
  // then "/index.html".
  const EmbeddedAsset* asset = find(path);
  if (asset == nullptr) asset = find(path + ".html");
  if (asset == nullptr) asset = find(path + "/index.html");
  if (asset == nullptr) asset = find("/index.html");
  if (asset == nullptr) return make_error("The interface is not built into this executable.");

  AssetResponse response;
  response.key = std::string(asset->key);
  response.body = std::string_view(reinterpret_cast<const char*>(asset->begin),
                                   static_cast<size_t>(asset->end - asset->begin));
  // Typed on the requested path, so a fallback page is typed from its content as HTML.
  response.content_type = content_type_for(path, response.body);
  // Uses the key that was found, not the requested path, so a fallback page carries the script
  // hashes of "/index.html".
  if (asset->key.ends_with(".html")) response.content_security_policy = policy_for_page(asset->key);
  return response;
}

}  // namespace orvelle::platform
