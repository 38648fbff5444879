/*
 * Writes a note's text to a temporary file, gives that file a time stamp as its name without
 * replacing another, and lists, reads and prunes the results. A single write flushes the bytes,
 * names the file and then flushes the folder. With a VersionBatch the write stops after staging,
 * and flush() later runs the same three stages for all staged versions together. Pruning follows
 * naming in both cases, so the new version counts towards the limit. The batch's lists are guarded
 * by its own mutex, and the flush observer is one object shared by the whole process.
 */
#include "history/version_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include "base/fs.h"
#include "base/random.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "history/history_paths.h"
#include "history/version_name.h"

namespace orvelle::history {

namespace fs = std::filesystem;

namespace {

// A folder that answers "exists" for every name would otherwise keep the write lock forever.
constexpr int kMaxNameAttempts = 100000;
constexpr int kMaxTempAttempts = 16;
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

using Fd = base::UniqueFd;

Error errno_error(int err) {
  return make_error(base::system_error_text(err));
}

// A write may take only part of the data, so the loop goes on with the rest, and one interrupted
// by a signal is repeated. On false, errno still holds the cause, which callers read at once.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Moves `from` to `to` inside one folder unless `to` exists; EEXIST when it does.
int move_no_replace(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a hard link fails on an existing name just the same.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(dir, from.c_str(), 0);
  // The result of the unlink is not looked at, since the version already has its name by then.
  return 0;
}

// The names of the folder's entries that pass is_version_file, oldest first.
Result<std::vector<std::string>> version_file_names(const fs::path& folder,
                                                    bool stop_on_bad_entry) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return make_error(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_version_file(it->path())) names.push_back(it->path().filename().string());
  }
  // A failed increment also turns the iterator into the end iterator, so the loop can finish with
  // `ec` set. Pruning passes false and works with the names read so far; listing passes true so
  // that it never shows a shortened list as complete.
  if (ec && stop_on_bad_entry) return make_error(ec.message());
  // Stamps from version_stamp have fixed-width fields with the largest unit first, so for
  // four-digit years the order of the text is the order of time.
  std::sort(names.begin(), names.end());
  return names;
}

struct Observer {
  std::mutex mutex;
  VersionFlushObserver observer;
};

Observer& observer() {
  static Observer value;
  return value;
}

// The observer runs with the mutex held. It must not call observe_version_flushes or start another
// flush itself, because the mutex is not recursive.
void observed(VersionFlush what, const fs::path& path) {
  std::lock_guard<std::mutex> hold(observer().mutex);
  if (observer().observer) observer().observer(what, path);
}

// The observer is told before the call, so it also sees flushes that then fail.
int sync_fd(int fd, const fs::path& path, VersionFlush what) {
  observed(what, path);
  return ::fsync(fd);
}

void sync_folder(const fs::path& folder) {
  observed(VersionFlush::Folder, folder);
  base::fsync_folder(folder);
}

// Gives the flushed temporary file `temp` of the folder `dir` the stamp of `millis`, or of the
// first free millisecond after it; 0, or the system's error.
int name_in_folder(int dir, const std::string& temp, int64_t millis) {
  // If the stamp ending in .089 is taken, .090 is tried next. The limit of 100000 attempts lets a
  // name move at most about 100 seconds away from its moment. Errors other than EEXIST end the
  // search at once, as another name would not help.
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt, ++millis) {
    const std::string name = version_stamp(millis) + std::string(kVersionExtension);
    const int err = move_no_replace(dir, temp, name);
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

// Names a version a batch staged; a version that cannot be named is removed and reported as a
// failed snapshot is.
bool name_version(const fs::path& folder, const std::string& temp, int64_t millis) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // errno is read right after the failed open, before another call can change it.
  int err = dir.get() < 0 ? errno : name_in_folder(dir.get(), temp, millis);
  if (err == 0) return true;
  if (dir.get() >= 0) ::unlinkat(dir.get(), temp.c_str(), 0);
  fmt::print(stderr, "Failed to write version snapshot: {}\n", base::system_error_text(err));
  return false;
}

}  // namespace

void observe_version_flushes(VersionFlushObserver replacement) {
  std::lock_guard<std::mutex> hold(observer().mutex);
  observer().observer = std::move(replacement);
}

void VersionBatch::add(const fs::path& folder) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The set keeps a folder that got several new entries only once, so it is flushed once.
  folders_.insert(folder);
}

