/*
 * Saves the rows and link names of a vault's note list to one binary file and loads them back. The
 * writing function and read_body go through the same sequence of fields: magic, format, build
 * identity, vault path, rows, link notes, and last an eight-byte digest. The two must change
 * together, since nothing in the file names a field. Reading stops at the first value that does
 * not fit, and the caller gets a catalogue only after the digest matched.
 */
#include "vault/note_catalogue_file.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/fs.h"
#include "base/hash.h"
#include "vault/digested_writer.h"

namespace orvelle::vault {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'O', 'R', 'V', 'C', 'A', 'T', '\n', '\0'};
// Raised whenever the layout below changes.
constexpr uint32_t kFormat = 5;
// A single text (a row, a path) longer than this marks a broken file.
constexpr uint64_t kMostTextBytes = uint64_t{64} << 20;

}  // namespace

// The rows are made by this build's code: a file from another build may hold rows it would not
// make, so the build's identity is part of the header. It is the program's build id, or its
// size and time when it has none.
void remove_stale_temporaries(const fs::path& folder, std::string_view prefix) {
  // Errors are dropped, as this is only housekeeping: a folder that cannot be opened sets `ec` and
  // ends the loop before its first step.
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (!it->path().filename().native().starts_with(prefix)) continue;
    std::error_code time_error;
    const auto written = fs::last_write_time(it->path(), time_error);
    // A younger file may still be being written by another process, so it stays, as does one whose
    // time cannot be read.
    if (!time_error && now - written > std::chrono::hours(1)) fs::remove(it->path(), time_error);
  }
}

std::string kept_build_identity() {
  // Worked out once per process, so the header written and the header expected are the same text.
  static const std::string identity = [] {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
          auto& out = *static_cast<std::string*>(data);
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& header = info->dlpi_phdr[i];
            if (header.p_type != PT_NOTE) continue;
            // The segment's address in the file is relative, so the load address is added to reach
            // it in memory.
            const char* at = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
            const char* end = at + header.p_memsz;
            while (at + sizeof(ElfW(Nhdr)) <= end) {
              ElfW(Nhdr) note;
              std::memcpy(&note, at, sizeof(note));
              const char* name = at + sizeof(note);
              // Name and descriptor are each padded to a multiple of four bytes: a name of 5 bytes
              // takes 8, while "GNU" with its NUL takes exactly 4.
              const char* desc = name + ((note.n_namesz + 3) & ~3u);
              if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                  std::memcmp(name, "GNU", 4) == 0 && desc + note.n_descsz <= end) {
                out.assign(desc, note.n_descsz);
                return 1;
              }
              at = desc + ((note.n_descsz + 3) & ~3u);
            }
          }
          return 1;  // only the program itself, the first object
        },
        &found);
    if (!found.empty())
      return "id:" +
             base::hex_encode({reinterpret_cast<const uint8_t*>(found.data()), found.size()});
    // Without a build id, the executable's size and modification time stand in, so a rebuilt
    // program normally gets another identity.
    struct stat st {};
    if (::stat("/proc/self/exe", &st) == 0) {
      return "exe:" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + ":" +
             std::to_string(st.st_mtim.tv_nsec);
    }
    return std::string("unknown");
  }();
  return identity;
}

namespace {

// The 64-bit FNV-1a hash. It takes one byte at a time, so the result does not depend on how the
// data is cut into pieces; the Reader relies on this, as it hashes whatever part its buffer holds.
class Hasher {
 public:
  void add(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      value_ ^= static_cast<unsigned char>(data[i]);
      value_ *= 0x100000001b3ULL;
    }
  }
  uint64_t value() const { return value_; }

 private:
  uint64_t value_ = 0xcbf29ce484222325ULL;
};

// Puts typed fields on top of bytes(). Integers go out as their eight bytes in memory, in the
// machine's own byte order, and a text is its length followed by its bytes.
class Writer : public DigestedWriter<Hasher> {
 public:
  using DigestedWriter::DigestedWriter;
  void u64(uint64_t value) { bytes(&value, sizeof(value)); }
  void i64(int64_t value) { bytes(&value, sizeof(value)); }
  void text(std::string_view value) {
    u64(value.size());
    bytes(value.data(), value.size());
  }
  // The order of fields here is the one Reader::stamp expects.
  void stamp(const NoteListCache::Stamp& stamp) {
    u64(stamp.device);
    u64(stamp.inode);
    u64(stamp.size);
    instant(stamp.modified);
    instant(stamp.changed);
  }
  // The nanoseconds are widened to 64 bits because Reader::instant reads eight bytes for them.
  void instant(base::Instant at) {
    i64(at.seconds);
    u64(at.nanos);
  }
};

