/*
 * Runs the GTK main loop with one web view per window and carries calls and events between the
 * pages and the core. A page's call arrives as a request on the application's own scheme, is
 * checked on the main thread, read and parsed on a worker, dispatched on the main thread, and
 * answered there, with big answers compressed on a worker in between. Events go the other way, in
 * batches run as scripts in each page. Windows and GTK objects belong to the main thread, so
 * Shell's public window operations post their work there. Only a locked snapshot of the window
 * list is read elsewhere. Shell::create has to come first, then the handlers and windows, then
 * run().
 */
#include "platform/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>

#include "base/hash.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/random.h"
#include "platform/asset_server.h"
#include "platform/bridge_request.h"
#include "platform/gtk_compat.h"
#include "platform/loop_probe.h"
#include "platform/main_queue.h"
#include "platform/file_drops.h"
#include "platform/media_schemes.h"
#include "platform/shell_ops.h"
#include "platform/window_closer.h"
#include "platform/window_state.h"

namespace orvelle::platform {

namespace {

std::shared_ptr<spdlog::logger> log() { return base::logger("app_lib"); }

// A JSON value as a JavaScript string literal holding its text.
std::string js_string_literal(std::string_view text) {
  return base::json_text(nlohmann::json(std::string(text)));
}

// WebDriver sessions report the application's version as three numbers.
void set_application_version(WebKitApplicationInfo* info, const std::string& version) {
  unsigned parts[3] = {0, 0, 0};
  // Parts that do not parse keep their zero: "1.4" gives 1, 4, 0, and "2.3.1-beta" gives 2, 3, 1.
  std::sscanf(version.c_str(), "%u.%u.%u", &parts[0], &parts[1], &parts[2]);
  webkit_application_info_set_version(info, static_cast<guint64>(parts[0]),
                                      static_cast<guint64>(parts[1]), static_cast<guint64>(parts[2]));
}

}  // namespace

// Wraps an outcome for the page: (true, "[1]") gives {"ok":[1]} and (false, "no") gives
// {"err":"no"}. On success the text is pasted in unchecked, so the caller must pass a complete
// JSON value.
std::string reply_envelope(bool ok, std::string_view text) {
  // Text is already JSON on success; an error text becomes a JSON string.
  if (ok) return "{\"ok\":" + std::string(text) + "}";
  return "{\"err\":" + js_string_literal(text) + "}";
}

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  // The size is checked before parsing, so an oversized text costs no parse.
  if (text.size() > kMaxBridgeMessageBytes) return make_error("Bridge message is too large.");
  // The last argument turns exceptions off: malformed text comes back as a discarded value, tested
  // next.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return make_error("Bridge message is not valid JSON.");
  if (!parsed.is_object()) return make_error("Bridge message must be a JSON object.");
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) {
    return make_error("Bridge message has no command name.");
  }
  BridgeMessage message;
  message.cmd = cmd->get<std::string>();
  auto args = parsed.find("args");
  // Missing and null arguments both become an empty object, so a handler can look up keys without
  // checking the type first. An array such as [1] is refused.
  if (args == parsed.end() || args->is_null()) {
    message.args = nlohmann::json::object();
  } else if (args->is_object()) {
    message.args = std::move(*args);
  } else {
    return make_error("Bridge message arguments must be a JSON object.");
  }
  return message;
}

// Holds the state behind Shell. Signal handlers, the scheme callback and posted work keep raw
// pointers to it, so its address must not change and it must outlive them.
struct Shell::Impl {
  // Lives on the heap behind a unique_ptr, because GTK and WebKit signals carry its address as
  // their data. It is freed only when on_destroy's posted work erases it from `windows`.
  struct Window {
    Impl* owner = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GObjectPtr<WebKitUserContentManager> content;
    std::string token;  // proves a message came from our own top-level page
    BridgeUploads uploads;  // messages arriving in parts
    // Set once by destroy() and never cleared. The window can still be found until it is erased,
    // so operations test this before touching its widget.
    bool closing = false;
    std::unique_ptr<WindowCloser> closer;  // the close protocol, with its way out of a dead page
    // Event batches sent and not yet run by the page; shared with their answers, which may come
    // after the window went.
    std::shared_ptr<int> pending = std::make_shared<int>(0);
  };

