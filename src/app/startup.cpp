#include "app/startup.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>

#include "app/app_context.h"
#include "app/app_state.h"
#include "app/asset_scope.h"
#include "app/instance_channel.h"
#include "app/mcp_edit_state.h"
#include "app/mcp_link.h"
#include "app/process_exit.h"
#include "app/run_event.h"
#include "app/second_instance.h"
#include "app/startup_settings.h"
#include "app/tray.h"
#include "app/vault_guard.h"
#include "base/command_executor.h"
#include "base/fs.h"
#include "base/hash.h"
#include "base/log.h"
#include "commands/command_registry.h"
#include "commands/command_trace.h"
#include "commands/host.h"
#include "commands/register_all.h"
#include "commands/settings_commands.h"
#include "commands/vault_runtime.h"
#include "commands/vault_lifecycle.h"
#include "commands/vault_watching.h"
#include "config/config_paths.h"
#include "i18n/native_catalogue.h"
#include "mcp/mcp_state.h"
#include "mcp/stdio/helper_mode.h"
#include "platform/asset_server.h"
#include "platform/dialogs.h"
#include "platform/file_scope.h"
#include "platform/shell.h"
#include "search/index_location.h"
#include "tasks/task_list.h"
#include "vault/note_catalogue_file.h"
#include "vault/note_list_cache.h"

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
  // Set during the setup step and by the MCP integration; both outlive every command.
  void attach_tray(const Tray* tray) { tray_.store(tray); }
  void attach_mcp_edits(const McpEditState* edits) { mcp_edits_.store(edits); }
  const McpEditState* mcp_edits() const { return mcp_edits_.load(); }
  void emit(std::string_view event, std::string payload_json) override {
    shell_.emit_all(event, std::move(payload_json));
  }
  void run_on_main(std::function<void()> work) override { shell_.run_on_main(std::move(work)); }
  std::vector<commands::WindowInfo> windows() override {
    std::vector<commands::WindowInfo> out;
    for (const platform::WindowSnapshot& w : shell_.windows()) out.push_back({w.label, w.url});
    return out;
  }
  Status hide_window(const std::string& label) override {
    ORV_TRY(ensure_window(label));
    shell_.hide_window(label);
    return {};
  }
  Status destroy_window(const std::string& label) override {
    ORV_TRY(ensure_window(label));
    shell_.destroy_window(label);
    return {};
  }
  void window_close_cancelled(const std::string& label) override { shell_.close_cancelled(label); }
  bool tray_shown() override {
    const Tray* tray = tray_.load();
    return tray != nullptr && tray->shown();
  }
  bool mcp_edit_running() override { return current_mcp_edit(mcp_edits()) == McpEdit::Running; }
  Result<std::optional<std::string>> choose_file(const std::string& title,
                                                 const std::string& filter_name,
                                                 const std::string& extension) override {
    nlohmann::json options = {
        {"title", title},
        {"filters", nlohmann::json::array({{{"name", filter_name}, {"extensions", {extension}}}})}};
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    std::future<std::pair<bool, std::string>> chosen = answer->get_future();
    shell_.run_on_main([options = std::move(options), answer] {
      platform::show_open_dialog(nullptr, options, [answer](bool ok, std::string json_or_error) {
        answer->set_value({ok, std::move(json_or_error)});
      });
    });
    auto [ok, reply] = chosen.get();
    if (!ok) return make_error(reply);
    nlohmann::json path = nlohmann::json::parse(reply, nullptr, false);
    if (!path.is_string()) return std::optional<std::string>();
    return std::optional<std::string>(path.get<std::string>());
  }

 private:
  Status ensure_window(const std::string& label) {
    for (const platform::WindowSnapshot& w : shell_.windows()) {
      if (w.label == label) return {};
    }
    return make_error("Window " + label + " not found");
  }

  platform::Shell& shell_;
  std::atomic<const Tray*> tray_{nullptr};
  std::atomic<const McpEditState*> mcp_edits_{nullptr};
};

