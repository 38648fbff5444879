#include "vault/task_record_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "base/hash.h"
#include "vault/digested_writer.h"
#include "vault/note_catalogue_file.h"

namespace orvelle::vault {

namespace fs = std::filesystem;

namespace {

// The layout: the magic, the format, the build's identity and the vault's path (each text as
// its length and bytes); per note its path and records, one after another; the index, one
// entry per note sorted by the hash of its path; the count, where the index starts, and the
// digest of every byte before it.
constexpr char kMagic[8] = {'O', 'R', 'V', 'T', 'A', 'S', 'K', '\n'};
// Raised whenever the layout changes.
constexpr uint64_t kFormat = 1;
// key, device, inode, size, modified (seconds, nanoseconds), changed (the same), offset, and the
// path's and the records' lengths in one.
constexpr size_t kEntryWords = 10;
constexpr size_t kEntryBytes = kEntryWords * sizeof(uint64_t);
constexpr size_t kTrailerBytes = 3 * sizeof(uint64_t);

uint64_t path_key(std::string_view path) {
  return base::fnv1a64(path);
}

// A digest of the file's bytes, four words at a time: the file is read whole at each listing,
// and a byte-at-a-time hash took longer than the read.
class Digest {
 public:
  void add(const char* data, size_t size) {
    length_ += size;
    if (pending_ > 0) {
      const size_t take = std::min(size, sizeof(block_) - pending_);
      std::memcpy(block_ + pending_, data, take);
      pending_ += take;
      data += take;
      size -= take;
      if (pending_ < sizeof(block_)) return;
      mix(block_);
      pending_ = 0;
    }
    for (; size >= sizeof(block_); data += sizeof(block_), size -= sizeof(block_)) mix(data);
    std::memcpy(block_, data, size);
    pending_ = size;
  }
  uint64_t value() const {
    uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
    for (size_t i = 0; i < pending_; ++i) {
      lanes[i % 4] = round(lanes[i % 4], static_cast<unsigned char>(block_[i]));
    }
    uint64_t out = length_ * kPrime;
    for (uint64_t lane : lanes) out = round(out, lane);
    return out ^ (out >> 31);
  }

