// The tray against a real session bus (dbus-run-session) and display (Xvfb), with a status-notifier
// watcher of our own that plays the desktop's panel.
#include "app/tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>


namespace orvelle::app {
namespace {

using namespace std::chrono_literals;

// Runs the default main context on the calling thread until done() holds or the limit passes.
// Main-loop callbacks arrive through that context, so a plain sleep would not let them run.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // FALSE means do not block: this handles what is pending and returns, so that done() and the
    // deadline are looked at again after a 10 ms sleep.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, for something another thread changed during the final sleep.
  return done();
}

// The condition never holds, so this uses the whole span while still handling events. It serves
// checks that something does not happen.
void spin_for(std::chrono::milliseconds span) {
  spin_until([] { return false; }, span);
}

// The interface that on_call and on_get answer for. GDBus checks incoming calls against it, so a
// method or property missing here would not reach them.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

// A status-notifier watcher on its own thread and bus connection, so that nothing the tray does on
// the main thread can wait on it.
class FakeWatcher {
 public:
  // Returns once the bus name is owned or has failed, so a tray created next finds the watcher in
  // place. The constructor does not report a failure itself; a test has to look at owned().
  explicit FakeWatcher(bool host_registered) : host_(host_registered) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> hold(mutex_);
    ready_.wait(hold, [this] { return owned_ || failed_; });
  }
  // Quits the loop from inside its own context, then joins. run() gives up the bus name after the
  // loop ends, so the name is gone when this returns.
  ~FakeWatcher() {
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  bool owned() {
    std::lock_guard<std::mutex> hold(mutex_);
    return owned_;
  }
  size_t items() {
    std::lock_guard<std::mutex> hold(mutex_);
    return items_;
  }
  // A panel with a host starts or ends.
  void set_host(bool registered) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      host_ = registered;
    }
    // The signal is sent from the watcher's thread while the caller goes on at once; tests
    // therefore wait for the effect with spin_until. The callback reads host_ again, so signal and
    // property tell the same state.
    g_main_context_invoke(
        context_,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<FakeWatcher*>(data);
          bool on;
          {
            std::lock_guard<std::mutex> hold(self->mutex_);
            on = self->host_;
          }
          g_dbus_connection_emit_signal(
              self->connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
              on ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
              nullptr);
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  // Body of the watcher's thread: sets up context, loop and connection, serves calls until the
  // destructor quits the loop, then takes everything down again.
  void run() {
    context_ = g_main_context_new();
    // GDBus delivers calls and name callbacks to the context that is the thread's default when
    // object and name are registered. Without the push they would go to the main thread's context.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Opened by address, since g_bus_get_sync would return the connection shared by the whole
    // process.
    connection_ =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr);
    g_free(address);
    if (connection_ == nullptr) {
      // Wakes the constructor, which would otherwise wait forever.
      finish_start(false);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &FakeWatcher::on_call, &FakeWatcher::on_get, nullptr, {}};
    guint object =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The object is registered before the name is asked for, so whoever sees the name appear can
    // call it at once. The callbacks run only when the loop below is turning, so owned_ is not set
    // before calls can be served.
    guint name = g_bus_own_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<FakeWatcher*>(data)->finish_start(true);
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<FakeWatcher*>(data)->finish_start(false);
        },
        this, nullptr);
    g_main_loop_run(loop_);
    // The name goes first, while the connection can still carry the release; the flush pushes out
    // what is queued before the close.
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(connection_, object);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Leaves exactly one of the two flags set, which is what the constructor waits for.
  void finish_start(bool owned) {
    std::lock_guard<std::mutex> hold(mutex_);
    owned_ = owned;
    failed_ = !owned;
    ready_.notify_all();
  }

  // Both methods of the interface end up here; only item registrations are counted.
  static void on_call(GDBusConnection* connection, const gchar*, const gchar* path,
                      const gchar* interface, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      std::lock_guard<std::mutex> hold(self->mutex_);
      ++self->items_;
    }
    // Each call gets an empty reply, as a caller waiting for one would otherwise run into its
    // timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(connection, nullptr, path, interface,
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", "item"),
                                  nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    std::lock_guard<std::mutex> hold(self->mutex_);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
      return g_variant_new_boolean(self->host_ ? TRUE : FALSE);
    }
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // What is left is RegisteredStatusNotifierItems: it is reported as an empty list, whatever
    // items_ says.
    return g_variant_new_strv(nullptr, 0);
  }

  std::thread thread_;
  // Guards owned_, failed_, host_ and items_, which the test thread and the watcher's thread
  // share.
  std::mutex mutex_;
  std::condition_variable ready_;
  bool owned_ = false;
  bool failed_ = false;
  bool host_;
  size_t items_ = 0;
  // run() sets context_ and loop_ before finish_start() wakes the constructor, so the test thread
  // finds them filled in after that.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
};

