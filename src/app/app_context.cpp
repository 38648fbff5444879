/*
 * Holds the table of shell commands that windows may call and answers, for a command key and a
 * window label, whether the call is allowed. The check finds the key's row, turns its grant into a
 * list of label patterns and tries each pattern with a small glob matcher. A command without a row
 * is refused, so the table is an allow list. The same check is handed out as a function pointer
 * inside the application description, next to the identity constants. Nothing here changes at run
 * time, so there is no state to guard and no order of calls to keep.
 */
#include "app/app_context.h"

#include <array>
#include <string>

namespace orvelle::app {

namespace {

// Keys are compared whole and case-sensitively, so a star in a key would be an ordinary character;
// only window labels are matched by pattern. Each key belongs here once: the lookup stops at the
// first row with that key, and a second row with another grant would have no effect.
constexpr ShellPermission kPermissions[] = {
    // app
    {"plugin:app|bundle_type", Grant::AllWindows},
    {"plugin:app|identifier", Grant::AllWindows},
    {"plugin:app|name", Grant::AllWindows},
    {"plugin:app|register_listener", Grant::AllWindows},
    {"plugin:app|remove_listener", Grant::AllWindows},
    {"plugin:app|version", Grant::AllWindows},
    {"plugin:app|shell_version", Grant::AllWindows},
    {"plugin:app|trace", Grant::AllWindows},
    // event
    {"plugin:event|emit", Grant::AllWindows},
    {"plugin:event|emit_to", Grant::AllWindows},
    {"plugin:event|listen", Grant::AllWindows},
    {"plugin:event|unlisten", Grant::AllWindows},
    // image
    {"plugin:image|from_bytes", Grant::AllWindows},
    {"plugin:image|from_path", Grant::AllWindows},
    {"plugin:image|new", Grant::AllWindows},
    {"plugin:image|rgba", Grant::AllWindows},
    {"plugin:image|size", Grant::AllWindows},
    // menu
    {"plugin:menu|append", Grant::AllWindows},
    {"plugin:menu|create_default", Grant::AllWindows},
    {"plugin:menu|get", Grant::AllWindows},
    {"plugin:menu|insert", Grant::AllWindows},
    {"plugin:menu|is_checked", Grant::AllWindows},
    {"plugin:menu|is_enabled", Grant::AllWindows},
    {"plugin:menu|items", Grant::AllWindows},
    {"plugin:menu|new", Grant::AllWindows},
    {"plugin:menu|popup", Grant::AllWindows},
    {"plugin:menu|prepend", Grant::AllWindows},
    {"plugin:menu|remove", Grant::AllWindows},
    {"plugin:menu|remove_at", Grant::AllWindows},
    {"plugin:menu|set_accelerator", Grant::AllWindows},
    {"plugin:menu|set_as_app_menu", Grant::AllWindows},
    {"plugin:menu|set_as_help_menu_for_nsapp", Grant::AllWindows},
    {"plugin:menu|set_as_window_menu", Grant::AllWindows},
    {"plugin:menu|set_as_windows_menu_for_nsapp", Grant::AllWindows},
    {"plugin:menu|set_checked", Grant::AllWindows},
    {"plugin:menu|set_enabled", Grant::AllWindows},
    {"plugin:menu|set_icon", Grant::AllWindows},
    {"plugin:menu|set_text", Grant::AllWindows},
    {"plugin:menu|text", Grant::AllWindows},
    // path
    {"plugin:path|basename", Grant::AllWindows},
    {"plugin:path|dirname", Grant::AllWindows},
    {"plugin:path|extname", Grant::AllWindows},
    {"plugin:path|is_absolute", Grant::AllWindows},
    {"plugin:path|join", Grant::AllWindows},
    {"plugin:path|normalize", Grant::AllWindows},
    {"plugin:path|resolve", Grant::AllWindows},
    {"plugin:path|resolve_directory", Grant::AllWindows},
    // resources
    {"plugin:resources|close", Grant::AllWindows},
    // tray
    {"plugin:tray|get_by_id", Grant::AllWindows},
    {"plugin:tray|new", Grant::AllWindows},
    {"plugin:tray|remove_by_id", Grant::AllWindows},
    {"plugin:tray|set_icon", Grant::AllWindows},
    {"plugin:tray|set_icon_as_template", Grant::AllWindows},
    {"plugin:tray|set_menu", Grant::AllWindows},
    {"plugin:tray|set_show_menu_on_left_click", Grant::AllWindows},
    {"plugin:tray|set_temp_dir_path", Grant::AllWindows},
    {"plugin:tray|set_title", Grant::AllWindows},
    {"plugin:tray|set_tooltip", Grant::AllWindows},
    {"plugin:tray|set_visible", Grant::AllWindows},
    // webview
    {"plugin:webview|create_webview_window", Grant::AllWindows},
    {"plugin:webview|get_all_webviews", Grant::AllWindows},
    {"plugin:webview|internal_toggle_devtools", Grant::AllWindows},
    {"plugin:webview|set_webview_zoom", Grant::AllWindows},
    {"plugin:webview|webview_position", Grant::AllWindows},
    {"plugin:webview|webview_size", Grant::AllWindows},
    // window, reading
    {"plugin:window|available_monitors", Grant::AllWindows},
    {"plugin:window|current_monitor", Grant::AllWindows},
    {"plugin:window|cursor_position", Grant::AllWindows},
    {"plugin:window|get_all_windows", Grant::AllWindows},
    {"plugin:window|inner_position", Grant::AllWindows},
    {"plugin:window|inner_size", Grant::AllWindows},
    {"plugin:window|internal_toggle_maximize", Grant::AllWindows},
    {"plugin:window|is_always_on_top", Grant::AllWindows},
    {"plugin:window|is_closable", Grant::AllWindows},
    {"plugin:window|is_decorated", Grant::AllWindows},
    {"plugin:window|is_enabled", Grant::AllWindows},
    {"plugin:window|is_focused", Grant::AllWindows},
    {"plugin:window|is_fullscreen", Grant::AllWindows},
    {"plugin:window|is_maximizable", Grant::AllWindows},
    {"plugin:window|is_maximized", Grant::AllWindows},
    {"plugin:window|is_minimizable", Grant::AllWindows},
    {"plugin:window|is_minimized", Grant::AllWindows},
    {"plugin:window|is_resizable", Grant::AllWindows},
    {"plugin:window|is_visible", Grant::AllWindows},
    {"plugin:window|monitor_from_point", Grant::AllWindows},
    {"plugin:window|outer_position", Grant::AllWindows},
    {"plugin:window|outer_size", Grant::AllWindows},
    {"plugin:window|primary_monitor", Grant::AllWindows},
    {"plugin:window|scale_factor", Grant::AllWindows},
    {"plugin:window|theme", Grant::AllWindows},
    {"plugin:window|title", Grant::AllWindows},
    // window, changing
    {"plugin:window|close", Grant::AllWindows},
    {"plugin:window|minimize", Grant::AllWindows},
    {"plugin:window|set_decorations", Grant::AllWindows},
    {"plugin:window|set_focus", Grant::AllWindows},
    {"plugin:window|set_fullscreen", Grant::AllWindows},
    {"plugin:window|set_title", Grant::AllWindows},
    {"plugin:window|show", Grant::AllWindows},
    {"plugin:window|start_dragging", Grant::AllWindows},
    {"plugin:window|start_resize_dragging", Grant::AllWindows},
    {"plugin:window|toggle_maximize", Grant::AllWindows},
    {"plugin:window|unminimize", Grant::AllWindows},
    // dialogs and files
    {"plugin:dialog|ask", Grant::AllWindows},
    {"plugin:dialog|confirm", Grant::AllWindows},
    {"plugin:dialog|message", Grant::AllWindows},
    {"plugin:dialog|open", Grant::AllWindows},
    {"plugin:dialog|save", Grant::AllWindows},
    {"plugin:fs|read_file", Grant::AllWindows},
    // main window only
    {"plugin:updater|check", Grant::MainOnly},
    {"plugin:updater|download", Grant::MainOnly},
    {"plugin:updater|download_and_install", Grant::MainOnly},
    {"plugin:updater|install", Grant::MainOnly},
    {"plugin:window-state|filename", Grant::MainOnly},
    {"plugin:window-state|restore_state", Grant::MainOnly},
    {"plugin:window-state|save_window_state", Grant::MainOnly},
};

}  // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const ShellPermission> shell_permissions() { return kPermissions; }

// Walks pattern and label together, with `p` and `l` as the next unread positions. `star` is the
// position of the latest star and `mark` the label position up to which that star has swallowed
// text. For "note-*" and "note-7" the first five characters match literally, the star is noted at
// 5 with `mark` 5, then the exhausted pattern makes the star take "7" and both sides end: a match.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking to the last star: linear in practice, no recursion.
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    // Tested before the literal comparison, so that a star in the pattern stays a wildcard even
    // where the label has a star too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      // The star starts out matching nothing; it grows only when what follows it fails to match.
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // A mismatch after a star: let the star take one more character and retry the rest of the
      // pattern from there. `mark` only moves forward, so the loop ends.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The label is used up, so the pattern must be too, apart from trailing stars, which may match
  // nothing. "note-*" therefore accepts "note-", while "main" refuses "mai" because its "n" is
  // left over.
  return p == pattern.size();
}

