/*
 * Reads note files as checked UTF-8 and turns them into rows for the note list. A row joins the
 * parsed frontmatter, file times for dates the text lacks, and a short preview of the body. Text
 * can be read by path, or through OpenedFile, which keeps one descriptor together with the stamp
 * taken from it.
 */
#include "vault/note_rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/fs.h"
#include "base/utf8.h"
#include "vault/frontmatter.h"
#include "vault/preview.h"

namespace orvelle::vault {
namespace {

// The key counts only at the start of a line, so "x-created:" is no match for "created:". The
// first line has no newline before it and is tested on its own.
bool has_key_line(std::string_view text, std::string_view key_with_colon) {
  if (text.substr(0, key_with_colon.size()) == key_with_colon) return true;
  std::string needle = "\n" + std::string(key_with_colon);
  return text.find(needle) != std::string_view::npos;
}

base::Instant from_statx(const struct statx_timestamp& ts) {
  return base::Instant{ts.tv_sec, ts.tv_nsec};
}

// A file's text as read, or the error every reader gives for one that is not UTF-8.
Result<std::string> checked_utf8(std::string text) {
  if (!base::is_valid_utf8(text)) return make_error("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

// For a name that is not valid UTF-8 the text can differ from the real path, so file calls should
// keep using the path itself.
std::string path_text(const std::filesystem::path& path) {
  return base::to_valid_utf8_lossy(path.native());
}

// Compares whole components, so "/vault2/n.md" is not taken to lie under "/vault" and comes back
// in full, while "/vault/a/n.md" gives "a/n.md".
std::string relative_path_text(const std::filesystem::path& path,
                               const std::filesystem::path& root) {
  auto it = path.begin();
  for (const auto& part : root) {
    // A root written with a trailing slash ends in an empty component, which would otherwise match
    // nothing.
    if (part.empty()) continue;
    if (it == path.end() || *it != part) return path_text(path);
    ++it;
  }
  std::filesystem::path relative;
  for (; it != path.end(); ++it) relative /= *it;
  return path_text(relative);
}

// Dates present in the text win, and with both there the system call is saved. If statx fails, the
// parsed values stay as they are.
void apply_file_time_fallback(std::string_view text, const std::filesystem::path& file,
                              records::NoteMeta& meta) {
  const bool has_created = has_key_line(text, "created:");
  const bool has_modified = has_key_line(text, "modified:");
  if (has_created && has_modified) return;
  struct statx stx {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return;
  if (!has_created) {
    // Not every file system reports a birth time. The mask tells whether it was filled in, and the
    // modification time stands in if not.
    meta.created = from_statx((stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime);
  }
  if (!has_modified) meta.modified = from_statx(stx.stx_mtime);
}

records::NoteListItem build_note_list_item(std::string_view text, const std::filesystem::path& note,
                                           const std::filesystem::path& root) {
  ParsedNote parsed = parse_note(text, path_text(note.filename()));
  apply_file_time_fallback(text, note, parsed.meta);
  records::NoteListItem item;
  item.path = path_text(note);
  item.relative_path = relative_path_text(note, root);
  item.meta = std::move(parsed.meta);
  item.preview = build_preview(parsed.body, kListPreviewLimit);
  return item;
}

Result<std::string> read_utf8_file(const std::filesystem::path& file) {
  ORV_ASSIGN(std::string text, base::read_file(file));
  return checked_utf8(std::move(text));
}

Result<OpenedFile> OpenedFile::open(const std::filesystem::path& file) {
  return open_at(AT_FDCWD, file.c_str());
}

// A relative name is resolved against `folder`. The stamp comes from the descriptor, so it
// describes the file that will be read even if the name is replaced meanwhile.
Result<OpenedFile> OpenedFile::open_at(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(base::system_error_text(errno));
  std::optional<FileStamp> stamp = open_file_stamp(fd);
  if (!stamp) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return make_error(base::system_error_text(error));
  }
  return OpenedFile(fd, *stamp);
}

// The source is left with -1, which the destructor skips, so each descriptor is closed once.
OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), stamp_(other.stamp_) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it still needs.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    stamp_ = other.stamp_;
  }
  return *this;
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads from the descriptor's current offset and does not rewind, so a second call starts where
// the first ended.
Result<std::string> OpenedFile::read_utf8() {
  // One byte more than the stamp's size: a file that did not grow is read by one call.
  std::string text(static_cast<size_t>(stamp_.size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    // Reached when the file grew. With a stamp of 100 bytes the buffer holds 101; once full it
    // doubles to 202 and reading goes on. A full buffer would ask for zero bytes, and the answer
    // would look like the end of the file.
    if (got == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::read(fd_, text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(base::system_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    // A regular file reads short only at its end: one that did not grow since its stamp needs
    // no second call to find it (one system call of five per note).
    if (got == stamp_.size && got < text.size()) break;
  }
  // Drops the unused tail, which also covers a file that shrank after its stamp.
  text.resize(got);
  return checked_utf8(std::move(text));
}

Result<records::NoteListItem> note_list_item_for_path(const std::filesystem::path& note,
                                                      const std::filesystem::path& root) {
  ORV_ASSIGN(std::string text, read_utf8_file(note));
  return build_note_list_item(text, note, root);
}

}  // namespace orvelle::vault