// What a later launch's hand-over and the quit path need of the windows.
class LaunchWindows final : public SecondInstanceHost, public WindowCloser {
 public:
  explicit LaunchWindows(platform::Shell& shell) : shell_(shell) {}
  void show_main_window() override { shell_.show_window(std::string(kMainWindow.label)); }
  void emit(std::string_view event, std::string payload_json) override {
    shell_.emit_all(event, std::move(payload_json));
  }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> labels;
    for (const platform::WindowSnapshot& w : shell_.windows()) labels.push_back(w.label);
    return labels;
  }
  Status request_close(const std::string& label) override {
    shell_.request_close(label);
    return {};
  }

 private:
  platform::Shell& shell_;
};

// This launch's command line and working folder, read before the toolkit takes its options out.
LaunchRequest this_launch(int argc, char** argv, std::optional<std::string>& working_dir) {
  LaunchRequest launch;
  for (int i = 0; i < argc; ++i) launch.arguments.emplace_back(argv[i]);
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) working_dir = cwd.string();
  launch.working_dir = working_dir.value_or("");
  return launch;
}

// One instance per settings folder: two processes saving one settings file would undo each
// other's changes.
std::string instance_key() {
  Result<std::filesystem::path> dir = config::config_dir();
  return base::sha256_hex(dir.ok() ? dir->string() : std::string("default")).substr(0, 16);
}

// The running instance's server, or none when this launch was handed over (then the process
// ends) or the hand-over cannot be set up (then it runs on its own, and says so).
Result<std::unique_ptr<InstanceServer>> claim_or_hand_over(const LaunchRequest& launch) {
  Result<std::filesystem::path> folder = instance_folder();
  if (!folder.ok()) {
    base::logger("app_lib")->warn("Single-instance hand-over is unavailable: {}", folder.error());
    return std::unique_ptr<InstanceServer>();
  }
  Result<InstanceClaim> claim = claim_instance(*folder, instance_key(), launch);
  if (!claim.ok()) {
    if (claim.error() == kInstanceNotAnswering) return claim.take_error();
    base::logger("app_lib")->warn("Single-instance hand-over is unavailable: {}", claim.error());
    return std::unique_ptr<InstanceServer>();
  }
  if (claim->role == InstanceRole::HandedOver) return make_error("");
  return std::move(claim->server);
}

std::optional<std::filesystem::path> icon_theme_dir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::optional<std::filesystem::path> found = find_icon_theme_dir(
      ec ? std::filesystem::path() : exe.parent_path(), ORVELLE_INSTALL_DATADIR);
  if (!found) base::logger("app_lib")->warn("The icon files were not found; using the theme's");
  return found;
}

// Every window shows the application icon. Run from the build tree, the icon theme does not
// know it, so the icon folder found beside the executable joins the theme's search path.
void use_application_icon(const std::optional<std::filesystem::path>& theme_dir) {
  if (theme_dir) {
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), theme_dir->c_str());
  }
  gtk_window_set_default_icon_name("orvelle");
}

// A tray that cannot be created is logged, never fatal: the user could not even switch the
// setting off without a running application.
std::unique_ptr<Tray> create_tray(AppState& state, platform::Shell& shell,
                                  std::optional<std::filesystem::path> icon_dir) {
  Result<std::string> language =
      state.config.with([](const records::AppConfig& config) { return config.language; });
  TrayActions actions{
      .show_main_window = [&shell] { shell.show_window(std::string(kMainWindow.label)); },
      .quit = [&shell] { shell.request_exit(0); },
  };
  Result<std::unique_ptr<Tray>> tray = Tray::create(language.ok() ? *language : std::string(),
                                                    std::move(actions), std::move(icon_dir));
  if (!tray.ok()) {
    base::logger("app_lib")->error("Could not create the tray icon: {}", tray.error());
    return nullptr;
  }
  return std::move(tray).value();
}

// An exit held back by an agent's edit after the last window closed goes through once the edit
// has ended, so no windowless process is left behind.
void exit_after_mcp_edit(platform::Shell& shell, const McpEditState* mcp_edits) {
  struct Retry {
    platform::Shell& shell;
    const McpEditState* mcp_edits;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 250,
      [](gpointer data) -> gboolean {
        auto* retry = static_cast<Retry*>(data);
        if (!retry->shell.windows().empty()) return G_SOURCE_REMOVE;
        if (current_mcp_edit(retry->mcp_edits) == McpEdit::Running) return G_SOURCE_CONTINUE;
        retry->shell.request_exit(0);
        return G_SOURCE_REMOVE;
      },
      new Retry{shell, mcp_edits}, [](gpointer data) { delete static_cast<Retry*>(data); });
}

