#include "tasks/task_list.h"

#include <tbb/parallel_for.h>

#include <algorithm>

#include "records/json_write.h"
#include "tasks/task_lines.h"
#include "vault/frontmatter.h"
#include "vault/note_list.h"
#include "vault/note_rows.h"
#include "vault/notes.h"
#include "vault/paths.h"

namespace orvelle::tasks {

namespace fs = std::filesystem;

namespace {

void append_optional(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    records::append_json_string(out, *value);
  } else {
    out += "null";
  }
}

void write_task(std::string& out, const records::TaskItem& task) {
  out += "{\"note_path\":";
  records::append_json_string(out, task.note_path);
  out += ",\"note_title\":";
  records::append_json_string(out, task.note_title);
  out += ",\"line\":";
  records::append_json_uint(out, task.line);
  out += ",\"raw_line\":";
  records::append_json_string(out, task.raw_line);
  out += ",\"text\":";
  records::append_json_string(out, task.text);
  out += task.completed ? ",\"completed\":true,\"due\":" : ",\"completed\":false,\"due\":";
  append_optional(out, task.due);
  out += ",\"priority\":";
  append_optional(out, task.priority);
  out += '}';
}

// Whether the text holds a checkbox at all; most notes hold none and need no parsing.
bool has_checkbox(std::string_view text) {
  for (size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
    if (at + 2 < text.size() && text[at + 2] == ']') {
      const char box = text[at + 1];
      if (box == ' ' || box == 'x' || box == 'X') return true;
    }
  }
  return false;
}

}  // namespace

Result<std::vector<records::TaskItem>> note_tasks(const fs::path& vault,
                                                  std::string_view note_path) {
  const fs::path note{std::string(note_path)};
  ORV_ASSIGN(fs::path resolved, vault::validate_note_path(vault, note));
  ORV_ASSIGN(records::NoteContent content, vault::load_note(resolved, note_path));
  return parse_tasks(note_path, content.meta.title, content.content);
}

std::vector<records::TaskItem> vault_tasks(const fs::path& vault) {
  const std::vector<fs::path> notes = vault::walk_vault_notes(vault);
  std::vector<std::vector<records::TaskItem>> per_note(notes.size());
  tbb::parallel_for(size_t{0}, notes.size(), [&](size_t i) {
    auto raw = vault::read_utf8_file(notes[i]);
    if (!raw.ok() || !has_checkbox(*raw)) return;
    vault::ParsedNote parsed = vault::parse_note(*raw, vault::path_text(notes[i].filename()));
    per_note[i] = parse_tasks(vault::path_text(notes[i]), parsed.meta.title, parsed.body);
  });
  size_t total = 0;
  for (const auto& list : per_note) total += list.size();
  std::vector<records::TaskItem> tasks;
  tasks.reserve(total);
  for (auto& list : per_note) {
    for (auto& task : list) tasks.push_back(std::move(task));
  }
  return tasks;
}

std::string vault_tasks_json(const fs::path& vault, vault::NoteListCache& catalogue) {
  // Enough notes to keep every core busy, few enough that their answer pieces stay small.
  constexpr size_t kNotesAtOnce = 4096;
  const std::vector<fs::path> notes = vault::walk_vault_notes(vault);
  std::string out = "[";
  std::vector<std::string> pieces;
  for (size_t begin = 0; begin < notes.size(); begin += kNotesAtOnce) {
    const size_t end = std::min(notes.size(), begin + kNotesAtOnce);
    const std::vector<fs::path> slice(notes.begin() + static_cast<ptrdiff_t>(begin),
                                      notes.begin() + static_cast<ptrdiff_t>(end));
    pieces.assign(slice.size(), std::string());
    catalogue.scan_for_tasks(vault, slice, [&](size_t i, std::string_view text) {
      if (!has_checkbox(text)) return false;
      vault::ParsedNote parsed = vault::parse_note(text, vault::path_text(slice[i].filename()));
      const std::vector<records::TaskItem> tasks =
          parse_tasks(vault::path_text(slice[i]), parsed.meta.title, parsed.body);
      for (const records::TaskItem& task : tasks) {
        if (!pieces[i].empty()) pieces[i] += ',';
        write_task(pieces[i], task);
      }
      return !tasks.empty();
    });
    // Grown to what the notes read so far foretell for the whole vault: doubling as it goes
    // would hold the old and the new copy of an answer of hundreds of megabytes at once.
    size_t adding = 0;
    for (const std::string& piece : pieces) adding += piece.size() + 1;
    if (out.size() + adding > out.capacity()) {
      const double share = static_cast<double>(notes.size()) / static_cast<double>(end);
      out.reserve(static_cast<size_t>(static_cast<double>(out.size() + adding) * share * 1.05));
    }
    for (const std::string& piece : pieces) {
      if (piece.empty()) continue;
      if (out.size() > 1) out += ',';
      out += piece;
    }
  }
  catalogue.retain_task_free(notes);
  out += ']';
  return out;
}

std::string tasks_json(const std::vector<records::TaskItem>& tasks) {
  return records::write_json_list(
      tasks.size(), [&tasks](size_t i, std::string& out) { write_task(out, tasks[i]); });
}

}  // namespace orvelle::tasks
