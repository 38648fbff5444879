/*
 * Rewrites a vault's notes in place and then moves its attachments. One walk lists the notes to
 * convert, and a wider one builds the file-name index that resolves links. Notes pass through key
 * renaming, frontmatter, syntax and link conversion and are written back if something changed.
 * Notes left alone are collected, because the files they name must be kept out of the later moves.
 * Attachments are relocated after the notes, then links are repointed and the old copies removed.
 * The summary gathers counts and paths on the way and can be turned into a JSON payload.
 */
#include "import/vault_conversion.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "backup/backup_run.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "import/attachment_relocation.h"
#include "import/note_frontmatter.h"
#include "import/note_syntax.h"
#include "import/vault_walk.h"
#include "vault/frontmatter.h"
#include "vault/note_rows.h"
#include "vault/paths.h"

namespace orvelle::imports {

namespace fs = std::filesystem;

namespace {

// Asks the file system rather than the entries, so a folder holding nothing but skipped names,
// such as a dot file, does not count as empty. A folder that cannot be opened is left out too.
std::set<fs::path> empty_folders(const fs::path& vault, const std::vector<VaultEntry>& entries) {
  std::set<fs::path> empty;
  auto check = [&](const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (!ec && it == fs::directory_iterator()) empty.insert(folder);
  };
  check(vault);
  for (const VaultEntry& entry : entries) {
    if (entry.folder) check(entry.path);
  }
  return empty;
}

}  // namespace

Result<ImportSummary> convert_vault(const fs::path& vault, const ConversionHooks& given) {
  ConversionHooks hooks = given;
  if (!hooks.new_id) hooks.new_id = base::uuid_v4;
  if (!hooks.now) hooks.now = base::now;

  ImportSummary summary;
  ORV_ASSIGN(std::vector<VaultEntry> visible, walk_vault(vault, WalkSkip::IgnoredNames));
  // Taken before anything moves: afterwards, a folder emptied by the moves could not be told from
  // one that was empty to begin with.
  const std::set<fs::path> empty_before = empty_folders(vault, visible);

  // Names are looked up over the tool folders too: an embed naming a picture kept in
  // "assets" still finds it there, where it stays.
  ORV_ASSIGN(std::vector<VaultEntry> all, walk_vault(vault, WalkSkip::DotNames));
  NameIndex names;
  for (const VaultEntry& entry : all) {
    if (entry.folder) continue;
    const std::string name = entry.path.filename().string();
    if (!base::is_valid_utf8(name)) continue;
    ORV_ASSIGN(std::string relative, vault_relative_text(entry.path, vault));
    // A later file replaces an earlier one of the same name: with a/pic.png and b/pic.png the walk
    // reaches b last, so pic.png resolves to b/pic.png.
    names[name] = std::move(relative);
  }

  const SyntaxPatterns patterns;
  NotePlace place;
  place.vault = vault;
  place.names = &names;
  // Looks at the name itself, so a dangling symbolic link counts as existing. A path that cannot
  // be examined counts as absent.
  place.exists = [](const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
  };

  for (const VaultEntry& entry : visible) {
    if (entry.folder || !is_note_file(entry.path)) continue;
    const fs::path& note = entry.path;
    ORV_ASSIGN(std::string relative, vault_relative_text(note, vault));
    struct stat st {};
    // A note of exactly the limit, 33554432 bytes, is still converted; one byte more is not. If
    // lstat fails, the read below decides.
    if (::lstat(note.c_str(), &st) == 0 &&
        static_cast<uint64_t>(st.st_size) > kMaxConvertedNoteBytes) {
      summary.too_large.push_back(relative);
      continue;
    }
    Result<std::string> read = vault::read_utf8_file(note);
    if (!read.ok()) return make_error(fmt::format("Reading {}: {}", note.string(), read.error()));
    const std::string& original = *read;
    if (vault::has_unreadable_frontmatter(original)) {
      summary.invalid_frontmatter.push_back(relative);
      continue;
    }
    bool changed = false;
    // A renamed key marks the note as changed but raises no counter of its own. Normalising is
    // compared with the renamed text, so it is counted for its own edits alone.
    std::string text = rename_singular_keys(original);
    changed = text != original;

    NoteFacts facts{note, hooks.new_id, hooks.now};
    std::string normalised = normalise_frontmatter(text, facts);
    if (normalised != text) {
      changed = true;
      ++summary.frontmatter_normalized;
      text = std::move(normalised);
    }
    std::string syntax = convert_highlights_and_comments(text, patterns);
    if (syntax != text) {
      changed = true;
      ++summary.syntax_converted;
      text = std::move(syntax);
    }
    // convert_links adds to the running total, so comparing it before and after, say 7 and 9,
    // tells whether this note had links converted.
    const uint64_t links_before = summary.links_converted;
    place.note_folder = note.parent_path();
    text = convert_links(text, place, patterns, summary.links_converted);
    if (changed || summary.links_converted != links_before) {
      if (Status written = vault::write_atomic(note, text); !written.ok()) {
        return make_error(fmt::format("Writing {}: {}", note.string(), written.error()));
      }
      ++summary.files_converted;
    }
  }

  std::set<std::string> left_alone(summary.invalid_frontmatter.begin(),
                                   summary.invalid_frontmatter.end());
  left_alone.insert(summary.too_large.begin(), summary.too_large.end());
  // A note left alone cannot follow a moved file, so the files it names stay where they are.
  std::set<std::string> kept;
  if (!left_alone.empty()) {
    std::set<std::string> attachments;
    for (const VaultEntry& entry : visible) {
      if (entry.folder || is_note_file(entry.path)) continue;
      ORV_ASSIGN(std::string relative, vault_relative_text(entry.path, vault));
      attachments.insert(std::move(relative));
    }
    for (const std::string& note : left_alone) {
      ORV_ASSIGN(std::set<std::string> named,
                 attachments_named_by(vault / fs::path(note), vault, names, attachments));
      kept.insert(named.begin(), named.end());
    }
  }
  // Coming from a set, the paths are sorted and appear once even if several notes name the same
  // file.
  summary.attachments_kept.assign(kept.begin(), kept.end());

  ORV_ASSIGN(AttachmentMoves moves, relocate_attachments(vault, kept));
  summary.attachments_moved = moves.size();
  if (!moves.empty()) {
    // Links are repointed before the sources go, so an error here returns with the old files still
    // in place.
    ORV_TRY(repoint_attachment_links(vault, moves, left_alone));
    ORV_TRY(delete_moved_sources(vault, moves));
  }
  ORV_TRY(remove_emptied_folders(vault, empty_before));
  return summary;
}

Result<ImportSummary> convert_vault_after_backup(const fs::path& vault,
                                                 const fs::path& backup_folder,
                                                 const ConversionHooks& hooks) {
  Result<records::BackupEntry> backup =
      backup::create_backup_archive(vault, backup_folder, /*include_attachments=*/true);
  if (!backup.ok()) {
    return make_error("Could not back up the vault before importing: " + backup.error());
  }
  return convert_vault(vault, hooks);
}

std::string import_done_payload(const Result<ImportSummary>& outcome) {
  // The default json object keeps its keys in an ordered map, so the order of the assignments
  // below does not matter.
  nlohmann::json payload = nlohmann::json::object();
  if (!outcome.ok()) {
    payload["success"] = false;
    payload["error"] = outcome.error();
    return base::json_text(payload);
  }
  const ImportSummary& s = *outcome;
  payload["success"] = true;
  payload["files_converted"] = s.files_converted;
  payload["links_converted"] = s.links_converted;
  payload["frontmatter_normalized"] = s.frontmatter_normalized;
  payload["syntax_converted"] = s.syntax_converted;
  payload["attachments_moved"] = s.attachments_moved;
  payload["invalid_frontmatter"] = s.invalid_frontmatter;
  payload["too_large"] = s.too_large;
  payload["attachments_kept"] = s.attachments_kept;
  return base::json_text(payload);
}

}  // namespace orvelle::imports
