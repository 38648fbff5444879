#include "backup/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "backup/archive_name.h"
#include "backup/entry_name.h"
#include "backup/manifest.h"
#include "base/command_executor.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace orvelle::backup {

namespace fs = std::filesystem;

namespace {

constexpr zip_uint32_t kFileMode = 0100644;
constexpr zip_uint32_t kFolderMode = 040755;
// 1980-01-01 00:00:00, the earliest DOS date: no file times are recorded.
constexpr zip_uint16_t kDosDate = 0x0021;
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_int32_t kDeflateLevel = 6;
constexpr uint64_t kUnstorableSize = 0xFFFFFFFFu;

// The first failure of the run; sources report theirs here because libzip only keeps a code.
struct RunError {
  std::string text;
  void set(std::string message) {
    if (text.empty()) text = std::move(message);
  }
};

// The archive goes straight into the caller's file: no second temporary file, and the commit
// flushes it to disk. libzip writes an entry in several small pieces and seeks back over its
// header, so writes are gathered in a buffer and the position is kept here, not in the file.
struct OutputFile {
  int fd;
  RunError* run;
  zip_error_t error;
  std::vector<char> buffer = std::vector<char>(size_t{1} << 20);
  uint64_t buffer_start = 0;  // file offset of buffer[0]
  size_t buffered = 0;
  uint64_t position = 0;
  uint64_t end = 0;  // the file's length once the buffer is written
};

bool write_at(int fd, const char* bytes, size_t len, uint64_t offset) {
  while (len > 0) {
    ssize_t n = ::pwrite(fd, bytes, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes += n;
    len -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool flush_output(OutputFile* out) {
  if (out->buffered == 0) return true;
  if (!write_at(out->fd, out->buffer.data(), out->buffered, out->buffer_start)) return false;
  out->buffered = 0;
  return true;
}

zip_int64_t output_failed(OutputFile* out, int code) {
  out->run->set(base::system_error_text(errno));
  zip_error_set(&out->error, code, errno);
  return -1;
}

zip_int64_t output_write(OutputFile* out, const char* bytes, size_t len) {
  const uint64_t at = out->position;
  const size_t room = out->buffer.size();
  const bool inside = at >= out->buffer_start && at <= out->buffer_start + out->buffered &&
                      at + len <= out->buffer_start + room;
  if (inside) {
    const size_t offset = static_cast<size_t>(at - out->buffer_start);
    std::memcpy(out->buffer.data() + offset, bytes, len);
    out->buffered = std::max(out->buffered, offset + len);
  } else {
    if (!flush_output(out)) return output_failed(out, ZIP_ER_WRITE);
    if (len >= room) {
      if (!write_at(out->fd, bytes, len, at)) return output_failed(out, ZIP_ER_WRITE);
    } else {
      std::memcpy(out->buffer.data(), bytes, len);
      out->buffer_start = at;
      out->buffered = len;
    }
  }
  out->position = at + len;
  out->end = std::max(out->end, out->position);
  return static_cast<zip_int64_t>(len);
}

zip_int64_t output_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* out = static_cast<OutputFile*>(user);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
          ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
          ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT: {
      // The file starts empty: libzip creates a new archive in it.
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = 0;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
      return 0;
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_TELL:
      return 0;
    case ZIP_SOURCE_SEEK:
      return zip_source_seek_compute_offset(0, 0, data, len, &out->error) < 0 ? -1 : 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      if (::ftruncate(out->fd, 0) != 0) return output_failed(out, ZIP_ER_WRITE);
      out->buffer_start = out->buffered = 0;
      out->position = out->end = 0;
      return 0;
    case ZIP_SOURCE_WRITE:
      return output_write(out, static_cast<const char*>(data), static_cast<size_t>(len));
    case ZIP_SOURCE_SEEK_WRITE: {
      zip_int64_t target =
          zip_source_seek_compute_offset(out->position, out->end, data, len, &out->error);
      if (target < 0) return -1;
      out->position = static_cast<uint64_t>(target);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(out->position);
    case ZIP_SOURCE_COMMIT_WRITE:
      if (!flush_output(out) || ::fsync(out->fd) != 0) return output_failed(out, ZIP_ER_WRITE);
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&out->error, data, len);
    default:
      zip_error_set(&out->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// One vault file, opened only when libzip copies it and read to at most one byte past the size
// taken before: a file that grows or shrinks meanwhile fails the backup.
struct InputFile {
  fs::path path;
  uint64_t size = 0;
  RunError* run = nullptr;
  int fd = -1;
  uint64_t copied = 0;
  zip_error_t error;
};

zip_int64_t input_fail(InputFile* in, std::string message, int code, int sys) {
  in->run->set(std::move(message));
  zip_error_set(&in->error, code, sys);
  return -1;
}

zip_int64_t input_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* in = static_cast<InputFile*>(user);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = in->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_OPEN:
      in->copied = 0;
      in->fd = ::open(in->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (in->fd < 0) return input_fail(in, base::system_error_text(errno), ZIP_ER_OPEN, errno);
      return 0;
    case ZIP_SOURCE_READ: {
      uint64_t allowed = in->size + 1 - in->copied;
      size_t want = static_cast<size_t>(std::min<uint64_t>(len, allowed));
      ssize_t n;
      do {
        n = ::read(in->fd, data, want);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return input_fail(in, base::system_error_text(errno), ZIP_ER_READ, errno);
      in->copied += static_cast<uint64_t>(n);
      if ((n == 0 && in->copied != in->size) || in->copied > in->size) {
        return input_fail(in, "Vault file changed while backing up: " + in->path.string(),
                          ZIP_ER_READ, 0);
      }
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      if (in->fd >= 0) ::close(in->fd);
      in->fd = -1;
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&in->error, data, len);
    case ZIP_SOURCE_FREE:
      if (in->fd >= 0) ::close(in->fd);
      zip_error_fini(&in->error);
      delete in;
      return 0;
    default:
      zip_error_set(&in->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Deflating is most of a backup's time, and libzip deflates one entry after the other while it
// writes. So notes and other small files are read and deflated on worker threads ahead of the
// writer, in walk order, and libzip copies their ready data as it would copy an entry of
// another archive. Only a bounded amount of input is in flight; large files are left to libzip.
constexpr uint64_t kMaxDeflatedAhead = 8ull << 20;  // per file
constexpr uint64_t kMaxBytesAhead = 96ull << 20;    // all files not yet written
constexpr uint64_t kSmallFile = 32u << 10;

struct Deflated {
  fs::path path;
  uint64_t size = 0;
  bool done = false;
  std::string error;
  uint32_t crc = 0;
  std::vector<uint8_t> data;
};

// `size` bytes of `path`, read whole; a file that is not that long any more fails.
Status read_exactly(const fs::path& path, uint64_t size, std::vector<uint8_t>& out) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return make_error(base::system_error_text(errno));
  out.resize(size + 1);
  uint64_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(base::system_error_text(errno));
    if (n == 0) break;
    filled += static_cast<uint64_t>(n);
  }
  if (filled != size) return make_error("Vault file changed while backing up: " + path.string());
  out.resize(size);
  return {};
}

// One worker's compressor, set up once: starting a fresh one for each small note would cost
// more than compressing it. Every file starts with a cleared match table, whose size the memory
// level sets; a small one serves small files as well and clears far faster.
class Compressor {
 public:
  Compressor(int level, int memory_level) {
    // Raw deflate, as ZIP stores it.
    ready_ =
        deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, memory_level, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Compressor() {
    if (ready_) deflateEnd(&z_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  void run(Deflated& job) {
    if (Status read = read_exactly(job.path, job.size, raw_); !read.ok()) {
      job.error = read.error();
      return;
    }
    job.crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), raw_.data(), static_cast<uInt>(raw_.size())));
    if (!ready_ || deflateReset(&z_) != Z_OK) {
      job.error = "Could not start compression";
      return;
    }
    // Into the worker's own buffer, then a copy of just the result: the writer frees it on
    // another thread, and large short-lived blocks would make the heap grow and shrink.
    const size_t bound = deflateBound(&z_, static_cast<uLong>(raw_.size()));
    if (out_.size() < bound) out_.resize(bound);
    z_.next_in = raw_.data();
    z_.avail_in = static_cast<uInt>(raw_.size());
    z_.next_out = out_.data();
    z_.avail_out = static_cast<uInt>(bound);
    int done = deflate(&z_, Z_FINISH);
    if (done != Z_STREAM_END) {
      job.error = "Compression failed: " + job.path.string();
      return;
    }
    job.data.assign(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(z_.total_out));
  }

 private:
  z_stream z_{};
  bool ready_ = false;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> out_;
};

class Deflater {
 public:
  explicit Deflater(int level) : level_(level) {
    unsigned n = std::min(8u, base::usable_processors());
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
  }
  ~Deflater() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  static bool takes(uint64_t size) { return size <= kMaxDeflatedAhead; }

  // Queues a file in walk order; the answer names it for `wait`.
  size_t add(fs::path path, uint64_t size) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::make_unique<Deflated>());
    jobs_.back()->path = std::move(path);
    jobs_.back()->size = size;
    wake_.notify_one();
    return jobs_.size() - 1;
  }

  // The file's deflated data, once ready; the writer takes jobs in the order they were added.
  Deflated& wait(size_t index) {
    std::unique_lock lock(mutex_);
    if (index > consumed_) {
      consumed_ = index;
      wake_.notify_one();
    }
    done_.wait(lock, [&] { return jobs_[index]->done; });
    return *jobs_[index];
  }

  // The writer has copied the data.
  void release(size_t index) {
    std::lock_guard lock(mutex_);
    Deflated& job = *jobs_[index];
    in_flight_ -= job.size;
    std::vector<uint8_t>().swap(job.data);
    if (startable()) wake_.notify_one();
  }

 private:
  void work() {
    Compressor small(level_, 6);
    Compressor large(level_, 9);
    std::unique_lock lock(mutex_);
    while (true) {
      // The next job may start when it is the one the writer waits for, or when little is
      // in flight: memory stays bounded whatever the writer's pace.
      wake_.wait(lock, [&] { return stopping_ || startable(); });
      if (stopping_) return;
      const size_t index = next_++;
      Deflated& job = *jobs_[index];
      in_flight_ += job.size;
      // One wake-up at a time: the worker that starts a job passes it on when more can start.
      if (startable()) wake_.notify_one();
      lock.unlock();
      (job.size <= kSmallFile ? small : large).run(job);
      lock.lock();
      job.done = true;
      // Only the writer waits, and only for the job it has marked.
      if (index == consumed_) done_.notify_one();
    }
  }

  bool startable() const {
    return next_ < jobs_.size() &&
           (next_ <= consumed_ || in_flight_ + jobs_[next_]->size <= kMaxBytesAhead);
  }

  const int level_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::unique_ptr<Deflated>> jobs_;
  size_t next_ = 0;
  size_t consumed_ = 0;
  uint64_t in_flight_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// An entry whose data a worker has deflated: libzip is handed the compressed bytes, their CRC
// and both sizes, and copies them without compressing again.
struct ReadyFile {
  Deflater* deflater = nullptr;
  size_t index = 0;
  RunError* run = nullptr;
  Deflated* job = nullptr;
  uint64_t offset = 0;
  zip_error_t error;
};

zip_int64_t ready_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* in = static_cast<ReadyFile*>(user);
  auto fetch = [&]() -> bool {
    if (in->job == nullptr) in->job = &in->deflater->wait(in->index);
    if (!in->job->error.empty()) {
      in->run->set(in->job->error);
      zip_error_set(&in->error, ZIP_ER_READ, 0);
      return false;
    }
    return true;
  };
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_STAT: {
      if (!fetch()) return -1;
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = in->job->size;
      st->comp_size = in->job->data.size();
      st->crc = in->job->crc;
      st->comp_method = ZIP_CM_DEFLATE;
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
      return sizeof(*st);
    }
    case ZIP_SOURCE_OPEN:
      if (!fetch()) return -1;
      in->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::vector<uint8_t>& bytes = in->job->data;
      uint64_t n = std::min<uint64_t>(len, bytes.size() - in->offset);
      std::memcpy(data, bytes.data() + in->offset, n);
      in->offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      if (in->job != nullptr && in->offset == in->job->data.size()) {
        in->deflater->release(in->index);
        in->job = nullptr;
      }
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&in->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&in->error);
      delete in;
      return 0;
    default:
      zip_error_set(&in->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string zip_text(zip_t* archive) {
  return zip_error_strerror(zip_get_error(archive));
}

Status set_entry_options(zip_t* archive, zip_int64_t index, zip_int32_t method, zip_uint32_t level,
                         zip_uint32_t mode) {
  auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, i, method, level) != 0 ||
      zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, mode << 16) != 0 ||
      zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0) {
    return make_error(zip_text(archive));
  }
  return {};
}

bool begins_with_dot(const std::string& segment) {
  return !segment.empty() && segment[0] == '.';
}

// Which paths become entries: inside the hidden folder only the folder itself, the daily
// template and (when asked) the attachments; elsewhere everything that is not hidden.
bool selected(const std::vector<std::string>& segments, bool include_attachments) {
  if (segments[0] == ".orvelle") {
    if (segments.size() == 1) return true;
    if (segments.size() == 2 && segments[1] == "daily-template.md") return true;
    if (include_attachments && segments[1] == "attachments") {
      return std::none_of(segments.begin() + 2, segments.end(), begins_with_dot);
    }
    return false;
  }
  return std::none_of(segments.begin(), segments.end(), begins_with_dot);
}

class Walk {
 public:
  Walk(zip_t* archive, const ArchiveContent& content, RunError& run, Deflater& deflater)
      : archive_(archive), content_(content), run_(run), deflater_(deflater) {
    // The backup folder's place in the vault, when it lies inside it.
    fs::path relative = content.backup_folder.lexically_relative(content.vault);
    if (!relative.empty() && *relative.begin() != "..") {
      std::vector<std::string> segments;
      for (const fs::path& part : relative) segments.push_back(part.native());
      backup_segments_ = std::move(segments);
    }
  }

  Status folder(const fs::path& dir, std::vector<std::string>& segments) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& path = it->path();
      segments.push_back(path.filename().native());
      Status added = item(path, segments);
      segments.pop_back();
      ORV_TRY(std::move(added));
    }
    if (ec) return make_error("Unreadable vault entry: " + dir.string() + ": " + ec.message());
    return {};
  }

 private:
  bool in_backup_folder(const std::vector<std::string>& segments) const {
    if (!backup_segments_ || segments.size() < backup_segments_->size()) return false;
    return std::equal(backup_segments_->begin(), backup_segments_->end(), segments.begin());
  }

  Status item(const fs::path& path, std::vector<std::string>& segments) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0) {
      return make_error("Unreadable vault entry: " + path.string() + ": " +
                        base::system_error_text(errno));
    }
    if (in_backup_folder(segments)) return {};
    struct stat target {};
    if (is_backup_archive_name(path) && ::stat(path.c_str(), &target) == 0 &&
        S_ISREG(target.st_mode)) {
      return {};
    }
    if (!selected(segments, content_.include_attachments)) return {};
    if (S_ISLNK(link.st_mode)) return make_error("Cannot back up symlink: " + path.string());

