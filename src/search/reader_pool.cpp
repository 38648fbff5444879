#include "search/reader_pool.h"

namespace orvelle::search {
namespace {

// Enough idle snapshots for the searches that run at once; more would only hold file handles.
constexpr size_t kMaxIdleReaders = 8;

}  // namespace

ReaderPool::Lease::~Lease() {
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
  slot.generation = generation;
  slot.epoch = epoch;
  return {};
}

void ReaderPool::give_back(std::unique_ptr<Slot> slot) {
  std::lock_guard lock(mutex_);
  if (slot->epoch != epoch_ || idle_.size() >= kMaxIdleReaders) return;
  idle_.push_back(std::move(slot));
}

void ReaderPool::advance(bool replaced) {
  std::lock_guard lock(mutex_);
  ++generation_;
  if (replaced) {
    ++epoch_;
    idle_.clear();
  }
}

void ReaderPool::clear() {
  std::lock_guard lock(mutex_);
  idle_.clear();
}

}  // namespace orvelle::search
