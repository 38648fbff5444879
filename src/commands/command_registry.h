#pragma once
// Maps command names to handlers and runs each call on the thread its kind asks for. A command
// whose subsystem is not built has no handler and is answered "Command <name> not found" by the
// shell, exactly like an unknown name.
//
// Registering a handler, in a file of the subsystem it serves:
//
//   void register_settings_commands(CommandRegistry& registry) {
//     registry.on<args::SetTheme>([](const CommandEnv& env, args::SetTheme a) -> Result<Json> {
//       ORV_TRY(config::set_theme(env.state.config, ..., a.theme));
//       return Json(nullptr);
//     });
//   }

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "commands/command_call.h"
#include "commands/command_table.h"

namespace orvelle::app {
struct AppState;
}
namespace orvelle::base {
class CommandExecutor;
}

namespace orvelle::commands {

class Host;
using Json = nlohmann::ordered_json;

// What every handler receives besides its arguments.
struct CommandEnv {
  app::AppState& state;
  Host& host;
  std::string window_label;  // the calling window
};

class CommandRegistry {
 public:
  // A handler that answers through the returned value.
  using Handler = std::function<Result<Json>(const CommandEnv&, const nlohmann::json& payload)>;
  // A handler that keeps the responder and answers later (for work it hands on itself).
  using DeferredHandler =
      std::function<void(const CommandEnv&, const nlohmann::json& payload, Responder responder)>;

  template <class Args, class F>
  void on(F handler) {
    add(Args::kName, [handler = std::move(handler)](const CommandEnv& env,
                                                    const nlohmann::json& payload) -> Result<Json> {
      Result<Args> decoded = Args::decode(payload);
      if (!decoded.ok()) return decoded.take_error();
      return handler(env, std::move(decoded).value());
    });
  }

  template <class Args, class F>
  void on_deferred(F handler) {
    add_deferred(Args::kName, [handler = std::move(handler)](const CommandEnv& env,
                                                             const nlohmann::json& payload,
                                                             Responder responder) {
      Result<Args> decoded = Args::decode(payload);
      if (!decoded.ok()) {
        responder.reject(decoded.error());
        return;
      }
      handler(env, std::move(decoded).value(), std::move(responder));
    });
  }

  // Low-level forms; the name must be in the command table.
  void add(std::string_view name, Handler handler);
  void add_deferred(std::string_view name, DeferredHandler handler);

  struct Entry {
    const CommandInfo* info = nullptr;
    Handler handler;
    DeferredHandler deferred;
  };
  const Entry* find(std::string_view name) const;

 private:
  std::unordered_map<std::string_view, Entry> entries_;
};

// The dispatcher: takes one call and answers it exactly once, or returns false when the name has
// no handler so that the shell answers "Command <name> not found".
class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, app::AppState& state, Host& host,
             base::CommandExecutor& executor);
  ~Dispatcher();

  bool dispatch(CommandCall&& call);

  // The synchronous wrappers' worker, drained at exit like the shared pool.
  base::CommandExecutor& serial_executor() { return *serial_; }

 private:
  void run(const CommandRegistry::Entry& entry, CommandCall& call);

  const CommandRegistry& registry_;
  app::AppState& state_;
  Host& host_;
  base::CommandExecutor& executor_;
  std::unique_ptr<base::CommandExecutor> serial_;  // synchronous wrappers, one at a time
};

// The error text for a command that fails before any work because the window may not call it.
inline constexpr std::string_view kMainWindowOnly = "Configure MCP from the main Orvelle window.";

}  // namespace orvelle::commands