struct Counters {
  int shown = 0;
  int quit = 0;
};

// The tray's actions keep a reference to counters, so it must outlive the tray; the tests declare
// it first. On failure the test gets null plus a recorded error and stops at its own ASSERT_NE.
std::unique_ptr<Tray> make_tray(Counters& counters, std::string_view language = "en") {
  Result<std::unique_ptr<Tray>> tray =
      Tray::create(language,
                   TrayActions{.show_main_window = [&counters] { ++counters.shown; },
                               .quit = [&counters] { ++counters.quit; }},
                   std::nullopt);
  EXPECT_TRUE(tray.ok()) << tray.error();
  return tray.ok() ? std::move(tray).value() : nullptr;
}

TEST(Tray, WithoutAStatusNotifierHostItIsCreatedButNotShown) {
  Counters counters;
  std::unique_ptr<Tray> tray = make_tray(counters);
  ASSERT_NE(tray, nullptr);
  // There is no event to wait for here, so the tray gets half a second of main loop in which it
  // could wrongly turn up.
  spin_for(500ms);
  EXPECT_FALSE(tray->shown()) << "nothing would show the icon: closing must not hide to it";
  EXPECT_EQ(tray->menu_labels(), (std::vector<std::string>{"Show Orvelle", "Quit"}));

  tray->handle_tray_menu_event("show");
  tray->handle_tray_menu_event("quit");
  // An unknown id is ignored: both counts stay at 1.
  tray->handle_tray_menu_event("other");
  EXPECT_EQ(counters.shown, 1);
  EXPECT_EQ(counters.quit, 1);
}

TEST(Tray, FollowsTheLanguageOfTheSettings) {
  Counters counters;
  // The labels that "system" gives are not checked, only those after an explicit change.
  std::unique_ptr<Tray> tray = make_tray(counters, "system");
  ASSERT_NE(tray, nullptr);
  tray->language_changed("de");
  std::vector<std::string> german{"Orvelle anzeigen", "Beenden"};
  EXPECT_TRUE(spin_until([&] { return tray->menu_labels() == german; }));
  tray->language_changed("en");
  EXPECT_TRUE(spin_until([&] {
    return tray->menu_labels() == std::vector<std::string>{"Show Orvelle", "Quit"};
  }));
}

TEST(Tray, IsShownOnlyWhileTheWatcherHasAHost) {
  FakeWatcher watcher(/*host_registered=*/true);
  ASSERT_TRUE(watcher.owned()) << "no session bus: run under dbus-run-session";
  Counters counters;
  std::unique_ptr<Tray> tray = make_tray(counters);
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(spin_until([&] { return tray->shown(); })) << "items seen: " << watcher.items();
  EXPECT_GE(watcher.items(), 1u);

  // The watcher stays on the bus throughout and only its host comes and goes, so shown() has to
  // follow the host and not merely the watcher's presence.
  watcher.set_host(false);
  EXPECT_TRUE(spin_until([&] { return !tray->shown(); }));
  watcher.set_host(true);
  EXPECT_TRUE(spin_until([&] { return tray->shown(); }));
}

TEST(Tray, AWatcherWithoutHostDoesNotCountAsShown) {
  FakeWatcher watcher(/*host_registered=*/false);
  ASSERT_TRUE(watcher.owned()) << "no session bus: run under dbus-run-session";
  Counters counters;
  std::unique_ptr<Tray> tray = make_tray(counters);
  ASSERT_NE(tray, nullptr);
  // Waits for the registration first. Otherwise shown() could be false merely because the tray had
  // not reached the watcher yet.
  ASSERT_TRUE(spin_until([&] { return watcher.items() >= 1; }));
  spin_for(300ms);
  EXPECT_FALSE(tray->shown());
}

TEST(Tray, IsNoLongerShownWhenTheWatcherGoes) {
  auto watcher = std::make_unique<FakeWatcher>(true);
  ASSERT_TRUE(watcher->owned());
  Counters counters;
  std::unique_ptr<Tray> tray = make_tray(counters);
  ASSERT_NE(tray, nullptr);
  ASSERT_TRUE(spin_until([&] { return tray->shown(); }));
  // Destroying the watcher takes its name off the bus while the tray lives on.
  watcher.reset();
  EXPECT_TRUE(spin_until([&] { return !tray->shown(); }));
}

}  // namespace
}  // namespace orvelle::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtk_init_check reports a missing display instead of ending the process, so the run can stop
  // with a hint and code 1.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
