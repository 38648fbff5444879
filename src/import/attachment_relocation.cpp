/*
 * Moves a vault's attachments into the hidden attachment folder and makes the notes follow.
 * relocate_attachments copies the files and returns a map from old to new vault-relative path;
 * that map then drives repoint_attachment_links, which rewrites links, and delete_moved_sources,
 * which unlinks the originals. Links are matched by turning their target into a vault-relative
 * path with join_link_path and looking it up as a key. attachments_named_by runs the same matching
 * with files mapped onto themselves, to learn which of them one note uses.
 */
#include "import/attachment_relocation.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "base/fs.h"
#include "base/percent.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "import/safe_copy.h"
#include "import/vault_walk.h"
#include "vault/note_rows.h"
#include "vault/notes.h"
#include "vault/paths.h"

namespace orvelle::imports {

namespace fs = std::filesystem;

namespace {

// Group 0 is the label in its brackets with an optional leading `!`, group 1 the target; neither
// may span a line, and the target ends at the first `)`.
constexpr std::string_view kRepointPattern = R"((!?\[[^\]\n]*\])\(([^)\n]+)\))";

const vault::RegexPattern& repoint_pattern() {
  static const vault::RegexPattern pattern(kRepointPattern);
  return pattern;
}

// Puts the counter before the last extension only: `archive.tar.gz` with 2 becomes
// `archive.tar-2.gz`.
std::string free_name(const fs::path& name, uint64_t counter) {
  std::string stem = name.stem().string();
  std::string ext = name.extension().string();
  return fmt::format("{}-{}{}", stem, counter, ext);
}

// Makes `relative` below the vault one component at a time and refuses any step that is not a
// real folder at the place it should be.
Status make_destination(const fs::path& vault, const fs::path& canonical_vault,
                        const fs::path& relative) {
  // Two paths grow side by side: `made` as the vault was given, `expected` with links in the
  // vault's own path resolved. For a vault `/v` that links to `/data/v`, the step `a` makes `/v/a`
  // and must resolve to `/data/v/a`.
  fs::path made = vault;
  fs::path expected = canonical_vault;
  for (const fs::path& part : relative) {
    if (part.empty()) continue;
    made /= part;
    expected /= part;
    std::error_code ec;
    // A folder that already exists is no error here. Creating the whole path at once could make
    // folders behind a link before the check below stops it.
    fs::create_directory(made, ec);
    if (ec) return make_error(fmt::format("Creating {}: {}", made.string(), ec.message()));
    fs::path resolved = fs::canonical(made, ec);
    if (ec) return make_error(fmt::format("Resolving {}: {}", made.string(), ec.message()));
    if (!fs::is_directory(resolved, ec) || resolved != expected) {
      return make_error(fmt::format("Attachment destination escapes vault: {}", made.string()));
    }
  }
  return {};
}

Status copy_one(const fs::path& source, const fs::path& vault, const fs::path& folder,
                fs::path& chosen) {
  ORV_ASSIGN(int source_fd, open_regular_file(source));
  base::UniqueFd in(source_fd);
  const fs::path name = source.filename();
  for (uint64_t counter = 0;; ++counter) {
    // The first try keeps the plain name; each collision then tries `photo-1.png`, `photo-2.png`
    // and so on. Creating the file is itself the test for a free name.
    fs::path candidate = folder / (counter == 0 ? name : fs::path(free_name(name, counter)));
    CreatedFile created = create_new_file(candidate);
    if (created.fd < 0) {
      if (created.error == EEXIST) {
        if (counter == UINT64_MAX) return make_error("Too many attachment collisions");
        continue;
      }
      return make_error(fmt::format("Creating {}: {}", candidate.string(), created.message));
    }
    base::UniqueFd out(created.fd);
    Status copied = copy_open_file(in.get(), out.get());
    // Some file systems report a failed write only at close, so the copy counts as done only after
    // closing succeeds. The source may later be deleted on the strength of it.
    if (copied.ok() && out.close() != 0) copied = make_error(base::system_error_text(errno));
    if (!copied.ok()) {
      std::error_code ec;
      fs::remove(candidate, ec);
      std::string message =
          fmt::format("Copying {} to {}: {}", source.string(), candidate.string(), copied.error());
      if (ec) message += "; removing incomplete copy: " + ec.message();
      return make_error(std::move(message));
    }
    chosen = candidate;
    return {};
  }
}

std::vector<fs::path> list_notes(const std::vector<VaultEntry>& entries) {
  std::vector<fs::path> notes;
  for (const VaultEntry& entry : entries) {
    if (!entry.folder && is_note_file(entry.path)) notes.push_back(entry.path);
  }
  return notes;
}

}  // namespace

// Keeps a stack of path parts, filled from `base` and then changed by `link`, without touching the
// disk. Base `Notes/a` with `../img/x.png` pops `a` and gives `Notes/img/x.png`; `../../../x.png`
// finds the stack empty at the third `..` and gives nothing.
std::optional<std::string> join_link_path(std::string_view base, std::string_view link) {
  std::vector<std::string> parts;
  auto push_all = [&](std::string_view text) -> bool {
    size_t at = 0;
    while (at <= text.size()) {
      size_t slash = text.find('/', at);
      std::string_view part = text.substr(at, slash == std::string_view::npos ? slash : slash - at);
      if (part.empty() && at == 0 && slash == 0) return false;  // a root
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        if (part.size() >= 2 && part[1] == ':' && parts.empty() && at == 0) return false;
        parts.emplace_back(part);
      }
      if (slash == std::string_view::npos) break;
      at = slash + 1;
    }
    return true;
  };
  push_all(base);
  std::string cleaned(link);
  std::replace(cleaned.begin(), cleaned.end(), '\\', '/');
  if (!push_all(cleaned)) return std::nullopt;
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string repoint_note_text(std::string_view text, const fs::path& vault,
                              const fs::path& note_folder, const AttachmentMoves& moves,
                              std::set<std::string>* hits) {
  Result<std::string> relative = vault_relative_text(note_folder, vault);
  const std::string folder = relative.ok() ? *relative : std::string();
  return map_prose(text, [&](std::string_view prose) {
    return replace_matches(prose, repoint_pattern(), [&](const vault::RegexMatch& m) {
      std::string d = base::percent_decode(*m.groups[1]);
      // The fragment or query is not part of the looked-up name: `img%20a.png#page=2` is searched
      // as `img a.png`, and `#page=2` is put back behind the new target.
      size_t cut = d.find_first_of("#?");
      std::string p = d.substr(0, cut);
      std::string suffix = cut == std::string::npos ? "" : d.substr(cut);
      if (p.rfind("http", 0) == 0 || p.rfind("/", 0) == 0 || p.rfind("data:", 0) == 0) {
        return std::optional<std::string>();
      }
      auto hit = moves.end();
      // The target is read relative to the note's folder first and to the vault root second. In a
      // note in `Notes`, `img/a.png` is looked up as `Notes/img/a.png`, then as `img/a.png`.
      if (auto joined = join_link_path(folder, p)) hit = moves.find(*joined);
      if (hit == moves.end()) {
        if (auto joined = join_link_path("", p)) hit = moves.find(*joined);
      }
      if (hit == moves.end()) return std::optional<std::string>();
      if (hits) hits->insert(hit->first);
      std::string dest = relative_link_path(vault / fs::path(hit->second), note_folder);
      std::string encoded;
      // A raw space would end a Markdown target, so it is written as `%20`; a backslash becomes a
      // slash.
      for (char c : dest)
        encoded += c == ' ' ? std::string("%20") : std::string(1, c == '\\' ? '/' : c);
      return std::optional<std::string>(std::string(*m.groups[0]) + "(" + encoded + suffix + ")");
    });
  });
}

Result<std::set<std::string>> attachments_named_by(const fs::path& note, const fs::path& vault,
                                                   const NameIndex& names,
                                                   const std::set<std::string>& attachments) {
  AttachmentMoves identity;
  // Each file maps to itself, so every match lands in `named` through repoint_note_text's `hits`,
  // while the text it returns is thrown away.
  for (const std::string& src : attachments) identity.emplace(src, src);
  const SyntaxPatterns patterns;
  NotePlace place;
  place.vault = vault;
  place.note_folder = note.parent_path();
  place.names = &names;
  place.exists = [](const fs::path& path) {
    std::error_code ec;
    // The link itself is looked at, not its target, so a symbolic link whose target is gone still
    // counts as present.
    return fs::exists(fs::symlink_status(path, ec));
  };
  std::ifstream in(note, std::ios::binary);
  if (!in) return make_error(fmt::format("Reading {}: {}", note.string(), "cannot be opened"));
  std::set<std::string> named;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_of("[(") == std::string::npos) continue;
    const std::string text = base::to_valid_utf8_lossy(line);
    uint64_t converted = 0;
    // Wiki embeds become Markdown links first, as the repoint pattern knows only that form.
    const std::string linked = convert_links(text, place, patterns, converted);
    (void)repoint_note_text(linked, vault, place.note_folder, identity, &named);
  }
  // getline also stops at the end of the file, so the bad bit is what tells a failed read from a
  // normal end. A set cut short here would miss files that the note still uses.
  if (in.bad()) return make_error(fmt::format("Reading {}: {}", note.string(), "read failed"));
  return named;
}

