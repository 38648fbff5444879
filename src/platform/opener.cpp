/*
 * Turns a local path into a file URI and hands URIs to the desktop, either to GIO's default
 * handler or to a file manager on the session bus. Each step reports failure as a Status or Result
 * carrying GLib's own message. Revealing a file first asks the file manager over D-Bus, blocking
 * until it answers or the timeout ends, and falls back to opening the parent folder.
 */
#include "platform/opener.h"

#include <gio/gio.h>

#include <string>

#include "base/log.h"

namespace orvelle::platform {

namespace fs = std::filesystem;

namespace {

// Waits at most this long for a file manager to answer (it may first have to start).
constexpr int kShowItemsTimeoutMs = 5000;

// Frees the error on each return path; text() returns a copy, which may outlive the holder.
struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  std::string text() const {
    return error != nullptr && error->message != nullptr ? error->message : "unknown error";
  }
};

Result<std::string> file_uri(const fs::path& path) {
  GErrorHolder error;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error.error);
  if (uri == nullptr) return make_error(error.text());
  std::string out(uri);
  g_free(uri);
  return out;
}

Status show_items(const std::string& uri) {
  GErrorHolder error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
  if (bus == nullptr) return make_error(error.text());
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  // Building the tuple consumes the builder, and the call takes over the floating tuple, so
  // neither is freed here.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error.error);
  g_object_unref(bus);
  if (reply == nullptr) return make_error(error.text());
  g_variant_unref(reply);
  return {};
}

}  // namespace

Status open_uri(std::string_view uri) {
  GErrorHolder error;
  // A string_view need not end in a null byte, which the C call relies on.
  const std::string text(uri);
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error.error)) {
    return make_error(error.text());
  }
  return {};
}

Status open_local_file(const fs::path& file) {
  ORV_ASSIGN(std::string uri, file_uri(file));
  return open_uri(uri);
}

Status reveal_in_file_manager(const fs::path& file) {
  ORV_ASSIGN(std::string uri, file_uri(file));
  Status shown = show_items(uri);
  if (shown.ok()) return {};
  base::logger("app_lib::commands")
      ->info("No file manager selects files ({}); opening the folder instead", shown.error());
  return open_local_file(file.parent_path());
}

}  // namespace orvelle::platform
