/*
 * Lists the vault's notes, then reads their heads in parallel to fill one title row for each.
 */
#include "commands/note_titles.h"

#include <tbb/parallel_for.h>

#include <optional>

#include "vault/frontmatter.h"
#include "vault/note_head.h"
#include "vault/note_list.h"
#include "vault/note_rows.h"

namespace orvelle::commands {

std::vector<records::NoteTitleItem> get_all_note_titles(const std::filesystem::path& vault) {
  const std::vector<std::filesystem::path> notes = vault::walk_vault_notes(vault);
  std::vector<records::NoteTitleItem> rows(notes.size());
  // The rows are allocated beforehand and each index writes only its own slot, so the threads need
  // no lock and the walk order holds however they are scheduled.
  tbb::parallel_for(size_t{0}, notes.size(), [&](size_t i) {
    const std::filesystem::path& note = notes[i];
    std::optional<std::string> title;
    if (Result<std::string> head = vault::read_note_head(note); head.ok()) {
      title = vault::frontmatter_title(*head);
    }
    rows[i].title = title ? std::move(*title) : vault::path_text(note.stem());
    rows[i].path = vault::relative_path_text(note, vault);
  });
  return rows;
}

}  // namespace orvelle::commands
