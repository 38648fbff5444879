/*
 * Answers questions about vault paths from the shared application state, taking each piece of it
 * through its own lock. Index lookups return the active vault's handle directly and send other
 * saved vaults through a cache of weak references, which waits for a closing index before its
 * folder is opened again. Watchers are started on demand and pruned against the configured paths.
 * The note-window check needs no state: it works on the labels and URLs it is handed.
 */
#include "app/vault_guard.h"

#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "base/hex.h"
#include "search/close_signal.h"
#include "search/search_index.h"

namespace orvelle::app {

namespace {

bool is_known(const records::AppConfig& config, std::string_view vault_path) {
  if (config.active_vault && *config.active_vault == vault_path) return true;
  for (const records::VaultConfig& entry : config.vaults) {
    if (entry.path == vault_path) return true;
  }
  return false;
}

bool is_saved(const records::AppConfig& config, std::string_view vault_path) {
  for (const records::VaultConfig& entry : config.vaults) {
    if (entry.path == vault_path) return true;
  }
  return false;
}

// Form decoding: "+" is a space, "%XX" a byte; a broken escape stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && base::hex_digit_value(text[i + 1]) >= 0 &&
               base::hex_digit_value(text[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the byte for "/", and both digits are then skipped.
      // The length test above means a trailing "%4" is copied as it stands.
      out += static_cast<char>(base::hex_digit_value(text[i + 1]) * 16 +
                               base::hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Status ensure_known_vault(const AppState& state, std::string_view vault_path) {
  ORV_ASSIGN(auto config, state.config.lock());
  if (!is_known(*config, vault_path)) return make_error(std::string(kUnknownVault));
  return {};
}

Result<IndexHandle> search_index_for_vault(AppState& state, const std::string& vault_path) {
  {
    // Both locks are held together so that the index and the active path belong to the same
    // moment. The block ends before the cache is used, as the lock order requires. The returned
    // handle is null while the active vault has no open index.
    ORV_ASSIGN(auto index, state.search_index.lock());
    ORV_ASSIGN(auto config, state.config.lock());
    if (config->active_vault && *config->active_vault == vault_path) return IndexHandle(*index);
    if (!is_saved(*config, vault_path)) return make_error(std::string(kUnknownVault));
  }
  return open_vault_search_index(state, vault_path);
}

Result<IndexHandle> open_vault_search_index(AppState& state, const std::string& vault_path) {
  // This lock stays held through the wait and the open below, so a second caller for the same path
  // finds the new entry instead of opening a second writer.
  ORV_ASSIGN(auto cache, state.search_indexes.lock());
  for (auto it = cache->begin(); it != cache->end();) {
    const bool dead = it->second.index.expired();
    const bool closed = it->second.close_signal == nullptr || it->second.close_signal->raised();
    // An entry is erased once its index is gone and its closing has finished. One that is dead but
    // has not raised its signal stays, because the lookup below must find that signal and wait on
    // it.
    it = dead && closed ? cache->erase(it) : std::next(it);
  }
  auto found = cache->find(vault_path);
  if (found != cache->end()) {
    if (IndexHandle live = found->second.index.lock()) return live;
    // The last holder is still closing the index: its writer must be gone before a new one
    // opens the same folder.
    std::shared_ptr<search::CloseSignal> signal = found->second.close_signal;
    while (signal != nullptr && !signal->wait_for(std::chrono::seconds(1))) {
    }
  }
  ORV_ASSIGN(IndexHandle opened, search::SearchIndex::open(vault_path));
  (*cache)[vault_path] = IndexCacheEntry{opened, opened->close_signal()};
  return opened;
}

Result<ActiveVault> active_vault_and_index(AppState& state) {
  ORV_ASSIGN(auto index, state.search_index.lock());
  ORV_ASSIGN(auto config, state.config.lock());
  if (!config->active_vault) return make_error(std::string(kNoActiveVault));
  return ActiveVault{*config->active_vault, *index};
}

Result<ActiveVault> require_active_search_index(AppState& state) {
  ORV_ASSIGN(ActiveVault active, active_vault_and_index(state));
  // active_vault_and_index() succeeds with a null handle while the index is not open; here that
  // becomes an error, so callers can use the handle without a null check.
  if (active.index == nullptr) return make_error(std::string(search::kSearchIndexNotInitialized));
  return active;
}

Result<std::string> active_vault_path(const AppState& state) {
  ORV_ASSIGN(auto config, state.config.lock());
  if (!config->active_vault) return make_error(std::string(kNoActiveVault));
  return *config->active_vault;
}

Status ensure_vault_watcher(AppState& state, const std::string& vault_path,
                            const WatcherStarter& start) {
  ORV_ASSIGN(auto watchers, state.watchers.lock());
  if (watchers->count(vault_path) != 0) return {};
  // The starter runs under the watchers lock, so two callers cannot both start a watcher for one
  // path. If it fails, nothing is stored and a later call tries again.
  ORV_ASSIGN(std::shared_ptr<watcher::VaultWatcher> started, start(vault_path));
  watchers->emplace(vault_path, std::move(started));
  return {};
}

Status prune_vault_watchers(AppState& state) {
  std::set<std::string> live;
  {
    ORV_ASSIGN(auto config, state.config.lock());
    if (config->active_vault) live.insert(*config->active_vault);
    for (const records::VaultConfig& entry : config->vaults) live.insert(entry.path);
  }
  std::vector<std::shared_ptr<watcher::VaultWatcher>> removed;
  {
    ORV_ASSIGN(auto watchers, state.watchers.lock());
    for (auto it = watchers->begin(); it != watchers->end();) {
      if (live.count(it->first) != 0) {
        ++it;
        continue;
      }
      // Moving the pointer out keeps the watcher alive past the erase, so its release can wait
      // until the lock is gone.
      removed.push_back(std::move(it->second));
      it = watchers->erase(it);
    }
  }
  // Dropping a watcher ends its thread; one by one, outside every lock.
  while (!removed.empty()) removed.pop_back();
  return {};
}

bool is_note_window_of_vault(std::string_view label, std::string_view url,
                             std::string_view vault_path) {
  if (label.size() < 5 || !label.starts_with("note-")) return false;
  size_t query_start = url.find('?');
  if (query_start == std::string_view::npos) return false;
  std::string_view query = url.substr(query_start + 1);
  // The fragment is not part of the query. "?vault=%2Fa+b&x=1#top" leaves "vault=%2Fa+b&x=1",
  // whose first pair decodes to the name "vault" and the value "/a b".
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    size_t equals = pair.find('=');
    std::string name = form_decode(pair.substr(0, equals));
    if (name != "vault") continue;
    std::string value =
        equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
    // A different value does not end the search: the key may be repeated, and one matching pair is
    // enough.
    if (value == vault_path) return true;
  }
  return false;
}

Status ensure_no_detached_note_windows(const std::vector<WindowAddress>& windows,
                                       std::string_view vault_path) {
  for (const WindowAddress& window : windows) {
    if (is_note_window_of_vault(window.label, window.url, vault_path)) {
      return make_error(std::string(kDetachedNoteWindowsOpen));
    }
  }
  return {};
}

}  // namespace orvelle::app