  Options options;
  WebKitWebContext* context = nullptr;  // the default context, not owned
  std::map<std::string, std::unique_ptr<Window>> windows;  // main thread only
  mutable std::mutex snapshot_mutex;
  // Labels and addresses copied out of `windows` for readers on other threads; guarded by
  // snapshot_mutex.
  std::vector<WindowSnapshot> snapshot;
  CommandHandler command_handler;
  WindowEventHandler window_event_handler;
  ExitRequestHandler exit_request_handler;
  int exit_code = 0;
  std::unique_ptr<ShellOps> ops;
  std::optional<AssetServer> assets;
  std::atomic<bool> quitting{false};
  // Keeps the start-up time from being logged again when the main page reloads.
  bool main_loaded = false;
  WindowStates window_states;  // main thread only
  // Id of the waiting save timer, or 0 when none is waiting.
  guint save_source = 0;
  // The compressed blocks of recent big answers, shared by the workers that compress them.
  std::shared_ptr<ReplyBlocks> reply_blocks = std::make_shared<ReplyBlocks>(kReplyBlocksBudget);

  // Geometry is saved shortly after it stops changing, and when a window goes.
  void remember(Window& w) {
    // Note windows get a fresh label each time: remembering them would only grow the file.
    if (options.window_state_file.empty() || w.closing || w.label.starts_with("note-")) return;
    GtkWindow* gtk = GTK_WINDOW(w.window);
    WindowGeometry& g = window_states[w.label];
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    // Before the widget is realized it has no GdkWindow; the state then counts as neither
    // maximized nor fullscreen.
    GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
    g.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    g.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    g.visible = gtk_widget_get_visible(w.window) != 0;
    g.decorated = gtk_window_get_decorated(gtk) != 0;
    // Size and position are recorded only in the normal state, so leaving the maximized state
    // after a restart still has a size to return to. A 900x600 window maximized to 1920x1080 stays
    // stored as 900x600 with `maximized` set.
    if (!g.maximized && !g.fullscreen) {
      gtk_window_get_size(gtk, &g.width, &g.height);
      gtk_window_get_position(gtk, &g.x, &g.y);
    }
    // One timer serves a whole run of changes and is not restarted by later ones: the first change
    // starts the 500 ms, those that follow only update window_states, and the timer writes what it
    // finds. It clears save_source so that the next change can start another.
    if (save_source == 0) {
      save_source = g_timeout_add(500, [](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        self->save_source = 0;
        self->save_window_states_now();
        return G_SOURCE_REMOVE;
      }, this);
    }
  }

  // Writes the whole map, including windows already closed, so their geometry is kept for the next
  // time. A failure is logged and otherwise ignored.
  void save_window_states_now() {
    if (options.window_state_file.empty()) return;
    Status saved = save_window_states(options.window_state_file, window_states);
    if (!saved.ok()) log()->warn("Could not save the window state: {}", saved.error());
  }

