// Process entry: the MCP helper mode claims the process first; otherwise the desktop application.
#include <cstdio>

#include "app/startup.h"
#include "base/allocator.h"

int main(int argc, char** argv) {
  orvelle::base::tune_allocator();
  // Line-buffered, so the log survives when the process is killed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (orvelle::app::run_mcp_stdio_if_requested(argc, argv)) return 0;
  return orvelle::app::run(argc, argv);
}
