#pragma once
// One interface call as the dispatcher sees it, and the one-shot channel that answers it.

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace orvelle::commands {

// Answers a call exactly once. A responder dropped without an answer rejects the call, so a
// page never waits forever on a task that failed to answer.
class Responder {
 public:
  // `deliver(ok, text)`: ok with JSON text, or failure with the error text. May be called on
  // any thread; the shell moves it to the window's thread.
  using Deliver = std::function<void(bool ok, std::string text)>;

  Responder() = default;
  explicit Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(std::string json_text) { answer(true, std::move(json_text)); }
  void reject(std::string error_text) { answer(false, std::move(error_text)); }
  bool answered() const { return !state_ || state_->answered.load(); }

 private:
  struct State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    Deliver deliver;
    std::atomic<bool> answered{false};
  };
  void answer(bool ok, std::string text);
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  nlohmann::json payload;    // the argument object, moved (never copied) into the task
  std::string window_label;  // taken from the calling view, never from the payload
  Responder responder;
};

}  // namespace orvelle::commands
