#pragma once
// The file-access guards and the commands that reach files outside the vault. The interface may
// name any path on the machine; a file outside the active vault is touched only when the user
// handed it to the application (the file-access scope: native dialogs, drops, the command line).
// Writes never land in a vault's hidden `.orvelle` folder, which holds the files the
// application keeps for itself and which only its own commands change.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.h"

namespace orvelle::app {
struct AppState;
}
namespace orvelle::platform {
class FileScope;
}

namespace orvelle::commands {

inline constexpr std::string_view kFileNotAllowed =
    "File must be inside the active vault or selected by the user";
inline constexpr std::string_view kDestinationNotAllowed =
    "Destination must be inside the active vault or selected by the user";
inline constexpr std::string_view kHiddenFolderDestination =
    "Destination must not be inside a vault's .orvelle folder";
inline constexpr std::string_view kUrlWhitespace = "URL must not contain whitespace";
inline constexpr std::string_view kInvalidUrl = "Invalid URL";
inline constexpr std::string_view kUnsupportedUrlScheme = "Unsupported URL scheme";

// Whether the path, or its parent folder when the path does not exist, lies inside the active
// vault once both are canonical (the hidden folder counts as inside). False without an active
// vault, for a path with a NUL, and whenever something cannot be resolved.
bool is_inside_active_vault(const app::AppState& state, std::string_view path);

// An existing regular file (links followed) inside the active vault or allowed by the scope;
// else kFileNotAllowed.
[[nodiscard]] Status ensure_vault_or_selected_file(const app::AppState& state,
                                                   const platform::FileScope& scope,
                                                   std::string_view path);

// A path inside the active vault or allowed by the scope (it need not exist); else
// kDestinationNotAllowed.
[[nodiscard]] Status ensure_vault_or_selected_destination(const app::AppState& state,
                                                          const platform::FileScope& scope,
                                                          std::string_view path);

// Shows an accessible file selected in the file manager.
[[nodiscard]] Status reveal_file(const app::AppState& state, const platform::FileScope& scope,
                                 std::string_view path);

// Copies `source` over `destination` through a temporary file beside it, so a failure leaves
// the destination as it was; a destination that is the source (also through a link) is left
// alone. Errors after the guards: "Failed to copy file: {}".
[[nodiscard]] Status copy_file_to(const app::AppState& state, const platform::FileScope& scope,
                                  std::string_view source, std::string_view destination);

// Replaces `destination` with `data`, atomically. Errors after the guard: "Failed to write
// file: {}".
[[nodiscard]] Status write_bytes_to(const app::AppState& state, const platform::FileScope& scope,
                                    std::string_view destination, std::span<const uint8_t> data);

// The checks of open_url: no white space, a URL that parses, and one of the schemes http,
// https, mailto, tel and sms.
[[nodiscard]] Status check_open_url(std::string_view url);

// The checks of open_url, answering the URL as the parser serialises it.
[[nodiscard]] Result<std::string> checked_open_url(std::string_view url);

// Hands the checked URL's serialisation to the desktop's handler.
[[nodiscard]] Status open_url(std::string_view url);

// Whether open_file may hand the file to its application: documents, images, audio, video and
// archives. Anything else (programs, scripts) is only shown in the file manager.
bool is_openable_file_type(const std::filesystem::path& path);

// Opens an accessible file with its application, or shows it in the file manager.
[[nodiscard]] Status open_file(const app::AppState& state, const platform::FileScope& scope,
                               std::string_view path);

}  // namespace orvelle::commands
