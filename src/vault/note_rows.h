#pragma once
// Every note list (notebook, whole vault, quick access, trash, new notes) builds its rows the
// same way: metadata from the frontmatter, file times for missing dates, a short preview.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/note.h"
#include "vault/dir_listing.h"

namespace orvelle::vault {

// A path as the interface sees it: ill-formed UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// `path` relative to `root` ("/"-separated) when its components start with root's, else the
// whole path.
std::string relative_path_text(const std::filesystem::path& path,
                               const std::filesystem::path& root);

// Replaces `created` by the file's birth time (its last-write time where the file system keeps
// none) when `text` has no "created:" line, and `modified` by the last-write time when it has no
// "modified:" line. Leaves the dates alone when the file's metadata cannot be read.
void apply_file_time_fallback(std::string_view text, const std::filesystem::path& file,
                              records::NoteMeta& meta);

// The list row of a note whose text (whole or head) is `text`.
records::NoteListItem build_note_list_item(std::string_view text, const std::filesystem::path& note,
                                           const std::filesystem::path& root);

// Reads the whole note and builds its row against the vault root.
[[nodiscard]] Result<records::NoteListItem> note_list_item_for_path(
    const std::filesystem::path& note, const std::filesystem::path& root);

// The whole file as UTF-8 text; "stream did not contain valid UTF-8" when it is not.
[[nodiscard]] Result<std::string> read_utf8_file(const std::filesystem::path& file);

// A file open for reading, with its stamp at the open: what is made of its text can be kept by
// a stamp taken before the read without a stat of the path beside the open.
class OpenedFile {
 public:
  [[nodiscard]] static Result<OpenedFile> open(const std::filesystem::path& file);
  // The same for `name` in the folder open at `folder`: the notes of one folder are opened
  // without their whole paths looked up again each time.
  [[nodiscard]] static Result<OpenedFile> open_at(int folder, const char* name);
  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&& other) noexcept;
  ~OpenedFile();

  const FileStamp& stamp() const { return stamp_; }
  // The whole file as read_utf8_file gives it, read straight into the text.
  [[nodiscard]] Result<std::string> read_utf8();

 private:
  OpenedFile(int fd, const FileStamp& stamp) : fd_(fd), stamp_(stamp) {}
  int fd_ = -1;
  FileStamp stamp_;
};

}  // namespace orvelle::vault
