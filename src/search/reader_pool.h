#pragma once
// Read snapshots of one index. Engine database objects must not be shared between threads, so
// each search borrows its own; a borrowed database is brought to the newest commit only when
// the writer has committed since it was last used, which is the "reload after commit" rule.

#include <xapian.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/result.h"

namespace orvelle::search {

class ReaderPool {
  struct Slot {
    std::unique_ptr<Xapian::Database> db;
    uint64_t generation = 0;
    uint64_t epoch = 0;
  };

 public:
  // One borrowed database; it goes back to the pool when the lease ends.
  class Lease {
   public:
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease();

    Xapian::Database& db() { return *slot_->db; }
    // Moves the snapshot to the newest commit; used when the engine says the snapshot it read
    // from was overwritten by later commits.
    [[nodiscard]] Status refresh();

   private:
    friend class ReaderPool;
    Lease(ReaderPool* pool, std::unique_ptr<Slot> slot) : pool_(pool), slot_(std::move(slot)) {}
    ReaderPool* pool_;
    std::unique_ptr<Slot> slot_;
  };

  explicit ReaderPool(std::filesystem::path index_dir) : index_dir_(std::move(index_dir)) {}

  // A snapshot of the last commit the pool was told about.
  [[nodiscard]] Result<Lease> acquire();

  // Called after every commit.
  void advance();

  // Called after the index folder itself was swapped: every later borrower gets freshly opened
  // files, and `old_unused` runs once no snapshot of the old files is borrowed any more.
  void replace(std::function<void()> old_unused);

  // Drops every idle database, releasing their files.
  void clear();

 private:
  Status bring_up_to_date(Slot& slot, uint64_t generation, uint64_t epoch);
  void give_back(std::unique_ptr<Slot> slot);

  std::filesystem::path index_dir_;
  std::mutex mutex_;
  uint64_t generation_ = 1;
  uint64_t epoch_ = 1;
  std::vector<std::unique_ptr<Slot>> idle_;
  // Borrowed snapshots per epoch, and what to run when an old epoch's count drops to zero.
  std::map<uint64_t, size_t> borrowed_;
  std::map<uint64_t, std::function<void()>> on_unused_;
};

}  // namespace orvelle::search
