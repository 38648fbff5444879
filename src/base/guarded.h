#pragma once
// A value behind a mutex that remembers when a task failed while holding it. Half-changed state
// left by a thrown exception must not be used as if it were sound, so every later access
// answers kPoisonedLock instead.

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace orvelle::base {

// The error text of every access to a poisoned lock.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class T>
class Guarded {
 public:
  // Exclusive access to the value while it lives; poisons the lock when it is destroyed by an
  // exception that started after it was taken.
  template <class V>
  class BasicGuard {
   public:
    BasicGuard(BasicGuard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    BasicGuard& operator=(BasicGuard&&) = delete;
    BasicGuard(const BasicGuard&) = delete;
    BasicGuard& operator=(const BasicGuard&) = delete;
    ~BasicGuard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_lock_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    V& operator*() const { return owner_->value_; }
    V* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    using Owner = std::conditional_t<std::is_const_v<V>, const Guarded, Guarded>;
    BasicGuard(Owner* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}

    Owner* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };
  using Guard = BasicGuard<T>;
  using ConstGuard = BasicGuard<const T>;

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Takes the lock, or fails with kPoisonedLock (the lock is then not held).
  [[nodiscard]] Result<Guard> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned()) return make_error(std::string(kPoisonedLock));
    return Guard(this, std::move(held));
  }
  [[nodiscard]] Result<ConstGuard> lock() const {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned()) return make_error(std::string(kPoisonedLock));
    return ConstGuard(this, std::move(held));
  }

  // Runs f(value) under the lock. A void f gives Status, an f that returns Result<X> gives that
  // Result<X> unchanged, any other R gives Result<R>. An exception from f poisons the lock and
  // propagates.
  template <class F>
  auto with(F&& f) {
    return with_impl<T>(*this, std::forward<F>(f));
  }
  template <class F>
  auto with(F&& f) const {
    return with_impl<const T>(*this, std::forward<F>(f));
  }

  // True once a task failed while holding the lock.
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

  // Declares the value sound again after the caller repaired it (rarely right; start-up only).
  void clear_poison() { poisoned_.store(false, std::memory_order_release); }

 private:
  template <class V, class Self, class F>
  static auto with_impl(Self& self, F&& f) {
    // A reference result is copied: it must not outlive the lock.
    using R = std::remove_cvref_t<std::invoke_result_t<F, V&>>;
    using Out = std::conditional_t<IsResult<R>::value, R, Result<R>>;
    auto guard = self.lock();
    if (!guard.ok()) return Out(guard.take_error());
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(f)(**guard);
      return Out();
    } else {
      return Out(std::forward<F>(f)(**guard));
    }
  }

  mutable std::mutex mutex_;
  mutable std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace orvelle::base
