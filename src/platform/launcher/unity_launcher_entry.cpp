// The launcher count (unity_launcher_entry.hpp): made by `run` on the main thread; set by the apply path
// from any thread and cleared by the shell's teardown on the main thread.
#include "platform/launcher/unity_launcher_entry.hpp"

#include <gio/gio.h>

namespace korvanta {
namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

}  // namespace

UnityLauncherEntry::UnityLauncherEntry(const std::string& desktop_entry_id)
    : app_uri_("application://" + desktop_entry_id),
      // Listeners match on the interface and the URI; the path only has to be ours alone.
      object_path_("/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(app_uri_.c_str()))) {}

Status UnityLauncherEntry::show_count(std::int64_t count) { return send(count, count > 0, false); }

Status UnityLauncherEntry::clear() { return send(0, false, true); }

Status UnityLauncherEntry::send(std::int64_t count, bool visible, bool flush) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return fail("no session bus for the launcher count", Error(std::move(message)));
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count > 0 ? count : 0));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(visible));
  const gboolean sent =
      g_dbus_connection_emit_signal(bus, nullptr, object_path_.c_str(), kInterface, "Update",
                                    g_variant_new("(sa{sv})", app_uri_.c_str(), &properties), &error);
  if (sent && flush) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!sent) {
    std::string message = error->message;
    g_error_free(error);
    return fail("failed to update the launcher count", Error(std::move(message)));
  }
  return {};
}

}  // namespace korvanta
