#pragma once
// Lets the process end between file writes, never in the middle of one. Every file write of the
// shared primitives passes the gate; closing it refuses new writes and waits for those in flight.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>

namespace orvelle::base {

// Error of a write refused because the application is ending.
inline constexpr std::string_view kWritesClosed = "The application is closing";

class WriteGate {
 public:
  // Held for the length of one write; leaving it lets a waiting close() go on.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass();

   private:
    friend class WriteGate;
    explicit Pass(WriteGate* gate) : gate_(gate) {}
    WriteGate* gate_;
  };

  WriteGate() = default;
  WriteGate(const WriteGate&) = delete;
  WriteGate& operator=(const WriteGate&) = delete;

  // The gate of the process's own file writes.
  static WriteGate& process();

  // A pass for one write, or none once the gate is closed: that write must not start.
  [[nodiscard]] std::optional<Pass> enter();

  // Refuses every later write, then waits until no write is in flight or `deadline` has
  // passed. Returns how many writes are still in flight (0 once all have finished).
  size_t close(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  size_t in_flight_ = 0;
  bool closed_ = false;
};

}  // namespace orvelle::base