void VersionBatch::stage(const fs::path& folder, std::string temporary, int64_t millis,
                         uint32_t max_versions) {
  std::lock_guard<std::mutex> hold(mutex_);
  staged_.push_back(Staged{folder, std::move(temporary), millis, max_versions});
}

void VersionBatch::flush() {
  std::set<fs::path> folders;
  std::vector<Staged> staged;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Both lists are taken out under the lock and worked on without it, so other threads can add
    // and stage meanwhile; what they add waits for the next flush. A second call, such as the
    // destructor's, finds nothing left to do.
    folders.swap(folders_);
    staged.swap(staged_);
  }
  if (!staged.empty()) {
    // The bytes of every staged version first, so none gets a name before they are on disk.
    std::map<dev_t, std::vector<const Staged*>> systems;
    for (const Staged& version : staged) {
      struct stat info {};
      if (::stat(version.folder.c_str(), &info) == 0) systems[info.st_dev].push_back(&version);
    }
    for (const auto& [device, list] : systems) {
      observed(VersionFlush::FileSystem, list.front()->folder);
      if (base::sync_file_system(list.front()->folder).ok()) continue;
      for (const Staged* version : list) {
        // The writer has closed its descriptor, so the file is opened again; fsync works on a
        // read-only descriptor as well.
        Fd file(::open((version->folder / version->temporary).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (file.get() >= 0)
          sync_fd(file.get(), version->folder / version->temporary, VersionFlush::File);
      }
    }
    // One char per version, not vector<bool>: the parallel tasks write neighbouring elements, and
    // packed bits would share a byte and make that a data race.
    std::vector<char> named(staged.size(), 0);
    // Short metadata calls: on the shared pool, whose threads keep their heaps across runs.
    tbb::parallel_for(size_t{0}, staged.size(), [&](size_t i) {
      const Staged& version = staged[i];
      if (name_version(version.folder, version.temporary, version.millis)) {
        named[i] = 1;
        if (version.max_versions != 0)
          (void)prune_note_versions(version.folder, version.max_versions);
      }
    });
    // Runs after the parallel loop because `folders` is a plain set that the tasks must not change
    // at the same time.
    for (size_t i = 0; i < staged.size(); ++i) {
      if (named[i]) folders.insert(staged[i].folder);
    }
  }
  // This second round has to follow the naming, otherwise the new names would not be covered by
  // it. It also takes in the folders handed to add().
  std::map<dev_t, std::vector<fs::path>> systems;
  for (const fs::path& folder : folders) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) systems[info.st_dev].push_back(folder);
  }
  for (const auto& [device, list] : systems) {
    observed(VersionFlush::FileSystem, list.front());
    if (base::sync_file_system(list.front()).ok()) continue;
    for (const fs::path& folder : list) sync_folder(folder);
  }
}

Status make_version_folder(const fs::path& note_folder, VersionBatch* batch) {
  // The deepest level that exists already gets the first new entry.
  fs::path existing = note_folder;
  std::error_code ec;
  // Climbs until something exists. With only "a" present, "a/b/c" gives "a", and after the
  // creation "b" and then "a" are flushed. "c" has no entry yet; writing a version into it takes
  // care of its flush. The root is its own parent, which is why the loop tests for that.
  while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec))) {
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  if (existing == note_folder) return {};
  fs::create_directories(note_folder, ec);
  if (ec) return make_error(ec.message());
  for (fs::path level = note_folder.parent_path();; level = level.parent_path()) {
    if (batch != nullptr) {
      batch->add(level);
    } else {
      sync_folder(level);
    }
    if (level == existing || level == level.parent_path()) break;
  }
  return {};
}