// Reads the file through one buffer and hashes the content on the way. `left_` is the content not
// yet taken, without the digest at the end; each size is checked against it first, so a damaged
// length cannot run into the digest. After any false the position is undefined and reading must
// stop.
class Reader {
 public:
  Reader(int fd, uint64_t content) : fd_(fd), left_(content) {}
  bool bytes(void* out, size_t size) {
    if (size > left_) return false;
    char* to = static_cast<char*>(out);
    while (size > 0) {
      if (at_ == length_ && !fill()) return false;
      const size_t take = std::min(size, length_ - at_);
      std::memcpy(to, buffer_.get() + at_, take);
      hasher_.add(buffer_.get() + at_, take);
      at_ += take;
      to += take;
      size -= take;
      left_ -= take;
    }
    return true;
  }
  bool u64(uint64_t& value) { return bytes(&value, sizeof(value)); }
  bool i64(int64_t& value) { return bytes(&value, sizeof(value)); }
  // Appended piece by piece from the buffer: a resize first would zero every byte for nothing.
  bool text(std::string& value) {
    uint64_t size = 0;
    // Checked before the reserve below, so a damaged length cannot ask for more memory than the
    // file has content.
    if (!u64(size) || size > kMostTextBytes || size > left_) return false;
    value.clear();
    value.reserve(size);
    left_ -= size;
    while (size > 0) {
      if (at_ == length_ && !fill()) return false;
      const size_t take = std::min<uint64_t>(size, length_ - at_);
      value.append(buffer_.get() + at_, take);
      hasher_.add(buffer_.get() + at_, take);
      at_ += take;
      size -= take;
    }
    return true;
  }
  bool instant(base::Instant& at) {
    uint64_t nanos = 0;
    // The range check also makes the narrowing to 32 bits lossless.
    if (!i64(at.seconds) || !u64(nanos) || nanos >= 1000000000ULL) return false;
    at.nanos = static_cast<uint32_t>(nanos);
    return true;
  }
  bool stamp(NoteListCache::Stamp& stamp) {
    return u64(stamp.device) && u64(stamp.inode) && u64(stamp.size) && instant(stamp.modified) &&
           instant(stamp.changed);
  }
  // Whether everything was read and the digest after it matches.
  bool finish() {
    // Content left over means the fields did not account for the whole file, so it is refused.
    if (left_ != 0) return false;
    const uint64_t expected = hasher_.value();
    left_ = sizeof(uint64_t);
    uint64_t digest = 0;
    char raw[sizeof(digest)];
    // The digest is taken from the buffer directly, since bytes() would add it to the hash. It may
    // lie across two fills, hence byte by byte.
    for (char& c : raw) {
      if (at_ == length_ && !fill()) return false;
      c = buffer_[at_++];
    }
    std::memcpy(&digest, raw, sizeof(digest));
    return digest == expected;
  }

 private:
  static constexpr size_t kBuffer = size_t{1} << 20;
  // Replaces the whole buffer, so it may be called only when `at_` has reached `length_`. End of
  // file counts as failure, because callers ask only when they still need bytes.
  bool fill() {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.get(), kBuffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      length_ = static_cast<size_t>(n);
      at_ = 0;
      return true;
    }
  }
  int fd_;
  uint64_t left_;
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kBuffer);
  size_t length_ = 0;
  size_t at_ = 0;
  Hasher hasher_;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Fills `out` as it goes, before the digest is known; on false `out` may be half filled and must
