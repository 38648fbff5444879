#pragma once
// Every path the interface sends is checked here on its canonical form before the disk is
// touched, so links and ".." cannot lead out of the vault or into its hidden folder; the checks
// hand back the path as it was given.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvelle::vault {

// Name of the hidden folder inside every vault.
inline constexpr std::string_view kHiddenFolderName = ".orvelle";

// Whether a check accepts the vault folder itself.
enum class VaultRoot { Refused, Allowed };

// `<vault>/.orvelle`.
std::filesystem::path hidden_folder(const std::filesystem::path& vault);
// `<vault>/.orvelle/trash`.
std::filesystem::path trash_folder(const std::filesystem::path& vault);

// True when the file name has the extension "md" exactly (".md" alone has none).
bool has_note_extension(const std::filesystem::path& path);

// True when every component of `root` leads `inside` (both canonical).
bool lies_inside(const std::filesystem::path& inside, const std::filesystem::path& root);

// The canonical form of an existing path; "Invalid {label}: {cause}".
[[nodiscard]] Result<std::filesystem::path> canonicalize_labeled(const std::filesystem::path& path,
                                                                 std::string_view label);

// `item` as passed once its canonical form lies inside the vault and outside `.orvelle`.
[[nodiscard]] Result<std::filesystem::path> resolve_vault_item(const std::filesystem::path& vault,
                                                               const std::filesystem::path& item,
                                                               VaultRoot root);

// A `.md` file inside the vault (the root refused).
[[nodiscard]] Result<std::filesystem::path> validate_note_path(const std::filesystem::path& vault,
                                                               const std::filesystem::path& note);

// A folder inside the vault (the root refused).
[[nodiscard]] Result<std::filesystem::path> validate_notebook_path(
    const std::filesystem::path& vault, const std::filesystem::path& notebook);

// A folder inside the vault or the vault itself.
[[nodiscard]] Result<std::filesystem::path> resolve_vault_directory(
    const std::filesystem::path& vault, const std::filesystem::path& folder);

// An item inside the vault's trash folder, not the trash folder itself.
[[nodiscard]] Result<std::filesystem::path> resolve_trash_item(const std::filesystem::path& vault,
                                                               const std::filesystem::path& item);

// A non-empty relative path of plain names and "." parts. "..", a root, a drive prefix ("C:"),
// a "\" (a separator where the vault may also be opened) and NUL are refused with
// "Path must be a safe vault-relative path".
[[nodiscard]] Result<std::string> ensure_safe_relative_path(std::string_view path);

// A file-name stem from a title: `"*/:<>?\|` become "-", surrounding white space goes.
std::string sanitize_title(std::string_view title);

// The stem a note titled `title` is stored under: sanitize_title, and never a name the walks
// would hide: a blank stem becomes "Untitled", a leading "." becomes "-".
std::string note_file_stem(std::string_view title);

// The note a link inside the vault points to, as a path under `vault` as given; any other path
// (not a link, or a link that leads nowhere or out of the vault) comes back unchanged. Commands
// that write, rename, move or trash a note work there, so a link is never replaced by a copy.
std::filesystem::path note_link_target(const std::filesystem::path& vault,
                                       const std::filesystem::path& note);

// Fails with "File is read-only" when `target` exists without any write bit, or with the
// system's text when it cannot be looked at; a missing target passes.
[[nodiscard]] Status check_writable_note(const std::filesystem::path& target);

// Replaces `target` atomically through a ".orvelle-save-" temporary file. A target without
// any write bit is refused with "File is read-only".
[[nodiscard]] Status write_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace orvelle::vault
