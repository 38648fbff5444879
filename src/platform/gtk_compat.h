#pragma once
// The few GTK/GLib helpers every platform file needs, and the quirks of the toolkit in one place.

#include <glib-object.h>
#include <glib.h>

#include <functional>
#include <utility>

#include "platform/main_queue.h"

namespace orvelle::platform {

// Owns one GObject reference.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  explicit GObjectPtr(T* adopted) : ptr_(adopted) {}
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  T* get() const { return ptr_; }
  void reset() {
    if (ptr_ != nullptr) g_object_unref(std::exchange(ptr_, nullptr));
  }

 private:
  T* ptr_ = nullptr;
};

// Runs `work` on the GTK main loop, always later (never inline, even on the main thread, so
// callers inside a signal handler are not re-entered). Safe from any thread; never waits. Work
// and events run in the order they were posted (main_queue.h).
inline void post_to_main(std::function<void()> work) { main_queue().post(std::move(work)); }

}  // namespace orvelle::platform
