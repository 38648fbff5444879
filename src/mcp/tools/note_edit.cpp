/*
 * Plans and saves one edit to a note. The planning step reads the note, refuses a stale revision,
 * and applies the requested text and metadata changes to copies in memory. The applying step runs
 * that plan while it holds the vault's write lock, rechecks the grant's vault, and hands the save
 * both the new content and the text that was read. Only a real write leads on to the version
 * snapshot, the reindex and the window event. The lock is then given back and the note read again
 * for its new revision.
 */
#include "mcp/tools/note_edit.h"

#include "base/hash.h"
#include "base/log.h"
#include "base/utf8.h"
#include "history/snapshot.h"
#include "mcp/editor_gate.h"
#include "mcp/mcp_state.h"
#include "mcp/policy/vault_identity.h"
#include "mcp/tools/frontmatter_analysis.h"
#include "mcp/tools/note_paths.h"
#include "records/json_write.h"
#include "search/search_index.h"
#include "search/watcher/file_changed.h"
#include "vault/frontmatter.h"
#include "vault/notes.h"
#include "vault/unicode_text.h"

namespace orvelle::mcp {

namespace fs = std::filesystem;

namespace {

// Secret blocks are encrypted by the editor; a literal edit could break one without knowing.
constexpr std::string_view kSecretMarker = "orvelle-secret";

// True for empty text too, so check_title refuses an empty title and a blank one with this single
// test.
bool only_unicode_space(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (!base::is_unicode_whitespace(vault::next_code_point(text, pos))) return false;
  }
  return true;
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Occurrences left to right without overlap, stopping at two: only "exactly one" matters.
size_t occurrences(std::string_view text, std::string_view find) {
  // An empty `find` would match at the same place again and again; the cap of two ends the loop,
  // and the caller refuses it beforehand. Searching resumes after each match, so "aa" in "aaa"
  // counts once.
  size_t count = 0;
  for (size_t at = text.find(find); at != std::string_view::npos && count < 2;
       at = text.find(find, at + find.size())) {
    ++count;
  }
  return count;
}

Status check_title(const std::string& title) {
  // The length counts code points, whereas the tag limit below counts bytes. The title is only
  // checked, not trimmed: surrounding spaces are kept.
  if (only_unicode_space(title) || vault::code_point_count(title) > kMaxTitleChars || has_line_break(title)) {
    return make_error(std::string(kBadTitle));
  }
  return {};
}

Status check_tags(const std::vector<std::string>& tags) {
  // An empty list passes, and then clears the note's tags.
  if (tags.size() > kMaxTags) return make_error(std::string(kBadTags));
  for (const std::string& tag : tags) {
    if (tag.empty() || tag.size() > kMaxTagBytes || has_line_break(tag)) {
      return make_error(std::string(kBadTags));
    }
  }
  return {};
}

}  // namespace

// The revision is compared before the edit itself is judged, so an agent holding an old copy hears
// of the conflict and not of a find string that no longer matches.
Result<EditPlan> prepare_note_edit(const records::Grant& grant, const records::Edit& edit) {
  ORV_ASSIGN(std::string text, read_note_text(grant, edit.path));
  // The revision is the SHA-256 of the whole text, frontmatter included, so a change to the
  // metadata alone also makes it stale.
  if (base::sha256_hex(text) != edit.expected_revision) {
    return make_error(std::string(kRevisionMismatch));
  }
  if (!analyze_frontmatter(text, edit.path).canonical) {
    return make_error(std::string(kNotCanonical));
  }
  const std::string_view file_name = last_path_name(edit.path);
  if (file_name.empty()) return make_error(std::string(kPathInvalid));
  vault::ParsedNote parsed = vault::parse_note(text, file_name);
  if (parsed.meta.id.empty()) return make_error(std::string(kNoStableId));

  EditPlan plan;
  plan.meta = std::move(parsed.meta);
  // Copied, because the body is edited below while `text` must stay as it was read.
  plan.body = std::string(split_frontmatter(text).body);

  if (edit.find || edit.replace) {
    // An empty `replace` is allowed and deletes the match. Matches are counted in the body only,
    // so the same words in the frontmatter neither help nor hinder.
    if (!edit.find || !edit.replace || edit.find->empty() ||
        occurrences(plan.body, *edit.find) != 1) {
      return make_error(std::string(kBadTextEdit));
    }
    plan.body.replace(plan.body.find(*edit.find), edit.find->size(), *edit.replace);
    // Both sides are checked: the text as read, and the edited body, since a replacement could
    // bring the marker in. Edits that touch only metadata skip this test.
    if (text.find(kSecretMarker) != std::string::npos ||
        plan.body.find(kSecretMarker) != std::string::npos) {
      return make_error(std::string(kSecretBody));
    }
  }
  if (edit.title) {
    ORV_TRY(check_title(*edit.title));
    plan.meta.title = *edit.title;
  }
  if (edit.tags) {
    ORV_TRY(check_tags(*edit.tags));
    plan.meta.tags = *edit.tags;
  }
  if (edit.pinned) plan.meta.pinned = *edit.pinned;
  // `replace` needs no test here: without `find` it was refused above.
  if (!edit.find && !edit.title && !edit.tags && !edit.pinned) {
    return make_error(std::string(kNoChange));
  }
  // Also for metadata-only edits: the save writes the whole body again.
  if (plan.body.size() > kMaxEditedBodyBytes) return make_error(std::string(kBodyTooLarge));
  ORV_ASSIGN(plan.path, resolve_note_path(grant, edit.path, PathKind::Note));
  // Moved last, since the checks above still read `text`.
  plan.raw = std::move(text);
  return plan;
}

Result<std::string> edit_event_path(const records::Grant& grant, std::string_view relative) {
  ORV_ASSIGN(std::vector<std::string> names, note_path_names(relative, PathKind::Note));
  fs::path path(grant.vault.path);
  for (const std::string& name : names) path /= name;
  return path.string();
}

Result<nlohmann::json> apply_note_edit(const McpHost& host, const records::Grant& grant,
                                       const records::Edit& edit, EditWrite write) {
  // Given back on every return, before the editors resume.
  base::VaultLock::Guard held = std::move(write.write_hold);
  // Planned under the write hold, so the revision check and the save belong to one locked stretch.
  ORV_ASSIGN(EditPlan plan, prepare_note_edit(grant, edit));
  ORV_ASSIGN(std::vector<SavedVaultRef> saved, saved_vaults(host.config));
  ORV_TRY(check_grant_vault(grant, saved));

  const fs::path root(grant.root);
  // `plan.raw` is what the save expects to find on disk, a second guard after the revision check.
  ORV_ASSIGN(vault::SaveOutcome outcome,
             vault::save_note_checked(root, plan.path, plan.meta, plan.body, plan.raw));
  // An outcome other than Written still ends in success, reported with `changed` false and with no
  // snapshot, reindex or event.
  const bool written = outcome.kind == vault::SaveOutcome::Kind::Written;
  if (written) {
    history::snapshot_note_version(root, outcome.id, outcome.previous_raw,
                                   write.max_versions_per_note);
    if (write.index) {
      Status queued = write.index->queue_note_index(write.event_path);
      // Logged only: the note is already saved, and an error here would tell the agent that its
      // edit had failed.
      if (!queued.ok()) {
        base::logger("app_lib::commands")
            ->warn("Failed to queue note indexing: {}", queued.error());
      }
    }
    if (write.windows) {
      records::FileChangedEvent changed = watcher::handle_vault_fs_change(
          write.event_path, records::FileEventType::Modify, grant.vault.path);
      (void)write.windows->emit("file-changed", records::to_compact(changed));
    }
  }
  // Released here so that the re-read and its hashing run outside the lock.
  held.release();

  nlohmann::json result = nlohmann::json::object();
  result["applied"] = true;
  result["changed"] = written;
  result["path"] = edit.path;
  result["rereadRequired"] = true;
  Result<std::string> reread = read_note_text(grant, edit.path);
  result["revision"] = reread.ok() ? nlohmann::json(base::sha256_hex(*reread)) : nlohmann::json();
  return result;
}

}  // namespace orvelle::mcp
