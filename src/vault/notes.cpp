/*
 * Loads, creates, duplicates and saves single notes. New files are made with an exclusive create
 * that moves on to the next numbered name when one is taken, so an existing note is not
 * overwritten. Loading returns the raw text beside the parsed parts, and a save must bring that
 * text back as `expected_raw`: it is compared with the file before anything is written. Saving
 * then settles the note's id, skips a write that would change nothing, and replaces the file as a
 * whole.
 */
#include "vault/notes.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "base/time.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "vault/dir_listing.h"
#include "vault/frontmatter.h"
#include "vault/note_heading.h"
#include "vault/note_rows.h"
#include "vault/paths.h"

namespace orvelle::vault {
namespace {

// Names tried before giving up on a folder where every candidate seems taken (a file system
// that keeps answering "exists" must not hold the write lock for ever).
constexpr int kMaxNameAttempts = 100000;

// Status is compared by its message, so this depends on create_exclusive reporting a taken name in
// the words of system_error_text.
bool is_exists_error(const Status& status) {
  return !status.ok() && status.error() == base::system_error_text(EEXIST);
}

// Writes `text` to the first free candidate that `name_for(n)` gives for n = 0, 1, 2, ….
template <typename NameFor>
Result<std::filesystem::path> create_under_free_name(const std::filesystem::path& folder,
                                                     NameFor name_for, std::string_view text) {
  // Only a taken name leads to the next candidate. Any other error is returned at once, since it
  // is not about the name.
  for (int n = 0; n < kMaxNameAttempts; ++n) {
    std::filesystem::path candidate = folder / name_for(n);
    Status created = base::create_exclusive(candidate, text);
    if (created.ok()) return candidate;
    if (!is_exists_error(created)) return created.take_error();
  }
  return make_error(base::system_error_text(EEXIST));
}

// Keeps leading whitespace. For "  ab " the trimmed part starts at 2 and is 2 long, so the first 4
// characters remain. Blank text returns early, before the pointer arithmetic.
std::string_view trim_end_whitespace(std::string_view text) {
  std::string_view trimmed = base::trim_whitespace(text);
  if (trimmed.empty()) return trimmed;
  return text.substr(0, static_cast<size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// Id and dates are left out; save_note_checked treats those separately.
bool same_user_fields(const records::NoteMeta& a, const records::NoteMeta& b) {
  return a.title == b.title && a.tags == b.tags && a.pinned == b.pinned;
}

}  // namespace

// The text is read from `file`, while `path` is only passed on as the path the caller is to see.
Result<records::NoteContent> load_note(const std::filesystem::path& file, std::string_view path) {
  ORV_ASSIGN(std::string raw, read_utf8_file(file));
  ParsedNote parsed = parse_note(raw, path_text(file.filename()));
  // Needs the raw text, because whether a date line is present decides whether the file's own
  // times are used.
  apply_file_time_fallback(raw, file, parsed.meta);
  records::NoteContent content;
  content.path = std::string(path);
  content.meta = std::move(parsed.meta);
  content.content = std::move(parsed.body);
  // Moved last, after the parser and the date fallback have read it.
  content.raw = std::move(raw);
  return content;
}

Result<records::NoteContent> read_note_in_vault(const std::filesystem::path& vault,
                                                const std::filesystem::path& note) {
  // A path refused as a vault note is tried as a trash item, and the caller then sees the error of
  // that second check, not of the first.
  if (validate_note_path(vault, note).ok()) return load_note(note, path_text(note));
  ORV_TRY(resolve_trash_item(vault, note));
  // The trash branch makes its own test for a Markdown file, so a trashed folder or other file is
  // not loaded as a note.
  if (!has_note_extension(note) || !is_regular_file_followed(note)) {
    return make_error("Note path must point to a Markdown file");
  }
  return load_note(note, path_text(note));
}

Result<records::NoteListItem> create_note(const std::filesystem::path& vault,
                                          const std::optional<std::string>& notebook_relative,
                                          std::string_view title) {
  std::filesystem::path folder = vault;
  if (notebook_relative) {
    ORV_ASSIGN(std::string relative, ensure_safe_relative_path(*notebook_relative));
    folder = vault / relative;
  }
  ORV_TRY(resolve_vault_directory(vault, folder));
  const std::string stem = note_file_stem(title);

  const base::Instant now = base::now();
  records::NoteMeta meta;
  meta.id = base::uuid_v4();
  meta.title = std::string(title);
  meta.pinned = false;
  meta.created = now;
  meta.modified = now;
  const std::string text = compose_new_note_text(meta, "\n");

  // With the stem "Plan" the names tried are "Plan.md", "Plan 1.md", "Plan 2.md". The title inside
  // stays as given, so one text serves for every candidate.
  ORV_ASSIGN(std::filesystem::path path, create_under_free_name(
                                             folder,
                                             [&](int n) {
                                               return n == 0 ? fmt::format("{}.md", stem)
                                                             : fmt::format("{} {}.md", stem, n);
                                             },
                                             text));
  // The row is filled from the metadata just written, without reading the file again.
  records::NoteListItem item;
  item.path = path_text(path);
  item.relative_path = relative_path_text(path, vault);
  item.meta = std::move(meta);
  return item;
}

Result<records::NoteListItem> duplicate_note(const std::filesystem::path& vault,
                                             const std::filesystem::path& given) {
  ORV_TRY(validate_note_path(vault, given));
  // Both the text and the folder come from this resolved path, so the copy is placed beside it and
  // not beside the path given.
  const std::filesystem::path note = note_link_target(vault, given);
  const std::filesystem::path folder = note.parent_path();
  if (folder.empty()) return make_error("Note has no parent directory");
  ORV_ASSIGN(std::string raw, read_utf8_file(note));
  ParsedNote source = parse_note(raw, path_text(note.filename()));

  const std::string base_title = fmt::format("{} copy", trim_end_whitespace(source.meta.title));
  // The first copy of "Plan" is "Plan copy" and the next is "Plan copy 2", as n = 1 gives the
  // number 2.
  const auto title_for = [&](int n) {
    return n == 0 ? base_title : fmt::format("{} {}", base_title, n + 1);
  };
  const base::Instant now = base::now();
  // The copy keeps the tags but gets its own id and fresh dates, and starts unpinned.
  records::NoteMeta meta;
  meta.id = base::uuid_v4();
  meta.tags = source.meta.tags;
  meta.pinned = false;
  meta.created = now;
  meta.modified = now;

  // Title and text depend on the free name, so each candidate is composed before it is tried.
  for (int n = 0; n < kMaxNameAttempts; ++n) {
    meta.title = title_for(n);
    std::filesystem::path candidate = folder / fmt::format("{}.md", note_file_stem(meta.title));
    std::string text =
        compose_note_text(raw, meta, retitle_heading(source.body, source.meta.title, meta.title));
    Status created = base::create_exclusive(candidate, text);
    // The row is built by reading the new file back, so it shows what was really stored.
    if (created.ok()) return note_list_item_for_path(candidate, vault);
    if (!is_exists_error(created)) return created.take_error();
  }
  return make_error(base::system_error_text(EEXIST));
}

Result<SaveOutcome> save_note_checked(const std::filesystem::path& vault,
                                      const std::filesystem::path& note,
                                      const records::NoteMeta& meta, std::string_view body,
                                      std::string_view expected_raw) {
  ORV_TRY(validate_note_path(vault, note));
  // The real path is used for both the read and the write, so a note reached through a link is
  // replaced at its target.
  ORV_ASSIGN(std::filesystem::path canonical, canonicalize_labeled(note, "note path"));
  ORV_ASSIGN(records::NoteContent current, load_note(canonical, path_text(canonical)));
  // The whole text is compared, so a single changed byte, even in the frontmatter, refuses the
  // save and leaves the file alone.
  if (current.raw != expected_raw) return make_error(std::string(kSaveConflict));

  // A block that does not read is kept as it stands, so no id can be added to it: one made up
  // here would differ on every save (each autosave would rewrite the file) and would name a
  // history folder that nothing ever finds.
  const bool unreadable_block = has_unreadable_frontmatter(current.raw);
  records::NoteMeta next = meta;
  // An id already in the file wins over the one sent. Only when the file has none does the sent id
  // count, and a new one is made when that is empty too.
  if (!current.meta.id.empty() || unreadable_block) {
    next.id = current.meta.id;
  } else if (next.id.empty()) {
    next.id = base::uuid_v4();
  }

  std::string_view sent_body = body;
  // One final newline is ignored, for this comparison only: "x\n" equals a stored "x", but "x\n\n"
  // does not. The body written further down is the one sent.
  if (!sent_body.empty() && sent_body.back() == '\n') sent_body.remove_suffix(1);
  // The modified date is not compared, so an unchanged save leaves both file and date alone. A
  // note that has just been given an id differs here and is written even when its text is the
  // same.
  if (sent_body == current.content && next.id == current.meta.id &&
      same_user_fields(next, current.meta) && next.created == current.meta.created) {
    return SaveOutcome{};
  }
  // A block we cannot read would be kept as it stands, so a change to what it should hold
  // cannot be stored; saying so beats reporting a save that silently dropped it.
  if (unreadable_block && !same_user_fields(next, current.meta)) {
    return make_error(std::string(kUnreadableFrontmatter));
  }

  next.modified = base::now();
  // Takes both the stored and the new title, so that a heading in the body can follow a changed
  // title.
  const std::string new_body = retitle_heading(body, current.meta.title, next.title);
  const std::string text = compose_note_text(current.raw, next, new_body);
  ORV_TRY(write_atomic(canonical, text));
  SaveOutcome outcome;
  outcome.kind = SaveOutcome::Kind::Written;
  outcome.id = next.id;
  // The old text is moved out only now, after compose_note_text has used it and the write has
  // succeeded. It gives the caller the note as it was before this save.
  outcome.previous_raw = std::move(current.raw);
  return outcome;
}

}  // namespace orvelle::vault
