// The stall probe's baseline under load: a bare GLib main loop that answers the probe's call (the Title
// property of /StatusNotifierItem) on its main thread and does nothing else. Probed in place of the shell
// in a round of its own under the same load, its round trips are what the machine, the bus and the
// scheduler cost any main loop under that load; the shell's beyond them is its own.
//
// usage: main_loop_answerer BUS_NAME  (writes "ready" once the name is owned; ends when standard input
// closes)
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr const char* kInterface = R"(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Title" type="s" access="read"/>
  </interface>
</node>)";

GVariant* title(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                gpointer) {
  return g_variant_new_string("bare");
}

const GDBusInterfaceVTable kVTable{nullptr, title, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: main_loop_answerer BUS_NAME\n");
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusNodeInfo* node = bus != nullptr ? g_dbus_node_info_new_for_xml(kInterface, &error) : nullptr;
  if (node == nullptr || g_dbus_connection_register_object(bus, "/StatusNotifierItem", node->interfaces[0],
                                                           &kVTable, nullptr, nullptr, &error) == 0) {
    std::fprintf(stderr, "main_loop_answerer: %s\n", error->message);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, argv[1], G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar* name, gpointer) {
        std::fprintf(stderr, "main_loop_answerer: could not own %s\n", name);
        _exit(1);
      },
      nullptr, nullptr);
  g_unix_fd_add(
      STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return 0;
}
