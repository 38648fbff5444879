#include "platform/file_drops.h"

#include <system_error>

#include "platform/file_scope.h"

namespace orvelle::platform {

namespace {

// Set between the drop and the data that belongs to it: the web view also asks for the data
// while a drag merely moves over it, and that must admit nothing.
constexpr const char* kDropPending = "orvelle-drop-pending";

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext*, gint, gint, guint, gpointer) {
  g_object_set_data(G_OBJECT(widget), kDropPending, GINT_TO_POINTER(1));
  return FALSE;  // the web view goes on handling the drop
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext*, gint, gint,
                           GtkSelectionData* data, guint, guint, gpointer) {
  if (g_object_get_data(G_OBJECT(widget), kDropPending) == nullptr) return;
  g_object_set_data(G_OBJECT(widget), kDropPending, nullptr);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::filesystem::path> paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);
    if (file != nullptr) {
      paths.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  admit_dropped_paths(paths);
}

}  // namespace

void admit_dropped_paths(const std::vector<std::filesystem::path>& paths) {
  for (const std::filesystem::path& path : paths) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) FileScope::global().allow_file(path);
  }
}

void watch_file_drops(WebKitWebView* view) {
  // Connected before the web view's own handlers run (both signals run those last).
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
}

}  // namespace orvelle::platform
