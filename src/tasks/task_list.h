#pragma once
// The task listing: the task lines of one note, or of every note of a vault read in parallel.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/args.h"
#include "records/results.h"
#include "vault/note_list_cache.h"

namespace orvelle::tasks {

// The tasks of one note of the vault; every `note_path` is `note_path` exactly as given.
[[nodiscard]] Result<std::vector<records::TaskItem>> note_tasks(const std::filesystem::path& vault,
                                                                std::string_view note_path);

// The tasks of every regular note file of the vault (links, ignored names and the hidden folder
// left out), note by note in walk order. Files that cannot be read or are not UTF-8 add nothing.
std::vector<records::TaskItem> vault_tasks(const std::filesystem::path& vault);

// The task records the catalogue keeps of one note (an empty text without tasks), made from its
// text; given to the catalogue so that it can make them before the first listing asks.
std::string note_task_records(const std::filesystem::path& note, std::string_view text);

// How a listing is written: the task records, or per note its path, its title and seven values
// per task (packed_tasks_json), a quarter of the bytes for the page to read and carry.
enum class TaskForm { Items, Packed };

// tasks_json(vault_tasks(vault)), from the task records the catalogue keeps per note: only notes
// changed since it last saw them are read. The answer is written a few thousand notes at a time.
// Packed: one array per note with tasks, in the same order.
std::string vault_tasks_json(const std::filesystem::path& vault, vault::NoteListCache& catalogue,
                             TaskForm form = TaskForm::Items);

// The tasks the view's first screen draws, before the whole listing: in the packed form and
// the listing's order, every task `screen`'s filters show whose place in its sort (open first,
// then the due date, none last, or the priority) is not after that of the `screen.rows`-th
// such task. Ties at that place are all sent, since the view orders them by their text in its
// own collation: sorted there, the answer's first rows are those of the whole listing sorted.
// Fails for a sort other than "due" and "priority".
[[nodiscard]] Result<std::string> vault_tasks_screen_json(const std::filesystem::path& vault,
                                                          vault::NoteListCache& catalogue,
                                                          const records::TaskScreen& screen);

// One note's tasks (all of `note_path`, of one title) packed: `[[path, title, line, done, raw
// line, text start, text length, due, priority, line, ...]]`, done as 1 or 0, the text as its
// start and length in the raw line in UTF-16 units or as its own string and 0; `[]` without
// tasks.
std::string packed_tasks_json(std::string_view note_path,
                              const std::vector<records::TaskItem>& tasks);

// The JSON array of the tasks, keys in record order.
std::string tasks_json(const std::vector<records::TaskItem>& tasks);

}  // namespace orvelle::tasks
