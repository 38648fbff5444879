/*
 * Carries out the shell calls of a page on its GTK window and web view. handle asks the permission
 * callback first, then finds the caller's window and view, then decodes the arguments, and only
 * after that compares the key with the known commands. Most branches act, answer and return at
 * once, while the dialogs take the reply over. Closing, creating and listing windows go through
 * Shell; the other window commands call GTK directly, which is why the main thread is required.
 */
#include "platform/shell_ops.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "base/json_text.h"
#include "base/log.h"
#include "base/uuid.h"
#include "platform/dialogs.h"
#include "platform/file_scope.h"
#include "platform/gtk_compat.h"
#include "platform/shell_args.h"

namespace orvelle::platform {

namespace {

using nlohmann::json;

void reply_json(BridgeCall& call, const json& value) { call.reply(true, base::json_text(value)); }
void reply_error(BridgeCall& call, std::string text) { call.reply(false, std::move(text)); }

// The last return stands for "SouthWest" and would also catch an unknown name. decode_shell_args
// has already refused names outside its list, so the two must be kept in step.
GdkWindowEdge edge_for(std::string_view direction) {
  if (direction == "North") return GDK_WINDOW_EDGE_NORTH;
  if (direction == "South") return GDK_WINDOW_EDGE_SOUTH;
  if (direction == "East") return GDK_WINDOW_EDGE_EAST;
  if (direction == "West") return GDK_WINDOW_EDGE_WEST;
  if (direction == "NorthEast") return GDK_WINDOW_EDGE_NORTH_EAST;
  if (direction == "NorthWest") return GDK_WINDOW_EDGE_NORTH_WEST;
  if (direction == "SouthEast") return GDK_WINDOW_EDGE_SOUTH_EAST;
  return GDK_WINDOW_EDGE_SOUTH_WEST;
}

// Gives the pointer's position in root-window coordinates, which the drag calls in handle expect.
// On false, x and y are left as they were.
bool pointer_position(GtkWidget* widget, int* x, int* y) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (seat == nullptr) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  if (pointer == nullptr) return false;
  gdk_device_get_position(pointer, nullptr, x, y);
  return true;
}

bool is_maximized(GtkWidget* widget) { return gtk_window_is_maximized(GTK_WINDOW(widget)); }

// A widget has no GdkWindow until it is realized; such a window is reported as having none of the
// states.
bool window_state_has(GtkWidget* widget, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  return gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0;
}

}  // namespace