    std::string name;
    for (const std::string& segment : segments) {
      if (!name.empty()) name += '/';
      name += segment;
    }
    // A name the archive cannot hold faithfully fails the run, naming the file.
    if (!base::is_valid_utf8(name)) {
      return make_error("Non-UTF-8 vault path: " + base::to_valid_utf8_lossy(path.native()));
    }
    ORV_TRY(check_backup_entry_name(name));
    if (name == kManifestName) return make_error("Vault path conflicts with backup metadata");

    if (S_ISDIR(link.st_mode)) {
      zip_int64_t index = zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8);
      if (index < 0) return make_error(zip_text(archive_));
      ORV_TRY(set_entry_options(archive_, index, ZIP_CM_STORE, 0, kFolderMode));
      return folder(path, segments);
    }
    if (!S_ISREG(link.st_mode)) return make_error("Unsupported vault entry: " + path.string());
    // libzip writes this one size as a plain 0xFFFFFFFF without the ZIP64 field that value
    // announces, and other ZIP readers then refuse the whole archive.
    if (static_cast<uint64_t>(link.st_size) == kUnstorableSize) {
      return make_error("Cannot back up a file of exactly 4294967295 bytes: " + path.string());
    }
    return file(path, name, static_cast<uint64_t>(link.st_size));
  }

  Status file(const fs::path& path, const std::string& name, uint64_t size) {
    if (Deflater::takes(size)) return ready_file(path, name, size);
    auto* in = new InputFile;
    in->path = path;
    in->size = size;
    return add_file_entry(name, in, input_callback);
  }

  Status ready_file(const fs::path& path, const std::string& name, uint64_t size) {
    auto* in = new ReadyFile;
    in->deflater = &deflater_;
    in->index = deflater_.add(path, size);
    return add_file_entry(name, in, ready_callback);
  }

  // Hands `in` to a new source (which frees it from then on) and adds that as a file entry.
  template <typename Input>
  Status add_file_entry(const std::string& name, Input* in, zip_source_callback callback) {
    in->run = &run_;
    zip_error_init(&in->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(callback, in, &error);
    if (source == nullptr) {
      zip_error_fini(&in->error);
      delete in;
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return make_error(text);
    }
    zip_error_fini(&error);
    zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return make_error(zip_text(archive_));
    }
    return set_entry_options(archive_, index, ZIP_CM_DEFLATE, kDeflateLevel, kFileMode);
  }

  zip_t* archive_;
  const ArchiveContent& content_;
  RunError& run_;
  Deflater& deflater_;
  std::optional<std::vector<std::string>> backup_segments_;
};

}  // namespace

