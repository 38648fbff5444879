#pragma once
// Vault commands called the way the shell calls them: a real CommandRegistry and Dispatcher on
// a command executor, a fake Host that records events, private XDG folders for the settings and
// the search indexes, and a temporary vault on disk.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "base/command_executor.h"
#include "commands/command_registry.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "platform/file_scope.h"
#include "search/search_index.h"

namespace orvelle::commands::testing {

namespace fs = std::filesystem;

// Records every event; the windows it reports are set by the test.
class FakeHost final : public Host {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };

  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back({std::string(event), nlohmann::ordered_json::parse(payload_json)});
    changed_.notify_all();
  }
  void run_on_main(std::function<void()> work) override { work(); }
  std::vector<WindowInfo> windows() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return windows_;
  }

  // What the next file dialogs answer, in order; none left (or a none) is a cancel.
  Result<std::optional<std::string>> choose_file(const std::string& title, const std::string&,
                                                 const std::string&) override {
    std::lock_guard<std::mutex> hold(mutex_);
    dialog_titles_.push_back(title);
    if (chosen_files_.empty()) return std::optional<std::string>();
    std::optional<std::string> next = chosen_files_.front();
    chosen_files_.erase(chosen_files_.begin());
    return next;
  }
  void answer_file_dialog(std::optional<std::string> path) {
    std::lock_guard<std::mutex> hold(mutex_);
    chosen_files_.push_back(std::move(path));
  }
  std::vector<std::string> dialog_titles() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return dialog_titles_;
  }

  void set_windows(std::vector<WindowInfo> windows) {
    std::lock_guard<std::mutex> hold(mutex_);
    windows_ = std::move(windows);
  }
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  std::vector<Event> events_named(std::string_view name) const {
    std::vector<Event> out;
    for (const Event& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  void clear_events() {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::optional<std::string>> chosen_files_;
  std::vector<std::string> dialog_titles_;
  std::vector<WindowInfo> windows_{{"main", "orvelle://localhost/index.html"}};
};

// One answer of the dispatcher.
struct Reply {
  bool ok = false;
  std::string text;  // JSON text, or the error text

  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(text); }
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Sets an environment variable for the fixture's life.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

inline fs::path make_temp_root() {
  std::string pattern = (fs::temp_directory_path() / "orvelle-vaultcmd-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

class VaultCommandTest : public ::testing::Test {
 protected:
  VaultCommandTest()
      : root_(make_temp_root()),
        config_home_("XDG_CONFIG_HOME", (root_ / "config").string()),
        cache_home_("XDG_CACHE_HOME", (root_ / "cache").string()),
        state_home_("XDG_STATE_HOME", (root_ / "state").string()),
        vault_(root_ / "vault") {
    fs::create_directories(vault_ / ".orvelle" / "trash");
    fs::create_directories(vault_ / ".orvelle" / "attachments");
    register_vault_commands(registry_);
  }

  ~VaultCommandTest() override {
    dispatcher_.reset();
    executor_.reset();
    // Index workers may still reconcile a vault: let them finish before its folder goes.
    std::vector<std::shared_ptr<search::CloseSignal>> closing;
    if (auto cache = state_.search_indexes.lock(); cache.ok()) {
      for (auto& [path, entry] : **cache) {
        if (entry.close_signal) closing.push_back(entry.close_signal);
      }
    }
    for (const std::shared_ptr<search::SearchIndex>& index : open_indexes()) {
      index->wait_until_idle();
    }
    // A worker that has gone idle may still hold the last reference to a replaced index and
    // close it on its own thread; the test must not end (and remove the folder) before that.
    if (auto active = state_.search_index.lock(); active.ok()) (*active)->reset();
    for (const std::shared_ptr<search::CloseSignal>& signal : closing) {
      signal->wait_for(std::chrono::seconds(30));
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::vector<std::shared_ptr<search::SearchIndex>> open_indexes() {
    std::vector<std::shared_ptr<search::SearchIndex>> out;
    if (auto active = state_.search_index.lock(); active.ok() && **active) out.push_back(**active);
    if (auto cache = state_.search_indexes.lock(); cache.ok()) {
      for (auto& [path, entry] : **cache) {
        if (auto index = entry.index.lock()) out.push_back(index);
      }
    }
    return out;
  }

  // Makes `vault_` the active vault in memory (no settings file, no index).
  void activate(const fs::path& vault) {
    auto config = state_.config.lock();
    ASSERT_TRUE(config.ok());
    (*config)->active_vault = vault.string();
    records::VaultConfig entry;
    entry.path = vault.string();
    entry.name = vault.filename().string();
    (*config)->vaults.push_back(entry);
  }

  // Adds a saved vault that is not active.
  void save_vault(const fs::path& vault) {
    auto config = state_.config.lock();
    ASSERT_TRUE(config.ok());
    records::VaultConfig entry;
    entry.path = vault.string();
    entry.name = vault.filename().string();
    (*config)->vaults.push_back(entry);
  }

  fs::path write_note(const fs::path& relative, std::string_view text) const {
    fs::path path = vault_ / relative;
    write_file(path, text);
    return path;
  }

  // Dispatches a call and returns a future of its answer.
  std::future<Reply> call_async(const std::string& name, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    std::future<Reply> answer = promise->get_future();
    CommandCall call{name, std::move(args), "main", Responder([promise](bool ok, std::string text) {
                       promise->set_value(Reply{ok, std::move(text)});
                     })};
    if (!dispatcher().dispatch(std::move(call))) {
      ADD_FAILURE() << "no handler for " << name;
    }
    return answer;
  }

  Reply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    std::future<Reply> answer = call_async(name, std::move(args));
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return {};
    }
    return answer.get();
  }

  Dispatcher& dispatcher() {
    if (!dispatcher_) {
      executor_ = std::make_unique<base::CommandExecutor>();
      dispatcher_ = std::make_unique<Dispatcher>(registry_, state_, host_, *executor_);
    }
    return *dispatcher_;
  }

  fs::path root_;
  ScopedEnv config_home_;
  ScopedEnv cache_home_;
  ScopedEnv state_home_;
  fs::path vault_;
  FakeHost host_;
  app::AppState state_{records::AppConfig{}};
  CommandRegistry registry_;
  std::unique_ptr<base::CommandExecutor> executor_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Polls `done` for up to five seconds (for work that ends on a thread of its own).
template <class Pred>
bool eventually(Pred done) {
  for (int i = 0; i < 250; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// A note file with frontmatter, as the store writes it.
inline std::string note_text(std::string_view id, std::string_view title, std::string_view body) {
  std::string text = "---\n";
  if (!id.empty()) text += "id: " + std::string(id) + "\n";
  text += "title: " + std::string(title) + "\n";
  text += "tags: []\npinned: false\ncreated: 2024-01-01T00:00:00+00:00\n";
  text += "modified: 2024-01-01T00:00:00+00:00\n---\n" + std::string(body) + "\n";
  return text;
}

// The save_note arguments for a note written by note_text with the id "n1".
inline nlohmann::json save_note_args(const fs::path& vault, const fs::path& note, std::string body,
                                     std::string expected_raw, std::string title = "A") {
  return {{"vaultPath", vault.string()},
          {"path", note.string()},
          {"meta",
           {{"id", "n1"},
            {"title", std::move(title)},
            {"tags", nlohmann::json::array()},
            {"pinned", false},
            {"created", "2024-01-01T00:00:00Z"},
            {"modified", "2024-01-01T00:00:00Z"}}},
          {"body", std::move(body)},
          {"expectedRaw", std::move(expected_raw)}};
}

}  // namespace orvelle::commands::testing
