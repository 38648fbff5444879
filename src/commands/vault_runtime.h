#pragma once
// The one shape every vault command runs in: check the vault it names, copy the settings it
// needs, take the lock its kind of work needs, run the work, release the lock, and only then
// write the reply. The shapes of all vault commands sit in one table, so which command waits for
// which lock is visible in one place, and tests drive a command's real shape with a fake
// operation.
//
// Every command runs on its own executor thread, so a read that takes no lock never queues
// behind a write; "blocking pool" and "in task" work of the design both run on that thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "app/vault_guard.h"
#include "base/heap_release.h"
#include "base/log.h"
#include "base/result.h"
#include "base/vault_lock.h"
#include "commands/command_registry.h"

namespace orvelle::commands {

// How a command checks the vault it works on.
enum class VaultCheck {
  None,         // no vault, or the command checks it itself
  Known,        // `vaultPath` must be the active or a saved vault
  Index,        // as Known, and the vault's search index (maybe none) is handed to the work
  Active,       // the settings' active vault, "No active vault" without one
  OpenIndex,    // the active vault's open index alone, "Search index not initialized" without
  ActiveIndex,  // the active vault with its open index, "Search index not initialized" without
};

// The application lock a command holds while its work runs.
enum class VaultLockKind { None, Write, MaintenanceThenWrite, Switch };

// Settings a command copies before it waits for its lock.
enum class SettingsCopy { None, MaxVersions, DailyTitleFormat };

struct CommandShape {
  std::string_view name;
  VaultCheck check;
  VaultLockKind lock;
  SettingsCopy settings = SettingsCopy::None;
};

// The shape of a vault command; nullptr for any other name.
const CommandShape* find_command_shape(std::string_view name);
// As find_command_shape, for names that must have one (a missing shape is a programming error).
const CommandShape& command_shape(std::string_view name);

// What the check step hands to the work.
struct VaultContext {
  std::string vault_path;  // as the caller sent it, or the active vault's
  app::IndexHandle index;  // Index and ActiveIndex checks; may be null for Index
  uint32_t max_versions_per_note = 0;
  std::string daily_title_format;
};

// The guards of one command, released together (write before maintenance).
class LockHold {
 public:
  LockHold() = default;
  LockHold(LockHold&&) noexcept = default;
  LockHold& operator=(LockHold&&) noexcept = default;
  ~LockHold() { release(); }

  void release() {
    if (write_) write_->release();
    if (maintenance_) maintenance_->release();
    if (switch_) switch_->release();
  }

 private:
  friend LockHold take_locks(app::AppState& state, VaultLockKind kind);
  std::optional<base::VaultLock::Guard> maintenance_;
  std::optional<base::VaultLock::Guard> write_;
  std::optional<base::VaultLock::Guard> switch_;
};

// Waits for the locks of `kind`, maintenance before write.
[[nodiscard]] LockHold take_locks(app::AppState& state, VaultLockKind kind);

// The check and settings steps of `shape`; `vault_path` is the `vaultPath` argument when the
// command has one.
[[nodiscard]] Result<VaultContext> check_vault(app::AppState& state, const CommandShape& shape,
                                               const std::optional<std::string>& vault_path);

// Check, lock, work, release. `work(VaultContext&)` returns a Result; the locks are released
// before this returns (also when the work throws), so the caller writes the reply lock-free.
template <class Work>
auto run_vault_command(app::AppState& state, const CommandShape& shape,
                       const std::optional<std::string>& vault_path, Work&& work)
    -> std::invoke_result_t<Work, VaultContext&> {
  ORV_ASSIGN(VaultContext context, check_vault(state, shape, vault_path));
  LockHold hold = take_locks(state, shape.lock);
  auto result = std::forward<Work>(work)(context);
  hold.release();
  return result;
}

// Queues one note for the search worker; without an index it does nothing, and a failure is
// only logged.
void queue_note_reindex(const app::IndexHandle& index, const std::string& path);

// Queues a refresh of the whole vault folder; a failure is logged with `log_text` ("...: {}").
void queue_vault_refresh(const app::IndexHandle& index, const std::string& vault_path,
                         std::string_view log_text);

// A text as a JSON string reply (bytes that are not UTF-8, from paths, become U+FFFD).
std::string json_string(const std::string& text);

// The text a command answers when its work throws.
std::string panicked_text(std::string_view command, std::string_view what);

// Registers a vault command whose handler answers with JSON text (long lists are written
// straight into one string) or an error text. An exception becomes panicked_text().
template <class Args, class F>
void on_vault_command(CommandRegistry& registry, F handler) {
  registry.on_deferred<Args>(
      [handler = std::move(handler)](const CommandEnv& env, Args args, Responder responder) {
        Result<std::string> reply = make_error(std::string());
        try {
          reply = handler(env, std::move(args));
        } catch (const std::exception& e) {
          base::logger("app_lib::commands")->error("Command {} failed: {}", Args::kName, e.what());
          reply = make_error(panicked_text(Args::kName, e.what()));
        } catch (...) {
          // Library errors that are no std::exception (the search engine's) end here too.
          base::logger("app_lib::commands")->error("Command {} failed", Args::kName);
          reply = make_error(panicked_text(Args::kName, "unknown error"));
        }
        if (reply.ok()) {
          responder.resolve(std::move(reply).value());
        } else {
          responder.reject(reply.error());
        }
      });
}

// After a command that walked the whole vault on many threads: hands what those threads freed
// back to the system rather than keep it in each thread's arena until the next such command.
void release_listing_memory();

// The process's release of free heap (malloc_trim), asked for after commands whose work held a
// large part of the vault in memory at once: the graph, moves and renames, backups.
using base::DelayedHeapRelease;
using base::heap_release;

}  // namespace orvelle::commands
