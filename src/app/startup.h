#pragma once
// Start-up of the desktop application, in its fixed order.

namespace orvelle::app {

// True when the command line asks for the MCP helper mode and the helper ran to its end. A
// command line that asks for it never starts the desktop application.
bool run_mcp_stdio_if_requested(int argc, char** argv);

// Builds and runs the desktop application. Returns the exit code when the process ends before
// the event loop runs (a launch handed over to the running instance); once the event loop has
// ended, the process ends in here (see process_exit.h).
int run(int argc, char** argv);

}  // namespace orvelle::app
