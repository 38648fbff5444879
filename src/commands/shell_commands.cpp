// Commands of the application shell itself.
#include "app/app_state.h"
#include "app/close_protocol.h"
#include "app/pending_open_files.h"
#include "commands/args/ack_pending_open_file.h"
#include "commands/args/cancel_window_close.h"
#include "commands/args/complete_window_close.h"
#include "commands/args/get_install_type.h"
#include "commands/args/get_pending_open_file.h"
#include "commands/args/is_mobile_platform.h"
#include "commands/host.h"
#include "commands/register_all.h"

namespace orvelle::commands {

// Linux builds from source: the interface then links to the release page instead of updating.
inline constexpr std::string_view kInstallType = "native";

void register_shell_commands(CommandRegistry& registry) {
  // A constant, since this shell runs on the desktop only.
  registry.on<args::IsMobilePlatform>(
      [](const CommandEnv&, args::IsMobilePlatform) -> Result<Json> { return Json(false); });
  registry.on<args::GetInstallType>([](const CommandEnv&, args::GetInstallType) -> Result<Json> {
    return Json(std::string(kInstallType));
  });
  registry.on<args::GetPendingOpenFile>([](const CommandEnv& env,
                                           args::GetPendingOpenFile) -> Result<Json> {
    // Asking does not confirm: the interface receives the entry's id and sends it back through
    // AckPendingOpenFile once it has dealt with the file. An empty queue replies with null.
    ORV_ASSIGN(std::optional<app::PendingOpenFile> front, app::get_pending_open_file(env.state));
    if (!front) return Json(nullptr);
    Json out = Json::object();
    out["id"] = front->id;
    out["path"] = front->path;
    return out;
  });
  registry.on<args::AckPendingOpenFile>(
      [](const CommandEnv& env, args::AckPendingOpenFile a) -> Result<Json> {
        ORV_ASSIGN(bool removed, app::ack_pending_open_file(env.state, a.id));
        // An id that is no longer queued, such as one acknowledged twice, is an error and not a
        // quiet success.
        if (!removed) return make_error(std::string(app::kNoLongerPending));
        return Json(nullptr);
      });
  registry.on<args::CancelWindowClose>(
      [](const CommandEnv& env, args::CancelWindowClose) -> Result<Json> {
        // Cleared before the host is told, so whatever the host does next already sees that the
        // application is not quitting.
        env.state.quitting.store(false);
        env.host.window_close_cancelled(env.window_label);
        return Json(nullptr);
      });
  registry.on<args::CompleteWindowClose>([](const CommandEnv& env,
                                            args::CompleteWindowClose) -> Result<Json> {
    // The host's state is read into two plain values first; decide_window_close then chooses from
    // these, the application state and the window label, without needing the host.
    app::McpEdit edit = env.host.mcp_edit_running() ? app::McpEdit::Running : app::McpEdit::Idle;
    app::TrayPresence tray =
        env.host.tray_shown() ? app::TrayPresence::Shown : app::TrayPresence::Absent;
    ORV_ASSIGN(app::CloseAction action,
               app::decide_window_close(env.state, env.window_label, tray, edit));
    // Only Hide keeps the window; any other action destroys it. If the host cannot carry it out,
    // the command returns that error.
    if (action == app::CloseAction::Hide) {
      ORV_TRY(env.host.hide_window(env.window_label));
    } else {
      ORV_TRY(env.host.destroy_window(env.window_label));
    }
    return Json(nullptr);
  });
}

}  // namespace orvelle::commands
