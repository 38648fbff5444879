// Opening, switching and forgetting vaults, one at a time under the vault-switch lock.
#include "app/app_state.h"
#include "commands/args/choose_external_vault.h"
#include "commands/args/open_vault.h"
#include "commands/args/remove_vault.h"
#include "commands/args/restore_external_vault.h"
#include "commands/file_access_guards.h"
#include "commands/host.h"
#include "commands/vault_command_groups.h"
#include "commands/vault_lifecycle.h"
#include "commands/vault_runtime.h"
#include "commands/vault_watching.h"
#include "records/app_config.h"

namespace orvelle::commands {

namespace {

VaultLifecycleHooks lifecycle_hooks(const CommandEnv& env) {
  Host& host = env.host;
  VaultLifecycleHooks hooks;
  hooks.start_watcher = watcher_starter(env.state, host);
  hooks.user_selected = [](const std::filesystem::path& path) {
    return is_user_selected_path(path);
  };
  hooks.windows = [&host] {
    std::vector<app::WindowAddress> out;
    for (const WindowInfo& window : host.windows()) out.push_back({window.label, window.url});
    return out;
  };
  return hooks;
}

}  // namespace

void register_vault_lifecycle_commands(CommandRegistry& registry) {
  on_vault_command<args::OpenVault>(
      registry, [](const CommandEnv& env, args::OpenVault a) -> Result<std::string> {
        // A request without the flag counts as No, the same as an explicit false; only true
        // demands a folder and marker that already exist.
        const RequireExisting require =
            a.require_existing.value_or(false) ? RequireExisting::Yes : RequireExisting::No;
        // The path is not handed to run_vault_command because this command's row has no vault
        // check: a folder opened for the first time is not in the saved list yet, and open_vault
        // does its own checks. The switch lock spans the whole opening.
        ORV_ASSIGN(
            records::AppConfig saved,
            run_vault_command(env.state, command_shape(a.kName), std::nullopt, [&](VaultContext&) {
              return open_vault(env.state, lifecycle_hooks(env), a.path, require, a.expected);
            }));
        // The switch lock is already released here, so turning the settings into text holds up no
        // other switch.
        return records::write_app_config_compact(saved);
      });

  on_vault_command<args::RestoreExternalVault>(
      registry, [](const CommandEnv& env, args::RestoreExternalVault a) -> Result<std::string> {
        // A mismatch with the expected vault is answered first, because restore_external_vault
        // tests that before it refuses.
        ORV_TRY(
            run_vault_command(env.state, command_shape(a.kName), std::nullopt, [&](VaultContext&) {
              return restore_external_vault(env.state, a.bookmark_id, a.expected);
            }));
        return make_error(std::string(kFilesFoldersIosOnly));
      });

  on_vault_command<args::ChooseExternalVault>(
      registry, [](const CommandEnv& env, args::ChooseExternalVault a) -> Result<std::string> {
        // Waits for a running open or forget like every switch, then refuses: no folder
        // bookmarks on this platform.
        ORV_TRY(run_vault_command(
            env.state, command_shape(a.kName), std::nullopt,
            [](VaultContext&) -> Status { return make_error(std::string(kFilesFoldersIosOnly)); }));
        return make_error(std::string(kFilesFoldersIosOnly));
      });

  on_vault_command<args::RemoveVault>(
      registry, [](const CommandEnv& env, args::RemoveVault a) -> Result<std::string> {
        // The window list is read through the hook while the switch lock is held, not when the
        // request arrived.
        ORV_TRY(
            run_vault_command(env.state, command_shape(a.kName), std::nullopt, [&](VaultContext&) {
              return remove_vault(env.state, lifecycle_hooks(env), a.path, a.bookmark_id);
            }));
        // Replies are JSON text, so a success without a value has to be the literal null; an empty
        // string would not parse.
        return std::string("null");
      });
}

}  // namespace orvelle::commands
