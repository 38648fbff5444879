#pragma once
// The task records of a vault kept in a file of their own beside the note catalogue's. Only
// the task listings read it, and they hold it only while they answer: at 100,000 notes the
// records took about 85 MB held in memory from the first use of the Tasks view on, where the
// file is about 60 MB. Like the catalogue it is only a shortcut: every record is checked against
// its note's stamp before it is served, and a file that is torn, foreign or from another build
// is ignored.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "vault/dir_listing.h"

namespace orvelle::vault {

// Most bytes a kept task file may take; a larger file is not read, a larger one not written.
inline constexpr uint64_t kMostTaskFileBytes = uint64_t{1} << 30;

// Where the task records of the catalogue kept in `catalogue` go.
std::filesystem::path task_file_beside(const std::filesystem::path& catalogue);

// A kept task file mapped whole, its pages given back to the system when it goes.
class TaskRecordFile {
 public:
  // What `file` holds for `vault`; null when it is missing, unreadable, torn, over the bound, of
  // another vault, or written by another build of the program.
  static std::shared_ptr<const TaskRecordFile> read(const std::filesystem::path& file,
                                                    const std::filesystem::path& vault);
  // Whether `file` opens as one this build wrote for `vault`, its records not checked: a
  // first look that reads no more than the header.
  static bool made_for(const std::filesystem::path& file, const std::filesystem::path& vault);
  ~TaskRecordFile();
  TaskRecordFile(const TaskRecordFile&) = delete;
  TaskRecordFile& operator=(const TaskRecordFile&) = delete;

  // The records kept for the note at `path` (its full path) and the stamp they were made at.
  struct Found {
    FileStamp stamp;
    std::string_view records;
    std::string_view path;
  };
  std::optional<Found> find(std::string_view path) const;
  // The `i`-th note held, in no particular order.
  Found at(size_t i) const;
  // Notes held.
  size_t size() const { return count_; }

 private:
  TaskRecordFile(char* bytes, size_t size) : bytes_(bytes), size_(size) {}
  Found entry(const char* at) const;
  char* bytes_;
  size_t size_;
  const char* index_ = nullptr;
  size_t count_ = 0;
};

// Writes a kept task file note by note, from several threads at once, into a temporary file
// that finish() puts in its place; one never finished is removed.
class TaskRecordFileWriter {
 public:
  [[nodiscard]] static Result<std::unique_ptr<TaskRecordFileWriter>> create(
      const std::filesystem::path& file, const std::filesystem::path& vault);
  ~TaskRecordFileWriter();
  TaskRecordFileWriter(const TaskRecordFileWriter&) = delete;
  TaskRecordFileWriter& operator=(const TaskRecordFileWriter&) = delete;

  // One note's records (its full path, the stamp they were made at); a note added already keeps
  // what it was added with.
  void add(std::string_view path, const FileStamp& stamp, std::string_view records);
  // Whether the note at `path` was added.
  bool holds(std::string_view path);
  // Writes the index and the digest, and renames the file over `file`.
  [[nodiscard]] Status finish();

 private:
  struct Entry;
  class Out;
  TaskRecordFileWriter(std::filesystem::path file, std::string temp, int fd);
  std::filesystem::path file_;
  std::string temp_;
  std::mutex mutex_;
  std::unique_ptr<Out> out_;
  std::vector<Entry> entries_;
  std::unordered_set<uint64_t> keys_;  // of the notes added
  bool done_ = false;
};

}  // namespace orvelle::vault
