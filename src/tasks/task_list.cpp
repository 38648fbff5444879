#include "tasks/task_list.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/log.h"
#include "base/utf8.h"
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

using records::json_string_size;

// One task's fields; the note's path and title come as JSON already, written once per note.
struct TaskFields {
  uint64_t line = 0;
  std::string_view raw_line;
  std::string_view text;
  bool completed = false;
  std::optional<std::string_view> due;
  std::optional<std::string_view> priority;
};

void append_optional(std::string& out, const std::optional<std::string_view>& value) {
  if (value) {
    records::append_json_string(out, *value);
  } else {
    out += "null";
  }
}

void write_fields(std::string& out, std::string_view path_json, std::string_view title_json,
                  const TaskFields& task) {
  out += "{\"note_path\":";
  out += path_json;
  out += ",\"note_title\":";
  out += title_json;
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

std::string json_string(std::string_view text) {
  std::string out;
  records::append_json_string(out, text);
  return out;
}

void write_task(std::string& out, const records::TaskItem& task) {
  write_fields(out, json_string(task.note_path), json_string(task.note_title),
               {task.line, task.raw_line, task.text, task.completed,
                task.due ? std::optional<std::string_view>(*task.due) : std::nullopt,
                task.priority ? std::optional<std::string_view>(*task.priority) : std::nullopt});
}

// The task records the catalogue keeps per note, packed into one text: the note's title, then
// per task its line, state and raw line, and its text, due date and priority each as a span of
// the raw line where they are one (the common case) or as their own bytes. Far smaller than the
// answer, which repeats the path, the title and every key for each task.
void put_number(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void put_bytes(std::string& out, std::string_view bytes) {
  put_number(out, bytes.size());
  out += bytes;
}

enum FieldKind : uint64_t { kAbsent = 0, kSpan = 1, kOwn = 2 };

void put_field(std::string& out, std::string_view raw,
               const std::optional<std::string_view>& value) {
  if (!value) {
    put_number(out, kAbsent);
    return;
  }
  const size_t at = value->empty() ? 0 : raw.find(*value);
  if (at != std::string_view::npos) {
    put_number(out, kSpan);
    put_number(out, at);
    put_number(out, value->size());
  } else {
    put_number(out, kOwn);
    put_bytes(out, *value);
  }
}

std::optional<std::string_view> view_of(const std::optional<std::string>& value) {
  return value ? std::optional<std::string_view>(*value) : std::nullopt;
}

// One task of the records; `Task` is a records::TaskItem or a TaskLine.
template <class Task>
void pack_task(std::string& out, const Task& task) {
  put_number(out, task.line);
  put_number(out, task.completed ? 1 : 0);
  put_bytes(out, task.raw_line);
  put_field(out, task.raw_line, task.text);
  put_field(out, task.raw_line, view_of(task.due));
  put_field(out, task.raw_line, view_of(task.priority));
}

std::string pack_tasks(std::string_view title, const std::vector<records::TaskItem>& tasks) {
  std::string out;
  if (tasks.empty()) return out;
  put_bytes(out, title);
  for (const records::TaskItem& task : tasks) pack_task(out, task);
  out.shrink_to_fit();
  return out;
}

// pack_tasks of parse_tasks(…, title, body), without making the items.
std::string pack_body_tasks(std::string_view title, std::string_view body) {
  std::string out;
  bool any = false;
  each_task_line(body, [&](const TaskLine& task) {
    if (!any) put_bytes(out, title);
    any = true;
    pack_task(out, task);
  });
  out.shrink_to_fit();
  return out;
}

// Reads back what pack_tasks wrote; the records are made by this build, so they are well formed.
class Unpacker {
 public:
  explicit Unpacker(std::string_view packed) : packed_(packed) {}
  bool done() const { return at_ >= packed_.size(); }
  uint64_t number() {
    uint64_t value = 0;
    for (int shift = 0; at_ < packed_.size(); shift += 7) {
      const auto byte = static_cast<unsigned char>(packed_[at_++]);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    return value;
  }
  std::string_view bytes() {
    const uint64_t size = number();
    std::string_view out = packed_.substr(at_, size);
    at_ += out.size();
    return out;
  }
  std::optional<std::string_view> field(std::string_view raw) {
    switch (number()) {
      case kSpan: {
        const uint64_t at = number();
        return raw.substr(at, number());
      }
      case kOwn:
        return bytes();
      default:
        return std::nullopt;
    }
  }

 private:
  std::string_view packed_;
  size_t at_ = 0;
};

void write_packed(std::string& out, std::string_view path_json, std::string_view packed) {
  Unpacker in(packed);
  const std::string title_json = json_string(in.bytes());
  bool first = true;
  while (!in.done()) {
    TaskFields task;
    task.line = in.number();
    task.completed = in.number() != 0;
    task.raw_line = in.bytes();
    task.text = in.field(task.raw_line).value_or(std::string_view());
    task.due = in.field(task.raw_line);
    task.priority = in.field(task.raw_line);
    if (!first) out += ',';
    first = false;
    write_fields(out, path_json, title_json, task);
  }
}

// UTF-16 code units of UTF-8 text: the page's string offsets.
size_t utf16_length(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xc0) != 0x80) units += byte >= 0xf0 ? 2 : 1;
  }
  return units;
}