  // Serves both configure-event and window-state-event, and returns FALSE so that GTK goes on
  // handling the event.
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->owner->remember(*w);
    return FALSE;
  }

  // Has to run after each change to `windows`. The new list is built before the lock is taken, so
  // readers wait only for the move. Each address is the one the view had at that moment; a view
  // with none gets an empty text.
  void refresh_snapshot() {
    std::vector<WindowSnapshot> next;
    for (const auto& [label, w] : windows) {
      const char* uri = w->view != nullptr ? webkit_web_view_get_uri(w->view) : nullptr;
      next.push_back({label, uri != nullptr ? uri : ""});
    }
    std::lock_guard<std::mutex> lock(snapshot_mutex);
    snapshot = std::move(next);
  }

  // May return a window that is already closing. The pointer holds only until the window is erased
  // on the main loop, so posted work should carry the label and look it up again.
  Window* find(std::string_view label) {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }

  static void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Calls and assets share one scheme and so one origin; the path alone tells them apart.
    if (path != nullptr && path == kBridgePath) {
      self->serve_bridge(request);
      return;
    }
    const auto serve_start = std::chrono::steady_clock::now();
    Result<AssetResponse> served = self->assets->serve(path != nullptr ? path : "/");
    if (self->options.trace_assets) {
      const auto now = std::chrono::steady_clock::now();
      base::logger("app_lib::trace")
          ->warn("asset {} {} bytes {:.1f} ms at {} ms", path != nullptr ? path : "/",
                 served.ok() ? served->body.size() : 0,
                 std::chrono::duration<double, std::milli>(now - serve_start).count(),
                 std::chrono::duration_cast<std::chrono::milliseconds>(now - self->options.started)
                     .count());
    }
    if (!served.ok()) {
      // The request is finished with a not-found error, which makes the load fail instead of
      // showing a page. The GError stays ours and is freed here.
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The embedded table lives as long as the process.
    GBytes* bytes = g_bytes_new_static(served->body.data(), served->body.size());
    // Bytes, stream and response each hold a reference to the one before, so our own references
    // can be dropped once the request is finished.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    if (served->content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  served->content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Finds the window by the view that made the request, which the page cannot choose. Null when
  // that view has no entry in `windows`.
  Window* find_by_view(WebKitWebView* view) {
    for (auto& [label, w] : windows) {
      if (w->view == view) return w.get();
    }
    return nullptr;
  }

  // Answers a bridge request with its envelope, or with the envelope compressed by
  // bridge_reply_gzip when `gzipped`, its blocks named by `blocks`. Main thread; takes over
  // `text`.
  static void answer_bridge(WebKitURISchemeRequest* request, bool ok, std::string text,
                            bool gzipped = false, const std::string& blocks = {}) {
    gint64 length = 0;
    GObjectPtr<GInputStream> stream;
    // Compressed text already contains the whole envelope, so `ok` matters only in the other
    // branch.
    if (gzipped) {
      length = static_cast<gint64>(text.size());
      // The bytes point into this string without copying it, and the free function deletes it once
      // the last reader is done. It is moved to the heap before data() is taken, since a short
      // string's buffer lies inside the string object itself.
      auto* owned = new std::string(std::move(text));
      GBytes* bytes = g_bytes_new_with_free_func(
          owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
          owned);
      stream = GObjectPtr<GInputStream>(g_memory_input_stream_new_from_bytes(bytes));
      g_bytes_unref(bytes);
    } else {
      // Also fills in `length`, which the response below needs, so the stream has to be made
      // first.
      stream = GObjectPtr<GInputStream>(bridge_reply_stream(ok, std::move(text), &length));
    }
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json; charset=utf-8");
    // Failures also go out with status 200: the page tells success from failure by the envelope's
    // "ok" or "err" key.
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/json; charset=utf-8");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (gzipped) {
      // The page's script looks for this header to decide whether to inflate the body; without it
      // the body is read as plain text.
      soup_message_headers_append(headers, std::string(kBridgeEncodingHeader).c_str(), "gzip");
      if (!blocks.empty()) {
        soup_message_headers_append(headers, std::string(kBridgeBlocksHeader).c_str(),
                                    blocks.c_str());
      }
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    // Does not give up a reference held by the caller. The paths that took one for a worker
    // release it after this returns; the early refusals in serve_bridge took none.
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // One bridge call: checked here on the main thread, its body read and parsed on a worker,
  // then dispatched back here. The label is the calling view's, never the message's.
  void serve_bridge(WebKitURISchemeRequest* request) {
    Window* w = find_by_view(webkit_uri_scheme_request_get_web_view(request));
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    // The view points into the request's own headers, so it may be used only while the request
    // lives. A missing header is nullopt, which is not the same as an empty value.
    auto header = [headers](std::string_view name) -> std::optional<std::string_view> {
      const char* value =
          headers != nullptr ? soup_message_headers_get_one(headers, std::string(name).c_str()) : nullptr;
      if (value == nullptr) return std::nullopt;
      return std::string_view(value);
    };
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* uri = w != nullptr ? webkit_web_view_get_uri(w->view) : nullptr;
    BridgeRequestFacts facts{method != nullptr ? method : "", w != nullptr, uri != nullptr ? uri : "",
                             header("Origin"), header(kBridgeTokenHeader)};
    // Only the exact value "gzip" counts; a missing header compares unequal and gives false.
    const bool gzip = header(kBridgeAcceptHeader) == std::optional<std::string_view>("gzip");
    // Runs before the body is touched. Below this point `w` is used without a test, so
    // bridge_request_refusal must refuse whenever the facts say that no window was found.
    if (std::optional<std::string> refusal =
            bridge_request_refusal(facts, options.app.origin, w != nullptr ? w->token : "")) {
      answer_bridge(request, false, std::move(*refusal));
      return;
    }

    // A part of a long message goes into that message; the last part completes it.
    std::shared_ptr<BridgeUploads::Upload> upload;
    BridgePart part;
    // The message id marks a call sent in parts. The page numbers them from zero with their total,
    // so three parts carry "0/3", "1/3" and "2/3". Without the id the body is a whole message.
    if (std::optional<std::string_view> id = header(kBridgeMessageHeader)) {
      std::optional<std::string_view> numbered = header(kBridgePartHeader);
      std::optional<BridgePart> parsed = numbered ? parse_bridge_part(*numbered) : std::nullopt;
      if (!parsed) {
        answer_bridge(request, false, "Bridge message part has no valid number.");
        return;
      }
      // Returns the state shared by the parts of one message. The worker gets its own shared
      // pointer to it, so it stays valid even if the window goes meanwhile.
      Result<std::shared_ptr<BridgeUploads::Upload>> admitted = w->uploads.admit(*id, *parsed);
      if (!admitted.ok()) {
        answer_bridge(request, false, admitted.error());
        return;
      }
      upload = std::move(admitted).value();
      part = *parsed;
    }

    // What the worker needs, copied out of the window, because the window may be erased before the
    // worker or the dispatch runs.
    struct Job {
      Impl* self;
      WebKitURISchemeRequest* request;  // one reference, given up once answered
      GInputStream* body;               // may be null (no body)
      std::string label;
      std::shared_ptr<BridgeUploads::Upload> upload;  // null for a message in one piece
      BridgePart part;
      bool gzip;  // the page inflates big answers
    };
    // Shared because std::function needs a callable that can be copied. The added reference keeps
    // the request alive until it is answered; the body comes with a reference of its own, released
    // by the worker.
    auto job = std::make_shared<Job>(Job{this,
                                         WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                         webkit_uri_scheme_request_get_http_body(request),
                                         w->label,
                                         std::move(upload),
                                         part,
                                         gzip});
    run_on_worker([job]() {
      // Reading the body can block, so it happens off the main loop. The size limit holds for one
      // body here and is passed to append() again for the parts put together.
      Result<std::string> text = read_bridge_body(job->body, kMaxBridgeMessageBytes);
      if (job->body != nullptr) g_object_unref(job->body);
      if (job->upload && text.ok()) {
        // There are three outcomes: an error, no value while parts are still missing, or the
        // complete text. Only an error or the complete text goes on to parsing.
        Result<std::optional<std::string>> whole =
            job->upload->append(job->part.index, *text, kMaxBridgeMessageBytes);
        if (!whole.ok()) {
          text = whole.take_error();
        } else if (!whole->has_value()) {
          // More parts to come: the page sends the next one once this is acknowledged.
          post_to_main([request = job->request]() {
            // The page sends its next part only when the reply is exactly {"ok":null}; it takes
            // any other text as the final answer. This acknowledgement and the script in
            // create_window must therefore change together.
            answer_bridge(request, true, "null");
            g_object_unref(request);
          });
          return;
        } else {
          text = std::move(**whole);
        }
      }
      // An error from reading or joining travels on as a failed message, so dispatch_bridge
      // answers it and releases the request like any other.
      Result<BridgeMessage> message =
          text.ok() ? parse_bridge_message(*text) : Result<BridgeMessage>(text.take_error());
      text = Result<std::string>(std::string());  // the body's memory goes before the command runs
      post_to_main([self = job->self, request = job->request, label = std::move(job->label),
                    message = std::move(message), gzip = job->gzip]() mutable {
        self->dispatch_bridge(request, std::move(label), std::move(message), gzip);
      });
    });
  }

  // Runs `work` on GLib's task threads and reports nothing back, so the work posts its own result
  // to the main thread.
  static void run_on_worker(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    // No destroy function is given, because the thread function takes ownership of the job and
    // deletes it. A second owner would free it twice.
    g_task_set_task_data(task, job, nullptr);
    g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
      std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
      (*job)();
    });
    // g_task_run_in_thread keeps its own reference until the work is done.
    g_object_unref(task);
  }

  // Takes over the reference that serve_bridge took on `request`. `deliver` answers and then
  // releases it, so it has to run exactly once per request: a second run would release it twice,
  // and none would leave the page's promise waiting.
  void dispatch_bridge(WebKitURISchemeRequest* request, std::string label,
                       Result<BridgeMessage> message, bool gzip) {
    // The answer may come from any thread; the request is finished on the main thread. A big
    // one is compressed on a worker first, never on the main loop.
    auto deliver = [request, gzip, blocks = reply_blocks,
                    compressed = options.big_answer_compressed](bool ok, std::string text) {
      // Smaller answers, and answers to pages that did not ask for gzip, are sent plain without a
      // trip through a worker.
      if (gzip && text.size() >= kBridgeCompressBytes) {
        run_on_worker([request, ok, text = std::move(text), blocks, compressed]() mutable {
          std::string named;
          // When nothing packed comes back, `text` is sent as it is with `gzipped` false, so the
          // page does not try to inflate it.
          std::optional<std::string> packed =
              bridge_reply_gzip_then(ok, text, blocks.get(), compressed, &named);
          if (packed) text = std::move(*packed);
          post_to_main([request, ok, text = std::move(text), gzipped = packed.has_value(),
                        named = std::move(named)]() mutable {
            answer_bridge(request, ok, std::move(text), gzipped, named);
            g_object_unref(request);
          });
        });
        return;
      }
      post_to_main([request, ok, text = std::move(text)]() mutable {
        answer_bridge(request, ok, std::move(text));
        g_object_unref(request);
      });
    };
    if (!message.ok()) {
      deliver(false, message.error());
      return;
    }
    // Copied because the command's text is moved into the call below, while the not-found answer
    // still needs it.
    const std::string name = message->cmd;
    // The function borrows this frame's locals by reference, so run_bridge_call has to run it
    // before it returns, not store it.
    run_bridge_call(name, deliver, [&](BridgeReply reply) {
      BridgeCall call{std::move(label), std::move(message->cmd), std::move(message->args), reply};
      if (call.cmd.starts_with("plugin:")) {
        // Copied first: the call is moved in the same argument list, so a reference to its label
        // could be read after the move.
        std::string caller = call.label;
        ops->handle(caller, std::move(call));
        return;
      }
      // A handler that returns false has not taken the call and must not have replied, because the
      // reply is sent here. One that returns true owes the reply, at once or later.
      if (!command_handler || !command_handler(std::move(call))) {
        reply(false, "Command " + name + " not found");
      }
    });
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // Only the first finished load of the main window counts; other windows, earlier load stages
    // and reloads return here.
    if (event != WEBKIT_LOAD_FINISHED || w->owner->main_loaded ||
        w->label != w->owner->options.app.main_window_label) {
      return;
    }
    w->owner->main_loaded = true;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - w->owner->options.started);
    log()->info("Main page loaded {} ms after start", elapsed.count());
  }

  // TRUE stops GTK's default handling, which would destroy the window before the page could save.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->owner->begin_close(w->label);
    return TRUE;  // the page decides; the window goes only through destroy
  }

  // The label is copied, as the erase below frees the Window it belongs to. The handler therefore
  // gets a label that can no longer be found, and it runs before the exit check for the last
  // window.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = w->owner;
    std::string label = w->label;
    // Erase later: GTK is still inside this window's destroy.
    post_to_main([self, label]() {
      self->windows.erase(label);
      self->refresh_snapshot();
      if (self->window_event_handler) self->window_event_handler(label, WindowEvent::Destroyed);
      if (self->windows.empty()) self->raise_exit(std::nullopt);
    });
  }

  // No code means that the last window has gone, and exit_code keeps its value; a code comes from
  // request_exit. The handler can veto either by returning false, and then the loop keeps running.
  void raise_exit(std::optional<int> code) {
    if (exit_request_handler && !exit_request_handler(code)) return;
    if (code) exit_code = *code;
    gtk_main_quit();
  }

  // A close request: the page may take it over (it saves, then closes through the core); a page
  // that declines closes at once, and one that never answers cannot keep the window (see
  // WindowCloser).
  void begin_close(const std::string& label) {
    // A window already being destroyed must not ask its page again. An unknown label is ignored,
    // since the window may have gone while the request waited in the queue.
    Window* w = find(label);
    if (w == nullptr || w->closing) return;
    w->closer->request();
  }

  void close_cancelled(const std::string& label) {
    if (Window* w = find(label); w != nullptr && !w->closing) w->closer->finished();
  }

  // The order matters: remember() skips a closing window and reads the live widget, so it must
  // come before the flag and the destroy. The state is written at once instead of by the timer,
  // because the loop may end with the last window.
  void destroy(const std::string& label) {
    Window* w = find(label);
    if (w == nullptr || w->closing) return;
    remember(*w);
    save_window_states_now();
    w->closing = true;
    gtk_widget_destroy(w->window);
  }

  // Each window gets the batch's events for it in one call, in their order. The page's answer
  // tells the queue a waiting batch may go.
  void deliver(const EventBatch& batch) {
    for (auto& [label, w] : windows) {
      // The && makes the script do nothing in a page that has not defined the receiver. Names and
      // payloads alternate in one flat array: two events give ["a",1,"b",2].
      std::string script = "window.__ORVELLE_EVENTS__&&window.__ORVELLE_EVENTS__([";
      const std::size_t empty = script.size();
      for (const QueuedEvent& event : batch.events) {
        // An event with a label goes to that window alone; one without goes to each window.
        if (event.label && *event.label != label) continue;
        if (script.size() > empty) script += ',';
        // Both texts are pasted into the script as they are, so they must already be JavaScript
        // literals.
        script += event.name_literal;
        script += ',';
        script += event.payload_literal;
      }
      // Nothing was added for this window, so no script runs and its count stays as it was.
      if (script.size() == empty) continue;
      script += "]);";
      // Counted before the script is sent and taken back in on_batch_run, which gets its own heap
      // copy of the shared pointer. The count thus outlives a window erased before its answer
      // comes.
      ++*w->pending;
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, &Impl::on_batch_run,
                                          new std::shared_ptr<int>(w->pending));
    }
  }

  // Runs for failed scripts as well. The count goes down and the queue is told either way;
  // otherwise one script error would leave the page looking busy for good.
  static void on_batch_run(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<int>> pending(static_cast<std::shared_ptr<int>*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    if (**pending > 0) --**pending;
    main_queue().page_ready();
  }

  // One page with an unanswered batch is enough to make this true, so the slowest window sets the
  // pace for all of them.
  bool pages_busy() const {
    return std::any_of(windows.begin(), windows.end(),
                       [](const auto& entry) { return *entry.second->pending > 0; });
  }

  // Builds from the inside out: scripts, view, GTK window, signals, page load, remembered
  // geometry. The window enters `windows` last. Requests from the page are handled by the main
  // loop, which does not get to them before this returns, so find_by_view will know the view.
  Status create_window(const WindowSpec& spec) {
    if (spec.label.empty()) return make_error("Window label must not be empty.");
    // A closing window keeps its label until it is erased, so the same label can be used again
    // only after that.
    if (find(spec.label) != nullptr) {
      return make_error("a window with label `" + spec.label + "` already exists");
    }
    auto w = std::make_unique<Window>();
    w->owner = this;
    w->label = spec.label;
    // Each window gets its own token, and serve_bridge compares a request with the token of the
    // view it came from.
    w->token = base::random_alphanumeric(32);
    w->content = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());

    // The top frame's only way to the core: its token rides in a header, so a frame or a page
    // that did not get this script cannot call. The promise always resolves with the envelope.
    // A long message goes in parts, cut between UTF-16 code units so no character is split.
    // A big answer may come gzip-compressed; it is inflated before the promise resolves. It is
    // taken whole first and inflated in large pieces: fed the body's own small pieces, the
    // inflating stream took half as long again (the list of 100,000 notes: 0.64-0.78 s against
    // 0.46-0.55 s, in the page). Asked with a second argument `true`, a compressed answer comes as
    // the stream of its inflated bytes instead, for the page to read a big list in pieces; with
    // 'blocks', as its compressed bytes and the header naming its blocks, for the page to inflate
    // only the blocks it has not read before.
    std::string bridge_script =
        "(()=>{const f=window.fetch.bind(window),u=" +
        js_string_literal(options.app.origin + std::string(kBridgePath)) +
        ",T=" + js_string_literal(kBridgeTokenHeader) + ",t=" + js_string_literal(w->token) +
        ",M=" + js_string_literal(kBridgeMessageHeader) +
        ",Q=" + js_string_literal(kBridgePartHeader) + ",P=" + std::to_string(kBridgePartChars) +
        ",A=" + js_string_literal(kBridgeAcceptHeader) +
        ",E=" + js_string_literal(kBridgeEncodingHeader) +
        ",B=" + js_string_literal(kBridgeBlocksHeader) +
        ",Z=" + std::to_string(kInflateChunkBytes) +
        ";let n=0;const e=(x)=>JSON.stringify({err:x}),s=(b,x,y)=>{x[T]=t;x[A]='gzip';return f(u,{"
        "method:'POST',headers:x,body:b,cache:'no-store'}).then((r)=>r.headers.get(E)==='gzip'?r."
        "arrayBuffer().then((w)=>{const a=new Uint8Array(w);if(y==='blocks')return{body:a,blocks:r."
        "headers.get(B)};let i=0;const d=new "
        "ReadableStream({pull(c){if(i<a.length){c.enqueue(a.subarray(i,i+Z));i+=Z;}else "
        "c.close();}}).pipeThrough(new DecompressionStream('gzip'));return y?d:new "
        "Response(d).text();}):r.text());},g=async("
        "m)=>{const id=String(++n),"
        "c=[];for(let i=0;i<m.length;){let j=Math.min(i+P,m.length);if(j<m.length){const k=m."
        "charCodeAt(j-1);if(k>=0xd800&&k<=0xdbff)j--;}c.push(m.slice(i,j));i=j;}for(let k=0;;k++){"
        "const r=await s(c[k],{[M]:id,[Q]:k+'/'+c.length});if(k===c.length-1||r!=='{\"ok\":null}')"
        "return r;}},p=(m,y)=>typeof m!=='string'?Promise.resolve(e('Bridge message must be a JSON "
        "text.')):(m.length>P?g(m):s(m,{},y===true||y==='blocks'?y:false)).catch((x)=>e('Bridge "
        "call failed: '+(x&&x.message!==undefined?x.message:String(x))));"
        "Object.defineProperty(window,'__ORVELLE_IPC__',"
        "{value:Object.freeze({postMessage:p}),configurable:false,writable:false});})();";
    // Both run at document start, before the page's own scripts, so the page finds the bridge
    // ready. The platform script goes in first. Injection into the top frame only keeps the token
    // out of embedded frames.
    for (const std::string& source : {options.platform_script, bridge_script}) {
      WebKitUserScript* script = webkit_user_script_new(
          source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(w->content.get(), script);
      webkit_user_script_unref(script);
    }

    // These properties can be set only at construction, hence g_object_new. WebDriver needs the
    // automation flag on the view that create() later hands to its session.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", w->content.get(),
                                           "is-controlled-by-automation",
                                           options.automation ? TRUE : FALSE, nullptr));
    watch_file_drops(w->view);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, options.automation ? TRUE : FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(
        settings, options.hardware_acceleration ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), spec.width, spec.height);
    // One positive limit is enough to set the hint; the other is then passed as given.
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = spec.min_width;
      geometry.min_height = spec.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(GTK_WINDOW(w->window), spec.decorations ? TRUE : FALSE);
    if (spec.center) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    // The closer ends in destroy(), so geometry is saved on that way too. It has to exist before
    // delete-event is connected, because begin_close uses it without a null test. The label is
    // copied, as `spec` is only borrowed.
    w->closer = std::make_unique<WindowCloser>(
        spec.label, w->window, w->view, [this, label = spec.label]() { destroy(label); },
        options.close_prompt_texts);
    // The address stays valid after `w` is moved into the map below: the move hands over the
    // pointer, not the Window.
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_configure), w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());

    std::string url = spec.url;
    // "index.html" and "/index.html" lead to the same address, and an empty url becomes "/".
    if (!url.starts_with("/")) url.insert(url.begin(), '/');
    url = options.app.origin + url;
    webkit_web_view_load_uri(w->view, url.c_str());
    // Remembered geometry replaces the size and centring asked for above, and is applied before
    // the window is shown. The minimum wins over a smaller saved size: a saved width of 300 with a
    // minimum of 480 gives 480.
    auto remembered = window_states.find(spec.label);
    if (remembered != window_states.end()) {
      const WindowGeometry& g = remembered->second;
      gtk_window_resize(GTK_WINDOW(w->window), std::max(g.width, spec.min_width),
                        std::max(g.height, spec.min_height));
      gtk_window_move(GTK_WINDOW(w->window), g.x, g.y);
      // Comes after the resize, so that the normal size is known when the window leaves this
      // state.
      if (g.maximized) gtk_window_maximize(GTK_WINDOW(w->window));
      if (g.fullscreen) gtk_window_fullscreen(GTK_WINDOW(w->window));
    }
    gtk_widget_show_all(w->window);

    // `w` is empty from here on, and the snapshot can include the window only now that it is in
    // the map.
    windows[spec.label] = std::move(w);
    refresh_snapshot();
    return {};
  }

  // Null once the main window has been erased or before it is created.
  WebKitWebView* main_view() {
    Window* w = find(options.app.main_window_label);
    return w != nullptr ? w->view : nullptr;
  }
};

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The queue's callbacks hold a raw pointer to the Impl, which is freed right after this body, so
// they are removed first.
Shell::~Shell() {
  // Batches left in the queue go nowhere once the windows are gone.
  main_queue().set_pages(nullptr, nullptr);
}

