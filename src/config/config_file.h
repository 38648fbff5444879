#pragma once
// The settings file: read once at start-up, then written whole, atomically, after every change.
// Two rules keep the user's settings safe: only a file that does not exist gives the defaults
// silently (any other failure to read it keeps a copy aside and says so once), and a file that
// could not be read is never replaced before its bytes are safe in such a copy.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/result.h"
#include "config/config_paths.h"
#include "records/app_config.h"

namespace orvelle::config {

inline constexpr std::string_view kUnreadableCopyPrefix = "config.unreadable-";
inline constexpr std::string_view kNoActiveVault = "No active vault";
inline constexpr std::string_view kActiveVaultNotFound = "Active vault not found in config";

// How the start-up read went.
enum class LoadOutcome {
  Loaded,          // the file was read (perhaps with credentials kept sealed)
  Missing,         // no file: built-in defaults, nothing reported
  Blank,           // empty or only white space: built-in defaults, nothing reported
  NoConfigFolder,  // no settings folder could be named or made: built-in defaults
  Unreadable,      // the file exists but could not be used: built-in defaults
};

struct LoadReport {
  LoadOutcome outcome = LoadOutcome::Missing;
  // Why the file could not be used (Unreadable, NoConfigFolder); never holds the file's text.
  std::string reason;
  // The copy that holds the unreadable bytes: made now, or an identical earlier one.
  std::optional<std::filesystem::path> copy;
  // The one line written to standard error, empty when nothing was reported (also when an
  // identical copy already existed). The shell may show it in the interface as well.
  std::string notice;
  // Credentials sealed with a key this run cannot reach; kept and written back unchanged.
  size_t kept_credentials = 0;
  // Set when the key that sealed them was found damaged and set aside: what the user is told
  // (on standard error, like `notice`) so they enter those credentials again.
  std::string key_notice;
  // A migration changed the record and its save was attempted.
  bool migrated = false;
};

struct LoadedConfig {
  records::AppConfig config;
  LoadReport report;
};

// The start-up load of the settings at `location`; never fails. Runs before any settings lock
// exists, once per process.
LoadedConfig load_app_config(const ConfigLocation& location);

// load_app_config(ConfigLocation::user()).config, for the shell's start-up.
records::AppConfig load_app_config();

// Whether the change about to be saved brings a credential the record may not hold yet.
enum class NewCredential { No, Yes };

// Fetches or creates the key that seals credentials when a save of `settings` to
// `settings_file` will need it: the record holds a credential, or `incoming` is Yes. Call it
// before taking the settings lock. The keyring may keep the user waiting (an unlock prompt), and
// the main thread takes that lock to read the settings and to close windows; the key stays
// cached for the run, so the save under the lock then seals without asking again.
void ready_credential_key(base::Guarded<records::AppConfig>& settings,
                          const std::filesystem::path& settings_file,
                          NewCredential incoming = NewCredential::No);

// Writes the whole record to `path` in the pretty form with every credential sealed. Refuses
// while the file at `path` failed to load and no copy of its bytes could be kept. Sealing may ask
// the keyring for the key unless ready_credential_key() fetched it before the lock was taken.
[[nodiscard]] Status save_app_config(const records::AppConfig& config,
                                     const std::filesystem::path& path);

// Replaces the file at `path` with `bytes` through a ".orvelle-config-" temporary file
// (owner-only, flushed, renamed over the target).
[[nodiscard]] Status write_config_atomic(const std::filesystem::path& path, std::string_view bytes);

// Position of the active vault's entry in `vaults`: by bookmark id while `active_bookmark_id`
// is set, else by exact path among the entries without a bookmark id.
[[nodiscard]] Result<size_t> find_active_vault_index(const records::AppConfig& config);

// A complete copy of the settings, taken under the lock and released at once.
[[nodiscard]] Result<records::AppConfig> get_app_config(
    const base::Guarded<records::AppConfig>& settings);

}  // namespace orvelle::config
