#include "app/startup.h"

#include <openssl/ssl.h>
#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/app_context.h"
#include "app/app_state.h"
#include "app/startup_settings.h"
#include "base/command_executor.h"
#include "base/log.h"
#include "commands/command_registry.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "config/config_paths.h"
#include "platform/asset_server.h"
#include "platform/shell.h"

namespace orvelle::app {

namespace {

[[noreturn]] void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::exit(101);
}

// Hands the shell to the command handlers behind their small interface.
class ShellHost final : public commands::Host {
 public:
  explicit ShellHost(platform::Shell& shell) : shell_(shell) {}
  void emit(std::string_view event, std::string payload_json) override {
    shell_.emit_all(event, std::move(payload_json));
  }
  void run_on_main(std::function<void()> work) override { shell_.run_on_main(std::move(work)); }
  std::vector<commands::WindowInfo> windows() override {
    std::vector<commands::WindowInfo> out;
    for (const platform::WindowSnapshot& w : shell_.windows()) out.push_back({w.label, w.url});
    return out;
  }

 private:
  platform::Shell& shell_;
};

// The application context is assembled on a thread of its own with an 8 MiB stack.
void build_context_on_own_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  auto body = [](void*) -> void* {
    pthread_setname_np(pthread_self(), "app-context");
    // Decoding the first page proves the embedded table is whole before any window opens.
    const platform::AssetServer& assets = platform::AssetServer::embedded();
    Result<platform::AssetResponse> page = assets.serve("/index.html");
    return page.ok() ? nullptr : reinterpret_cast<void*>(1);
  };
  if (pthread_create(&thread, &attr, body, nullptr) != 0) {
    pthread_attr_destroy(&attr);
    fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  void* failed = nullptr;
  pthread_join(thread, &failed);
  if (failed != nullptr) fatal("the generated application context failed during creation");
}

std::vector<std::string> preferred_languages() {
  std::vector<std::string> out;
  for (const char* const* names = g_get_language_names(); *names != nullptr; ++names) {
    std::string_view name(*names);
    if (name == "C" || name == "POSIX" || name.find('.') != std::string_view::npos ||
        name.find('@') != std::string_view::npos) {
      continue;
    }
    std::string tag(name);
    for (char& c : tag) {
      if (c == '_') c = '-';
    }
    out.push_back(std::move(tag));
  }
  return out;
}

}  // namespace

bool run_mcp_stdio_if_requested(int argc, char** argv) {
  bool requested = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mcp-stdio") == 0) requested = true;
  }
  if (!requested) return false;
  // The helper comes with the MCP integration; such a command line never opens a window.
  std::fprintf(stderr, "Orvelle MCP: the MCP helper is not available in this build\n");
  std::exit(1);
}

int run(int argc, char** argv) {
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) != 1) {
    fatal("installing the TLS crypto provider failed");
  }

  records::AppConfig config = load_settings_at_start();
  const bool show_tray_icon = config.show_tray_icon;
  AppState state(std::move(config));
  (void)show_tray_icon;

  platform::Shell::Options options;
  options.automation = std::getenv("ORVELLE_AUTOMATION") != nullptr &&
                       std::string_view(std::getenv("ORVELLE_AUTOMATION")) == "1";
  options.platform_script = std::string(kPlatformScript);
  options.preferred_languages = preferred_languages();
  if (Result<std::filesystem::path> dir = config::config_dir(); dir.ok()) {
    options.window_state_file = *dir / ".window-state.json";
  }
  Result<std::unique_ptr<platform::Shell>> created = platform::Shell::create(&argc, &argv, options);
  if (!created.ok()) fatal("building the application failed: " + created.error());
  platform::Shell& shell = **created;

  ShellHost host(shell);
  commands::CommandRegistry registry;
  commands::register_all_commands(registry);
  base::CommandExecutor executor;
  commands::Dispatcher dispatcher(registry, state, host, executor);
  shell.set_command_handler([&dispatcher](platform::BridgeCall&& call) {
    commands::CommandCall command{
        std::move(call.cmd), std::move(call.args), std::move(call.label),
        commands::Responder(std::move(call.reply))};
    if (!dispatcher.dispatch(std::move(command))) {
      command.responder.reject("Command " + command.name + " not found");
    }
    return true;
  });
  // Destroying the main window closes every note window through its own close protocol.
  shell.set_window_event_handler([&shell](const std::string& label, platform::WindowEvent event) {
    if (event != platform::WindowEvent::Destroyed || label != "main") return;
    for (const platform::WindowSnapshot& w : shell.windows()) {
      if (w.label.starts_with("note-")) shell.request_close(w.label);
    }
  });

  build_context_on_own_thread();

  platform::WindowSpec main_window{std::string(kMainWindow.label), std::string(kMainWindow.url),
                                   std::string(kMainWindow.title), kMainWindow.width,
                                   kMainWindow.height, kMainWindow.min_width,
                                   kMainWindow.min_height, kMainWindow.decorations};
  Status opened = shell.create_window(main_window);
  if (!opened.ok()) fatal("building the application failed: " + opened.error());
  base::logger("app_lib")->info("Orvelle {} started", kVersion);
  return shell.run();
}

}  // namespace orvelle::app
