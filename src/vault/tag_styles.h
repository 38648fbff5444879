#pragma once
// Each tag can carry an icon and a colour, kept in the vault's hidden folder. Reading cleans
// what older or hand-edited files hold, so every later write stores one entry per tag.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/tag_style.h"

namespace orvelle::vault {

// `<vault>/.orvelle/tag_styles.json`.
std::filesystem::path tag_styles_file(const std::filesystem::path& vault);

// "#rgb" or "#rrggbb" in lower case; nothing for no or a blank colour. Errors: "Tag color must
// be a #hex value", "Tag color must be #RGB or #RRGGBB".
[[nodiscard]] Result<std::optional<std::string>> normalize_tag_color(
    const std::optional<std::string>& color);

// The stored styles: keys trimmed, blank keys and empty styles dropped, keys that differ only
// in ASCII letter case collapsed into one. A missing file gives none; one bad colour fails the
// whole read.
[[nodiscard]] Result<records::TagStyleMap> get_tag_styles(const std::filesystem::path& vault);

// Applies `change` to `tag` (matched without regard to ASCII case) and stores the cleaned map.
// Returns the tag's style afterwards, or nothing when it no longer has one.
[[nodiscard]] Result<std::optional<records::TagStyle>> set_tag_style(
    const std::filesystem::path& vault, std::string_view tag,
    const records::TagStyleChange& change);

// Stores the image as an attachment and makes it the tag's icon; when the icon cannot be
// recorded the image is removed again.
[[nodiscard]] Result<records::TagStyle> import_tag_icon(const std::filesystem::path& vault,
                                                        std::string_view tag,
                                                        std::string_view file_name,
                                                        std::span<const uint8_t> bytes);

}  // namespace orvelle::vault
