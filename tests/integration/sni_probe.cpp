// What a tray host sees of the shell's tray icon, for the integration tests: the items a watcher holds,
// an item's properties, its menu, and the clicks a host sends. Prints JSON.
//
// usage: sni_probe items
//        sni_probe properties NAME
//        sni_probe menu NAME
//        sni_probe click NAME MENU-ITEM-ID
//        sni_probe activate|secondary-activate|context-menu NAME
//        sni_probe host      a host as the watcher knows one: owns org.kde.StatusNotifierHost-PID,
//                            registers it with the watcher and stays until it is ended
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace {

using nlohmann::json;

// Set once in `main` before a helper runs; `call` sends its requests over it.
GDBusConnection* bus = nullptr;
// Below the harness's own wait for this program: a shell built with a sanitizer, on a busy machine, can
// take many seconds to answer while it works through a flood of page calls.
constexpr int kCallTimeoutMs = 40000;

// Blocks until the reply arrives and hands the caller a reference to release. A failure, including
// a timeout, prints the method and the error and ends the program with status 1, so callers use
// the result without a null check.
GVariant* call(const char* name, const char* path, const char* interface, const char* method,
               GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "%s: %s\n", method, error->message);
    std::exit(1);
  }
  return reply;
}

// The reply wraps the value as "(v)". Unpacking it yields a reference of its own, so the reply can
// be released here while the caller still has to release the value.
GVariant* get_property(const char* name, const char* path, const char* interface, const char* property) {
  GVariant* reply =
      call(name, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, property));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// Reduces images to figures a test can compare: dimensions, byte count, pixels that are not fully
// transparent, and distinct colours among those.
json pixmaps(GVariant* value) {
  json out = json::array();
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  // "@ay" hands out a new reference to the byte array on each turn, which is why the loop body
  // ends by releasing it.
  while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
    gsize size = 0;
    const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
    int opaque = 0;
    std::set<guint32> colours;
    // Only whole four-byte pixels are read: with 10 bytes the loop takes offsets 0 and 4 and stops
    // at 8, since 8 + 3 is not below 10. An empty array gives no turns.
    for (gsize i = 0; i + 3 < size; i += 4) {
      // Alpha comes first. Only alpha 0 is skipped, so a half-transparent pixel still counts as
      // opaque.
      if (data[i] == 0) continue;  // A, R, G, B
      ++opaque;
      // Packed without alpha, so one colour at two opacities counts once: red 0x12, green 0x34,
      // blue 0x56 gives 0x123456.
      colours.insert((guint32(data[i + 1]) << 16) | (guint32(data[i + 2]) << 8) | data[i + 3]);
    }
    out.push_back({{"width", width},
                   {"height", height},
                   {"bytes", size},
                   {"opaque", opaque},
                   {"colours", colours.size()}});
    g_variant_unref(bytes);
  }
  return out;
}

// Fetches the item's properties in one call and picks the JSON form from each value's D-Bus type,
// not from its name. A property of a type not handled below is left out of the output.
json properties(const char* name) {
  GVariant* reply = call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  GVariant* all = g_variant_get_child_value(reply, 0);
  json out = json::object();
  GVariantIter iter;
  g_variant_iter_init(&iter, all);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // "&s" borrows the key from `all`, so `all` must outlive the loop; "v" gives a new reference,
  // released at the end of each turn.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    const std::string type = g_variant_get_type_string(value);
    if (type == "s" || type == "o") {
      out[key] = g_variant_get_string(value, nullptr);
    } else if (type == "b") {
      out[key] = g_variant_get_boolean(value) != 0;
    } else if (type == "i") {
      out[key] = g_variant_get_int32(value);
    } else if (type == "a(iiay)") {
      out[key] = pixmaps(value);
    } else if (type == "(sa(iiay)ss)") {
      const gchar* icon = nullptr;
      const gchar* title = nullptr;
      const gchar* description = nullptr;
      GVariant* images = nullptr;
      // The three "&s" strings point into `value` and must be copied into the JSON before it is
      // released; `images` is a reference of its own.
      g_variant_get(value, "(&s@a(iiay)&s&s)", &icon, &images, &title, &description);
      out[key] = {
          {"icon", icon}, {"images", pixmaps(images)}, {"title", title}, {"description", description}};
      g_variant_unref(images);
    }
    g_variant_unref(value);
  }
  g_variant_unref(all);
  g_variant_unref(reply);
  return out;
}

