#include "base/write_gate.h"

namespace orvelle::base {

WriteGate::Pass::~Pass() {
  if (gate_ == nullptr) return;
  {
    std::lock_guard lock(gate_->mutex_);
    --gate_->in_flight_;
  }
  gate_->left_.notify_all();
}

WriteGate& WriteGate::process() {
  // Never destroyed: a write on a thread that outlives static destruction still finds it.
  static WriteGate* gate = new WriteGate();
  return *gate;
}

std::optional<WriteGate::Pass> WriteGate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  ++in_flight_;
  return Pass(this);
}

size_t WriteGate::close(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  left_.wait_until(lock, deadline, [this] { return in_flight_ == 0; });
  return in_flight_;
}

}  // namespace orvelle::base
