#pragma once
// In-place edits of one task line: tick or untick it, set or clear its priority or due date.
// Only the bytes of that line change; every other byte of the note, line terminators and
// frontmatter included, stays as it was.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvelle::tasks {

inline constexpr std::string_view kTaskLineNotFound = "Task line not found (note changed)";

// The checkbox after the bullet ("[ ]", "[x]" or "[X]", the first such group) set to `done`.
std::string toggle_task_checkbox(std::string_view line, bool done);

// Every priority token removed, then " !{priority}" appended when one is given.
std::string set_task_priority_in_line(std::string_view line,
                                      const std::optional<std::string>& priority);

// Every due token the listing reads removed, then " due:{date}" appended when one is given.
std::string set_task_due_in_line(std::string_view line, const std::optional<std::string>& due);

// The priority to write ("high", "med", "low"), none to remove it, or "Invalid priority".
[[nodiscard]] Result<std::optional<std::string>> checked_priority(
    const std::optional<std::string>& priority);

// The date to write, none to remove it, or "Invalid due date".
[[nodiscard]] Result<std::optional<std::string>> checked_due(const std::optional<std::string>& due);

// Names the line to edit: the body line `line` while it still holds `raw_line`, else the first
// body line that does.
struct TaskLineRef {
  std::filesystem::path vault;
  std::string note_path;
  uint64_t line = 0;
  std::string raw_line;
};

enum class TaskEditOutcome { Written, Unchanged };

// Rewrites the named line with `rewrite` and replaces the note atomically, refusing when the
// file changed between its read and the write.
[[nodiscard]] Result<TaskEditOutcome> edit_task_line(
    const TaskLineRef& ref, const std::function<std::string(std::string_view)>& rewrite);

}  // namespace orvelle::tasks