// Must run before any window is created: a view needs the context with its schemes registered. It
// leaves the display check as the only failure; window state is loaded here so that create_window
// can use it.
Result<std::unique_ptr<Shell>> Shell::create(int* argc, char*** argv, Options options) {
  // Unlike gtk_init, this returns false without a display instead of ending the process. It may
  // also remove GTK's own options from the arguments.
  if (!gtk_init_check(argc, argv)) return make_error("Cannot open the display.");
  start_loop_probe_if_requested();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->context = webkit_web_context_get_default();
  impl->assets.emplace(AssetServer::embedded(impl->options.app.content_security_policy));
  if (!impl->options.window_state_file.empty()) {
    impl->window_states = load_window_states(impl->options.window_state_file);
  }

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  const std::string& scheme = impl->options.app.scheme;
  // Secure and CORS-enabled, or module scripts fail and crypto.subtle is missing.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // WebKit keeps the raw Impl pointer. Moving the unique_ptr into the Shell below does not change
  // that address.
  webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), &Impl::serve_scheme,
                                         impl.get(), nullptr);
  register_media_schemes(impl->context);
  if (!impl->options.preferred_languages.empty()) {
    std::vector<const char*> languages;
    for (const std::string& l : impl->options.preferred_languages) languages.push_back(l.c_str());
    // WebKit finds the end of the list by this null pointer.
    languages.push_back(nullptr);
    webkit_web_context_set_preferred_languages(impl->context, languages.data());
  }
  if (impl->options.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    // When a WebDriver session starts, it is told the application's name and version. Its request
    // for a web view is answered with the existing main view, so no new window is opened for it.
    g_signal_connect(impl->context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       auto* self = static_cast<Impl*>(data);
                       const AppDescription& app = self->options.app;
                       webkit_application_info_set_name(info, app.product_name.c_str());
                       set_application_version(info, app.version);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                                          auto* self = static_cast<Impl*>(data);
                                          return self->main_view();
                                        }),
                                        data);
                     }),
                     impl.get());
  }
  // Taken before `impl` is moved into the Shell, after which `impl` is null.
  Impl* raw = impl.get();
  main_queue().set_pages([raw](EventBatch batch) { raw->deliver(batch); },
                         [raw]() { return raw->pages_busy(); });
  std::unique_ptr<Shell> shell(new Shell(std::move(impl)));
  // Made last because it takes a reference to the finished Shell as well as to its Impl.
  raw->ops = std::make_unique<ShellOps>(*shell, *raw, raw->options.app);
  return shell;
}

