#pragma once
// Whether the desktop has a status-notifier host that shows tray icons. An indicator can be
// registered with the watcher and still be drawn nowhere (GNOME without its extension), and a
// window hidden to such an icon could never be brought back.

#include <gio/gio.h>

#include <atomic>

namespace orvelle::app {

// Follows org.kde.StatusNotifierWatcher on the session bus and its
// IsStatusNotifierHostRegistered property. Created and destroyed on the main thread; updates
// arrive through the GLib main loop; host_registered() may be read from any thread.
class StatusNotifierWatch {
 public:
  StatusNotifierWatch();
  ~StatusNotifierWatch();
  StatusNotifierWatch(const StatusNotifierWatch&) = delete;
  StatusNotifierWatch& operator=(const StatusNotifierWatch&) = delete;

  bool host_registered() const { return host_registered_.load(); }

 private:
  static void on_appeared(GDBusConnection* connection, const gchar* name, const gchar* owner,
                          gpointer self);
  static void on_vanished(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_watcher_signal(GDBusConnection* connection, const gchar* sender, const gchar* path,
                                const gchar* interface, const gchar* signal, GVariant* parameters,
                                gpointer self);
  static void on_property(GObject* source, GAsyncResult* result, gpointer self);
  void forget_connection();
  void read_property();

  guint watch_id_ = 0;
  GDBusConnection* connection_ = nullptr;  // owned reference while the watcher is present
  guint signal_id_ = 0;
  GCancellable* cancellable_ = nullptr;
  std::atomic<bool> host_registered_{false};
};

}  // namespace orvelle::app