// The application context is assembled on a thread of its own with an 8 MiB stack.
void build_context_on_own_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  auto body = [](void*) -> void* {
    pthread_setname_np(pthread_self(), "app-context");
    // Finding the first page proves the interface is built in before any window opens.
    const platform::AssetServer assets =
        platform::AssetServer::embedded(std::string(kContentSecurityPolicy));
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

// The "not responding" dialog speaks the interface's language, read when it is shown.
platform::ClosePromptTexts close_prompt_texts(AppState& state) {
  Result<std::string> language =
      state.config.with([](const records::AppConfig& config) { return config.language; });
  const std::string setting = language.ok() ? *language : std::string();
  return platform::ClosePromptTexts{
      .title = i18n::native_text(setting, "native.notRespondingTitle"),
      .message = i18n::native_text(setting, "native.notRespondingMessage"),
      .close_anyway = i18n::native_text(setting, "native.closeAnyway"),
      .wait = i18n::native_text(setting, "native.wait"),
  };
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

// The windows an agent's edit asks before it writes.
class ShellGateWindows final : public mcp::GateWindows {
 public:
  explicit ShellGateWindows(platform::Shell& shell) : shell_(shell) {}
  std::vector<std::string> labels() override {
    std::vector<std::string> out;
    for (const platform::WindowSnapshot& w : shell_.windows()) out.push_back(w.label);
    return out;
  }
  // Events reach the windows in the order they are sent: "file-changed" before "mcp-finish".
  bool emit(std::string_view event, const std::string& payload_json) override {
    shell_.emit_all(event, payload_json);
    return true;
  }

 private:
  platform::Shell& shell_;
};

// The close protocol's question, answered by the MCP integration.
class McpEdits final : public McpEditState {
 public:
  explicit McpEdits(std::shared_ptr<mcp::McpShared> shared) : shared_(std::move(shared)) {}
  bool edit_running() const override { return shared_->edit_running(); }

 private:
  std::shared_ptr<mcp::McpShared> shared_;
};

// Loads the MCP grants and manages the runtime; the endpoint starts on a thread of its own so a
// slow start never holds the windows back. A failure leaves MCP unavailable, never the app.
void setup_mcp_at_start(AppState& state, ShellHost& host, platform::Shell& shell) {
  Result<std::filesystem::path> file = config::config_file_path();
  mcp::McpRuntime runtime =
      file.ok() ? mcp::setup_mcp(mcp_host(state), *file) : mcp::McpRuntime(file.error());
  if (!file.ok()) base::logger("app_lib::mcp")->error("MCP is unavailable: {}", file.error());
  if (auto* shared = std::get_if<std::shared_ptr<mcp::McpShared>>(&runtime)) {
    // Kept for the run, as the runtime is.
    static McpEdits edits(*shared);
    host.attach_mcp_edits(&edits);
    (*shared)->attach_windows(std::make_shared<ShellGateWindows>(shell));
    std::thread([ready = *shared] { mcp::start_mcp_bridge_if_granted(ready); }).detach();
  }
  mcp::manage_runtime(std::move(runtime));
}

// Milliseconds since the kernel started this process, for the start-up trace: the loader's work
// before main counts too.
double process_age_ms() {
  FILE* stat = std::fopen("/proc/self/stat", "r");
  if (stat == nullptr) return -1;
  char buffer[1024];
  size_t got = std::fread(buffer, 1, sizeof buffer - 1, stat);
  std::fclose(stat);
  buffer[got] = '\0';
  const char* fields = std::strrchr(buffer, ')');
  if (fields == nullptr) return -1;
  // Field 22, the start time in clock ticks since boot, is the 20th after the name.
  unsigned long long start_ticks = 0;
  int field = 0;
  for (const char* p = fields + 2; *p != '\0' && field < 20; ++p) {
    if (*p == ' ' && ++field == 19) start_ticks = std::strtoull(p + 1, nullptr, 10);
  }
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (static_cast<double>(boot.tv_sec) + boot.tv_nsec / 1e9 - start_ticks / ticks) * 1000.0;
}

// One line per step of the start-up while tracing, in the commands' stream.
void trace_step(std::string_view step) {
  if (!commands::command_trace_enabled()) return;
  base::logger("app_lib::trace")->warn("startup {} at {:.0f} ms", step, process_age_ms());
}

// The remembered vault's index and watcher are readied while GTK, the web process and the page
// start. The index is held until the page's open_vault made a vault active (or a minute went
// by), so the opening finds it open instead of closed again.
void warm_remembered_vault_in_background(AppState& state, commands::Host& host) {
  Result<std::string> remembered = active_vault_path(state);
  if (!remembered.ok()) return;
  std::thread([&state, &host, path = *remembered] {
    pthread_setname_np(pthread_self(), "vault-warm");
    app::IndexHandle held =
        commands::warm_remembered_vault(state, commands::watcher_starter(state, host), path);
    trace_step("remembered vault readied");
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (held != nullptr && std::chrono::steady_clock::now() < until) {
      Result<bool> active =
          state.search_index.with([](const app::IndexHandle& i) { return i != nullptr; });
      if (!active.ok() || *active) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }).detach();
}

}  // namespace

bool run_mcp_stdio_if_requested(int argc, char** argv) {
  return mcp::run_mcp_stdio(argc, argv, kVersion);
}

int run(int argc, char** argv) {
  // A peer that hangs up mid-answer (the MCP endpoint, the instance socket) must not end us.
  std::signal(SIGPIPE, SIG_IGN);
  // A rename that rewrites thousands of notes holds each one's old file until all are in place
  // (vault/link_rewrite.h): the usual soft limit of 1,024 files would let it hold few.
  base::raise_open_file_limit(65536);
  trace_step("main");
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) != 1) {
    fatal("installing the TLS crypto provider failed");
  }

  // Before the settings are read: a later launch hands its command line over and ends here.
  std::optional<std::string> working_dir;
  LaunchRequest launch = this_launch(argc, argv, working_dir);
  Result<std::unique_ptr<InstanceServer>> claimed = claim_or_hand_over(launch);
  if (!claimed.ok()) {
    if (claimed.error().empty()) return 0;
    std::fprintf(stderr, "%s\n", claimed.error().c_str());
    return 1;
  }
  std::unique_ptr<InstanceServer> instance = std::move(claimed).value();
  trace_step("instance claimed");

  records::AppConfig config = load_settings_at_start();
  const bool show_tray_icon = config.show_tray_icon;
  // "GPU acceleration" takes effect at the next start: the web views read it when created.
  const bool gpu_acceleration = config.gpu_acceleration;
  AppState state(std::move(config));
  trace_step("settings read");

  platform::Shell::Options options;
  options.app = shell_description();
  options.automation = std::getenv("ORVELLE_AUTOMATION") != nullptr &&
                       std::string_view(std::getenv("ORVELLE_AUTOMATION")) == "1";
  options.platform_script = std::string(kPlatformScript);
  if (commands::command_trace_enabled()) {
    options.platform_script += commands::kPageTraceScript;
    options.trace_assets = true;
  }
  options.hardware_acceleration = gpu_acceleration;
  // The compressed blocks' buffers stay with the pool threads' arenas otherwise.
  options.big_answer_compressed = [] { commands::heap_release().request(); };
  options.preferred_languages = preferred_languages();
  if (Result<std::filesystem::path> dir = config::config_dir(); dir.ok()) {
    options.window_state_file = *dir / ".window-state.json";
  }
  options.close_prompt_texts = [&state]() { return close_prompt_texts(state); };
  Result<std::unique_ptr<platform::Shell>> created = platform::Shell::create(&argc, &argv, options);
  if (!created.ok()) fatal("building the application failed: " + created.error());
  platform::Shell& shell = **created;
  trace_step("toolkit ready");
  const std::optional<std::filesystem::path> icon_dir = icon_theme_dir();
  use_application_icon(icon_dir);
  build_context_on_own_thread();
  trace_step("assets checked");

  // Declared before the host and the workers so that it outlives every command.
  std::unique_ptr<Tray> tray;
  // The MCP integration attaches its edit state to the host; until then no edit can be running.
  ShellHost host(shell);
  LaunchWindows launch_windows(shell);
  warm_remembered_vault_in_background(state, host);

  // The window's page starts loading now: its web process takes a tenth of a second or more to
  // start, and the rest of the setup below runs meanwhile. Nothing of the page reaches the core
  // before the main loop runs, by when every handler is in place.
  platform::WindowSpec main_window{std::string(kMainWindow.label),
                                   std::string(kMainWindow.url),
                                   std::string(kMainWindow.title),
                                   kMainWindow.width,
                                   kMainWindow.height,
                                   kMainWindow.min_width,
                                   kMainWindow.min_height,
                                   kMainWindow.decorations};
  Status opened = shell.create_window(main_window);
  if (!opened.ok()) fatal("building the application failed: " + opened.error());
  trace_step("window created");

  commands::CommandRegistry registry;
  commands::register_all_commands(registry);
  base::CommandExecutor executor;
  commands::Dispatcher dispatcher(registry, state, host, executor);
  shell.set_command_handler([&dispatcher](platform::BridgeCall&& call) {
    commands::CommandCall command{std::move(call.cmd), std::move(call.args), std::move(call.label),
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

  shell.set_exit_request_handler([&](std::optional<int> code) {
    McpEdit edit = current_mcp_edit(host.mcp_edits());
    bool through = handle_run_event(state, launch_windows, edit, code);
    if (!through && !code && edit == McpEdit::Running) exit_after_mcp_edit(shell, host.mcp_edits());
    return through;
  });

  trace_step("commands registered");

  // The setup step, MCP first.
  setup_mcp_at_start(state, host, shell);
  trace_step("mcp set up");
  if (show_tray_icon) {
    tray = create_tray(state, shell, icon_dir);
    host.attach_tray(tray.get());
  }
  // set_language relabels the tray; the theme file commands accept paths of the file-access scope.
  commands::install_settings_shell_hooks(tray.get(), [](const std::filesystem::path& path) {
    return platform::FileScope::global().is_allowed(path);
  });
  trace_step("tray made");
  // The note catalogue is kept beside the search index, and the remembered vault's is taken up
  // while the page starts.
  vault::note_catalogue().keep_in([](const std::filesystem::path& vault) {
    return std::optional(vault::kept_catalogue_path(vault.native(), search::local_cache_folder()));
  });
  // The first rename of a vault then reads only the notes whose links may name the renamed one.
  vault::note_catalogue().fill_link_names_later(true);
  // The same fill makes the task records of a vault never listed for tasks, so the Tasks
  // view's first opening reads no note.
  vault::note_catalogue().fill_tasks_with(tasks::note_task_records);
  // The remembered vault's files stay loadable before the page opens it again.
  if (Result<std::string> remembered = active_vault_path(state); remembered.ok()) {
    vault::note_catalogue().open(*remembered);
    if (Status admitted = allow_vault_asset_scope(*remembered); !admitted.ok()) {
      base::logger("app_lib")->error("{}", admitted.error());
    }
  }
  trace_step("catalogue opened");
  queue_startup_file(state, platform::FileScope::global(), launch.arguments, working_dir);
  if (instance) {
    instance->start([&](LaunchRequest later) {
      shell.run_on_main([&state, &launch_windows, later = std::move(later)] {
        handle_second_instance(state, launch_windows, platform::FileScope::global(), later);
      });
    });
  }

  base::logger("app_lib")->info("Orvelle {} started", kVersion);
  int exit_code = shell.run();
  const ExitClock::time_point loop_ended = ExitClock::now();
  base::logger("app_lib")->info("The event loop ended");
  // No hand-over may reach the shell once it is going away.
  instance.reset();
  // Tasks and watcher threads may still be busy: the process ends without destroying what they
  // use.
  base::CommandExecutor* const executors[] = {&executor, &dispatcher.serial_executor()};
  end_process_after_event_loop(exit_code, loop_ended, state, executors);
}

}  // namespace orvelle::app
