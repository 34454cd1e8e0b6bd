// The single-instance service (dbus_single_instance.hpp): claimed by `run` on the main thread; later
// launches are answered and handed to the handler on two threads of its own.
#include "platform/single_instance/dbus_single_instance.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <future>
#include <thread>
#include <utility>

#include "platform/xdg/base_directories.hpp"
#include "shell/serial_worker.hpp"

namespace korvanta {
namespace {

constexpr const char* kInterface = "cloud.korvanta.SingleInstance";
constexpr const char* kIntrospection = R"(
<node>
  <interface name="cloud.korvanta.SingleInstance">
    <method name="HandOver">
      <arg name="arguments" type="aay" direction="in"/>
      <arg name="working_directory" type="ay" direction="in"/>
      <arg name="activation_token" type="ay" direction="in"/>
    </method>
  </interface>
</node>)";

constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
// A running instance that has just quit leaves the name free; the claim is tried again a few times.
constexpr int kAttempts = 5;
constexpr int kHandOverTimeoutMs = 10000;

std::unexpected<Error> take_error(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return fail(std::move(message));
}

// "/cloud/korvanta/desktop" for "cloud.korvanta.desktop".
std::string object_path_for(std::string_view identifier) {
  std::string path = "/";
  for (char c : identifier) {
    if (c == '.') {
      path += '/';
    } else {
      path += g_ascii_isalnum(c) ? c : '_';
    }
  }
  return path;
}

std::string working_directory() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

// The token the desktop gave this launch for taking the focus (Wayland, then X11), or empty.
std::string activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (auto value = process_environment(name); value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace

// Answers launches on one thread and hands them to the handler on another, so a handler that waits (for
// the application's main thread, say) never keeps a launcher waiting for its answer.
struct DbusSingleInstance::Listener {
  GDBusConnection* bus = nullptr;
  std::string path;
  SecondLaunchHandler handler;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  SerialWorker deliverer{{.name = "single-instance service"}};

  ~Listener() {
    stop();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    if (bus != nullptr) {
      // Closing gives up the name at once, so a launch that comes now is the first again.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }

  // Registers the object on a thread of its own, whose context then receives the calls.
  Status start() {
    if (auto started = deliverer.start(); !started) return started;
    std::promise<Status> registered;
    auto result = registered.get_future();
    thread = std::thread([this, &registered] {
      g_main_context_push_thread_default(context);
      static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
      GError* error = nullptr;
      const guint id = g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &vtable,
                                                         this, nullptr, &error);
      registered.set_value(id != 0 ? Status{} : Status(take_error(error)));
      if (id != 0) {
        g_main_loop_run(loop);
        g_dbus_connection_unregister_object(bus, id);
      }
      g_main_context_pop_thread_default(context);
    });
    return result.get();
  }

  void stop() {
    if (thread.joinable()) {
      // Through the loop's own context, so a loop that has not started yet still ends.
      g_main_context_invoke(
          context,
          [](gpointer running) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(running));
            return G_SOURCE_REMOVE;
          },
          loop);
      thread.join();
    }
    deliverer.stop();
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    if (g_strcmp0(method, "HandOver") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 method);
      return;
    }
    gchar** arguments = nullptr;
    gchar* working_directory = nullptr;
    gchar* activation_token = nullptr;
    g_variant_get(parameters, "(^aay^ay^ay)", &arguments, &working_directory, &activation_token);
    SecondLaunch launch;
    for (gchar** argument = arguments; argument != nullptr && *argument != nullptr; ++argument) {
      launch.arguments.emplace_back(*argument);
    }
    launch.working_directory = working_directory != nullptr ? working_directory : "";
    launch.activation_token = activation_token != nullptr ? activation_token : "";
    g_strfreev(arguments);
    g_free(working_directory);
    g_free(activation_token);
    // The launcher is answered first, so it can exit while this instance acts on its launch.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    (void)self->deliverer.post([self, launch = std::move(launch)](std::stop_token) {
      if (self->handler) self->handler(launch);
    });
  }
};

Result<std::unique_ptr<DbusSingleInstance>> DbusSingleInstance::claim_for_this_launch(
    const std::string& identifier, std::vector<std::string> arguments, SecondLaunchHandler on_second_launch) {
  const SecondLaunch this_launch{std::move(arguments), working_directory(), activation_token()};
  return claim(identifier, this_launch, std::move(on_second_launch));
}

Result<std::unique_ptr<DbusSingleInstance>> DbusSingleInstance::claim(const std::string& identifier,
                                                                      const SecondLaunch& this_launch,
                                                                      SecondLaunchHandler on_second_launch) {
  if (!g_dbus_is_name(identifier.c_str()) || g_dbus_is_unique_name(identifier.c_str())) {
    return fail("the application identifier \"" + identifier + "\" is not a bus name");
  }
  // A connection of the service's own: the name lives and dies with it, whatever else uses the bus.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return take_error(error);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (bus == nullptr) return take_error(error);
  g_dbus_connection_set_exit_on_close(bus, FALSE);

  std::unique_ptr<DbusSingleInstance> instance(new DbusSingleInstance);
  instance->listener_ = std::make_unique<Listener>();
  Listener& listener = *instance->listener_;
  listener.bus = bus;
  listener.path = object_path_for(identifier);
  listener.handler = std::move(on_second_launch);
  // Listening before owning the name: a launch that finds the name owned always finds the object too.
  if (auto started = listener.start(); !started) return std::unexpected(started.error());

  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("aay"));
  for (const std::string& argument : this_launch.arguments) {
    g_variant_builder_add(&arguments, "^ay", argument.c_str());
  }
  GVariant* hand_over =
      g_variant_ref_sink(g_variant_new("(aay^ay^ay)", &arguments, this_launch.working_directory.c_str(),
                                       this_launch.activation_token.c_str()));

  Result<std::unique_ptr<DbusSingleInstance>> outcome = fail("the running instance could not be reached");
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", identifier.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error);
    if (reply == nullptr) {
      outcome = take_error(error);
      break;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer == kPrimaryOwner) {
      instance->role_ = Role::Primary;
      outcome = std::move(instance);
      break;
    }
    reply = g_dbus_connection_call_sync(bus, identifier.c_str(), listener.path.c_str(), kInterface,
                                        "HandOver", hand_over, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                        kHandOverTimeoutMs, nullptr, &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      instance->role_ = Role::HandedOver;
      instance->stop();
      outcome = std::move(instance);
      break;
    }
    const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    outcome = fail("the running instance could not be reached", take_error(error).error());
    if (!gone) break;
  }
  g_variant_unref(hand_over);
  return outcome;
}

DbusSingleInstance::~DbusSingleInstance() = default;

void DbusSingleInstance::stop() { listener_.reset(); }

}  // namespace korvanta
