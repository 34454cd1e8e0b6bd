/*
 * Provides a private D-Bus session bus and an in-process notification server for tests. The server
 * runs its own GLib main loop on a thread with a separate bus connection, where incoming calls are
 * recorded and then answered or held back. Test threads read the records through a mutex and
 * condition variable. The constructor returns only once the server owns the notification name, and
 * the destructor stops the loop, answers held calls and joins the thread.
 */
#include "private_bus.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <vector>

namespace korvanta::test_support {
namespace {

// Calls a hung server has not answered; touched on the server's thread only.
thread_local std::vector<GDBusMethodInvocation*> withheld;

// Only methods are described, and GDBus checks incoming calls against this text. The signals that
// invoke() emits need no entry here.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" direction="out"/>
    </method>
  </interface>
</node>)";

// Runs on the server's thread, whose main context was the default when the object was registered.
// Each invocation is either answered here or kept in withheld, because a dropped one would leave
// the caller waiting.
void handle_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
  auto& server = *static_cast<NotificationServer*>(user_data);
  if (g_strcmp0(method, "GetCapabilities") == 0) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    // Fetching the list also counts the request, so it is called once per incoming call.
    for (const std::string& capability : server.capabilities_asked()) {
      g_variant_builder_add(&list, "s", capability.c_str());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    return;
  }
  if (g_strcmp0(method, "Notify") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
    return;
  }
  RecordedNotification n;
  const gchar *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  GVariantIter* actions = nullptr;
  GVariantIter* hints = nullptr;
  gint32 timeout = 0;
  // The & forms lend pointers into parameters, so these strings are copied below and not freed.
  // The two iterators are newly allocated and are freed at the end.
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &n.replaces_id, &icon, &summary, &body,
                &actions, &hints, &timeout);
  n.app_name = app_name;
  n.app_icon = icon;
  n.summary = summary;
  n.body = body;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The key is borrowed, but each value comes with a reference of its own, released at the end of
  // every pass. Hints that are neither strings nor the urgency byte are skipped.
  while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
      n.string_hints[key] = g_variant_get_string(value, nullptr);
    if (g_strcmp0(key, "urgency") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE))
      n.urgency = g_variant_get_byte(value);
    g_variant_unref(value);
  }
  const gchar* action = nullptr;
  while (g_variant_iter_next(actions, "&s", &action)) n.actions.emplace_back(action);
  g_variant_iter_free(actions);
  g_variant_iter_free(hints);
  // No id means the server is set to withhold replies; the notification has been recorded all the
  // same.
  if (const auto id = server.record(std::move(n))) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", *id));
  } else {
    withheld.push_back(invocation);  // answered when the server goes away
  }
}

const GDBusInterfaceVTable kVTable = {handle_call, nullptr, nullptr, {}};

}  // namespace

// The function-local static starts the bus on the first call only, so each suite can call this
// freely. Bringing the bus up also sets the session bus address in the environment, where
// connections made later find it.
void start_private_session_bus() {
  static GTestDBus* bus = [] {
    GTestDBus* b = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(b);
    // Stopped without waiting for the shared session connection, which the code under test may keep.
    std::atexit([] { g_test_dbus_stop(bus); });
    return b;
  }();
  (void)bus;
}

// Keeps the GLib handles out of the header. The context is created here but is made the thread's
// default on the server's thread.
struct NotificationServer::Loop {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;
};