 private:
  static constexpr uint64_t kPrime = 0x9e3779b97f4a7c15ULL;
  static uint64_t round(uint64_t lane, uint64_t word) {
    lane ^= word;
    lane *= kPrime;
    return lane ^ (lane >> 29);
  }
  void mix(const char* at) {
    for (int i = 0; i < 4; ++i) {
      uint64_t word = 0;
      std::memcpy(&word, at + i * 8, sizeof(word));
      lanes_[i] = round(lanes_[i], word);
    }
  }
  uint64_t lanes_[4] = {1, 2, 3, 4};
  char block_[32] = {};
  size_t pending_ = 0;
  uint64_t length_ = 0;
};

uint64_t word_at(const char* at) {
  uint64_t value = 0;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

// The header up to the first note; its size, or 0 when it is not this build's for `vault`.
size_t header_size(const char* bytes, size_t size, const fs::path& vault) {
  size_t at = 0;
  auto text = [&](std::string_view want) {
    if (size - at < sizeof(uint64_t)) return false;
    const uint64_t length = word_at(bytes + at);
    at += sizeof(uint64_t);
    if (length != want.size() || size - at < length) return false;
    const bool same = std::memcmp(bytes + at, want.data(), want.size()) == 0;
    at += length;
    return same;
  };
  if (size < sizeof(kMagic) + sizeof(uint64_t) || std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0 ||
      word_at(bytes + sizeof(kMagic)) != kFormat) {
    return 0;
  }
  at = sizeof(kMagic) + sizeof(uint64_t);
  if (!text(kept_build_identity()) || !text(vault.native())) return 0;
  return at;
}

void put_word(std::string& out, uint64_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

void put_text(std::string& out, std::string_view text) {
  put_word(out, text.size());
  out += text;
}

}  // namespace

fs::path task_file_beside(const fs::path& catalogue) {
  fs::path file = catalogue;
  file += ".tasks";
  return file;
}

std::shared_ptr<const TaskRecordFile> TaskRecordFile::read(const fs::path& file,
                                                           const fs::path& vault) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (!regular || size < kTrailerBytes || size > kMostTaskFileBytes) {
    ::close(fd);
    return nullptr;
  }
  // The file's own pages mapped, not the heap's: unmapped, they leave the process at once, where
  // tens of megabytes in the heap would stay with it. Read into fresh memory instead, page by
  // page, a 60 MB file took 0.35 s of a quiet core, against 0.04 s mapped whole at once. The file
  // is only ever replaced by a rename, never written in place, so what is mapped stays as read.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return nullptr;
  std::shared_ptr<TaskRecordFile> out(new TaskRecordFile(static_cast<char*>(mapped), size));
  const char* bytes = out->bytes_;
  Digest digest;
  digest.add(bytes, size - sizeof(uint64_t));
  if (digest.value() != word_at(bytes + size - sizeof(uint64_t))) return nullptr;
  const size_t header = header_size(bytes, size, vault);
  if (header == 0) return nullptr;
  const uint64_t count = word_at(bytes + size - kTrailerBytes);
  const uint64_t index = word_at(bytes + size - kTrailerBytes + sizeof(uint64_t));
  if (index < header || index > size - kTrailerBytes || count > (size - index) / kEntryBytes ||
      index + count * kEntryBytes != size - kTrailerBytes) {
    return nullptr;
  }
  // Every entry points inside the notes' part, and the keys are in order for the search.
  uint64_t last_key = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const char* entry = bytes + index + i * kEntryBytes;
    const uint64_t key = word_at(entry);
    const uint64_t offset = word_at(entry + 8 * 8);
    const uint64_t lengths = word_at(entry + 9 * 8);
    const uint64_t length = (lengths >> 32) + (lengths & 0xffffffffULL);
    if (key < last_key || offset < header || offset > index || length > index - offset ||
        word_at(entry + 5 * 8) >= 1000000000ULL || word_at(entry + 7 * 8) >= 1000000000ULL) {
      return nullptr;
    }
    last_key = key;
  }
  out->index_ = bytes + index;
  out->count_ = count;
  return out;
}

bool TaskRecordFile::made_for(const fs::path& file, const fs::path& vault) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string identity = kept_build_identity();
  std::string head(sizeof(kMagic) + 3 * sizeof(uint64_t) + identity.size() + vault.native().size(),
                   '\0');
  const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  ::close(fd);
  return got == static_cast<ssize_t>(head.size()) &&
         header_size(head.data(), head.size(), vault) == head.size();
}

TaskRecordFile::~TaskRecordFile() {
  ::munmap(bytes_, size_);
}

