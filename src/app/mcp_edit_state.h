#pragma once
// Whether an agent's edit is being applied to the notes right now. Windows must not close and the
// application must not quit in the middle of one; the MCP integration answers it.

namespace orvelle::app {

// Answered by the MCP integration; without it no edit can ever be running.
class McpEditState {
 public:
  virtual ~McpEditState() = default;
  virtual bool edit_running() const = 0;
};

enum class McpEdit { Idle, Running };

// The state of `edits`, Idle when the MCP integration is absent.
inline McpEdit current_mcp_edit(const McpEditState* edits) {
  return edits != nullptr && edits->edit_running() ? McpEdit::Running : McpEdit::Idle;
}

}  // namespace orvelle::app