Result<AttachmentMoves> relocate_attachments(const fs::path& vault,
                                             const std::set<std::string>& kept) {
  ORV_ASSIGN(std::vector<VaultEntry> entries, walk_vault(vault, WalkSkip::IgnoredNames));
  std::error_code ec;
  fs::path canonical_vault = fs::canonical(vault, ec);
  if (ec) return make_error(fmt::format("Resolving {}: {}", vault.string(), ec.message()));
  const fs::path root = vault / vault::kHiddenFolderName / "attachments";
  AttachmentMoves moves;
  std::vector<fs::path> copies;
  auto undo = [&](Status failure) -> Result<AttachmentMoves> {
    for (const fs::path& copy : copies) {
      std::error_code ignored;
      fs::remove(copy, ignored);
    }
    return failure.take_error();
  };
  for (const VaultEntry& entry : entries) {
    if (entry.folder || is_note_file(entry.path)) continue;
    ORV_ASSIGN(std::string src, vault_relative_text(entry.path, vault));
    if (kept.count(src)) continue;
    fs::path destination = root / fs::path(src);
    // `a/b/c.png` goes to `.orvelle/attachments/a/b`, so files of the same name from different
    // folders stay apart.
    fs::path relative_folder =
        fs::path(vault::kHiddenFolderName) / "attachments" / fs::path(src).parent_path();
    if (Status made = make_destination(vault, canonical_vault, relative_folder); !made.ok()) {
      return undo(std::move(made));
    }
    fs::path chosen;
    if (Status copied = copy_one(entry.path, vault, destination.parent_path(), chosen);
        !copied.ok()) {
      return undo(std::move(copied));
    }
    // Recorded at once, so that undo covers this copy when a later file fails to copy.
    copies.push_back(chosen);
    ORV_ASSIGN(std::string copy_text, vault_relative_text(chosen, vault));
    moves.emplace(std::move(src), std::move(copy_text));
  }
  return moves;
}