std::optional<TaskRecordFile::Found> TaskRecordFile::find(std::string_view path) const {
  const uint64_t key = path_key(path);
  // The first entry whose key is not below the wanted one.
  size_t low = 0;
  size_t high = count_;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (word_at(index_ + middle * kEntryBytes) < key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  for (size_t i = low; i < count_; ++i) {
    const char* entry = index_ + i * kEntryBytes;
    if (word_at(entry) != key) break;
    const Found found = this->entry(entry);
    // Paths whose hashes meet are told apart by the path kept with the records.
    if (found.path == path) return found;
  }
  return std::nullopt;
}

TaskRecordFile::Found TaskRecordFile::at(size_t i) const {
  return entry(index_ + i * kEntryBytes);
}

TaskRecordFile::Found TaskRecordFile::entry(const char* entry) const {
  const uint64_t offset = word_at(entry + 8 * 8);
  const uint64_t lengths = word_at(entry + 9 * 8);
  const size_t path_length = lengths >> 32;
  Found found;
  found.stamp.device = word_at(entry + 1 * 8);
  found.stamp.inode = word_at(entry + 2 * 8);
  found.stamp.size = word_at(entry + 3 * 8);
  found.stamp.modified = {static_cast<int64_t>(word_at(entry + 4 * 8)),
                          static_cast<uint32_t>(word_at(entry + 5 * 8))};
  found.stamp.changed = {static_cast<int64_t>(word_at(entry + 6 * 8)),
                         static_cast<uint32_t>(word_at(entry + 7 * 8))};
  found.path = std::string_view(bytes_ + offset, path_length);
  found.records = std::string_view(bytes_ + offset + path_length, lengths & 0xffffffffULL);
  return found;
}

struct TaskRecordFileWriter::Entry {
  uint64_t words[kEntryWords];
};

// The file's bytes through a buffer, with their digest and count; the file closes with it.
class TaskRecordFileWriter::Out : public DigestedWriter<Digest> {
 public:
  explicit Out(int fd) : DigestedWriter(fd), fd_(fd) {}
  ~Out() { ::close(fd_); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  void bytes(std::string_view data) { DigestedWriter::bytes(data.data(), data.size()); }

 private:
  int fd_;
};

TaskRecordFileWriter::TaskRecordFileWriter(fs::path file, std::string temp, int fd)
    : file_(std::move(file)), temp_(std::move(temp)), out_(std::make_unique<Out>(fd)) {}

TaskRecordFileWriter::~TaskRecordFileWriter() {
  out_.reset();
  if (!done_) ::unlink(temp_.c_str());
}

Result<std::unique_ptr<TaskRecordFileWriter>> TaskRecordFileWriter::create(const fs::path& file,
                                                                           const fs::path& vault) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  remove_stale_temporaries(file.parent_path(), ".orvelle-tasks-");
  std::string temp = (file.parent_path() / ".orvelle-tasks-XXXXXX").native();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return make_error(base::system_error_text(errno));
  std::unique_ptr<TaskRecordFileWriter> writer(new TaskRecordFileWriter(file, temp, fd));
  std::string header(kMagic, sizeof(kMagic));
  put_word(header, kFormat);
  put_text(header, kept_build_identity());
  put_text(header, vault.native());
  writer->out_->bytes(header);
  return writer;
}

void TaskRecordFileWriter::add(std::string_view path, const FileStamp& stamp,
                               std::string_view records) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Two paths whose hashes meet keep the first: the other is read at the listing.
  if (!keys_.insert(path_key(path)).second) return;
  Entry entry{{path_key(path), stamp.device, stamp.inode, stamp.size,
               static_cast<uint64_t>(stamp.modified.seconds), stamp.modified.nanos,
               static_cast<uint64_t>(stamp.changed.seconds), stamp.changed.nanos, out_->written(),
               (static_cast<uint64_t>(path.size()) << 32) | records.size()}};
  entries_.push_back(entry);
  out_->bytes(path);
  out_->bytes(records);
}

bool TaskRecordFileWriter::holds(std::string_view path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return keys_.contains(path_key(path));
}

Status TaskRecordFileWriter::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::unordered_set<uint64_t>().swap(keys_);
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.words[0] < b.words[0]; });
  const uint64_t index = out_->written();
  for (const Entry& entry : entries_) {
    out_->bytes({reinterpret_cast<const char*>(entry.words), kEntryBytes});
  }
  std::string trailer;
  put_word(trailer, entries_.size());
  put_word(trailer, index);
  out_->bytes(trailer);
  std::vector<Entry>().swap(entries_);
  // No fsync: a file torn by a crash fails its digest and is made again from the notes.
  const bool written = out_->finish() && out_->written() <= kMostTaskFileBytes;
  out_.reset();
  if (!written || ::rename(temp_.c_str(), file_.c_str()) != 0) {
    const int error = written ? errno : ENOSPC;
    return make_error(written ? base::system_error_text(error)
                              : std::string("The task records could not be written"));
  }
  done_ = true;
  return {};
}

}  // namespace orvelle::vault