// A task's state as the first screen's filters and sorts see it.
struct TaskState {
  bool completed = false;
  std::optional<std::string_view> due;
  std::optional<std::string_view> priority;
};
using TaskKeep = std::function<bool(const TaskState&)>;

// One note's tasks in the packed answer: its path and title, then seven values per task: line,
// 1 when done, the raw line, the displayed text as its start and length in the raw line (in
// UTF-16 units, the page's) or as its own string and 0, the due date and the priority or null.
// With `keep`, only the tasks it keeps, and nothing for a note without any.
void write_packed_note(std::string& out, std::string_view path_json, std::string_view packed,
                       const TaskKeep* keep = nullptr) {
  const size_t start = out.size();
  Unpacker in(packed);
  out += '[';
  out += path_json;
  out += ',';
  records::append_json_string(out, in.bytes());
  bool any = false;
  while (!in.done()) {
    const uint64_t line = in.number();
    TaskState state;
    state.completed = in.number() != 0;
    const std::string_view raw = in.bytes();
    // The text's field, read by hand: a span is sent as offsets, not as its bytes.
    const uint64_t kind = in.number();
    uint64_t at = 0;
    uint64_t size = 0;
    std::string_view own;
    if (kind == kSpan) {
      at = in.number();
      size = in.number();
    } else if (kind == kOwn) {
      own = in.bytes();
    }
    state.due = in.field(raw);
    state.priority = in.field(raw);
    if (keep != nullptr && !(*keep)(state)) continue;
    any = true;
    out += ',';
    records::append_json_uint(out, line);
    out += state.completed ? ",1," : ",0,";
    records::append_json_string(out, raw);
    out += ',';
    if (kind == kSpan) {
      records::append_json_uint(out, utf16_length(raw.substr(0, at)));
      out += ',';
      records::append_json_uint(out, utf16_length(raw.substr(at, size)));
    } else {
      records::append_json_string(out, own);
      out += ",0";
    }
    out += ',';
    append_optional(out, state.due);
    out += ',';
    append_optional(out, state.priority);
  }
  if (keep != nullptr && !any) {
    out.resize(start);
    return;
  }
  out += ']';
}

size_t digits(uint64_t value) {
  size_t count = 1;
  for (; value >= 10; value /= 10) ++count;
  return count;
}

