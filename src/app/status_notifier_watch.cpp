/*
 * Tracks over the session bus whether a status notifier host is registered, and keeps the answer
 * in host_registered_. When the watcher's name gains an owner, the code subscribes to its signals
 * and reads the property asynchronously; each signal repeats the read, and losing the owner stores
 * false. The callbacks carry a raw pointer to the object, so the destructor cancels and
 * unsubscribes before the members go.
 */
#include "app/status_notifier_watch.h"

namespace orvelle::app {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

}  // namespace

StatusNotifierWatch::StatusNotifierWatch() : cancellable_(g_cancellable_new()) {
  watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                               &StatusNotifierWatch::on_appeared, &StatusNotifierWatch::on_vanished,
                               this, nullptr);
}

StatusNotifierWatch::~StatusNotifierWatch() {
  // Makes a pending read finish as cancelled, the one outcome on_property handles without touching
  // this object.
  g_cancellable_cancel(cancellable_);
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  forget_connection();
  g_object_unref(cancellable_);
}

// Can be called repeatedly or with nothing held. The subscription id belongs to this connection,
// so it is dropped before the reference is released.
void StatusNotifierWatch::forget_connection() {
  if (connection_ == nullptr) return;
  if (signal_id_ != 0) g_dbus_connection_signal_unsubscribe(connection_, signal_id_);
  signal_id_ = 0;
  g_object_unref(connection_);
  connection_ = nullptr;
}

void StatusNotifierWatch::on_appeared(GDBusConnection* connection, const gchar*, const gchar* owner,
                                      gpointer data) {
  auto* self = static_cast<StatusNotifierWatch*>(data);
  self->forget_connection();
  self->connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  // Hosts come and go (a panel restarts); every signal of the watcher makes us read the flag again.
  self->signal_id_ = g_dbus_connection_signal_subscribe(
      connection, owner, nullptr, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &StatusNotifierWatch::on_watcher_signal, self, nullptr);
  // Reading after subscribing closes a gap: a change signalled in between causes another read
  // instead of being missed.
  self->read_property();
}

// GLib also calls this when the name has no owner at the start or the bus cannot be reached, so
// there may be no connection to forget.
void StatusNotifierWatch::on_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierWatch*>(data);
  self->host_registered_.store(false);
  self->forget_connection();
}

void StatusNotifierWatch::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*,
                                            const gchar*, const gchar*, GVariant*, gpointer data) {
  static_cast<StatusNotifierWatch*>(data)->read_property();
}

// The reply arrives later in on_property; after 2000 ms without one the call fails, which counts
// as no host.
void StatusNotifierWatch::read_property() {
  if (connection_ == nullptr) return;
  g_dbus_connection_call(
      connection_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, cancellable_, &StatusNotifierWatch::on_property, this);
}

void StatusNotifierWatch::on_property(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // A cancelled call may arrive after the watch is gone: touch nothing of it.
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) static_cast<StatusNotifierWatch*>(data)->host_registered_.store(false);
    return;
  }
  GVariant* value = nullptr;
  // The unpacked value is a reference of its own, released separately from the reply. A value that
  // is not a boolean counts as false.
  g_variant_get(reply, "(v)", &value);
  bool registered =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  g_variant_unref(reply);
  static_cast<StatusNotifierWatch*>(data)->host_registered_.store(registered);
}

}  // namespace orvelle::app
