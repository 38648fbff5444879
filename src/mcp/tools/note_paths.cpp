/*
 * Turns path text from an agent into checked names, finds the entry they name below a grant's
 * root, and reads a note's text. checked_names applies the text rules without touching the disk;
 * resolve then walks the names from a descriptor of the root, and only after that canonicalises
 * the path and checks its place and type. read_note_text runs resolve twice, before opening the
 * file and after reading it, and compares stamps taken on both sides of the read. The text is
 * returned only if both passes and the comparison succeed.
 */
#include "mcp/tools/note_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/unique_fd.h"
#include "base/utf8.h"
#include "mcp/policy/credentials.h"
#include "mcp/tools/open_beneath.h"
#include "vault/ignored_names.h"
#include "vault/paths.h"

namespace orvelle::mcp {

namespace fs = std::filesystem;

namespace {

// Returned by reference so that the setter and read_note_text share one object. It has no lock, so
// set the hook while no read is running.
std::function<void(const fs::path&)>& read_hook() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}

Error fail(std::string_view text) {
  return make_error(std::string(text));
}

// "//./anything" names a device, "//server/share" a share: both are absolute.
bool is_absolute_text(std::string_view path) {
  if (path.starts_with("//./")) return true;
  if (!path.starts_with("//")) return false;
  std::string_view rest = path.substr(2);
  size_t slash = rest.find('/');
  // For "//server/share" the rest after the slash is "share", so the text counts as absolute.
  // "///a.md" has its slash at 0 and does not; checked_names then refuses its empty segment with
  // kPathHidden instead of kPathForm.
  if (slash == 0 || slash == std::string_view::npos) return false;
  std::string_view share = rest.substr(slash + 1);
  return !share.empty() && share.front() != '/';
}

// The plain names of `path` after the text rules, "." segments after the first dropped.
Result<std::vector<std::string>> checked_names(std::string_view path, PathKind kind) {
  // The explicit length 3 keeps the leading NUL in the search set. A NUL inside a name must be
  // refused here, because the later c_str() calls would cut the name short at it.
  if (path.size() > kMaxNotePathBytes ||
      path.find_first_of(std::string_view("\0:\\", 3)) != std::string_view::npos) {
    return fail(kPathForm);
  }
  if (is_absolute_text(path)) return fail(kPathForm);
  if (kind == PathKind::Note && !path.ends_with(".md")) return fail(kPathForm);
  std::vector<std::string> names;
  // No names means the root itself. Without this return the empty text would split into one empty
  // segment and be refused.
  if (kind == PathKind::Folder && path.empty()) return names;
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    // Empty segments are kept so the next loop can refuse them: "a//b.md" gives "a", "" and
    // "b.md", and a leading or trailing slash also yields an empty one.
    segments.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // This pass covers the whole path before the leading "." is judged, so "./../a.md" answers
  // kPathHidden, not kPathInvalid.
  for (std::string_view segment : segments) {
    if (segment.empty() || segment == "..") return fail(kPathHidden);
    if (segment != "." && base::is_valid_utf8(segment) && vault::is_ignored_name(segment)) {
      return fail(kPathHidden);
    }
  }
  // A "." between names is no component of its own; a leading one is.
  if (segments.front() == ".") return fail(kPathInvalid);
  for (std::string_view segment : segments) {
    if (segment != ".") names.emplace_back(segment);
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += '/';
    out += name;
  }
  return out;
}

struct Resolved {
  fs::path canonical;
  std::vector<std::string> names;
};

Result<Resolved> resolve(const records::Grant& grant, std::string_view path, PathKind kind) {
  Result<std::vector<std::string>> names = checked_names(path, kind);
  if (!names.ok()) return names.take_error();
  const fs::path root(grant.root);
  std::optional<base::UniqueFd> dir;
  dir.emplace(::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir->get() < 0) return fail(kPathUnavailable);
  // Each name is queried without following links, from the folder opened before it.
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    struct stat st {};
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(kPathUnavailable);
    }
    // A link must be caught here, since realpath below would follow it and leave no trace of it.
    if (S_ISLNK(st.st_mode)) return fail(kPathLink);
    // The last name is only queried, never opened; its type is checked after canonicalisation. For
    // "a/b.md" just "a" is opened as a folder.
    if (i + 1 < names->size()) {
      int next = ::openat(dir->get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // The child is opened before emplace drops the parent's descriptor, which openat still
      // needs.
      dir.emplace(next);
      if (next < 0) return fail(kPathUnavailable);
    }
  }
  const fs::path joined_path = names->empty() ? root : root / joined(*names);
  char buffer[PATH_MAX];
  if (::realpath(joined_path.c_str(), buffer) == nullptr) return fail(kPathUnavailable);
  fs::path canonical(buffer);
  // The canonical path is compared with the root as the grant spells it, so the grant must hold
  // the root in canonical form. An empty folder path arrives here equal to the root.
  if (!vault::lies_inside(canonical, root)) return fail(kPathOutside);
  if (kind == PathKind::Note && canonical == root) return fail(kPathOutside);
  struct stat st {};
  if (::lstat(canonical.c_str(), &st) != 0) return fail(kPathUnavailable);
  const bool fits = kind == PathKind::Note ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
  if (!fits) return fail(kPathKind);
  return Resolved{std::move(canonical), std::move(*names)};
}

