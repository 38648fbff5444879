/*
 * Checks names against the command table when handlers are registered, then finds the handler of
 * an arriving call and runs it inline, on a one-thread worker or on the shared executor, as the
 * table's kind says. Each path ends in `run`, which checks the window, calls the handler and turns
 * its result or exception into an answer. Queued tasks hold `this` and a pointer to the registry
 * entry, so dispatcher and registry must outlive them, and registration, which takes no lock, must
 * be finished before calls arrive.
 */
#include "commands/command_registry.h"

#include <exception>
#include <stdexcept>

#include "base/command_executor.h"
#include "base/json_text.h"
#include "base/log.h"
#include "commands/command_trace.h"

namespace orvelle::commands {

void CommandRegistry::add(std::string_view name, Handler handler) {
  const CommandInfo* info = find_command(name);
  if (info == nullptr) throw std::logic_error("not a command: " + std::string(name));
  // The key is the table's own name, not the caller's view, whose text may be gone later; a second
  // registration replaces the first.
  entries_[info->name] = Entry{info, std::move(handler), {}};
}

void CommandRegistry::add_deferred(std::string_view name, DeferredHandler handler) {
  const CommandInfo* info = find_command(name);
  if (info == nullptr) throw std::logic_error("not a command: " + std::string(name));
  entries_[info->name] = Entry{info, {}, std::move(handler)};
}

const CommandRegistry::Entry* CommandRegistry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

Dispatcher::Dispatcher(const CommandRegistry& registry, app::AppState& state, Host& host,
                       base::CommandExecutor& executor)
    : registry_(registry),
      state_(state),
      host_(host),
      executor_(executor),
      serial_(std::make_unique<base::CommandExecutor>(
          base::CommandExecutor::Options{.max_threads = 1, .max_idle = 1})) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch(CommandCall&& call) {
  const CommandRegistry::Entry* entry = registry_.find(call.name);
  // Nothing has been moved yet, so the caller still holds the responder and can answer the call
  // itself.
  if (entry == nullptr) return false;
  if (command_trace_enabled()) {
    call.responder = traced_responder(call.name, std::move(call.responder));
  }
  switch (entry->info->kind) {
    case CommandKind::Inline:
      run(*entry, call);
      break;
    case CommandKind::Sync:
      // Synchronous wrappers may touch files: one serial worker keeps the windows responsive
      // while keeping the wrappers' one-at-a-time order.
      serial_->spawn([this, entry, shared = std::make_shared<CommandCall>(std::move(call))] {
        run(*entry, *shared);
      });
      break;
    case CommandKind::Async:
      // std::function needs a copyable target; the call itself is move-only.
      executor_.spawn([this, entry, shared = std::make_shared<CommandCall>(std::move(call))] {
        run(*entry, *shared);
      });
      break;
  }
  return true;
}

void Dispatcher::run(const CommandRegistry::Entry& entry, CommandCall& call) {
  if (entry.info->window_rule == WindowRule::MainOnly && call.window_label != "main") {
    call.responder.reject(std::string(kMainWindowOnly));
    return;
  }
  const nlohmann::json& payload = call.payload;
  CommandEnv env{state_, host_, call.window_label};
  try {
    if (entry.deferred) {
      // From here the handler owns the responder. If it throws, the moved-out one here counts as
      // answered, so the catch block only logs, and the handler's own rejects when destroyed
      // unanswered.
      entry.deferred(env, payload, std::move(call.responder));
      return;
    }
    Result<Json> result = entry.handler(env, payload);
    if (result.ok()) {
      // Text from disk may hold invalid UTF-8: replace it rather than fail the whole answer.
      call.responder.resolve(base::json_text(*result));
    } else {
      call.responder.reject(result.error());
    }
  } catch (const std::exception& e) {
    base::logger("app_lib::commands")->error("Command {} failed: {}", call.name, e.what());
    if (!call.responder.answered())
      call.responder.reject(std::string("Internal error: ") + e.what());
  }
}

}  // namespace orvelle::commands
