#pragma once
// A set of application windows for the editor gate: each answers "mcp-prepare" on a thread of
// its own, as a page would, by accepting, declining or staying silent; every event is recorded.

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mcp/editor_gate.h"

namespace orvelle::mcp::testing {

enum class Answer { Accept, Decline, Silent };

struct SentEvent {
  std::string name;
  nlohmann::json payload;
  std::string raw;  // as sent, for the key order
};

class FakeWindows final : public GateWindows {
 public:
  explicit FakeWindows(EditorGate* gate = nullptr) : gate_(gate) {}
  ~FakeWindows() override {
    for (std::thread& t : answering_) t.join();
  }

  void add(const std::string& label, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_[label] = answer;
  }
  void remove(const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.erase(label);
  }
  void fail_emits() { fail_ = true; }
  // Runs in the emit of "mcp-prepare", before any window answers.
  void on_prepare(std::function<void()> hook) { on_prepare_ = std::move(hook); }

  std::vector<std::string> labels() override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, answer] : windows_) out.push_back(label);
    return out;
  }

  bool emit(std::string_view event, const std::string& payload_json) override {
    if (fail_) return false;
    nlohmann::json payload = nlohmann::json::parse(payload_json);
    std::map<std::string, Answer> asked;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({std::string(event), payload, payload_json});
      asked = windows_;
    }
    if (event != kPrepareEvent || gate_ == nullptr) return true;
    if (on_prepare_) on_prepare_();
    const std::string id = payload["id"];
    for (const auto& [label, answer] : asked) {
      if (answer == Answer::Silent) continue;
      answering_.emplace_back(
          [gate = gate_, label = label, id, accepted = answer == Answer::Accept] {
            (void)gate->editor_ready(label, id, accepted);
          });
    }
    return true;
  }

  std::vector<SentEvent> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const SentEvent& e : events()) names.push_back(e.name);
    return names;
  }

 private:
  EditorGate* gate_;
  std::mutex mutex_;
  std::map<std::string, Answer> windows_;
  std::vector<SentEvent> events_;
  std::vector<std::thread> answering_;
  std::function<void()> on_prepare_;
  bool fail_ = false;
};

}  // namespace orvelle::mcp::testing
