/*
 * Turns a command's name into the steps that run around its work. The name is looked up in one
 * constant table, whose row tells check_vault how to fill a VaultContext and take_locks what to
 * put into a LockHold; run_vault_command in the header calls them in that order and hands the
 * context to the work. Because the check comes first, the path, index and settings in the context
 * date from before any wait for a lock. The remaining helpers queue search work, build reply texts
 * and ask for freed memory to be given back.
 */
#include "commands/vault_runtime.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <system_error>

#include "records/json_write.h"
#include "search/search_index.h"

namespace orvelle::commands {

namespace {

// Short names keep each table row on one line. Both enums have a None, hence the separate kNoCheck
// and kNoLock.
constexpr VaultCheck kNoCheck = VaultCheck::None;
constexpr VaultCheck Known = VaultCheck::Known;
constexpr VaultCheck Index = VaultCheck::Index;
constexpr VaultCheck Active = VaultCheck::Active;
constexpr VaultCheck OpenIndex = VaultCheck::OpenIndex;
constexpr VaultCheck ActiveIndex = VaultCheck::ActiveIndex;
constexpr VaultLockKind kNoLock = VaultLockKind::None;
constexpr VaultLockKind Write = VaultLockKind::Write;
constexpr VaultLockKind MaintenanceThenWrite = VaultLockKind::MaintenanceThenWrite;
constexpr VaultLockKind Switch = VaultLockKind::Switch;
constexpr SettingsCopy kVersions = SettingsCopy::MaxVersions;
constexpr SettingsCopy kTitleFormat = SettingsCopy::DailyTitleFormat;

// Vault check, lock and settings of every vault command. Reads take no lock so they never wait
// for a write; everything that changes the vault, and the reads of its state files and version
// history, waits for the one write lock; opening and forgetting take only the switch lock.
constexpr std::array kShapes = {
    CommandShape{"open_vault", kNoCheck, Switch},
    CommandShape{"restore_external_vault", kNoCheck, Switch},
    CommandShape{"choose_external_vault", kNoCheck, Switch},
    CommandShape{"remove_vault", kNoCheck, Switch},
    CommandShape{"read_note", Known, kNoLock},
    CommandShape{"save_note", Index, Write, kVersions},
    CommandShape{"create_note", Index, Write},
    CommandShape{"duplicate_note", Index, Write},
    CommandShape{"rename_note", Index, Write, kVersions},
    CommandShape{"move_note", Index, Write, kVersions},
    CommandShape{"rename_notebook", Index, Write, kVersions},
    CommandShape{"move_notebook", Index, Write, kVersions},
    CommandShape{"delete_note", Index, Write},
    CommandShape{"delete_notebook", Index, Write},
    CommandShape{"restore_note", Index, Write},
    CommandShape{"restore_notebook", Index, Write},
    CommandShape{"permanent_delete", Known, Write},
    CommandShape{"empty_trash", Known, Write},
    CommandShape{"get_trash", Active, kNoLock},
    CommandShape{"get_notes", Active, kNoLock},
    CommandShape{"get_notebooks", Active, kNoLock},
    CommandShape{"count_root_notes", Active, kNoLock},
    CommandShape{"get_note_switcher_titles", Active, kNoLock},
    CommandShape{"get_all_note_titles", Known, kNoLock},
    CommandShape{"create_notebook", Known, Write},
    CommandShape{"get_graph_data", Known, kNoLock},
    CommandShape{"get_all_tags", Active, kNoLock},
    CommandShape{"get_quick_access", Known, Write},
    CommandShape{"add_quick_access", Known, Write},
    CommandShape{"remove_quick_access", Known, Write},
    CommandShape{"reorder_quick_access", Active, Write},
    CommandShape{"get_vault_stats", Active, kNoLock},
    CommandShape{"search_notes", OpenIndex, kNoLock},
    CommandShape{"reindex", ActiveIndex, kNoLock},
    CommandShape{"get_note_versions", Known, Write},
    CommandShape{"get_note_version_content", Known, Write},
    CommandShape{"create_version", Known, Write, kVersions},
    CommandShape{"list_backups", Known, kNoLock},
    CommandShape{"import_note", Index, MaintenanceThenWrite},
    // The active-vault test of the state files is their own ("Vault changed before …").
    CommandShape{"load_vault_state", kNoCheck, Write},
    CommandShape{"save_vault_state", kNoCheck, Write},
    // The editor's tag-style, icon and attachment commands.
    CommandShape{"get_tag_styles", Known, kNoLock},
    CommandShape{"set_tag_style", Known, Write},
    CommandShape{"import_tag_icon", Known, Write},
    CommandShape{"get_notebook_icons", Known, kNoLock},
    CommandShape{"set_notebook_icon", Known, Write},
    CommandShape{"import_notebook_icon", Known, Write},
    CommandShape{"save_image", Known, Write},
    CommandShape{"save_attachment", Known, Write},
    CommandShape{"find_orphaned_attachments", Known, Write},
    CommandShape{"trash_orphaned_attachments", Known, Write},
    // Daily notes and their template; the import's dialog runs before its lock is taken.
    CommandShape{"create_daily_note", Index, Write, kTitleFormat},
    CommandShape{"get_daily_note_template", Known, Write},
    CommandShape{"set_daily_note_template", Known, Write},
    CommandShape{"import_daily_note_template", Known, Write},
    // The listing reads files as they are; the edits write one note each.
    CommandShape{"get_tasks", Active, kNoLock},
    CommandShape{"set_task_done", Index, Write},
    CommandShape{"set_task_priority", Index, Write},
    CommandShape{"set_task_due", Index, Write},
};

// Reads the index slot under its own lock and turns an empty slot into an error, so work behind an
// OpenIndex check does not start without an index. The handle is made before the lock is let go.
Result<app::IndexHandle> open_index_only(app::AppState& state) {
  ORV_ASSIGN(auto index, state.search_index.lock());
  if (*index == nullptr) return make_error(std::string(search::kSearchIndexNotInitialized));
  return app::IndexHandle(*index);
}

}  // namespace

// Compares exact names from the top, so the first of two equal rows would win. The pointer leads
// into the constant table and stays valid for the whole run; the caller frees nothing.
const CommandShape* find_command_shape(std::string_view name) {
  for (const CommandShape& shape : kShapes) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

// Called inside a handler registered with on_vault_command, the exception is caught there and
// answered as a panicked text, so a forgotten table row shows up as a failed command and does not
// end the process.
const CommandShape& command_shape(std::string_view name) {
  const CommandShape* shape = find_command_shape(name);
  if (shape == nullptr) throw std::logic_error("no vault command shape for " + std::string(name));
  return *shape;
}

// Blocks until the locks are free. The hold gives them back when it is released or destroyed, so
// the caller must keep it for as long as the work runs.
LockHold take_locks(app::AppState& state, VaultLockKind kind) {
  LockHold hold;
  switch (kind) {
    case VaultLockKind::None:
      break;
    case VaultLockKind::Write:
      hold.write_ = state.write_lock->acquire();
      break;
    // This order must stay the same wherever both locks are taken: a second holder taking write
    // first could wait for maintenance while this one waits for write, and neither would go on. If
    // the second acquire throws, the destructor of hold still gives maintenance back.
    case VaultLockKind::MaintenanceThenWrite:
      hold.maintenance_ = state.maintenance_lock->acquire();
      hold.write_ = state.write_lock->acquire();
      break;
    // Neither of the other two locks is taken, so an opening does not wait here for a running
    // write, nor a write for it.
    case VaultLockKind::Switch:
      hold.switch_ = state.vault_switch_lock->acquire();
      break;
  }
  return hold;
}

// Fails before any lock is taken, so a command naming an unknown vault is refused without queueing
// behind a running write.
Result<VaultContext> check_vault(app::AppState& state, const CommandShape& shape,
                                 const std::optional<std::string>& vault_path) {
  VaultContext context;
  // Without an argument the path stays empty, and Known and Index then test that empty path.
  // Active and ActiveIndex replace whatever was sent.
  if (vault_path) context.vault_path = *vault_path;
  switch (shape.check) {
    case VaultCheck::None:
      break;
    case VaultCheck::Known:
      ORV_TRY(app::ensure_known_vault(state, context.vault_path));
      break;
    case VaultCheck::Index: {
      // A null index is no failure here: the work still runs, and the queue helpers below skip it.
      ORV_ASSIGN(context.index, app::search_index_for_vault(state, context.vault_path));
      break;
    }
    case VaultCheck::Active: {
      ORV_ASSIGN(context.vault_path, app::active_vault_path(state));
      break;
    }
    case VaultCheck::OpenIndex: {
      // Fills in the index alone; vault_path is not set to the active vault, so the work must not
      // rely on it.
      ORV_ASSIGN(context.index, open_index_only(state));
      break;
    }
    case VaultCheck::ActiveIndex: {
      ORV_ASSIGN(app::ActiveVault active, app::require_active_search_index(state));
      context.vault_path = std::move(active.path);
      context.index = std::move(active.index);
      break;
    }
  }
  // One setting is copied at most, as the row asks. For save_note the limit is filled in; for
  // delete_note it stays 0, which then means not copied and is no limit. A change made while the
  // command waits for its lock does not reach it.
  if (shape.settings == SettingsCopy::MaxVersions) {
    // The settings lock lasts only to the end of this block, so it is not held while the command
    // waits for its vault lock.
    ORV_ASSIGN(auto config, state.config.lock());
    context.max_versions_per_note = config->max_versions_per_note;
  } else if (shape.settings == SettingsCopy::DailyTitleFormat) {
    ORV_ASSIGN(auto config, state.config.lock());
    context.daily_title_format = config->daily_title_format;
  }
  return context;
}

// Returns nothing, so a queue failure cannot turn the caller's finished work into an error reply;
// the search index merely misses this update.
void queue_note_reindex(const app::IndexHandle& index, const std::string& path) {
  if (index == nullptr) return;
  Status queued = index->queue_note_index(path);
  if (!queued.ok()) {
    base::logger("app_lib::commands")->error("Failed to queue note indexing: {}", queued.error());
  }
}

// The caller's log_text must hold one {} for the error. It is known only at run time, so
// fmt::runtime is needed to pass it where a compile-time format is expected.
void queue_vault_refresh(const app::IndexHandle& index, const std::string& vault_path,
                         std::string_view log_text) {
  if (index == nullptr) return;
  Status queued = index->queue_index_refresh(vault_path);
  if (!queued.ok()) {
    base::logger("app_lib::commands")->error(fmt::runtime(log_text), queued.error());
  }
}

// The JSON writer adds the quotes and escapes: a"b comes back as "a\"b", ready to be sent as a
// reply.
std::string json_string(const std::string& text) {
  return records::dump_compact(records::OrderedJson(text));
}

// With save_note and disk full this gives: task save_note panicked: disk full.
std::string panicked_text(std::string_view command, std::string_view what) {
  return fmt::format("task {} panicked: {}", command, what);
}

// Only places a request and returns, so a caller cannot count on the memory being back with the
// system yet.
void release_listing_memory() {
  // A moment after, off the answer's way: a trim before it took a third of a listing served
  // from kept rows. The answer itself is freed only once the window has it anyway.
  heap_release().request();
}

}  // namespace orvelle::commands
