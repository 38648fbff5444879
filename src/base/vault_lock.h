#pragma once
// The locks that order work on a vault (switch, maintenance, write). A command takes a guard,
// moves it into the job that does the file work, and the job's thread releases it, so the lock
// cannot be a std::mutex (unlocking on another thread is undefined). Waiters are served in the
// order they arrived.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace orvelle::base {

class VaultLock {
  struct State;

 public:
  // Holding the lock; move-only, releasable once from any thread, released on destruction.
  // A guard keeps the lock's state alive, so it may outlive the VaultLock it came from.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    // Lets the next waiter in; a second call does nothing.
    void release();
    bool holds() const { return state_ != nullptr; }

   private:
    friend class VaultLock;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  VaultLock();
  VaultLock(const VaultLock&) = delete;
  VaultLock& operator=(const VaultLock&) = delete;

  // Shared handle, as held by the application state so guards can move into jobs.
  static std::shared_ptr<VaultLock> create() { return std::make_shared<VaultLock>(); }

  // Blocks the calling worker thread until every earlier caller has had and released the lock.
  [[nodiscard]] Guard acquire();

  // Takes the lock only when nobody holds it and nobody waits for it (the MCP rule: never
  // queue behind user work).
  [[nodiscard]] std::optional<Guard> try_acquire();

  // True while someone holds the lock (waiters exist only while it is held).
  bool is_held() const;

  // Number of callers blocked in acquire().
  size_t waiting() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvelle::base
