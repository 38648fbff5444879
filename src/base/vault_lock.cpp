#include "base/vault_lock.h"

namespace orvelle::base {

// Ticket queue: each acquire draws the next ticket and waits until it is served; a release
// serves the next ticket. The lock is held exactly while some drawn ticket is not yet served.
struct VaultLock::State {
  mutable std::mutex mutex;
  std::condition_variable turn;
  uint64_t next_ticket = 0;
  uint64_t now_serving = 0;

  void release() {
    {
      std::lock_guard lock(mutex);
      ++now_serving;
    }
    turn.notify_all();
  }
};

VaultLock::VaultLock() : state_(std::make_shared<State>()) {}

VaultLock::Guard VaultLock::acquire() {
  std::unique_lock lock(state_->mutex);
  const uint64_t ticket = state_->next_ticket++;
  state_->turn.wait(lock, [&] { return state_->now_serving == ticket; });
  return Guard(state_);
}

std::optional<VaultLock::Guard> VaultLock::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->next_ticket != state_->now_serving) return std::nullopt;
  ++state_->next_ticket;
  return Guard(state_);
}

bool VaultLock::is_held() const {
  std::lock_guard lock(state_->mutex);
  return state_->next_ticket != state_->now_serving;
}

size_t VaultLock::waiting() const {
  std::lock_guard lock(state_->mutex);
  const uint64_t outstanding = state_->next_ticket - state_->now_serving;
  return outstanding == 0 ? 0 : static_cast<size_t>(outstanding - 1);
}

VaultLock::Guard::Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}

VaultLock::Guard& VaultLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

VaultLock::Guard::~Guard() {
  release();
}

void VaultLock::Guard::release() {
  if (auto state = std::move(state_)) state->release();
}

}  // namespace orvelle::base
