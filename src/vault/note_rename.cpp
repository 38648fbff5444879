/*
 * Renames and moves notes, keeping the quick-access list and the links of other notes in step.
 * Both operations begin a move journal, move the file together with its quick-access entry, and
 * then plan and write the link changes. A rename also writes the retitled text between the move
 * and the link pass. Link plans are worked out from a walk of the vault made after the file has
 * moved, so the stem counts already hold the new name. Failures before the link pass are rolled
 * back and the journal cleared, while an interrupted link pass returns early and leaves the
 * journal in place.
 */
#include "vault/note_rename.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/time.h"
#include "base/uuid.h"
#include "vault/dir_listing.h"
#include "vault/frontmatter.h"
#include "vault/item_move.h"
#include "vault/link_paths.h"
#include "vault/move_journal.h"
#include "vault/note_heading.h"
#include "vault/note_list.h"
#include "vault/note_rows.h"
#include "vault/paths.h"
#include "vault/quick_access.h"
#include "vault/unicode_text.h"

namespace orvelle::vault {
namespace {

// Cuts at the last dot only, so "v1.2.md" gives "v1.2". A name whose only dot comes first, such as
// ".md", is returned whole rather than as an empty stem.
std::string file_stem_text(const std::filesystem::path& note) {
  const std::string name = path_text(note.filename());
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The name must already be lowered with to_unicode_lower, as the keys are compared as they stand.
// A name that was not counted answers 0.
size_t stem_count(const StemCounts& counts, std::string_view lowered) {
  auto it = counts.find(std::string(lowered));
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

// Compares vault-relative references, not file system paths, and touches neither the list nor the
// files. An empty optional means there is nothing to save, which lets callers skip the write
// altogether.
Result<std::optional<QuickAccessPlan>> plan_quick_access_move(
    const std::filesystem::path& vault, const std::filesystem::path& source,
    const std::filesystem::path& destination, QuickAccessMatch match) {
  if (source == destination) return std::optional<QuickAccessPlan>{};
  ORV_ASSIGN(std::vector<std::string> entries, read_quick_access(vault));
  // Checked before the references are built, so a vault without quick-access entries never fails
  // on how its path is spelled.
  if (entries.empty()) return std::optional<QuickAccessPlan>{};
  std::optional<std::string> from = vault_relative_reference(vault, source);
  std::optional<std::string> to = vault_relative_reference(vault, destination);
  if (!from || !to) return make_error("prefix not found");

  std::optional<std::vector<std::string>> after;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string entry = entries[i];
    // Only this copy is normalised. Entries that do not match keep their own backslashes in the
    // saved list.
    std::replace(entry.begin(), entry.end(), '\\', '/');
    std::optional<std::string> replacement;
    if (match == QuickAccessMatch::Exact) {
      // The slash test keeps siblings apart: moving "a/b" to "x/b" turns "a/b/c" into "x/b/c", but
      // leaves "a/bc" alone because its character at index 3 is "c". An entry equal to the folder
      // itself is not longer than it and does not match.
      if (entry == *from) replacement = *to;
    } else if (entry.size() > from->size() && entry.compare(0, from->size(), *from) == 0 &&
               entry[from->size()] == '/') {
      replacement = *to + "/" + entry.substr(from->size() + 1);
    }
    if (!replacement) continue;
    // The list is copied at the first match only, so a set `after` also records that something
    // changed.
    if (!after) after = entries;
    (*after)[i] = std::move(*replacement);
  }
  if (!after) return std::optional<QuickAccessPlan>{};
  return std::optional<QuickAccessPlan>(QuickAccessPlan{std::move(entries), std::move(*after)});
}

// The plan is made before the file moves, so an unreadable list stops the operation with nothing
// changed. An empty optional in a successful result tells the caller there is no list to put back.
Result<std::optional<std::vector<std::string>>> move_note_with_quick_access(
    const std::filesystem::path& vault, const std::filesystem::path& source,
    const std::filesystem::path& destination) {
  ORV_ASSIGN(std::optional<QuickAccessPlan> plan,
             plan_quick_access_move(vault, source, destination, QuickAccessMatch::Exact));
  ORV_TRY(move_vault_item(source, destination));
  if (!plan) return std::optional<std::vector<std::string>>{};
  Status saved = reorder_quick_access(vault, plan->after);
  if (saved.ok()) return std::optional<std::vector<std::string>>(std::move(plan->before));
  // The failed save is still the error reported once the note is back. If it cannot go back, the
  // message joins both errors and names the place where the note now lies.
  Status back = move_vault_item(destination, source);
  if (back.ok()) return saved.take_error();
  return make_error(fmt::format("{}; note remains at {}: {}", saved.error(), path_text(destination),
                                back.error()));
}

// Works out the new text completely before touching the disk, then goes through journal, file
// move, text write and link pass in that order. Each early return after the journal begins must
// either call done() because nothing is left to finish, or leave the journal on purpose.
Result<RenameNoteResult> rename_note(const std::filesystem::path& vault,
                                     const std::filesystem::path& given, std::string_view new_title,
                                     const BeforeNoteRewrite& before) {
  ORV_TRY(validate_note_path(vault, given));
  const std::filesystem::path note = note_link_target(vault, given);
  ORV_ASSIGN(std::string old_raw, read_utf8_file(note));
  ParsedNote parsed = parse_note(old_raw, path_text(note.filename()));
  const std::string old_title = parsed.meta.title;
  std::string old_link_title = old_title;
  // With the title unchanged only the file name can change, so links are looked up by the old stem
  // instead. A note titled "Plan" in "Draft.md", renamed to "Plan", gets "Draft" as its old link
  // title, and links saying "Draft" can then be rewritten.
  if (new_title == old_title) {
    std::string stem = file_stem_text(note);
    if (!stem.empty()) old_link_title = std::move(stem);
  }

  records::NoteMeta meta = parsed.meta;
  meta.title = std::string(new_title);
  meta.modified = base::now();
  // An existing id is kept, so the note stays the same note under its new title.
  if (meta.id.empty()) meta.id = base::uuid_v4();
  const std::string body = retitle_heading(parsed.body, old_title, new_title);
  std::string new_raw = compose_note_text(old_raw, meta, body);

  // This may equal the current path, for example when only characters dropped from the file name
  // differ. The later steps have to cope with that.
  const std::filesystem::path new_path = note.parent_path() / (note_file_stem(new_title) + ".md");

  MoveIntent intent;
  intent.kind = MoveKind::RenameNote;
  intent.old_path = note;
  intent.new_path = new_path;
  intent.old_link_title = old_link_title;
  intent.new_title = std::string(new_title);
  intent.old_raw = old_raw;
  intent.new_raw = new_raw;
  // Begun before the move and given both texts, so the record exists before the note changes on
  // disk.
  ORV_ASSIGN(MoveJournal journal, MoveJournal::begin(vault, intent, before));

  Result<std::optional<std::vector<std::string>>> moved =
      move_note_with_quick_access(vault, note, new_path);
  if (!moved.ok()) {
    journal.done();
    return moved.take_error();
  }
  std::optional<std::vector<std::string>> old_quick_access = std::move(moved).value();
  Status written = write_atomic(new_path, new_raw);
  if (!written.ok()) {
    // The file kept its path, so there is no move or quick-access change to undo.
    if (new_path == note) {
      journal.done();
      return written.take_error();
    }
    // The file goes back before the list. If it cannot, the list is left as saved, because its
    // entry then still points at where the note is.
    Status back = move_vault_item(new_path, note);
    if (!back.ok()) {
      journal.done();
      return make_error(fmt::format("{}; note remains at {}: {}", written.error(),
                                    path_text(new_path), back.error()));
    }
    if (old_quick_access) {
      Status restored = reorder_quick_access(vault, *old_quick_access);
      if (!restored.ok()) {
        journal.done();
        return make_error(
            fmt::format("{}; Quick Access rollback failed: {}", written.error(), restored.error()));
      }
    }
    journal.done();
    return written.take_error();
  }

  RenameNoteResult result;
  // An interrupted pass returns from here, ahead of done(), which is what keeps the journal.
  ORV_ASSIGN(result.links, write_journaled_plan(plan_note_rename_links(vault, note, new_path,
                                                                       old_link_title, new_title),
                                                journal, before));
  journal.done();
  result.new_path = path_text(new_path);
  result.old_raw = std::move(old_raw);
  result.new_raw = std::move(new_raw);
  result.old_title = std::move(old_link_title);
  result.new_title = std::string(new_title);
  return result;
}

// A link by bare name is rewritten only if no other note answers to that name, since it might mean
// that one instead.
RenameRule note_rename_rule(const std::filesystem::path& vault,
                            const std::filesystem::path& old_path,
                            const std::filesystem::path& new_path, std::string_view old_link_title,
                            std::string_view new_title, const StemCounts& stems) {
  RenameRule rule;
  rule.old_ref = link_reference(vault, old_path);
  rule.new_ref = link_reference(vault, new_path);
  rule.old_title = std::string(old_link_title);
  rule.new_title = std::string(new_title);
  const std::string own_name = to_unicode_lower(reference_name(rule.new_ref));
  auto others_named = [&](std::string_view name) {
    const std::string lowered = to_unicode_lower(name);
    size_t count = stem_count(stems, lowered);
    // The renamed note is already in the counts under its new name and must not count as its own
    // rival. Renaming "plan.md" to "Plan.md" finds "plan" once, leaving 0 others, so the rule
    // holds. With a second "plan" elsewhere 1 remains and the rule is off. The check for zero
    // keeps the unsigned count from wrapping.
    if (lowered == own_name && count > 0) --count;
    return count;
  };
  rule.title_rules = old_link_title != new_title && others_named(old_link_title) == 0;
  rule.file_rules = others_named(reference_name(rule.old_ref)) == 0;
  return rule;
}

LinkRewritePlan plan_note_rename_links(const std::filesystem::path& vault,
                                       const std::filesystem::path& old_path,
                                       const std::filesystem::path& new_path,
                                       std::string_view old_link_title,
                                       std::string_view new_title) {
  // Taken before the walk, so no stamp in `notes` was gathered earlier than this moment.
  const base::Instant looked = base::now();
  const NoteFiles notes = walk_vault_notes_stamped(vault);
  // The rule asks for the counts of two names only.
  const std::vector<std::string> asked = {
      to_unicode_lower(old_link_title),
      to_unicode_lower(reference_name(link_reference(vault, old_path)))};
  // The names in `asked` must match the lookups in note_rename_rule. One left out would count as 0
  // and pass for unique.
  return plan_link_rewrite(vault, notes, looked,
                           {note_rename_rule(vault, old_path, new_path, old_link_title, new_title,
                                             count_note_stems(notes.paths, asked))},
                           {}, new_path);
}

Result<LinkRewriteResult> write_journaled_plan(LinkRewritePlan plan, MoveJournal& journal,
                                               const BeforeNoteRewrite& before) {
  // Must come before the write, which consumes the plan.
  journal.record_plan(plan);
  PlanWriteOutcome outcome = write_link_rewrite(std::move(plan), before);
  if (outcome.interrupted) return make_error(std::string(kRewriteInterrupted));
  return std::move(outcome.result);
}

Result<MoveResult> move_note(const std::filesystem::path& vault, const std::filesystem::path& given,
                             const std::filesystem::path& destination,
                             const BeforeNoteRewrite& before) {
  ORV_TRY(validate_note_path(vault, given));
  const std::filesystem::path note = note_link_target(vault, given);
  // Only the check matters here; the resolved path is not used. Whether the folder exists is asked
  // separately below.
  ORV_TRY(resolve_vault_directory(vault, destination));
  if (!is_directory_followed(destination)) return make_error("Destination notebook does not exist");
  const std::filesystem::path new_path = destination / note.filename();
  // The folder it already lies in, however the destination is spelled: nothing moves, and
  // no rule may rewrite links or entries to a differently written path.
  if (new_path == note || is_same_entry(note, new_path)) {
    return MoveResult{path_text(note), LinkRewriteResult{}};
  }
  return journaled_move(
      vault, MoveKind::MoveNote, note, new_path,
      [&]() -> Status {
        // The old list is dropped, because unlike a rename no text is written afterwards that
        // could fail and need it restored.
        auto moved = move_note_with_quick_access(vault, note, new_path);
        if (!moved.ok()) return moved.take_error();
        return {};
      },
      [&] {
        return std::vector<MovedPath>{MovedPath{note, new_path}};
      },
      before);
}

Result<MoveResult> journaled_move(const std::filesystem::path& vault, MoveKind kind,
                                  const std::filesystem::path& old_path,
                                  const std::filesystem::path& new_path,
                                  const std::function<Status()>& move,
                                  const std::function<std::vector<MovedPath>()>& moved,
                                  const BeforeNoteRewrite& before) {
  MoveIntent intent;
  intent.kind = kind;
  intent.old_path = old_path;
  intent.new_path = new_path;
  ORV_ASSIGN(MoveJournal journal, MoveJournal::begin(vault, intent, before));
  // `move` must undo its own partial work before failing, since the journal is cleared right
  // after.
  if (Status status = move(); !status.ok()) {
    journal.done();
    return status.take_error();
  }
  MoveResult result;
  result.new_path = path_text(new_path);
  ORV_ASSIGN(result.links,
             write_journaled_plan(plan_links_after_moves(vault, moved()), journal, before));
  journal.done();
  return result;
}

LinkRewriteResult rewrite_links_after_moves(const std::filesystem::path& vault,
                                            const std::vector<MovedPath>& moves) {
  // Runs the same plan as journaled_move, but with no journal and no callback before each note.
  return write_link_rewrite(plan_links_after_moves(vault, moves), {}).result;
}

LinkRewritePlan plan_links_after_moves(const std::filesystem::path& vault,
                                       const std::vector<MovedPath>& moves) {
  const base::Instant looked = base::now();
  const NoteFiles notes = walk_vault_notes_stamped(vault);
  // Counts every stem, as each move may look up a different name.
  const StemCounts stems = count_note_stems(notes.paths);
  std::vector<RenameRule> rules;
  std::vector<MovedNote> moved;
  rules.reserve(moves.size());
  moved.reserve(moves.size());
  for (const MovedPath& move : moves) {
    RenameRule rule;
    rule.old_ref = link_reference(vault, move.old_path);
    rule.new_ref = link_reference(vault, move.new_path);
    rule.old_title = std::string(reference_name(rule.new_ref));
    rule.new_title = rule.old_title;
    rule.title_rules = false;
    // The moved note is itself in the counts, so 1 means unique. Moving "a/Plan.md" to "b/Plan.md"
    // while "c/Plan.md" exists gives 2 and turns the rule off.
    rule.file_rules = stem_count(stems, to_unicode_lower(rule.old_title)) == 1;
    // Pairs the new path with the old folder, which the note's own relative links were written
    // against. It reads rule.old_ref, so it has to run before the rule is moved into the list.
    moved.push_back(MovedNote{move.new_path, std::string(reference_folder(rule.old_ref))});
    rules.push_back(std::move(rule));
  }
  return plan_link_rewrite(vault, notes, looked, std::move(rules), std::move(moved), std::nullopt);
}

}  // namespace orvelle::vault
