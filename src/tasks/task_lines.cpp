#include "tasks/task_lines.h"

#include "base/utf8.h"
#include "tasks/text_replace.h"
#include "vault/task_patterns.h"
#include "vault/unicode_text.h"

namespace orvelle::tasks {

namespace {

std::string lower_priority(std::string_view word) {
  std::string lower;
  for (char c : word) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return lower == "medium" ? "med" : lower;
}

// Runs of Unicode white space become one blank; none is left at either end.
std::string fold_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Most of a task's text is ASCII, whose white space is the tab to the carriage return and
    // the blank: decoded one code point at a time, the folding took a tenth of the scan.
    bool blank = false;
    if (byte < 0x80) {
      ++pos;
      blank = byte == ' ' || (byte >= '\t' && byte <= '\r');
    } else {
      blank = base::is_unicode_whitespace(vault::next_code_point(text, pos));
    }
    if (blank) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

// Each token starts with a fixed text: a line without it holds no such token, and most lines
// hold neither, so the patterns are not run for them.
bool may_hold_due(std::string_view text) {
  return text.find("due:") != std::string_view::npos;
}
bool may_hold_priority(std::string_view text) {
  return text.find('!') != std::string_view::npos;
}

}  // namespace

std::vector<BodyLine> split_body_lines(std::string_view body) {
  std::vector<BodyLine> lines;
  size_t start = 0;
  while (start < body.size()) {
    size_t nl = body.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back({body.substr(start), start});
      break;
    }
    std::string_view line = body.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({line, start});
    start = nl + 1;
  }
  return lines;
}

std::string displayed_task_text(std::string_view task_text) {
  if (!may_hold_due(task_text) && !may_hold_priority(task_text)) {
    return fold_whitespace(task_text);
  }
  std::string without_due = may_hold_due(task_text)
                                ? replace_matches(vault::due_date_pattern(), task_text, "")
                                : std::string(task_text);
  std::string without_priority = may_hold_priority(without_due)
                                     ? replace_matches(vault::priority_pattern(), without_due, " ")
                                     : std::move(without_due);
  return fold_whitespace(without_priority);
}

void each_task_line(std::string_view body, const std::function<void(const TaskLine&)>& visit) {
  const std::vector<BodyLine> lines = split_body_lines(body);
  for (size_t index = 0; index < lines.size(); ++index) {
    const std::string_view line = lines[index].text;
    // Most lines are no task; a cheap look for the box skips the pattern for them.
    if (line.find('[') == std::string_view::npos) continue;
    auto match = vault::task_line_pattern().find(line);
    if (!match || !match->groups[0] || !match->groups[1]) continue;
    const std::string_view text = *match->groups[1];
    TaskLine task;
    task.line = index;
    task.raw_line = line;
    task.completed = !base::trim_whitespace(*match->groups[0]).empty();
    if (may_hold_due(text)) {
      if (auto due = vault::due_date_pattern().find(text); due && due->groups[0]) {
        task.due = std::string(*due->groups[0]);
      }
    }
    if (may_hold_priority(text)) {
      if (auto priority = vault::priority_pattern().find(text); priority && priority->groups[0]) {
        task.priority = lower_priority(*priority->groups[0]);
      }
    }
    task.text = displayed_task_text(text);
    visit(task);
  }
}

std::vector<records::TaskItem> parse_tasks(std::string_view note_path, std::string_view note_title,
                                           std::string_view body) {
  std::vector<records::TaskItem> tasks;
  each_task_line(body, [&](const TaskLine& line) {
    records::TaskItem task;
    task.note_path = std::string(note_path);
    task.note_title = std::string(note_title);
    task.line = line.line;
    task.raw_line = std::string(line.raw_line);
    task.completed = line.completed;
    task.due = line.due;
    task.priority = line.priority;
    task.text = line.text;
    tasks.push_back(std::move(task));
  });
  return tasks;
}

}  // namespace orvelle::tasks
