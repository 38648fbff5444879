#pragma once
// Pasted and dropped files and chosen icons live in the vault's hidden folder under names that
// can never collide, so storing one never replaces another, even with the same supplied name.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/json_write.h"

namespace orvelle::vault {

// What every attachment reference starts with.
inline constexpr std::string_view kAttachmentPrefix = ".orvelle/attachments/";

// `<vault>/.orvelle/attachments`.
std::filesystem::path attachments_folder(const std::filesystem::path& vault);

// Stores `bytes` as `.orvelle/attachments/<uuid>_<sanitised name>` and returns that reference.
// The file appears only complete and flushed, through a move that never replaces; a failure
// leaves no temporary file behind.
[[nodiscard]] Result<std::string> save_image(const std::filesystem::path& vault,
                                             std::string_view file_name,
                                             std::span<const uint8_t> bytes);

// One attachment that nothing references, as the clean-up scan reports it.
struct OrphanAttachment {
  std::string name;
  uint64_t size = 0;

  bool operator==(const OrphanAttachment&) const = default;
};

// {"name": ..., "size": ...} in that order.
records::OrderedJson to_json(const OrphanAttachment& orphan);

}  // namespace orvelle::vault
