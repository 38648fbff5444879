#pragma once
// Listing and searching the notes below one folder of a granted vault, page by page. Nothing is
// cached: every call walks the folder again under hard bounds, and the snapshot (a digest of the
// sorted listing) lets an agent notice that notes were added, removed or renamed between pages.
// The search is a bounded literal scan of the note files, ignoring case, never the full-text
// index: agents get exactly the raw text they could read, frontmatter included.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/mcp.h"

namespace orvelle::mcp {

inline constexpr size_t kMaxWalkEntries = 10000;
inline constexpr size_t kMaxWalkDepth = 32;
inline constexpr uint64_t kMaxCursor = 10000;
inline constexpr uint64_t kMaxListLimit = 200;
inline constexpr uint64_t kMaxSearchLimit = 50;
inline constexpr size_t kMaxSearchQueryChars = 200;
inline constexpr size_t kSearchNotesPerCall = 100;
inline constexpr size_t kSearchBytesPerCall = 8388608;
inline constexpr size_t kSnippetChars = 560;

inline constexpr std::string_view kFolderUnlisted = "Folder cannot be listed.";
inline constexpr std::string_view kListingChanged = "The note listing changed; restart pagination.";
inline constexpr std::string_view kLimitNotPositive = "limit must be positive.";
inline constexpr std::string_view kQueryLength = "Use a search query of 1–200 characters.";

// The notes found below a folder, sorted in byte order, and whether a bound cut the walk short.
struct NoteListing {
  std::vector<std::string> paths;
  bool truncated = false;
};

// Walks `folder` (vault-relative, "" for the root) breadth first: at most 10,000 entries over
// all folders and 32 levels below the start; hidden and resource names, links and names that
// are not UTF-8 are skipped. Every folder is resolved again before it is read.
[[nodiscard]] Result<NoteListing> walk_notes(const records::Grant& grant, std::string_view folder);

// The listing's digest: SHA-256 of the sorted paths joined by NUL bytes.
std::string listing_snapshot(const std::vector<std::string>& paths);

// `list_notes` (search false) and `search_notes` (search true): the page as a JSON object, or
// the message of the first argument or path rule broken.
[[nodiscard]] Result<nlohmann::json> list_or_search_notes(const records::Grant& grant,
                                                          const nlohmann::json& args, bool search);

}  // namespace orvelle::mcp
