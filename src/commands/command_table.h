#pragma once
// The fixed set of interface commands: name, how the dispatcher runs it, and which windows may
// call it. The table itself is generated from commands.json.

#include <span>
#include <string_view>

namespace orvelle::commands {

enum class CommandKind {
  Inline,  // answered on the thread that delivered the call
  Sync,    // answered by its wrapper before the dispatcher returns to the shell
  Async,   // run as a detached task on the command executor
};

enum class WindowRule { Any, MainOnly };

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  WindowRule window_rule;
};

std::span<const CommandInfo> all_commands();

// nullptr when the name is none of the commands; matches bytes exactly, allocates nothing.
const CommandInfo* find_command(std::string_view name);

}  // namespace orvelle::commands
