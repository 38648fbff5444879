#pragma once
// Our desktop shell on GTK3 and WebKitGTK: windows with labels, one bridge for every interface
// call, events to every window, the application's own URI scheme and close requests. All GTK work
// happens on the main thread; the public methods marked thread-safe post to it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/app_description.h"
#include "platform/window_close.h"

namespace orvelle::platform {

struct WindowSpec {
  std::string label;
  std::string url;  // relative to the application's origin ("index.html", "/?note=…")
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool decorations = true;
  bool center = false;  // on the screen
};

// One call from a page. `reply` may be called on any thread, once.
struct BridgeCall {
  std::string label;  // from the calling view, never from the message
  std::string cmd;
  nlohmann::json args;
  std::function<void(bool ok, std::string text)> reply;
};

struct WindowSnapshot {
  std::string label;
  std::string url;
};

enum class WindowEvent { Destroyed };

class Shell {
 public:
  struct Options {
    AppDescription app;
    bool automation = false;  // accept WebDriver sessions
    // The web views' hardware acceleration, read once, when each view is created.
    bool hardware_acceleration = true;
    std::string platform_script;
    std::vector<std::string> preferred_languages;
    // When the process started, for the start-up figure logged once the main page has loaded.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Logs every asset served with its size and serving time (ORVELLE_TRACE).
    bool trace_assets = false;
    // Where window geometry is remembered; empty keeps none.
    std::filesystem::path window_state_file;
    // The words of the dialog shown when a page does not answer its window's close request.
    std::function<ClosePromptTexts()> close_prompt_texts;
    // Called on a worker once a big answer was compressed: the compression's buffers were freed
    // on the pool's threads, after any release the command asked for.
    std::function<void()> big_answer_compressed;
  };

  // Returns false when the name is no command the core knows: the shell then answers
  // "Command <name> not found".
  using CommandHandler = std::function<bool(BridgeCall&&)>;
  using WindowEventHandler = std::function<void(const std::string& label, WindowEvent)>;
  // Decides an exit request: `code` is set when the program asked to quit (request_exit), empty
  // when the last window was destroyed. True lets the exit through; without a handler every
  // request goes through.
  using ExitRequestHandler = std::function<bool(std::optional<int> code)>;

  [[nodiscard]] static Result<std::unique_ptr<Shell>> create(int* argc, char*** argv,
                                                             Options options);
  ~Shell();

  void set_command_handler(CommandHandler handler);
  void set_window_event_handler(WindowEventHandler handler);
  void set_exit_request_handler(ExitRequestHandler handler);

  // Main thread.
  [[nodiscard]] Status create_window(const WindowSpec& spec);
  int run();  // answers the exit code of the request that ended the loop

  // Thread-safe.
  void emit_all(std::string_view event, std::string payload_json);
  void emit_to(std::string_view label, std::string_view event, std::string payload_json);
  void run_on_main(std::function<void()> work);
  std::vector<WindowSnapshot> windows() const;
  void request_close(std::string label);  // runs the page's close protocol
  void close_cancelled(std::string label);  // the page kept its window open after all
  void destroy_window(std::string label);
  void show_window(std::string label);  // show, unminimise, focus, in that order
  void hide_window(std::string label);
  void quit();
  // Raises an exit request with `code` on the main thread (the tray's quit).
  void request_exit(int code);

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The bridge envelope, parsed and checked before anything runs: `{"cmd": <text>, "args": {…}}`.
struct BridgeMessage {
  std::string cmd;
  nlohmann::json args;
};
[[nodiscard]] Result<BridgeMessage> parse_bridge_message(std::string_view text);
// Every reply resolves the page's promise with one JSON text: {"ok": <result>} or {"err": "<text>"}.
// Rejecting through the web view would turn each refused call into a script exception.
std::string reply_envelope(bool ok, std::string_view text);
inline constexpr size_t kMaxBridgeMessageBytes = 256u * 1024u * 1024u;

}  // namespace orvelle::platform
