#include "search/note_document.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/fs.h"
#include "base/utf8.h"
#include "vault/frontmatter.h"

namespace orvelle::search {
namespace {

// A read that tells "the file is gone" apart from every other failure, with the stamps of the
// opened file before and after it.
struct ReadOutcome {
  int error = 0;
  std::string text;
  struct stat before {};
  struct stat after {};
};

// Reads straight into the text, sized by the stamp; one path lookup per note, since the stamps
// come from the open file and so belong to the text read whatever happens at the path.
ReadOutcome read_whole(const std::string& path) {
  ReadOutcome outcome;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    outcome.error = errno;
    return outcome;
  }
  if (::fstat(fd, &outcome.before) != 0) {
    outcome.error = errno;
    ::close(fd);
    return outcome;
  }
  // One byte more than the stamp says, so a file that grew shows at once.
  size_t capacity =
      outcome.before.st_size > 0 ? static_cast<size_t>(outcome.before.st_size) + 1 : size_t{4096};
  size_t length = 0;
  outcome.text.resize(capacity);
  while (true) {
    if (length == capacity) {
      capacity *= 2;
      outcome.text.resize(capacity);
    }
    ssize_t got = ::read(fd, outcome.text.data() + length, capacity - length);
    if (got < 0) {
      if (errno == EINTR) continue;
      outcome.error = errno;
      break;
    }
    if (got == 0) break;
    length += static_cast<size_t>(got);
  }
  outcome.text.resize(length);
  if (outcome.error == 0 && ::fstat(fd, &outcome.after) != 0) outcome.error = errno;
  ::close(fd);
  return outcome;
}

std::string file_stem_text(const std::string& path) {
  return base::to_valid_utf8_lossy(std::filesystem::path(path).stem().string());
}

}  // namespace

NoteStamp stamp_from_stat(const struct stat& info) {
  NoteStamp stamp;
  stamp.seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  stamp.nanos = static_cast<int64_t>(info.st_mtim.tv_nsec);
  // The kernel counts a time before 1970 as negative seconds plus positive nanoseconds; the
  // stamp stores the distance to 1970 with both parts negated instead.
  if (stamp.seconds < 0 && stamp.nanos > 0) {
    stamp.seconds += 1;
    stamp.nanos -= 1'000'000'000;
  }
  stamp.size = static_cast<uint64_t>(info.st_size);
  return stamp;
}

Result<std::optional<NoteStamp>> read_note_stamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<NoteStamp>{};
    return make_error(base::system_error_text(errno));
  }
  return std::optional<NoteStamp>{stamp_from_stat(info)};
}

Result<std::optional<NoteDocument>> build_note_document(const std::string& path) {
  ReadOutcome read = read_whole(path);
  if (read.error == ENOENT) return std::optional<NoteDocument>{};
  if (read.error != 0) return make_error(base::system_error_text(read.error));
  const NoteStamp before = stamp_from_stat(read.before);
  if (!(stamp_from_stat(read.after) == before))
    return make_error(std::string(kNoteChangedWhileIndexing));
  // Bytes that are not UTF-8 are indexed as U+FFFD, as the hits show them, so one bad byte
  // never hides the rest of the note from search.
  if (!base::is_valid_utf8(read.text)) read.text = base::to_valid_utf8_lossy(read.text);

  vault::TitledTaggedBody parsed =
      vault::parse_note_title_and_tags(read.text, file_stem_text(path));
  NoteDocument document;
  document.path = path;
  document.title = std::move(parsed.title);
  for (const std::string& tag : parsed.tags) {
    if (!document.tags.empty()) document.tags.push_back(' ');
    document.tags += tag;
  }
  document.body = std::move(parsed.body);
  document.stamp = before;
  return std::optional<NoteDocument>{std::move(document)};
}

}  // namespace orvelle::search
