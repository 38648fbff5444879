#include "vault/note_head.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/fs.h"
#include "base/utf8.h"
#include "vault/frontmatter.h"

namespace orvelle::vault {
namespace {

class FileReader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  ~FileReader() { ::close(fd_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Reads until `buffer` holds `target` bytes or the file ends.
  Status fill(std::string& buffer, size_t target) {
    while (!eof_ && buffer.size() < target) {
      size_t old = buffer.size();
      buffer.resize(target);
      ssize_t n = ::read(fd_, buffer.data() + old, target - old);
      if (n < 0) {
        buffer.resize(old);
        if (errno == EINTR) continue;
        return make_error(base::system_error_text(errno));
      }
      buffer.resize(old + static_cast<size_t>(n));
      if (n == 0) eof_ = true;
    }
    return {};
  }
  bool eof() const { return eof_; }

 private:
  int fd_;
  bool eof_ = false;
};

bool is_head_fence_line(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                           line.back() == '\f')) {
    line.remove_suffix(1);
  }
  return line == "---";
}

// End offset of the closing line (past its "\n"), scanning lines that start at or after `from`.
// `from` moves to the first line not yet complete so a later call goes on from there.
std::optional<size_t> find_closing_line(std::string_view buffer, size_t& from) {
  size_t start = from;
  while (start < buffer.size()) {
    size_t nl = buffer.find('\n', start);
    if (nl == std::string_view::npos) {
      // A last line without its "\n" counts as it stands, but is read again once it grows.
      from = start;
      if (is_head_fence_line(buffer.substr(start))) return buffer.size();
      return std::nullopt;
    }
    if (is_head_fence_line(buffer.substr(start, nl - start))) return nl + 1;
    start = nl + 1;
  }
  from = start;
  return std::nullopt;
}

}  // namespace

namespace {

// Fills `buffer` with the head's bytes.
Status fill_head(FileReader& reader, std::string& buffer) {
  ORV_TRY(reader.fill(buffer, kHeadBytes));
  const size_t mark = byte_order_mark_size(buffer);
  const bool opens_block = buffer.size() >= mark + 4 && buffer.compare(mark, 3, "---") == 0 &&
                           (buffer[mark + 3] == '\r' || buffer[mark + 3] == '\n');
  if (reader.eof() || !opens_block) return {};
  const size_t first_line_end = buffer.find('\n');
  size_t scan_from = first_line_end == std::string::npos ? buffer.size() : first_line_end + 1;
  size_t limit = kHeadBytes;
  std::optional<size_t> closing = find_closing_line(buffer, scan_from);
  while (!closing && !reader.eof() && buffer.size() < kMaxHeadBytes) {
    limit = std::min(limit * 2, kMaxHeadBytes);
    ORV_TRY(reader.fill(buffer, limit));
    closing = find_closing_line(buffer, scan_from);
  }
  if (closing) ORV_TRY(reader.fill(buffer, std::min(*closing + kHeadBytes, kMaxHeadBytes)));
  return {};
}

}  // namespace

Result<std::string> read_note_head(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(base::system_error_text(errno));
  FileReader reader(fd);
  std::string buffer;
  ORV_TRY(fill_head(reader, buffer));
  return base::to_valid_utf8_lossy(buffer);
}

Result<NoteHead> read_note_head_and_whole(const std::filesystem::path& file, size_t whole_up_to) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(base::system_error_text(errno));
  FileReader reader(fd);
  std::string buffer;
  ORV_TRY(fill_head(reader, buffer));
  const size_t head = buffer.size();
  // One byte past the bound: a file that reaches it is larger, and is not read whole.
  while (!reader.eof() && buffer.size() < whole_up_to + 1 && whole_up_to > head) {
    ORV_TRY(
        reader.fill(buffer, std::min(std::max(buffer.size() * 2, kHeadBytes), whole_up_to + 1)));
  }
  NoteHead out;
  const bool whole = whole_up_to > 0 && reader.eof() &&
                     (buffer.size() == head || buffer.size() <= whole_up_to) &&
                     base::is_valid_utf8(buffer);
  // A head cut inside a character ends in a replacement, as read_note_head gives it.
  out.text = whole && head == buffer.size()
                 ? buffer
                 : base::to_valid_utf8_lossy(std::string_view(buffer).substr(0, head));
  if (whole) out.whole = std::move(buffer);
  return out;
}

}  // namespace orvelle::vault
