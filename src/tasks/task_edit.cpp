#include "tasks/task_edit.h"

#include <array>

#include "base/time.h"
#include "base/utf8.h"
#include "tasks/task_lines.h"
#include "tasks/text_replace.h"
#include "vault/frontmatter.h"
#include "vault/note_rows.h"
#include "vault/notes.h"
#include "vault/paths.h"
#include "vault/regex_pattern.h"
#include "vault/task_patterns.h"

namespace orvelle::tasks {

namespace fs = std::filesystem;

namespace {

// The due token as the listing reads it, with the white-space character before it when there
// is one. Removing with any narrower pattern leaves a token the listing still reports (one
// glued to "(" for instance), and a new date would then never show.
const vault::RegexPattern& due_removal_pattern() {
  static const vault::RegexPattern pattern(R"(\s?\bdue:\d{4}-\d{2}-\d{2}\b)");
  return pattern;
}

const vault::RegexPattern& priority_removal_pattern() {
  static const vault::RegexPattern pattern(R"((?i)(?:^|\s)!(?:high|medium|med|low)\b)");
  return pattern;
}

const vault::RegexPattern& due_value_pattern() {
  static const vault::RegexPattern pattern(R"(^\d{4}-\d{2}-\d{2}$)");
  return pattern;
}

std::string trim_end(std::string_view text) {
  std::string_view trimmed = base::trim_whitespace(text);
  if (trimmed.empty()) return {};
  return std::string(
      text.substr(0, static_cast<size_t>(trimmed.data() - text.data()) + trimmed.size()));
}

}  // namespace

std::string toggle_task_checkbox(std::string_view line, bool done) {
  static constexpr std::array<std::string_view, 3> kBoxes = {"[ ]", "[x]", "[X]"};
  size_t first = std::string_view::npos;
  for (std::string_view box : kBoxes) first = std::min(first, line.find(box));
  if (first == std::string_view::npos) return std::string(line);
  const bool checked = line[first + 1] != ' ';
  if (checked == done) return std::string(line);
  std::string out(line);
  out[first + 1] = done ? 'x' : ' ';
  return out;
}

std::string set_task_priority_in_line(std::string_view line,
                                      const std::optional<std::string>& priority) {
  std::string kept = trim_end(replace_matches(priority_removal_pattern(), line, ""));
  if (!priority) return kept;
  return kept + " !" + *priority;
}

std::string set_task_due_in_line(std::string_view line, const std::optional<std::string>& due) {
  std::string kept = trim_end(replace_matches(due_removal_pattern(), line, ""));
  if (!due) return kept;
  return kept + " due:" + *due;
}

Result<std::optional<std::string>> checked_priority(const std::optional<std::string>& priority) {
  if (!priority || priority->empty() || *priority == "none") return std::optional<std::string>();
  if (*priority == "high" || *priority == "med" || *priority == "low") return priority;
  if (*priority == "medium") return std::optional<std::string>("med");
  return make_error("Invalid priority");
}

Result<std::optional<std::string>> checked_due(const std::optional<std::string>& due) {
  if (!due || due->empty()) return std::optional<std::string>();
  if (!due_value_pattern().find(*due)) return make_error("Invalid due date");
  return due;
}

namespace {

// `raw` with the `modified` value of its frontmatter block set to now, every other byte kept.
// A note without a block keeps its text (its file time is its modification time), and a block
// that does not read stays as the user wrote it.
std::string with_modified_now(const std::string& raw, size_t body_start) {
  if (body_start == 0 || vault::has_unreadable_frontmatter(raw)) return raw;
  const std::string stamp = vault::format_frontmatter_date(base::now());
  size_t closing = 0;
  for (size_t at = raw.find('\n') + 1; at < body_start;) {
    size_t end = raw.find('\n', at);
    if (end == std::string::npos || end >= body_start) end = body_start;
    std::string_view line = std::string_view(raw).substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("modified:")) {
      std::string out = raw;
      out.replace(at, line.size(), "modified: " + stamp);
      return out;
    }
    // The block's closing fence; the body may begin after a blank line that follows it.
    if (line == "---" || line == "...") closing = at;
    at = end + 1;
  }
  if (closing == 0) return raw;
  const bool crlf = raw.compare(closing - 2, 2, "\r\n") == 0;
  std::string out = raw;
  out.insert(closing, "modified: " + stamp + (crlf ? "\r\n" : "\n"));
  return out;
}

}  // namespace

Result<TaskEditOutcome> edit_task_line(
    const TaskLineRef& ref, const std::function<std::string(std::string_view)>& rewrite) {
  ORV_ASSIGN(fs::path note, vault::validate_note_path(ref.vault, fs::path(ref.note_path)));
  ORV_ASSIGN(std::string raw, vault::read_utf8_file(note));
  const size_t body_start = vault::note_body_offset(raw);
  const std::string_view body = std::string_view(raw).substr(body_start);
  const std::vector<BodyLine> lines = split_body_lines(body);

  const BodyLine* target = nullptr;
  if (ref.line < lines.size() && lines[ref.line].text == ref.raw_line) {
    target = &lines[ref.line];
  } else {
    for (const BodyLine& line : lines) {
      if (line.text == ref.raw_line) {
        target = &line;
        break;
      }
    }
  }
  if (target == nullptr) return make_error(std::string(kTaskLineNotFound));

  const std::string replacement = rewrite(target->text);
  if (replacement == target->text) return TaskEditOutcome::Unchanged;

  const size_t from = body_start + target->begin;
  std::string next;
  next.reserve(raw.size() + replacement.size());
  next.append(raw, 0, from);
  next.append(replacement);
  next.append(raw, from + target->text.size());
  next = with_modified_now(next, body_start);

  // The write lock keeps this application's writers out; another program's write since the
  // read is caught here, just before the file is replaced.
  ORV_ASSIGN(std::string current, vault::read_utf8_file(note));
  if (current != raw) return make_error(std::string(vault::kSaveConflict));
  ORV_TRY(vault::write_atomic(note, next));
  return TaskEditOutcome::Written;
}

}  // namespace orvelle::tasks
