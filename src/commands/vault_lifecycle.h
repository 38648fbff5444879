#pragma once
// Opening, switching and forgetting vaults. Opening prepares the vault's hidden folder, opens
// its search index, admits it to the asset scope, makes sure it has a watcher and records it as
// the active vault; the settings in memory change only after the settings file was saved, so a
// failed save leaves the previous vault active. Forgetting changes only the settings: nothing on
// disk is removed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/vault_guard.h"
#include "base/result.h"
#include "records/app_config.h"
#include "records/args.h"

namespace orvelle::commands {

inline constexpr std::string_view kChooseAbsoluteVaultPath =
    "Choose an absolute vault folder path.";
inline constexpr std::string_view kActiveVaultChanged =
    "The active vault changed. Reopen the vault menu before switching.";
inline constexpr std::string_view kVaultNotSaved =
    "This vault is no longer in the saved list. Reopen the vault menu.";
inline constexpr std::string_view kVaultFolderUnavailable =
    "This vault folder is unavailable. Reconnect its storage or choose it again; it was not "
    "recreated.";
inline constexpr std::string_view kVaultMetadataUnavailable =
    "This saved vault's metadata is unavailable. Reconnect its storage or explicitly choose the "
    "folder again.";
inline constexpr std::string_view kFilesFoldersIosOnly = "Files folders are only available on iOS.";
// A folder that is neither saved nor picked by the user in the folder dialog. Without this a
// script in the page could make any folder (the home folder) a vault and read it.
inline constexpr std::string_view kVaultFolderNotChosen =
    "Choose this folder in the folder dialog before opening it as a vault.";

// The marker, ignore list and version of a vault's hidden folder.
inline constexpr std::string_view kVaultMarkerVersion = "0.1.0";
inline constexpr std::string_view kHiddenGitignore = "trash/\nindex.json\nstate.json\n";

// Whether a saved vault's folder and marker must already exist.
enum class RequireExisting { No, Yes };

// Whether the user handed this path to the application (the folder dialog's scope).
using UserSelectedPath = std::function<bool(const std::filesystem::path& path)>;

// What opening and forgetting need from the shell.
struct VaultLifecycleHooks {
  app::WatcherStarter start_watcher;
  UserSelectedPath user_selected;
  // The windows as they are now, read when the forget check runs.
  std::function<std::vector<app::WindowAddress>()> windows;
};

// Fails with kActiveVaultChanged unless `expected` (when given) names the active vault exactly.
[[nodiscard]] Status check_expected_active_vault(
    const records::AppConfig& config, const std::optional<records::VaultIdentity>& expected);

// The saved entry of the folder must exist, its folder too, and its `.orvelle/config.json`.
[[nodiscard]] Status check_vault_available(const records::AppConfig& config,
                                           const std::string& path);

// Creates `.orvelle/trash` and `.orvelle/attachments` with their parents, then the marker,
// the default `state.json` and `.gitignore` when they cannot be found. An item that exists is
// never opened or rewritten. Errors are the system's text alone.
[[nodiscard]] Status prepare_hidden_folder(const std::filesystem::path& vault);

// The new saved entry for a folder opened for the first time.
records::VaultConfig new_vault_entry(const std::string& path);

// The whole opening: checks, set-up, index, asset scope, watcher, settings, full refresh.
// Answers the settings as saved. The caller holds the vault-switch lock.
[[nodiscard]] Result<records::AppConfig> open_vault(
    app::AppState& state, const VaultLifecycleHooks& hooks, const std::string& path,
    RequireExisting require_existing, const std::optional<records::VaultIdentity>& expected);

// Readies the remembered vault while the window and its page start: its search index is opened
// and its watcher started, so the page's open_vault of the same folder finds both (the index
// stays open while the answer holds it). Only a saved vault whose folder and marker exist is
// touched; nothing is written and the settings do not change. Answers the opened index, or null.
app::IndexHandle warm_remembered_vault(app::AppState& state,
                                       const app::WatcherStarter& start_watcher,
                                       const std::string& path);

// Folder bookmarks do not exist here: always refuses, after the expected-vault check.
[[nodiscard]] Status restore_external_vault(app::AppState& state, const std::string& bookmark_id,
                                            const std::optional<records::VaultIdentity>& expected);

// Takes a vault off the saved list (and clears the active vault when it was active). Refuses
// while a detached note window of the vault is open. The caller holds the vault-switch lock.
[[nodiscard]] Status remove_vault(app::AppState& state, const VaultLifecycleHooks& hooks,
                                  const std::string& path,
                                  const std::optional<std::string>& bookmark_id);

}  // namespace orvelle::commands