// The handlers are plain members read on the main thread without a lock, so they should be set
// there, best before run().
void Shell::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void Shell::set_window_event_handler(WindowEventHandler handler) {
  impl_->window_event_handler = std::move(handler);
}

Status Shell::create_window(const WindowSpec& spec) { return impl_->create_window(spec); }

void Shell::set_exit_request_handler(ExitRequestHandler handler) {
  impl_->exit_request_handler = std::move(handler);
}

// Blocks until something calls gtk_main_quit. The result is 0 unless an exit with a code was let
// through by raise_exit.
int Shell::run() {
  gtk_main();
  return impl_->exit_code;
}

void Shell::emit_all(std::string_view event, std::string payload_json) {
  // Without a label, deliver() gives the event to each window that is open when the batch goes
  // out, not when it was queued.
  main_queue().emit(std::nullopt, event, payload_json);
}

void Shell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  main_queue().emit(std::string(label), event, payload_json);
}

void Shell::run_on_main(std::function<void()> work) { post_to_main(std::move(work)); }

// Returns a copy and may be called from any thread. It can lag behind by a window whose creation
// or removal the main thread has not finished.
std::vector<WindowSnapshot> Shell::windows() const {
  std::lock_guard<std::mutex> lock(impl_->snapshot_mutex);
  return impl_->snapshot;
}