// The menu's object path is read from the item instead of being assumed. It is copied into a
// string first, because releasing the value frees the text.
std::string menu_path(const char* name) {
  GVariant* value = get_property(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu");
  std::string path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return path;
}

// Lists the root's direct children in menu order. The whole tree is requested, but entries of
// submenus are not walked. The ids printed here are what the click command takes.
json menu(const char* name) {
  const std::string path = menu_path(name);
  GVariant* reply = call(name, path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  // The reply holds a revision and then the root node; a node is its id, its properties and its
  // children, hence index 1 here and index 2 below.
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  json out = json::array();
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Children arrive boxed in variants, so each is unwrapped before its fields can be indexed.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* text = nullptr;
    // A menu may omit properties that have their default value, so the defaults are filled in
    // first and overwritten only by what was sent. A separator without a label thus keeps the
    // label "".
    json item{{"id", id}, {"type", "standard"}, {"label", ""}, {"enabled", true}};
    if (g_variant_lookup(props, "label", "&s", &text)) item["label"] = text;
    if (g_variant_lookup(props, "type", "&s", &text)) item["type"] = text;
    // The "b" format writes a `gboolean`, which is an int; passing the address of a `bool` would
    // let it write past the variable.
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) item["enabled"] = enabled != 0;
    out.push_back(item);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when the bus or a call fails, and 0 once the result is printed.
// The bus is connected before the command is looked at, so without a session bus even an unknown
// command gives 1.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  json out;
  if (command == "host") {
    const std::string name = "org.kde.StatusNotifierHost-" + std::to_string(::getpid());
    // The name is requested before it is registered, so the watcher is told of a name already
    // asked for. The process id keeps hosts running at the same time apart.
    g_variant_unref(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", g_variant_new("(su)", name.c_str(), 4u)));
    g_variant_unref(call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost",
                         g_variant_new("(s)", name.c_str())));
    // Nothing quits this loop, so the host stays until the process is ended; its bus connection
    // then closes, and the name goes with it.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
  }
  if (command == "items") {
    GVariant* value = get_property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                   "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
    out = json::array();
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const gchar* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item)) out.push_back(item);
    g_variant_unref(value);
  } else if (command == "properties" && argc == 3) {
    out = properties(argv[2]);
  } else if (command == "menu" && argc == 3) {
    out = menu(argv[2]);
  } else if (command == "click" && argc == 4) {
    const std::string path = menu_path(argv[2]);
    // Sends the menu item's id with the event "clicked", an unused integer as data and a zero
    // timestamp.
    g_variant_unref(call(argv[2], path.c_str(), "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", std::atoi(argv[3]), "clicked", g_variant_new_int32(0), 0u)));
    out = true;
  } else if ((command == "activate" || command == "secondary-activate" || command == "context-menu") &&
             argc == 3) {
    const char* method = command == "activate"             ? "Activate"
                         : command == "secondary-activate" ? "SecondaryActivate"
                                                           : "ContextMenu";
    // Both coordinates are zero, as there is no real pointer position to pass on.
    g_variant_unref(call(argv[2], "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                         g_variant_new("(ii)", 0, 0)));
    // Means only that the item answered the call; an error reply would already have ended the
    // program in `call`.
    out = true;
  } else {
    // Also reached by a known command with the wrong number of arguments, such as "click NAME"
    // without an item id.
    return 2;
  }
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