// Every branch must return after answering. One that fell through would reach the error at the end
// and call reply a second time, though a call may be answered only once.
void ShellOps::handle(const std::string& label, BridgeCall&& call) {
  const std::string key = call.cmd;
  // An unset callback refuses every call, so the application has to supply one before any shell
  // command works.
  if (!app_.shell_call_allowed || !app_.shell_call_allowed(key, label)) {
    // fmt::runtime turns off the compile-time check of the format text. A change to the constant
    // that no longer fits the one argument would throw here instead of failing the build.
    reply_error(call, fmt::format(fmt::runtime(kShellCallNotAllowed), key));
    return;
  }
  // The branches below use window and view without testing them again, so both must be found
  // before going on.
  GtkWidget* window = shell_window_widget(impl_, label);
  WebKitWebView* view = shell_window_view(impl_, label);
  if (window == nullptr || view == nullptr) {
    reply_error(call, "current webview is not a WebviewWindow");
    return;
  }
  Result<ShellArgs> decoded = decode_shell_args(key, call.args, app_.product_name);
  // reply_error returns nothing, so this form answers and leaves in one statement; the branches
  // below use it throughout.
  if (!decoded.ok()) return reply_error(call, decoded.error());
  const ShellArgs& args = *decoded;

  // Application information.
  if (key == "plugin:app|version") return reply_json(call, app_.version);
  if (key == "plugin:app|name") return reply_json(call, app_.product_name);
  if (key == "plugin:app|identifier") return reply_json(call, app_.identifier);
  if (key == "plugin:app|shell_version") {
    // These functions report the WebKitGTK library loaded at run time, which may differ from the
    // headers used to build.
    return reply_json(call, fmt::format("{}.{}.{}", webkit_get_major_version(),
                                        webkit_get_minor_version(), webkit_get_micro_version()));
  }

  // The page's half of the command trace (ORVELLE_TRACE=1): one line per answer it handled.
  if (key == "plugin:app|trace") {
    // Only the exact value "1" turns the log on. The page gets the same answer either way, so it
    // need not know whether tracing is active.
    if (const char* flag = std::getenv("ORVELLE_TRACE");
        flag != nullptr && flag == std::string_view("1")) {
      std::string line = args.text;
      // The cap counts bytes: a line of 600 is logged with its first 500.
      if (line.size() > 500) line.resize(500);
      base::logger("app_lib::trace")->warn("page {}", line);
    }
    return reply_json(call, nullptr);
  }

  // Events go one way, core to page: listening needs no native registration.
  if (key == "plugin:event|listen") return reply_json(call, 0);
  if (key == "plugin:event|unlisten" || key == "plugin:event|emit" ||
      key == "plugin:event|emit_to") {
    return reply_json(call, nullptr);
  }

  GtkWindow* gtk = GTK_WINDOW(window);
  if (key == "plugin:window|close") {
    // Another window may be named: its close still runs that window's own close protocol.
    std::string target = label;
    if (args.label) {
      target = *args.label;
      // An unknown label is answered with an error here; otherwise the page would be told that its
      // request had been made.
      if (shell_window_widget(impl_, target) == nullptr) return reply_error(call, "window not found");
    }
    // The null answer means only that the close was requested. The page of the target window can
    // still keep it open.
    shell_.request_close(target);
    return reply_json(call, nullptr);
  }
  if (key == "plugin:window|minimize") {
    gtk_window_iconify(gtk);
    return reply_json(call, nullptr);
  }
  if (key == "plugin:window|toggle_maximize" || key == "plugin:window|internal_toggle_maximize") {
    if (is_maximized(window)) {
      gtk_window_unmaximize(gtk);
    } else {
      gtk_window_maximize(gtk);
    }
    return reply_json(call, nullptr);
  }
  if (key == "plugin:window|is_maximized") return reply_json(call, is_maximized(window));
  if (key == "plugin:window|is_fullscreen") {
    return reply_json(call, window_state_has(window, GDK_WINDOW_STATE_FULLSCREEN));
  }
  if (key == "plugin:window|is_minimized") {
    return reply_json(call, window_state_has(window, GDK_WINDOW_STATE_ICONIFIED));
  }
  // GTK answers with an integer gboolean. Comparing with 0 makes it a real bool, so the page
  // receives true or false rather than 1 or 0.
  if (key == "plugin:window|is_visible") return reply_json(call, gtk_widget_get_visible(window) != 0);
  if (key == "plugin:window|is_focused") return reply_json(call, gtk_window_is_active(gtk) != 0);
  if (key == "plugin:window|is_decorated") return reply_json(call, gtk_window_get_decorated(gtk) != 0);
  if (key == "plugin:window|title") {
    const char* title = gtk_window_get_title(gtk);
    // GTK gives a null pointer for a window without a title, and building a std::string from that
    // would be undefined.
    return reply_json(call, std::string(title != nullptr ? title : ""));
  }
  if (key == "plugin:window|scale_factor") {
    return reply_json(call, gtk_widget_get_scale_factor(window));
  }
  if (key == "plugin:window|set_fullscreen") {
    if (args.flag) {
      gtk_window_fullscreen(gtk);
    } else {
      gtk_window_unfullscreen(gtk);
    }
    return reply_json(call, nullptr);
  }
  if (key == "plugin:window|set_decorations") {
    gtk_window_set_decorated(gtk, args.flag ? TRUE : FALSE);
    return reply_json(call, nullptr);
  }
  if (key == "plugin:window|set_title") {
    gtk_window_set_title(gtk, args.text.c_str());
    return reply_json(call, nullptr);
  }
  if (key == "plugin:window|show" || key == "plugin:window|unminimize" ||
      key == "plugin:window|set_focus") {
    // The opener brings an existing note window forward by its label.
    GtkWidget* target = window;
    // Without a label the call acts on the caller's own window.
    if (args.label) {
      target = shell_window_widget(impl_, *args.label);
      if (target == nullptr) return reply_error(call, "window not found");
    }
    if (key == "plugin:window|show") {
      gtk_widget_show(target);
    } else if (key == "plugin:window|unminimize") {
      gtk_window_deiconify(GTK_WINDOW(target));
    } else {
      gtk_window_present(GTK_WINDOW(target));
    }
    return reply_json(call, nullptr);
  }
  if (key == "plugin:window|start_dragging" || key == "plugin:window|start_resize_dragging") {
    int x = 0, y = 0;
    if (!pointer_position(window, &x, &y)) return reply_error(call, "No pointer to drag with.");
    if (key == "plugin:window|start_dragging") {
      // The 1 is the primary mouse button, which the window manager takes as the one held during
      // the drag.
      gtk_window_begin_move_drag(gtk, 1, x, y, gtk_get_current_event_time());
    } else {
      gtk_window_begin_resize_drag(gtk, edge_for(args.text), 1, x, y, gtk_get_current_event_time());
    }
    return reply_json(call, nullptr);
  }
  if (key == "plugin:window|get_all_windows" || key == "plugin:webview|get_all_webviews") {
    json labels = json::array();
    // Only the labels go to the page; the URLs in the snapshots are left out.
    for (const WindowSnapshot& w : shell_.windows()) labels.push_back(w.label);
    return reply_json(call, labels);
  }
  if (key == "plugin:webview|set_webview_zoom") {
    // The factor is above 0 and at most 10 after decoding; 1.5 shows the page at 150 percent.
    webkit_web_view_set_zoom_level(view, args.zoom);
    return reply_json(call, nullptr);
  }
  if (key == "plugin:webview|create_webview_window") {
    // When the page sent no url or title, the spec already holds index.html and the product name.
    // A label such as "note-7" passes the test below, "main" does not.
    const WindowSpec& spec = args.window;
    // The page names the window; only note windows may be opened from a page, and the URL
    // always stays on the application's own origin.
    if (!spec.label.starts_with("note-") || spec.url.find("://") != std::string::npos) {
      return reply_error(call, "Only note windows of the application can be opened.");
    }
    Status created = shell_.create_window(spec);
    if (!created.ok()) return reply_error(call, created.error());
    return reply_json(call, nullptr);
  }
  if (key.starts_with("plugin:dialog|")) {
    const json& o = args.options;
    // From here the dialog function owes the answer, and call.reply must not be used again. The
    // options are a reference into `decoded`, which ends when handle returns.
    auto reply = std::move(call.reply);
    if (key == "plugin:dialog|open") return show_open_dialog(gtk, o, std::move(reply));
    if (key == "plugin:dialog|save") return show_save_dialog(gtk, o, std::move(reply));
    if (key == "plugin:dialog|message") return show_message_dialog(gtk, o, false, std::move(reply));
    // The flag separates these from a plain message. Any other permitted name under plugin:dialog|
    // lands here too.
    return show_message_dialog(gtk, o, true, std::move(reply));  // ask, confirm
  }
  if (key == "plugin:fs|read_file") {
    const std::string& path = args.text;
    if (path.empty() || !FileScope::global().is_allowed(path)) {
      return reply_error(call, "forbidden path: " + path);
    }
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    // On success the buffer belongs to this function and is released with g_free below; on failure
    // there is only the error to free.
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
      std::string text = error != nullptr ? error->message : "read failed";
      if (error != nullptr) g_error_free(error);
      return reply_error(call, text);
    }
    json bytes = json::array();
    // The cast keeps bytes from 128 up positive: where char is signed, 0xFF would otherwise reach
    // the page as -1 instead of 255.
    for (gsize i = 0; i < length; ++i) bytes.push_back(static_cast<unsigned char>(contents[i]));
    g_free(contents);
    return reply_json(call, bytes);
  }
  if (key == "plugin:updater|check") {
    // Built from source: no update channel. Answering "no update" would claim the build is the
    // latest; the interface offers the release page instead.
    return reply_error(call,
                       "This build has no update channel. New releases are on the release page.");
  }
  // Answered as done without any action, so a page that makes these calls does not see an error.
  if (key.starts_with("plugin:window-state|")) return reply_json(call, nullptr);

  reply_error(call, fmt::format("Command {} is not available on this platform", key));
}

}  // namespace orvelle::platform