platform::AppDescription shell_description() {
  platform::AppDescription app;
  app.product_name = std::string(kProductName);
  app.version = std::string(kVersion);
  app.identifier = std::string(kIdentifier);
  app.scheme = std::string(kAppScheme);
  app.origin = std::string(kAppOrigin);
  app.content_security_policy = std::string(kContentSecurityPolicy);
  // This label has to agree with the literal "main" in the pattern lists of shell_command_allowed;
  // changing only one of them would refuse the main window its commands.
  app.main_window_label = std::string(kMainWindow.label);
  app.shell_call_allowed = &shell_command_allowed;
  return app;
}

// Takes the first row with the key and lets its grant decide. "plugin:window|close" from "note-3"
// passes through "note-*", while "plugin:updater|install" from the same window is tried against
// "main" alone and refused.
bool shell_command_allowed(std::string_view key, std::string_view label) {
  static constexpr std::string_view kAllWindows[] = {"main", "note-*"};
  static constexpr std::string_view kMainOnly[] = {"main"};
  for (const ShellPermission& permission : kPermissions) {
    if (permission.key != key) continue;
    // Both arms are converted to a span because the two arrays differ in length and so in type.
    std::span<const std::string_view> patterns =
        permission.grant == Grant::AllWindows ? std::span<const std::string_view>(kAllWindows)
                                              : std::span<const std::string_view>(kMainOnly);
    for (std::string_view pattern : patterns) {
      if (label_matches(pattern, label)) return true;
    }
    // The key is known but no pattern fits this window, and later rows are not consulted.
    return false;
  }
  // An unlisted key is refused for every window, the main one included, so a new shell command
  // needs a row before it can be called.
  return false;
}

}  // namespace orvelle::app