Status write_backup_zip(int fd, const ArchiveContent& content) {
  RunError run;
  OutputFile out{fd, &run, {}};

  zip_error_init(&out.error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_function_create(output_callback, &out, &error);
  if (target == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_error_fini(&out.error);
    return make_error(text);
  }
  zip_t* archive = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_source_free(target);
    zip_error_fini(&error);
    zip_error_fini(&out.error);
    return make_error(text);
  }
  zip_error_fini(&error);

  auto fail = [&](std::string text) -> Status {
    zip_discard(archive);
    zip_error_fini(&out.error);
    return make_error(run.text.empty() ? std::move(text) : run.text);
  };

  // libzip reads the buffer when the archive is closed.
  const std::string manifest =
      manifest_json({1, content.identity, content.include_attachments, content.has_daily_template});
  zip_source_t* manifest_source = zip_source_buffer(archive, manifest.data(), manifest.size(), 0);
  if (manifest_source == nullptr) return fail(zip_text(archive));
  zip_int64_t index =
      zip_file_add(archive, std::string(kManifestName).c_str(), manifest_source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(manifest_source);
    return fail(zip_text(archive));
  }
  if (Status set = set_entry_options(archive, index, ZIP_CM_DEFLATE, kDeflateLevel, kFileMode);
      !set.ok()) {
    return fail(set.error());
  }

  // Declared before the walk and after the archive: every source is freed by zip_close or
  // zip_discard before the workers stop.
  Deflater deflater(kDeflateLevel);
  Walk walk(archive, content, run, deflater);
  std::vector<std::string> segments;
  if (Status walked = walk.folder(content.vault, segments); !walked.ok()) {
    return fail(walked.error());
  }
  if (zip_close(archive) != 0) return fail(zip_text(archive));
  zip_error_fini(&out.error);
  if (!run.text.empty()) return make_error(run.text);
  return {};
}

}  // namespace orvelle::backup
