/*
 * Imports one Markdown note into the vault together with the attachments it refers to.
 * import_note_core first checks the note, its freshness, the destination and every reference. Only
 * then does import_note_files copy each attachment under a new name, splice the new targets into
 * the text and write the note. Sources are compared, once open, with the path that was checked;
 * results are written under a temporary name and renamed into place without replacing anything.
 * The list of copies is passed by reference, so import_note_core can remove them after a failure.
 */
#include "import/note_import.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include "base/fs.h"
#include "base/percent.h"
#include "base/random.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "import/safe_copy.h"
#include "vault/notes.h"
#include "vault/paths.h"

namespace orvelle::imports {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotMarkdown = "Import source must be a Markdown file";
constexpr std::string_view kBadRange = "Invalid attachment reference range";
constexpr std::string_view kNotRelative = "Import attachments must be relative non-Markdown files";
constexpr std::string_view kOutside =
    "Attachments must stay inside the source note's folder or managed attachment root";
constexpr std::string_view kHidden = "Hidden metadata is not imported as an attachment";
// open_checked compares this text with the error from open_regular_file, so the wording must stay
// the same in both places.
constexpr std::string_view kNotFile = "Attachment reference must point to a file";
constexpr std::string_view kTempPrefix = ".orvelle-import-";

// One checked reference; the list runs parallel to the sorted references, index by index. The
// suffix is the `?` or `#` part as written, put back behind the new target.
struct AttachmentSource {
  std::string suffix;
  fs::path canonical;
};

// The file an open descriptor really is; a parent folder swapped for a link after the checks
// shows here as a different path.
bool opened_as(int fd, const fs::path& expected) {
  std::error_code ec;
  // On Linux this link names the file behind the descriptor. A file deleted meanwhile shows with `
  // (deleted)` at the end and so fails the comparison too.
  fs::path real = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
  return !ec && real == expected;
}

// The descriptor of `canonical` opened without following links, judged by what it really is;
// the caller owns it.
Result<int> open_checked(const fs::path& canonical, std::string_view refusal) {
  Result<int> fd = open_regular_file(canonical);
  if (!fd.ok()) {
    // Only the refusal of a non-file is reworded for the caller's case; other errors pass through
    // as they are.
    if (fd.error() == kNotFile) return make_error(std::string(refusal));
    return fd.take_error();
  }
  if (!opened_as(*fd, canonical)) {
    ::close(*fd);
    return make_error(std::string(refusal));
  }
  return *fd;
}

Result<std::string> read_all(int fd) {
  std::string text;
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(base::system_error_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Whether `at` starts a character in valid UTF-8 or is the end of the text. Continuation bytes
// look like 10xxxxxx: in `é`, bytes C3 A9, offset 1 gives A9 & C0 = 80 and is refused.
bool is_boundary(std::string_view text, uint64_t at) {
  if (at > text.size()) return false;
  if (at == text.size()) return true;
  return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool has_md_extension_any_case(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return lower(name.substr(dot + 1)) == "md";
}

std::optional<fs::path> relative_inside(const fs::path& path, const fs::path& root) {
  if (!vault::lies_inside(path, root)) return std::nullopt;
  return path.lexically_relative(root);
}

std::string temp_name() {
  return std::string(kTempPrefix) + base::random_alphanumeric(6);
}

// The collision is recognised by its message, so this relies on rename_no_replace reporting it in
// the words of system_error_text. Call it on a failed status only.
bool is_exists_error(const Status& status) {
  return status.error() == base::system_error_text(EEXIST);
}

// An exclusive temporary file the caller writes and then renames into place; the caller owns
// the fd.
struct TempFile {
  fs::path path;
  int fd;

  // Removes the file and passes the failure on.
  Error discard(Status failure) const {
    std::error_code ec;
    fs::remove(path, ec);
    return failure.take_error();
  }
};

Result<TempFile> create_temp(const fs::path& folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path path = folder / temp_name();
    CreatedFile created = create_new_file(path);
    if (created.fd >= 0) return TempFile{std::move(path), created.fd};
    if (created.error != EEXIST) return make_error(created.message);
  }
  return make_error(base::system_error_text(EEXIST));
}

struct Copies {
  std::vector<fs::path> made;
};

// Copies under a temporary name in the target folder itself, so the final rename stays within one
// folder and the attachment never appears half written under its final name.
Result<fs::path> copy_attachment(const fs::path& source, const fs::path& attachments) {
  std::string name = source.filename().string();
  if (name.empty()) return make_error("Attachment has no filename");
  std::string safe = vault::sanitize_title(name);
  ORV_ASSIGN(TempFile temp, create_temp(attachments));
  base::UniqueFd out(temp.fd);
  // Opened and checked anew, because import_note_core checked the path earlier and it may have
  // changed since.
  Result<int> opened = open_checked(source, kNotFile);
  if (!opened.ok()) return temp.discard(opened.take_error());
  base::UniqueFd in(*opened);
  if (Status copied = copy_open_file(in.get(), out.get()); !copied.ok()) {
    return temp.discard(std::move(copied));
  }
  if (out.close() != 0) return temp.discard(make_error(base::system_error_text(errno)));
  while (true) {
    // The random prefix keeps equal names from different folders apart; should a name still be
    // taken, the loop draws a new one.
    fs::path final_path = attachments / (base::uuid_v4() + "_" + safe);
    Status moved = base::rename_no_replace(temp.path, final_path);
    if (moved.ok()) return final_path;
    if (!is_exists_error(moved)) return temp.discard(std::move(moved));
  }
}

Result<fs::path> write_note(const fs::path& folder, const fs::path& source,
                            const std::string& text) {
  std::string name = source.filename().string();
  if (name.empty()) return make_error("Source note has no filename");
  ORV_ASSIGN(TempFile temp, create_temp(folder));
  base::UniqueFd out(temp.fd);
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(out.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return temp.discard(make_error(base::system_error_text(errno)));
    }
    done += static_cast<size_t>(n);
  }
  // The data is forced to disk before the rename, so that a crash does not leave the final name on
  // a file without its text.
  if (::fsync(out.get()) != 0 || out.close() != 0) {
    return temp.discard(make_error(base::system_error_text(errno)));
  }
  // Drops the three characters of `.md`. With `Plan.md` taken, the tries go on with `Plan (2).md`
  // up to `Plan (100).md`, and then the import fails.
  std::string stem = name.size() > 3 ? name.substr(0, name.size() - 3) : name;
  for (int n = 1; n <= 100; ++n) {
    fs::path candidate = folder / (n == 1 ? name : fmt::format("{} ({}).md", stem, n));
    Status moved = base::rename_no_replace(temp.path, candidate);
    if (moved.ok()) return candidate;
    if (!is_exists_error(moved) || n == 100) return temp.discard(std::move(moved));
  }
  return temp.discard(make_error(base::system_error_text(EEXIST)));
}

Result<records::NoteContent> import_note_files(
    const NoteImportRequest& request, const std::string& raw,
    const std::vector<records::ExternalNoteReference>& refs,
    const std::vector<AttachmentSource>& sources, const fs::path& destination, Copies& copies,
    const AfterCopyHook& after_copy) {
  const fs::path attachments = request.vault / vault::kHiddenFolderName / "attachments";
  std::string out;
  out.reserve(raw.size());
  // A file used by several references is copied once; each reference still gets its own suffix.
  std::map<fs::path, std::string> copied;
  size_t at = 0;
  for (size_t i = 0; i < refs.size(); ++i) {
    const AttachmentSource& source = sources[i];
    std::string reference;
    if (auto known = copied.find(source.canonical); known != copied.end()) {
      reference = known->second;
    } else {
      ORV_ASSIGN(fs::path copy, copy_attachment(source.canonical, attachments));
      // Noted before anything else can fail, so the cleanup in import_note_core knows about this
      // copy.
      copies.made.push_back(copy);
      reference = ".orvelle/attachments/" + percent_encode_name(copy.filename().string());
      copied.emplace(source.canonical, reference);
      if (after_copy) after_copy(copies.made.size() - 1);
    }
    // Text between references is copied over unchanged. With `![a](x.png) end` and the range 5 to
    // 10, this appends `![a](`, then comes the new target, and the next append starts at `)`. It
    // needs sorted ranges that do not overlap.
    out.append(raw, at, refs[i].from - at);
    out += escape_target(reference + source.suffix, refs[i].html);
    at = refs[i].to;
  }
  out.append(raw, at, std::string::npos);
  ORV_ASSIGN(fs::path written, write_note(destination, request.source, out));
  return vault::load_note(written, written.string());
}

}  // namespace

std::string percent_encode_name(std::string_view name) { return base::percent_encode(name); }

std::string escape_target(std::string_view target, bool html) {
  struct Rule {
    char c;
    std::string_view html;
    std::string_view markdown;
  };
  // `&` must come first, since the later HTML replacements bring in new ones: a quote would
  // otherwise end as `&amp;quot;`. An empty entry leaves the character alone, so a space stays in
  // HTML and becomes `%20` in Markdown.
  static constexpr Rule kRules[] = {{'&', "&amp;", ""},   {'"', "&quot;", "%22"},
                                    {'\'', "&#39;", ""},  {'<', "&lt;", "%3C"},
                                    {'>', "&gt;", "%3E"}, {' ', "", "%20"}};
  std::string text(target);
  for (const Rule& rule : kRules) {
    std::string_view with = html ? rule.html : rule.markdown;
    if (with.empty()) continue;
    std::string next;
    next.reserve(text.size());
    for (char c : text) {
      if (c == rule.c) {
        next += with;
      } else {
        next += c;
      }
    }
    text = std::move(next);
  }
  return text;
}

Result<records::NoteContent> import_note_core(const NoteImportRequest& request,
                                              const AfterCopyHook& after_copy) {
  // 1. The source: chosen by the user, a real .md file, read from what was opened.
  ORV_ASSIGN(fs::path source, vault::canonicalize_labeled(request.source, "source note"));
  // Without a callback nothing counts as selected. The check gets the resolved path, so a link is
  // judged by its target.
  if (!request.user_selected || !request.user_selected(source)) {
    return make_error("Path was not selected by the user");
  }
  if (!vault::has_note_extension(source)) return make_error(std::string(kNotMarkdown));
  ORV_ASSIGN(int opened_source, open_checked(source, kNotMarkdown));
  base::UniqueFd source_fd(opened_source);

  // 2. The attachment root owns the note.
  ORV_ASSIGN(fs::path root,
             vault::canonicalize_labeled(request.attachment_root, "source attachment root"));
  if (!vault::lies_inside(source, root)) {
    return make_error("Source attachment root does not own the note");
  }
  const fs::path managed = root / vault::kHiddenFolderName / "attachments";

  // 3. Freshness.
  ORV_ASSIGN(std::string raw, read_all(source_fd.get()));
  if (!base::is_valid_utf8(raw)) return make_error("stream did not contain valid UTF-8");
  // The references are byte ranges, so they fit only the exact text the caller worked from.
  if (raw != request.expected_raw) {
    return make_error("The source note changed on disk. Reopen it before importing.");
  }

  // 4. Destination.
  fs::path destination = request.vault;
  fs::path notebook;
  if (request.notebook_relative) {
    ORV_ASSIGN(std::string safe, vault::ensure_safe_relative_path(*request.notebook_relative));
    notebook = fs::path(safe);
    destination = request.vault / notebook;
  }
  ORV_TRY(vault::resolve_vault_directory(request.vault, destination));
  ORV_ASSIGN(fs::path canonical_vault, vault::canonicalize_labeled(request.vault, "vault path"));
  ORV_ASSIGN(fs::path canonical_destination,
             vault::canonicalize_labeled(destination, "import destination"));
  // Built from the resolved vault, so links above the vault are accepted, while one inside the
  // notebook path makes the two differ.
  fs::path expected = canonical_vault;
  for (const fs::path& part : notebook) {
    if (part != ".") expected /= part;
  }
  if (canonical_destination != expected) {
    return make_error("Import destination must not use symbolic links");
  }

  // 5-6. Every reference is checked before anything is copied.
  std::vector<records::ExternalNoteReference> refs = request.references;
  // Order by start lets one comparison with the previous end find overlaps, and lets
  // import_note_files splice in a single pass.
  std::stable_sort(refs.begin(), refs.end(),
                   [](const auto& a, const auto& b) { return a.from < b.from; });
  const fs::path source_folder = source.parent_path();
  std::optional<fs::path> managed_canonical;
  {
    std::error_code ec;
    fs::path resolved = fs::canonical(managed, ec);
    // Stays empty when the managed folder cannot be resolved; then only the note's own folder can
    // hold attachments.
    if (!ec) managed_canonical = resolved;
  }
  std::vector<AttachmentSource> sources;
  uint64_t previous_end = 0;
  for (const records::ExternalNoteReference& ref : refs) {
    // Ranges may touch but not overlap: after 5 to 10, a start of 10 passes and 8 is refused.
    // Empty ranges and ends inside a character are refused too.
    if (ref.from < previous_end || ref.from >= ref.to || !is_boundary(raw, ref.from) ||
        !is_boundary(raw, ref.to)) {
      return make_error(std::string(kBadRange));
    }
    previous_end = ref.to;
    // Cut before decoding, so an escaped `#` stays in the name: `a%23b.png#x` gives the path
    // `a#b.png` and the suffix `#x`.
    size_t cut = ref.href.find_first_of("?#");
    std::string path_part = ref.href.substr(0, cut);
    std::string suffix = cut == std::string::npos ? "" : ref.href.substr(cut);
    std::string path = base::percent_decode(path_part);
    if (!base::is_valid_utf8(path)) return make_error("invalid utf-8 sequence in attachment path");
    std::replace(path.begin(), path.end(), '\\', '/');
    // A colon rules out URL schemes and drive letters. `..` is not refused here; the resolved path
    // has to pass the containment test below.
    if (path.empty() || path.find(':') != std::string::npos || path.front() == '/' ||
        has_md_extension_any_case(path) || path.find('\0') != std::string::npos) {
      return make_error(std::string(kNotRelative));
    }
    const bool managed_reference = path.rfind(".orvelle/attachments/", 0) == 0 || ref.pdf;
    const fs::path base = managed_reference ? root : source_folder;
    ORV_ASSIGN(fs::path canonical,
               vault::canonicalize_labeled(base / fs::path(path), "attachment"));
    std::optional<fs::path> relative;
    // A path inside the managed folder is taken relative to it, so the hidden folder above it is
    // not among the parts tested for a leading dot.
    if (managed_canonical) relative = relative_inside(canonical, *managed_canonical);
    if (!relative) relative = relative_inside(canonical, source_folder);
    if (!relative) return make_error(std::string(kOutside));
    // Only the managed attachment folder may be reached through the application's hidden
    // folder: its trash, history and settings are not the note's attachments.
    std::vector<std::string> parts;
    for (const fs::path& part : *relative) parts.push_back(part.string());
    const bool through_managed =
        parts.size() > 2 && parts[0] == vault::kHiddenFolderName && parts[1] == "attachments";
    // `.orvelle/attachments/a.png` starts at index 2 and passes; `.orvelle/trash/a.png` starts at
    // 0 and is refused for `.orvelle`.
    for (size_t i = through_managed ? 2 : 0; i < parts.size(); ++i) {
      if (!parts[i].empty() && parts[i][0] == '.') return make_error(std::string(kHidden));
    }
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(canonical, ec))) {
      return make_error(std::string(kNotFile));
    }
    sources.push_back({std::move(suffix), std::move(canonical)});
  }

  // 7. The vault's attachment folder, reached without links.
  if (!refs.empty()) {
    const fs::path attachments = request.vault / vault::kHiddenFolderName / "attachments";
    std::error_code ec;
    fs::create_directories(attachments, ec);
    if (ec) return make_error(ec.message());
    ORV_ASSIGN(fs::path canonical_attachments,
               vault::canonicalize_labeled(attachments, "attachment destination"));
    if (canonical_attachments != canonical_vault / vault::kHiddenFolderName / "attachments") {
      return make_error("Attachment destination must not use symbolic links");
    }
  }

  // 8. Copy and write; a late failure takes the copies back.
  Copies copies;
  Result<records::NoteContent> done =
      import_note_files(request, raw, refs, sources, destination, copies, after_copy);
  if (done.ok()) return done;
  std::vector<std::string> leftovers;
  for (const fs::path& copy : copies.made) {
    if (::unlink(copy.c_str()) != 0 && errno != ENOENT) {
      leftovers.push_back(fmt::format("{}: {}", copy.string(), base::system_error_text(errno)));
    }
  }
  if (leftovers.empty()) return done;
  std::string list;
  for (const std::string& item : leftovers) list += (list.empty() ? "" : "; ") + item;
  // The first error stays in front; the copies that could not be removed follow by name, so they
  // can be deleted by hand.
  return make_error(fmt::format("{}; could not remove unused attachments: {}", done.error(), list));
}

}  // namespace orvelle::imports
