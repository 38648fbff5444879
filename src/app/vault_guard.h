#pragma once
// Commands name their vault by path, and that path may be the active vault or any other saved
// vault. These operations on the application state decide whether a path is a vault the
// application knows, hand out the search index of that vault (one open index per vault, never
// two writers on one index folder), keep one file watcher per saved vault, and refuse to forget
// a vault while one of its detached note windows is open.
//
// Lock order: `search_index` before `config`; `config` released before `watchers` is taken;
// both released before `search_indexes` is taken.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "base/result.h"

namespace orvelle::app {

inline constexpr std::string_view kUnknownVault = "Unknown vault";
inline constexpr std::string_view kNoActiveVault = "No active vault";
inline constexpr std::string_view kDetachedNoteWindowsOpen =
    "Close this vault's detached note windows before forgetting it.";

using IndexHandle = std::shared_ptr<search::SearchIndex>;

// Succeeds when `vault_path` equals, byte for byte, the active vault or a saved vault's path;
// else kUnknownVault. No normalisation of case or separators, no existence test.
[[nodiscard]] Status ensure_known_vault(const AppState& state, std::string_view vault_path);

// The index of a known vault: the active one's open index (none while it is not open), or a
// saved vault's index through the cache; kUnknownVault for any other path.
[[nodiscard]] Result<IndexHandle> search_index_for_vault(AppState& state,
                                                         const std::string& vault_path);

// The vault's shared index: a live one from the cache, or newly opened once a closing one has
// released its folder. The cache holds weak references only.
[[nodiscard]] Result<IndexHandle> open_vault_search_index(AppState& state,
                                                          const std::string& vault_path);

// The active vault's path and its index (none while not open).
struct ActiveVault {
  std::string path;
  IndexHandle index;
};

// kNoActiveVault when no vault is active.
[[nodiscard]] Result<ActiveVault> active_vault_and_index(AppState& state);
// As active_vault_and_index, and search::kSearchIndexNotInitialized when no index is open.
[[nodiscard]] Result<ActiveVault> require_active_search_index(AppState& state);
// A copy of the settings' active vault path, or kNoActiveVault.
[[nodiscard]] Result<std::string> active_vault_path(const AppState& state);

// Starts the watcher of one vault path; the shell supplies it so this library does not depend
// on the watcher or the windows.
using WatcherStarter =
    std::function<Result<std::shared_ptr<watcher::VaultWatcher>>(const std::string& vault_path)>;

// Starts the vault's watcher unless one is already registered under exactly this path.
[[nodiscard]] Status ensure_vault_watcher(AppState& state, const std::string& vault_path,
                                          const WatcherStarter& start);

// Stops the watchers of paths that are neither the active vault nor saved. The removed watchers
// are dropped after every lock is released: a watcher may be waiting for the write lock.
[[nodiscard]] Status prune_vault_watchers(AppState& state);

// A window as the shell reports it.
struct WindowAddress {
  std::string label;
  std::string url;
};

// True for a "note-…" window whose URL query carries `vault` equal to `vault_path` once decoded.
bool is_note_window_of_vault(std::string_view label, std::string_view url,
                             std::string_view vault_path);

// kDetachedNoteWindowsOpen while a detached note window of the vault is open.
[[nodiscard]] Status ensure_no_detached_note_windows(const std::vector<WindowAddress>& windows,
                                                     std::string_view vault_path);

}  // namespace orvelle::app
