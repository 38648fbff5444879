#pragma once
// A task is a Markdown task-list line of a note body: "- [ ] text" with optional "due:DATE" and
// "!priority" tokens. The listing and the edits split a body into lines the same way, so a
// task's line number names the same line for both.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/results.h"

namespace orvelle::tasks {

// One line of a body: its text without terminator and where that text lies in the body.
struct BodyLine {
  std::string_view text;
  size_t begin = 0;
};

// Lines split at "\n"; one "\r" before the "\n" is dropped; a final "\n" opens no further line.
std::vector<BodyLine> split_body_lines(std::string_view body);

// The task text shown to the user: tokens removed, white space folded to single blanks.
std::string displayed_task_text(std::string_view task_text);

// One task line of a body as parse_tasks reads it, before the note's path and title are added.
struct TaskLine {
  uint64_t line = 0;
  std::string_view raw_line;
  bool completed = false;
  std::optional<std::string> due;
  std::optional<std::string> priority;
  std::string text;
};

// Calls `visit` with each task line of `body`, in line order: what parse_tasks lists, without
// the copies of the note's path and title that each of its items holds.
void each_task_line(std::string_view body, const std::function<void(const TaskLine&)>& visit);

// The task lines of `body`, in line order, carrying `note_path` and `note_title` as given.
std::vector<records::TaskItem> parse_tasks(std::string_view note_path, std::string_view note_title,
                                           std::string_view body);

}  // namespace orvelle::tasks