void Shell::request_close(std::string label) {
  Impl* impl = impl_.get();
  // Only the label travels; the window is looked up when the work runs, so one that has gone by
  // then is no error.
  post_to_main([impl, label = std::move(label)]() { impl->begin_close(label); });
}

void Shell::destroy_window(std::string label) {
  Impl* impl = impl_.get();
  post_to_main([impl, label = std::move(label)]() { impl->destroy(label); });
}

void Shell::show_window(std::string label) {
  Impl* impl = impl_.get();
  post_to_main([impl, label = std::move(label)]() {
    Impl::Window* w = impl->find(label);
    if (w == nullptr || w->closing) return;
    // Showing alone would leave a minimized window in the taskbar, so it is also restored and
    // brought to the front.
    gtk_widget_show(w->window);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    gtk_window_present(GTK_WINDOW(w->window));
  });
}

void Shell::hide_window(std::string label) {
  Impl* impl = impl_.get();
  post_to_main([impl, label = std::move(label)]() {
    Impl::Window* w = impl->find(label);
    if (w == nullptr || w->closing) return;
    gtk_widget_hide(w->window);
    // Hiding leaves the window alive, so the closer is told that the request is over, just as
    // close_cancelled does.
    w->closer->finished();
  });
}

void Shell::close_cancelled(std::string label) {
  Impl* impl = impl_.get();
  post_to_main([impl, label = std::move(label)]() { impl->close_cancelled(label); });
}

// Ends the loop without asking the exit handler and leaves exit_code as it is; request_exit is the
// way that can be vetoed.
void Shell::quit() {
  post_to_main([]() { gtk_main_quit(); });
}

void Shell::request_exit(int code) {
  Impl* impl = impl_.get();
  post_to_main([impl, code]() { impl->raise_exit(code); });
}

// Used by the shell operations, which live in their own file.
GtkWidget* shell_window_widget(Shell::Impl& impl, std::string_view label) {
  // Shell::Impl is complete only in this file, so the operations reach a window's widget and view
  // through these two functions. Both return null for an unknown label and belong on the main
  // thread, like find().
  Shell::Impl::Window* w = impl.find(label);
  return w != nullptr ? w->window : nullptr;
}
WebKitWebView* shell_window_view(Shell::Impl& impl, std::string_view label) {
  Shell::Impl::Window* w = impl.find(label);
  return w != nullptr ? w->view : nullptr;
}

}  // namespace orvelle::platform
