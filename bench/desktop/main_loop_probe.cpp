// Measures how long a program's GTK main loop keeps a D-Bus call waiting: reads a property of its
// StatusNotifierItem (answered on its main thread) one call after another until standard input closes or
// a line arrives, then prints every round trip in milliseconds as one JSON array. Idle, a round trip is
// the bus's own cost; while the main thread is busy, the call waits for it, so the longest round trips
// are the longest stalls.
//
// usage: main_loop_probe BUS_NAME
#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool input_waiting() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  return poll(&in, 1, 0) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: main_loop_probe BUS_NAME\n");
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "main_loop_probe: %s\n", error->message);
    return 1;
  }
  std::vector<double> trips;
  trips.reserve(1 << 16);
  std::printf("ready\n");
  std::fflush(stdout);
  while (!input_waiting()) {
    const gint64 start = g_get_monotonic_time();
    GVariant* reply =
        g_dbus_connection_call_sync(bus, argv[1], "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                    "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    const gint64 end = g_get_monotonic_time();
    if (reply == nullptr) {
      std::fprintf(stderr, "main_loop_probe: %s\n", error->message);
      return 1;
    }
    g_variant_unref(reply);
    trips.push_back(static_cast<double>(end - start) / 1000.0);
    g_usleep(500);  // leaves the bus and the program room between calls
  }
  std::string out = "[";
  for (std::size_t i = 0; i < trips.size(); ++i) {
    if (i > 0) out += ",";
    out += std::to_string(trips[i]);
  }
  out += "]\n";
  std::fputs(out.c_str(), stdout);
  g_object_unref(bus);
  return 0;
}