// The length write_packed gives these records, and their task count; the answer is reserved
// whole from it, since growing a string of hundreds of megabytes holds two copies for a moment.
std::pair<size_t, size_t> packed_json_size(size_t path_json, std::string_view packed) {
  static const size_t kBare = [] {
    std::string bare;
    write_fields(bare, "", "", TaskFields{});
    return bare.size();
  }();
  Unpacker in(packed);
  const size_t title_json = json_string_size(in.bytes());
  size_t size = 0;
  size_t tasks = 0;
  while (!in.done()) {
    const uint64_t line = in.number();
    const bool completed = in.number() != 0;
    const std::string_view raw = in.bytes();
    const std::string_view text = in.field(raw).value_or(std::string_view());
    const std::optional<std::string_view> due = in.field(raw);
    const std::optional<std::string_view> priority = in.field(raw);
    // The bare task has line 0, two empty strings, false and two nulls.
    size += kBare + path_json + title_json + digits(line) - 1 + json_string_size(raw) - 2 +
            json_string_size(text) - 2 + (completed ? 4 : 5) - 5 +
            (due ? json_string_size(*due) : 4) - 4 + (priority ? json_string_size(*priority) : 4) -
            4;
    ++tasks;
  }
  return {size, tasks};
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

std::string note_task_records(const fs::path& note, std::string_view text) {
  if (!has_checkbox(text)) return {};
  const vault::TitledBody parsed = vault::parse_note_title(text, vault::path_text(note.filename()));
  return pack_body_tasks(parsed.title, parsed.body);
}

namespace {

// The task records of every note of `walked`, the whole vault: only notes changed since the
// catalogue last saw them are read.
vault::NoteListCache::TaskRecords held_records(const fs::path& vault,
                                               vault::NoteListCache& catalogue,
                                               const vault::NoteListCache::Walked& walked) {
  return catalogue.task_records(vault, walked.files->paths, note_task_records,
                                vault::NoteListCache::TaskListing::WholeVault, walked.files->stamps,
                                walked.looked);
}

// Where a task stands in the view's order as far as the core can tell: open before done, then
// the due date (none last) or the priority's rank. The view breaks ties by the text, in its
// locale's collation.
struct ScreenKey {
  bool completed = false;
  uint8_t rank = 0;
  std::string_view due;

  bool operator<(const ScreenKey& other) const {
    if (completed != other.completed) return !completed;
    if (rank != other.rank) return rank < other.rank;
    return due < other.due;
  }
};

uint8_t priority_rank(const std::optional<std::string_view>& priority) {
  if (!priority) return 3;
  if (*priority == "high") return 0;
  if (*priority == "med") return 1;
  if (*priority == "low") return 2;
  return 3;
}

ScreenKey screen_key(const TaskState& task, bool by_due) {
  ScreenKey key;
  key.completed = task.completed;
  if (by_due) {
    key.due = task.due.value_or("9999-99-99");
  } else {
    key.rank = priority_rank(task.priority);
  }
  return key;
}

bool screen_shows(const TaskState& task, const records::TaskScreen& screen) {
  if (screen.hide_done && task.completed) return false;
  return !screen.flagged || task.due || task.priority;
}

// The state of each task of one note's records, in their order.
template <class Visit>
void each_task_state(std::string_view packed, const Visit& visit) {
  Unpacker in(packed);
  in.bytes();
  while (!in.done()) {
    in.number();
    TaskState state;
    state.completed = in.number() != 0;
    const std::string_view raw = in.bytes();
    in.field(raw);
    state.due = in.field(raw);
    state.priority = in.field(raw);
    visit(state);
  }
}

}  // namespace

Result<std::string> vault_tasks_screen_json(const fs::path& vault, vault::NoteListCache& catalogue,
                                            const records::TaskScreen& screen) {
  if (screen.sort != "due" && screen.sort != "priority") {
    return make_error("unknown task sort: " + screen.sort);
  }
  const bool by_due = screen.sort == "due";
  const auto began = std::chrono::steady_clock::now();
  auto since = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
        .count();
  };
  // Traced last, once what the answer was made from has gone too.
  double walk_ms = 0;
  double records_ms = 0;
  double answered_ms = 0;
  bool reused = false;
  struct Traced {
    const bool& reused;
    const double& walk;
    const double& records;
    const double& answered;
    decltype(since)& now;
    ~Traced() {
      if (base::tracing()) {
        base::logger("app_lib::trace")
            ->warn(
                "task screen: walk {:.1f} ms{}, records at {:.1f} ms, answered at {:.1f} ms, "
                "its records and walk dropped at {:.1f} ms",
                walk, reused ? " (kept)" : "", records, answered, now());
      }
    }
  } traced{reused, walk_ms, records_ms, answered_ms, since};
  const size_t reused_before = catalogue.walks_reused();
  const vault::NoteListCache::Walked walked = catalogue.note_walk(vault);
  walk_ms = since();
  reused = catalogue.walks_reused() != reused_before;
  const std::vector<std::string>& notes = walked.files->paths;
  const vault::NoteListCache::TaskRecords records = held_records(vault, catalogue, walked);
  records_ms = since();

  // The key of the screen's last row: every shown task up to it, ties included, is sent. Each
  // note's first key tells whether it has any, so only those notes are read again to write.
  std::vector<std::optional<ScreenKey>> firsts(notes.size());
  tbb::enumerable_thread_specific<std::vector<ScreenKey>> found;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, notes.size(), 256),
                    [&](const tbb::blocked_range<size_t>& range) {
                      std::vector<ScreenKey>& mine = found.local();
                      for (size_t i = range.begin(); i != range.end(); ++i) {
                        if (!records[i] || records[i]->empty()) continue;
                        std::optional<ScreenKey>& first = firsts[i];
                        each_task_state(*records[i], [&](const TaskState& task) {
                          if (!screen_shows(task, screen)) return;
                          const ScreenKey key = screen_key(task, by_due);
                          mine.push_back(key);
                          if (!first || key < *first) first = key;
                        });
                      }
                    });
  std::vector<ScreenKey> keys;
  for (const auto& part : found) keys.insert(keys.end(), part.begin(), part.end());
  if (screen.rows == 0 || keys.empty()) return std::string("[]");
  std::optional<ScreenKey> last;
  if (keys.size() > screen.rows) {
    std::nth_element(keys.begin(), keys.begin() + (screen.rows - 1), keys.end());
    last = keys[screen.rows - 1];
  }
  const TaskKeep keep = [&](const TaskState& task) {
    return screen_shows(task, screen) && (!last || !(*last < screen_key(task, by_due)));
  };
  std::string out = "[";
  for (size_t i = 0; i < notes.size(); ++i) {
    if (!firsts[i] || (last && *last < *firsts[i])) continue;
    const size_t before = out.size();
    if (before > 1) out += ',';
    write_packed_note(out, json_string(base::to_valid_utf8_lossy(notes[i])), *records[i], &keep);
    // Nothing of this note is shown: its comma goes too.
    if (out.size() == before + (before > 1 ? 1 : 0)) out.resize(before);
  }
  out += ']';
  answered_ms = since();
  return out;
}