bool is_version_file(const fs::path& path) {
  // The name is tested first, so entries with other names cost no system call.
  if (!is_version_file_name(path.filename().string())) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

Status write_version_file(const fs::path& note_folder, std::string_view text, const Clock& clock,
                          VersionBatch* batch, uint32_t max_versions) {
  // The open descriptor ties creating, naming and removing the temporary file to one folder, even
  // if its path is renamed in between.
  Fd dir(::open(note_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return errno_error(errno);

  std::string temp;
  int file = -1;
  for (int attempt = 0; attempt < kMaxTempAttempts && file < 0; ++attempt) {
    temp = std::string(kTempPrefix) + base::random_alphanumeric(6);
    file = ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
    // Only a name already in use is worth another random one; any other error ends the loop and is
    // reported below through errno.
    if (file < 0 && errno != EEXIST) break;
  }
  if (file < 0) return errno_error(errno);
  Fd out(file);
  // Takes the error as a value, so errno is read before the unlink can overwrite it.
  auto discard = [&](int err) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return errno_error(err);
  };
  // Read before the bytes are written and kept through staging, so a version's stamp does not
  // depend on when the batch is flushed.
  const int64_t millis = base::unix_millis(clock());
  if (batch != nullptr) {
    // The batch flushes the bytes of all its versions at once before it names any.
    if (!write_all(out.get(), text)) return discard(errno);
    // Closing is checked too, since some file systems report a failed write only there.
    if (out.close() != 0) return discard(errno);
    batch->stage(note_folder, std::move(temp), millis, max_versions);
    return {};
  }
  if (!write_all(out.get(), text) ||
      sync_fd(out.get(), note_folder / temp, VersionFlush::File) != 0) {
    return discard(errno);
  }
  if (out.close() != 0) return discard(errno);

  const int err = name_in_folder(dir.get(), temp, millis);
  if (err != 0) return discard(err);
  // The new name survives a crash; a failure here loses nothing.
  sync_fd(dir.get(), note_folder, VersionFlush::Folder);
  return {};
}

Status prune_note_versions(const fs::path& note_folder, uint32_t max_versions) {
  ORV_ASSIGN(std::vector<std::string> names, version_file_names(note_folder, false));
  // This test also keeps the unsigned subtraction below from wrapping. With 7 names and a limit of
  // 5 the excess is 2, and names 0 and 1, the oldest, go. A limit of 0 would remove every listed
  // version here, so callers for whom 0 means "keep all" must not call this.
  if (names.size() <= max_versions) return {};
  const size_t excess = names.size() - max_versions;
  for (size_t i = 0; i < excess; ++i) {
    std::error_code ignored;
    fs::remove(note_folder / names[i], ignored);
  }
  return {};
}

Result<std::vector<records::VersionInfo>> get_note_versions(const fs::path& vault,
                                                            std::string_view note_id) {
  ORV_ASSIGN(fs::path folder, note_history_dir(vault, note_id));
  std::vector<records::VersionInfo> versions;
  struct stat st {};
  // A folder that stat cannot reach gives an empty list and no error.
  if (::stat(folder.c_str(), &st) != 0) return versions;
  ORV_ASSIGN(std::vector<std::string> names, version_file_names(folder, true));
  versions.reserve(names.size());
  for (const std::string& name : names) {
    if (::stat((folder / name).c_str(), &st) != 0) return errno_error(errno);
    versions.push_back({version_identifier(name), static_cast<uint64_t>(st.st_size)});
  }
  std::sort(versions.begin(), versions.end(),
            [](const records::VersionInfo& a, const records::VersionInfo& b) {
              return a.timestamp > b.timestamp;
            });
  return versions;
}

Result<std::string> get_note_version_content(const fs::path& vault, std::string_view note_id,
                                             std::string_view timestamp) {
  // The timestamp comes from the caller and is checked before it becomes part of a path.
  ORV_ASSIGN(std::string checked, plain_name(timestamp, kTimestampLabel));
  const std::string file_name = version_file_name(checked);
  ORV_ASSIGN(fs::path folder, note_history_dir(vault, note_id));
  const fs::path file = folder / file_name;
  // The entry is tested as listing tests it, so a link or folder with a fitting name reads as not
  // found.
  if (!is_version_file(file)) return make_error(std::string(kVersionNotFound));
  Result<std::string> text = base::read_file(file);
  if (!text.ok()) return make_error(std::string(kVersionNotFound) + ": " + text.error());
  if (!base::is_valid_utf8(*text)) {
    return make_error(std::string(kVersionNotFound) + ": " + std::string(kNotUtf8));
  }
  return text;
}

Status create_version(const fs::path& vault, std::string_view note_id, std::string_view text,
                      uint32_t max_versions, const Clock& clock) {
  ORV_ASSIGN(fs::path folder, note_history_dir(vault, note_id));
  ORV_TRY(make_version_folder(folder));
  // No batch is passed, so the version has its name before the next step deletes older ones.
  ORV_TRY(write_version_file(folder, text, clock));
  if (max_versions != 0) ORV_TRY(prune_note_versions(folder, max_versions));
  return {};
}

}  // namespace orvelle::history
