#pragma once
// Where the settings live on Linux: $XDG_CONFIG_HOME/orvelle (default ~/.config/orvelle), an
// owner-only folder because it holds vault paths and the protected credentials.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace orvelle::config {

inline constexpr std::string_view kConfigDirUnavailable = "Config directory not available yet";
inline constexpr std::string_view kConfigFileName = "config.json";

// The XDG base folder for configuration: XDG_CONFIG_HOME, else ~/.config of HOME or of the
// password database. Relative values of the variables are ignored, as the XDG rules ask.
[[nodiscard]] std::optional<std::filesystem::path> xdg_config_home();

// The settings folder, created (0700, missing parents 0700 too) when it does not exist and
// tightened to 0700 when it is ours and wider. Errors: kConfigDirUnavailable when neither
// XDG_CONFIG_HOME, HOME nor the password database names a home, or the system's text when
// the folder cannot be created.
[[nodiscard]] Result<std::filesystem::path> config_dir();

// config_dir() / "config.json", whether or not the file exists. Callers compute it anew before
// every save so a folder removed while the program runs is created again.
[[nodiscard]] Result<std::filesystem::path> config_file_path();

// The XDG base folder for state: XDG_STATE_HOME, else ~/.local/state of HOME or of the password
// database.
[[nodiscard]] std::optional<std::filesystem::path> xdg_state_home();

// Where the key that seals credentials lives when no keyring answers: the state folder's
// orvelle/settings.key, never beside the settings it seals, so a copy of the settings folder
// does not carry the key with it. Nothing is created here.
[[nodiscard]] std::optional<std::filesystem::path> credential_key_file();

// Creates `dir` and its missing parents owner-only (0700) and tightens an existing folder of
// ours that others can read.
[[nodiscard]] Status create_private_folder(const std::filesystem::path& dir);

// Which settings file an operation reads and saves: the user's own, resolved on every call,
// or a fixed file (tests, tools). Cheap to copy.
class ConfigLocation {
 public:
  static ConfigLocation user() { return ConfigLocation(std::nullopt); }
  static ConfigLocation at(std::filesystem::path file) { return ConfigLocation(std::move(file)); }

  // The settings file path; for the user's location this creates the settings folder.
  [[nodiscard]] Result<std::filesystem::path> resolve() const;

 private:
  explicit ConfigLocation(std::optional<std::filesystem::path> fixed) : fixed_(std::move(fixed)) {}
  std::optional<std::filesystem::path> fixed_;
};

}  // namespace orvelle::config