std::string vault_tasks_json(const fs::path& vault, vault::NoteListCache& catalogue,
                             TaskForm form) {
  const vault::NoteListCache::Walked walked = catalogue.note_walk(vault);
  const std::vector<std::string>& notes = walked.files->paths;
  const vault::NoteListCache::TaskRecords records = held_records(vault, catalogue, walked);

  // Written a few thousand notes at a time, in parallel, so the pieces stay small beside the
  // answer; each piece is a run of notes, sized up front from their records.
  constexpr size_t kNotesAtOnce = 4096;
  constexpr size_t kNotesAPiece = 64;
  // The answer repeats the path, the title and every key for each task: a few times the records.
  constexpr size_t kGrowth = 5;
  const auto [json_size, task_count] = tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, notes.size()), std::pair<size_t, size_t>{0, 0},
      [&](const tbb::blocked_range<size_t>& range, std::pair<size_t, size_t> sum) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
          if (!records[i] || records[i]->empty()) continue;
          const size_t path_json = json_string_size(base::to_valid_utf8_lossy(notes[i]));
          if (form == TaskForm::Packed) {
            // Near enough: the raw lines are most of it, a few of their bytes escaped.
            sum.first += path_json + records[i]->size() + records[i]->size() / 4 + 2;
            sum.second += 1;
            continue;
          }
          const auto [size, tasks] = packed_json_size(path_json, *records[i]);
          sum.first += size;
          sum.second += tasks;
        }
        return sum;
      },
      [](std::pair<size_t, size_t> a, std::pair<size_t, size_t> b) {
        return std::pair<size_t, size_t>{a.first + b.first, a.second + b.second};
      });
  std::string out;
  // The brackets and a comma between tasks.
  out.reserve(json_size + std::max<size_t>(task_count, 1) + 1);
  out += '[';
  std::vector<std::string> pieces;
  for (size_t begin = 0; begin < notes.size(); begin += kNotesAtOnce) {
    const size_t end = std::min(notes.size(), begin + kNotesAtOnce);
    pieces.assign((end - begin + kNotesAPiece - 1) / kNotesAPiece, std::string());
    tbb::parallel_for(size_t{0}, pieces.size(), [&](size_t p) {
      const size_t first = begin + p * kNotesAPiece;
      const size_t last = std::min(end, first + kNotesAPiece);
      size_t packed = 0;
      for (size_t i = first; i < last; ++i) packed += records[i] ? records[i]->size() : 0;
      std::string& piece = pieces[p];
      piece.reserve(packed * kGrowth);
      for (size_t i = first; i < last; ++i) {
        if (!records[i] || records[i]->empty()) continue;
        if (!piece.empty()) piece += ',';
        const std::string path_json = json_string(base::to_valid_utf8_lossy(notes[i]));
        if (form == TaskForm::Packed) {
          write_packed_note(piece, path_json, *records[i]);
        } else {
          write_packed(piece, path_json, *records[i]);
        }
      }
    });
    for (std::string& piece : pieces) {
      if (piece.empty()) continue;
      if (out.size() > 1) out += ',';
      out += piece;
      std::string().swap(piece);
    }
  }
  out += ']';
  return out;
}

std::string packed_tasks_json(std::string_view note_path,
                              const std::vector<records::TaskItem>& tasks) {
  if (tasks.empty()) return "[]";
  std::string out = "[";
  write_packed_note(out, json_string(note_path), pack_tasks(tasks.front().note_title, tasks));
  out += ']';
  return out;
}

std::string tasks_json(const std::vector<records::TaskItem>& tasks) {
  return records::write_json_list(
      tasks.size(), [&tasks](size_t i, std::string& out) { write_task(out, tasks[i]); });
}

}  // namespace orvelle::tasks
