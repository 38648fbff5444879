#pragma once
// The command trace: with ORVELLE_TRACE=1 in the environment every command is logged when it
// arrives and when it is answered, with its time and the size of its answer, so a slow start-up
// can be read off one log (docs/bridge.md, "Tracing").

#include <string_view>

#include "commands/command_call.h"

namespace orvelle::commands {

// True when ORVELLE_TRACE is set to 1; read once.
bool command_trace_enabled();

// `inner` wrapped so that its answer is logged first; logs the start of `name` now.
Responder traced_responder(std::string_view name, Responder inner);

// What the page is given before its scripts run, so it sends its own timings while tracing.
inline constexpr std::string_view kPageTraceScript = "window.__ORVELLE_TRACE__=true;";

}  // namespace orvelle::commands
