/*
 * Lends out Xapian databases and takes them back, with two counters telling how stale each one is.
 * The generation moves on with a commit and calls for a reopen; the epoch moves on with a folder
 * swap and calls for a newly opened database. The mutex guards the counters, idle list and borrow
 * counts, while opening, closing and callbacks happen outside it.
 */
#include "search/reader_pool.h"

namespace orvelle::search {
namespace {

// Enough idle snapshots for the searches that run at once; more would only hold file handles.
constexpr size_t kMaxIdleReaders = 8;

}  // namespace

ReaderPool::Lease::~Lease() {
  // A moved-from lease has no slot and gives nothing back.
  if (slot_ != nullptr) pool_->give_back(std::move(slot_));
}

Status ReaderPool::Lease::refresh() {
  try {
    slot_->db->reopen();
  } catch (const Xapian::Error& error) {
    return make_error(error.get_description());
  }
  return {};
}

Result<ReaderPool::Lease> ReaderPool::acquire() {
  std::unique_ptr<Slot> slot;
  uint64_t generation = 0;
  uint64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
    epoch = epoch_;
    if (!idle_.empty()) {
      slot = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (slot == nullptr) slot = std::make_unique<Slot>();
  ORV_TRY(bring_up_to_date(*slot, generation, epoch));
  {
    std::lock_guard lock(mutex_);
    ++borrowed_[slot->epoch];
  }
  return Lease(this, std::move(slot));
}

Status ReaderPool::bring_up_to_date(Slot& slot, uint64_t generation, uint64_t epoch) {
  try {
    if (slot.db == nullptr || slot.epoch != epoch) {
      slot.db = std::make_unique<Xapian::Database>(index_dir_.string());
    } else if (slot.generation != generation) {
      slot.db->reopen();
    }
  } catch (const Xapian::Error& error) {
    slot.db.reset();
    return make_error(error.get_description());
  }
  // The generation was read before the files were opened: if commit 6 lands meanwhile, the slot is
  // marked 5 and merely reopens once more next time.
  slot.generation = generation;
  slot.epoch = epoch;
  return {};
}

void ReaderPool::give_back(std::unique_ptr<Slot> slot) {
  std::function<void()> unused;
  {
    std::lock_guard lock(mutex_);
    auto count = borrowed_.find(slot->epoch);
    if (count != borrowed_.end() && --count->second == 0) {
      borrowed_.erase(count);
      if (auto waiting = on_unused_.find(slot->epoch); waiting != on_unused_.end()) {
        unused = std::move(waiting->second);
        on_unused_.erase(waiting);
      }
    }
    if (slot->epoch == epoch_ && idle_.size() < kMaxIdleReaders) {
      idle_.push_back(std::move(slot));
    }
  }
  // Closes a slot that was not kept before the callback runs, as the callback may delete its
  // files.
  slot.reset();
  if (unused) unused();
}

void ReaderPool::advance() {
  std::lock_guard lock(mutex_);
  ++generation_;
}

void ReaderPool::replace(std::function<void()> old_unused) {
  std::vector<std::unique_ptr<Slot>> dropped;
  {
    std::lock_guard lock(mutex_);
    const uint64_t old = epoch_;
    ++generation_;
    ++epoch_;
    dropped.swap(idle_);
    // With two leases out on epoch 1, the callback waits under key 1 until the second returns.
    if (borrowed_.count(old) != 0) {
      on_unused_[old] = std::move(old_unused);
      old_unused = nullptr;
    }
  }
  dropped.clear();
  if (old_unused) old_unused();
}

void ReaderPool::clear() {
  // Declared before the lock, so the databases close after the mutex is released.
  std::vector<std::unique_ptr<Slot>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(idle_);
}

}  // namespace orvelle::search