// Device and inode tell which file it is; modification time and size tell whether it was written.
// They are compared separately because the open descriptor can only show a write, while the path
// can also lead to another file.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  off_t size = 0;

  bool same_write(const Stamp& other) const {
    return mtime_sec == other.mtime_sec && mtime_nsec == other.mtime_nsec && size == other.size;
  }
  bool same_file(const Stamp& other) const { return dev == other.dev && ino == other.ino; }
};

Stamp stamp_of(const struct stat& st) {
  return Stamp{st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
}

}  // namespace

Result<std::vector<std::string>> note_path_names(std::string_view path, PathKind kind) {
  return checked_names(path, kind);
}

std::string_view last_path_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Result<fs::path> resolve_note_path(const records::Grant& grant, std::string_view path,
                                   PathKind kind) {
  Result<Resolved> resolved = resolve(grant, path, kind);
  if (!resolved.ok()) return resolved.take_error();
  return std::move(resolved->canonical);
}

Result<std::string> read_note_text(const records::Grant& grant, std::string_view path) {
  Result<Resolved> first = resolve(grant, path, PathKind::Note);
  if (!first.ok()) return first.take_error();
  base::UniqueFd root(::open(grant.root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return fail(kFileNotOpened);
  // O_NONBLOCK: a FIFO swapped in after the checks must not hang the open.
  base::UniqueFd file(
      open_beneath(root.get(), joined(first->names), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  // The errno tests rely on open_beneath leaving it intact. ELOOP reports a link on the way, EXDEV
  // a path that would leave the root.
  if (file.get() < 0) {
    if (errno == ENOENT) return fail(kFileUnavailable);
    if (errno == ELOOP || errno == EXDEV) return fail(kFileNotRegular);
    return fail(kFileNotOpened);
  }
  // Taken from the descriptor before the first byte is read, so a later write shows up as a
  // difference.
  struct stat before {};
  if (::fstat(file.get(), &before) != 0) return fail(kNoteUnavailable);
  if (!S_ISREG(before.st_mode)) return fail(kFileNotRegular);
  Result<std::string> bytes =
      read_limited_fd(file.get(), kMaxNoteBytes, static_cast<size_t>(before.st_size));
  if (!bytes.ok()) return bytes.take_error();
  if (read_hook()) read_hook()(first->canonical);

  // The path is resolved afresh because a folder or the note itself may have been replaced by a
  // link, moved or removed during the read.
  Result<Resolved> second = resolve(grant, path, PathKind::Note);
  if (!second.ok()) return second.take_error();
  struct stat open_after {};
  struct stat path_after {};
  if (::fstat(file.get(), &open_after) != 0 ||
      ::stat(second->canonical.c_str(), &path_after) != 0) {
    return fail(kNoteUnavailable);
  }
  // After a rename over the path the open file may look unchanged, but path_after has another
  // inode; after a write in place the inode matches and the time or size differs.
  const Stamp was = stamp_of(before);
  // A write through the open file, or another file renamed over the path, both count.
  if (!was.same_write(stamp_of(open_after)) || !was.same_file(stamp_of(path_after)) ||
      !was.same_write(stamp_of(path_after))) {
    return fail(kNoteChanged);
  }
  // Checked after the stamps, so text torn by a concurrent write is answered as changed, which
  // invites a retry, and not as bad UTF-8.
  if (!base::is_valid_utf8(*bytes)) return fail(kNoteNotUtf8);
  return bytes;
}

void set_note_read_hook_for_testing(std::function<void(const fs::path&)> hook) {
  read_hook() = std::move(hook);
}

}  // namespace orvelle::mcp
