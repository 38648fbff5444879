#pragma once
// A notebook can show an image of the user's choice in the tree; the choice is kept per
// notebook path in the vault's hidden folder, and the icon files it names count as used
// attachments.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvelle::vault {

// Icon reference by notebook path (vault-relative, "/" separators).
using NotebookIconMap = std::map<std::string, std::string>;

// `<vault>/.orvelle/notebook_icons.json`.
std::filesystem::path notebook_icons_file(const std::filesystem::path& vault);

// The stored map with "\" in keys read as "/"; empty when the file does not exist. Fails with
// the system's or the JSON reader's text.
[[nodiscard]] Result<NotebookIconMap> get_notebook_icons(const std::filesystem::path& vault);

// Stores the whole map atomically, creating the hidden folder when missing.
[[nodiscard]] Status write_notebook_icons(const std::filesystem::path& vault,
                                          const NotebookIconMap& icons);

// Sets (or, without an icon, removes) the icon of `notebook_relative` and stores the map, also
// when nothing changed.
[[nodiscard]] Status set_notebook_icon(const std::filesystem::path& vault,
                                       std::string_view notebook_relative,
                                       const std::optional<std::string>& icon);

// Stores the image as an attachment and makes it the notebook's icon; when the icon cannot be
// recorded the image is removed again.
[[nodiscard]] Result<std::string> import_notebook_icon(const std::filesystem::path& vault,
                                                       std::string_view notebook_relative,
                                                       std::string_view file_name,
                                                       std::span<const uint8_t> bytes);

// The attachment references an icon file holds: every value of "notebook_icons.json", or the
// icons of the tag styles for any other name ("tag_styles.json"), so the orphan scan and sync
// keep icon images.
[[nodiscard]] Result<std::vector<std::string>> icon_files_referenced_by(std::string_view file_name,
                                                                        std::string_view text);

// Removes an attachment stored by an import whose later step failed; `failure` is that step's
// error, extended with the removal's own failure when the image stays behind.
[[nodiscard]] Error roll_back_imported_attachment(const std::filesystem::path& vault,
                                                  std::string_view reference, Error failure);

}  // namespace orvelle::vault