// be thrown away. Counts are therefore bounded before they size anything.
bool read_body(Reader& in, const fs::path& vault, KeptCatalogue& out) {
  char magic[sizeof(kMagic)];
  uint64_t format = 0;
  std::string text;
  if (!in.bytes(magic, sizeof(magic)) || std::memcmp(magic, kMagic, sizeof(kMagic)) != 0) {
    return false;
  }
  if (!in.u64(format) || format != kFormat) return false;
  // The identity and the vault path are compared before any row is read, so a file of another
  // build or vault costs little.
  if (!in.text(text) || text != kept_build_identity()) return false;
  if (!in.text(text) || text != vault.native()) return false;
  uint64_t rows = 0;
  if (!in.u64(rows)) return false;
  // Each row takes well over 64 bytes: a count beyond that is a broken file.
  if (rows > kMostKeptCatalogueBytes / 64) return false;
  out.rows.reserve(rows);
  for (uint64_t i = 0; i < rows; ++i) {
    std::string key;
    auto row = std::make_shared<NoteListCache::Row>();
    uint64_t has_title = 0;
    uint64_t tags = 0;
    uint64_t pinned = 0;
    if (!in.text(key) || !in.stamp(row->stamp) || !in.instant(row->modified) ||
        !in.text(row->json) || !in.u64(pinned) || pinned > 1 || !in.u64(has_title) ||
        has_title > 1) {
      return false;
    }
    row->pinned = pinned == 1;
    if (has_title == 1) {
      row->title.emplace();
      if (!in.text(*row->title)) return false;
    }
    if (!in.u64(tags) || tags > kMostTextBytes) return false;
    row->tags.resize(tags);
    for (std::string& tag : row->tags) {
      if (!in.text(tag)) return false;
    }
    out.rows.insert_or_assign(std::move(key), std::move(row));
  }
  uint64_t link_notes = 0;
  if (!in.u64(link_notes) || link_notes > kMostKeptCatalogueBytes / 64) return false;
  out.links.notes.reserve(link_notes);
  for (uint64_t i = 0; i < link_notes; ++i) {
    uint64_t key = 0;
    uint64_t names = 0;
    NoteListCache::LinkNote note;
    if (!in.u64(key) || !in.stamp(note.stamp) || !in.u64(names) ||
        names > kMostTextBytes / sizeof(NoteListCache::LinkName)) {
      return false;
    }
    // The start is not in the file but follows from the names read so far: notes with 3 and 2
    // names get 0 and 3.
    note.first = static_cast<uint32_t>(out.links.names.size());
    note.count = static_cast<uint32_t>(names);
    out.links.names.resize(out.links.names.size() + names);
    // The names are copied as raw memory, so the layout of LinkName is part of the file format.
    if (!in.bytes(out.links.names.data() + note.first, names * sizeof(NoteListCache::LinkName))) {
      return false;
    }
    out.links.notes.insert_or_assign(key, note);
  }
  return in.finish();
}

}  // namespace

fs::path kept_catalogue_path(const std::string& vault, const std::optional<fs::path>& cache) {
  if (!cache) return fs::path(vault) / ".orvelle" / "catalogue";
  // The folder name is the first 16 hex digits of the path's hash. Should two vaults share it, the
  // full path in the header still tells them apart.
  return *cache / "orvelle" / "catalogue" / base::sha256_hex(vault).substr(0, 16);
}

Status write_kept_catalogue(
    const fs::path& file, const fs::path& vault,
    const std::vector<std::pair<std::string, std::shared_ptr<const NoteListCache::Row>>>& rows,
    const NoteListCache::LinkTable& links) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  remove_stale_temporaries(file.parent_path(), ".orvelle-catalogue-");
  // The temporary file lies in the target's own folder, because a rename replaces a file
  // atomically only within one file system. mkostemp writes the real name over the X's in `temp`.
  std::string temp = (file.parent_path() / ".orvelle-catalogue-XXXXXX").native();
  Fd out{::mkostemp(temp.data(), O_CLOEXEC)};
  if (out.fd < 0) return make_error(base::system_error_text(errno));
  Writer writer(out.fd);
  writer.bytes(kMagic, sizeof(kMagic));
  writer.u64(kFormat);
  writer.text(kept_build_identity());
  writer.text(vault.native());
  writer.u64(rows.size());
  for (const auto& [key, row] : rows) {
    writer.text(key);
    writer.stamp(row->stamp);
    writer.instant(row->modified);
    writer.text(row->json);
    writer.u64(row->pinned ? 1 : 0);
    // The flag keeps a missing title apart from an empty one.
    writer.u64(row->title ? 1 : 0);
    if (row->title) writer.text(*row->title);
    writer.u64(row->tags.size());
    for (const std::string& tag : row->tags) writer.text(tag);
  }
  writer.u64(links.notes.size());
  for (const auto& [key, note] : links.notes) {
    writer.u64(key);
    writer.stamp(note.stamp);
    writer.u64(note.count);
    // Only the count and the names are stored; `first` is valid for this table alone.
    writer.bytes(links.names.data() + note.first, note.count * sizeof(NoteListCache::LinkName));
  }
  // No fsync: a file torn by a crash fails its digest and is rebuilt from the notes.
  const bool written = writer.finish() && writer.written() <= kMostKeptCatalogueBytes;
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    // errno is saved first because the unlink may change it.
    const int error = written ? errno : ENOSPC;
    ::unlink(temp.c_str());
    return make_error(written ? base::system_error_text(error)
                              : std::string("The note catalogue could not be written"));
  }
  return {};
}

std::optional<KeptCatalogue> read_kept_catalogue(const fs::path& file, const fs::path& vault) {
  Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<uint64_t>(st.st_size);
  // At least a digest must be there, or the subtraction below would wrap around; a file of 1000
  // bytes has 992 of content.
  if (size < sizeof(uint64_t) || size > kMostKeptCatalogueBytes) return std::nullopt;
  Reader reader(in.fd, size - sizeof(uint64_t));
  KeptCatalogue kept;
  if (!read_body(reader, vault, kept)) return std::nullopt;
  return kept;
}

}  // namespace orvelle::vault