Status repoint_attachment_links(const fs::path& vault, const AttachmentMoves& moves,
                                const std::set<std::string>& left_alone) {
  ORV_ASSIGN(std::vector<VaultEntry> entries, walk_vault(vault, WalkSkip::IgnoredNames));
  for (const fs::path& note : list_notes(entries)) {
    ORV_ASSIGN(std::string relative, vault_relative_text(note, vault));
    if (left_alone.count(relative)) continue;
    Result<std::string> text = vault::read_utf8_file(note);
    if (!text.ok()) return make_error(fmt::format("Reading {}: {}", note.string(), text.error()));
    std::string rebuilt = repoint_note_text(*text, vault, note.parent_path(), moves);
    // A note whose text did not change is not written, so its modification time stays.
    if (rebuilt == *text) continue;
    if (Status written = vault::write_atomic(note, rebuilt); !written.ok()) {
      return make_error(fmt::format("Writing {}: {}", note.string(), written.error()));
    }
  }
  return {};
}

Status delete_moved_sources(const fs::path& vault, const AttachmentMoves& moves) {
  for (const auto& [src, copy] : moves) {
    fs::path path = vault / fs::path(src);
    // A source that is already gone counts as deleted, so the step can be run again after a
    // partial failure.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return make_error(fmt::format("Removing {} after copying: {}", path.string(),
                                    base::system_error_text(errno)));
    }
  }
  return {};
}

Status remove_emptied_folders(const fs::path& vault, const std::set<fs::path>& empty_before) {
  ORV_ASSIGN(std::vector<VaultEntry> entries, walk_vault(vault, WalkSkip::IgnoredNames));
  std::vector<fs::path> folders;
  for (const VaultEntry& entry : entries) {
    if (entry.folder) folders.push_back(entry.path);
  }
  // Deeper folders come first, so a parent is looked at after its children: `a/b` is removed
  // before `a` is tested for being empty.
  auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  std::stable_sort(folders.begin(), folders.end(),
                   [&](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
  for (const fs::path& folder : folders) {
    // Compared as exact paths, so `empty_before` must spell its folders the way walk_vault does.
    if (folder == vault || empty_before.count(folder)) continue;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return make_error(fmt::format("Reading {}: {}", folder.string(), ec.message()));
    if (it != fs::directory_iterator()) continue;
    // rmdir refuses a folder that is not empty, so a file that arrives after the test above is not
    // lost; the step fails instead.
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
      return make_error(fmt::format("Removing empty directory {}: {}", folder.string(),
                                    base::system_error_text(errno)));
    }
  }
  return {};
}

}  // namespace orvelle::imports
