#pragma once
// The note list's answer without reading every note again. A full refresh of a large vault asks
// for the whole list; most notes have not changed since the last time, so their rows are kept
// as JSON text, keyed by what the file system says of the file. A file changed since then has
// another change time, size or inode and is read again.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "base/time.h"

namespace orvelle::vault {

class NoteListCache {
 public:
  // `clock` is the wall clock the file times are compared with (tests move it).
  explicit NoteListCache(std::function<base::Instant()> clock = base::now);

  // The text of to_compact(scan_notes(vault, notebook)), byte for byte. Safe to call from
  // several threads at once.
  [[nodiscard]] Result<std::string> answer(const std::filesystem::path& vault,
                                           const std::optional<std::filesystem::path>& notebook);

  // Rows held, for tests and figures.
  size_t size() const;

  struct Stamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    base::Instant modified;
    base::Instant changed;
    bool operator==(const Stamp&) const = default;
  };
  struct Row {
    Stamp stamp;
    base::Instant modified;  // the row's `modified`, the list's order
    std::string json;
  };

 private:
  std::function<base::Instant()> clock_;
  mutable std::mutex mutex_;
  std::filesystem::path vault_;
  std::unordered_map<std::string, std::shared_ptr<const Row>> rows_;
};

}  // namespace orvelle::vault
