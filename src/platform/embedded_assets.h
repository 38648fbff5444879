#pragma once
// The interface's build output, put into the executable as it is at build time, with the script
// hashes the content security policy admits. The table is generated and sorted by key.

#include <cstddef>
#include <span>
#include <string_view>

namespace orvelle::platform {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html", "/_app/immutable/…"
  const unsigned char* begin;  // the file's bytes
  const unsigned char* end;
};

struct PageHash {
  std::string_view page;
  std::string_view hash;  // 'sha256-…'
};

std::span<const EmbeddedAsset> embedded_assets();
std::span<const std::string_view> embedded_global_script_hashes();
std::span<const PageHash> embedded_page_script_hashes();

}  // namespace orvelle::platform