// Blocks until the thread reports through the promise: an empty string means the server is ready,
// any other text is the reason for failure.
NotificationServer::NotificationServer(Replies replies, std::vector<std::string> capabilities)
    : replies_(replies), capabilities_(std::move(capabilities)) {
  loop_ = new Loop;
  std::promise<std::string> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    // Has to come before the connection and the registration, since GDBus delivers calls to the
    // context that is the thread's default when the object is registered.
    g_main_context_push_thread_default(loop_->context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      // A connection of its own, not GLib's shared session connection, lets the server close it at
      // the end and so give up the name, without disturbing the code under test.
      loop_->connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    std::string failure;
    if (loop_->connection != nullptr) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      // The object is registered before the name is requested, so a client that sees the name can
      // already call it.
      g_dbus_connection_register_object(loop_->connection, "/org/freedesktop/Notifications",
                                        info->interfaces[0], &kVTable, this, nullptr, &error);
      g_dbus_node_info_unref(info);
      GVariant* reply = g_dbus_connection_call_sync(
          loop_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        // Any result but 1 means this connection did not become the owner. Calls would then go to
        // someone else, so the start counts as failed.
        if (result != 1) failure = "the notification name is taken";
      }
    }
    if (error != nullptr) {
      failure = error->message;
      g_error_free(error);
    }
    // Wakes the constructor. The promise lives on the constructor's stack, so the thread must not
    // touch it after this.
    ready.set_value(failure);
    if (failure.empty()) g_main_loop_run(loop_->loop);
    // Held calls are answered while the connection is still open, since closing it first would
    // lose the replies. This has to happen on this thread because withheld is thread-local.
    for (GDBusMethodInvocation* invocation : withheld) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "going away");
    }
    withheld.clear();
    if (loop_->connection != nullptr) {
      g_dbus_connection_close_sync(loop_->connection, nullptr, nullptr);
      g_object_unref(loop_->connection);
    }
    g_main_context_pop_thread_default(loop_->context);
  });
  // A throwing constructor never gets its destructor run, so the thread and the loop are cleaned
  // up here. The thread skips its loop on failure, which lets the join return.
  if (auto failure = started.get(); !failure.empty()) {
    thread_.join();
    g_main_loop_unref(loop_->loop);
    g_main_context_unref(loop_->context);
    delete loop_;
    throw std::runtime_error("cannot start the notification server: " + failure);
  }
}

// The quit is queued on the loop's context, not called directly. If the loop has not begun to run
// yet, a direct quit would be lost when it starts, and the join would wait forever.
NotificationServer::~NotificationServer() {
  g_main_context_invoke(
      loop_->context,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop_->loop);
  thread_.join();
  g_main_loop_unref(loop_->loop);
  g_main_context_unref(loop_->context);
  delete loop_;
}

const std::vector<std::string>& NotificationServer::capabilities_asked() {
  ++capability_requests_;
  return capabilities_;
}

// Ids follow the count of records, so the first notification gets 1 and the second 2. Waiters are
// woken even when the reply is withheld, which is how a test learns that a call is pending.
std::optional<unsigned> NotificationServer::record(RecordedNotification notification) {
  unsigned id = 0;
  {
    std::lock_guard lock(mutex_);
    id = notification.id = static_cast<unsigned>(received_.size()) + 1;
    received_.push_back(std::move(notification));
  }
  arrived_.notify_all();
  if (replies_ != Replies::Answer) return std::nullopt;
  return id;
}

// The token signal goes out before the action signal, so a client already holds the token when the
// click arrives. The id is not checked against the records, so a test may click the same
// notification repeatedly.
void NotificationServer::invoke(unsigned id, const std::string& action, const std::string& activation_token) {
  constexpr const char* kInterface = "org.freedesktop.Notifications";
  constexpr const char* kPath = "/org/freedesktop/Notifications";
  // A null destination broadcasts the signal to every client that subscribed to it.
  g_dbus_connection_emit_signal(loop_->connection, nullptr, kPath, kInterface, "ActivationToken",
                                g_variant_new("(us)", id, activation_token.c_str()), nullptr);
  g_dbus_connection_emit_signal(loop_->connection, nullptr, kPath, kInterface, "ActionInvoked",
                                g_variant_new("(us)", id, action.c_str()), nullptr);
  // Returns once the queued signals have been written out, so they are on their way before the
  // caller starts pumping its loop.
  g_dbus_connection_flush_sync(loop_->connection, nullptr, nullptr);
}

// After 30 seconds it returns what there is, so callers check the size before indexing. The copy
// lets them read without the lock while the server keeps recording.
std::vector<RecordedNotification> NotificationServer::wait_for(std::size_t count) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return received_.size() >= count; });
  return received_;
}

}  // namespace korvanta::test_support
