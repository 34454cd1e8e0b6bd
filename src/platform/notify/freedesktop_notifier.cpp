#include "platform/notify/freedesktop_notifier.hpp"

#include <gio/gio.h>

#include <memory>

namespace korvanta {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr int kCallTimeoutMs = 25000;  // activation of the server included

std::unexpected<Error> take_error(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return fail(std::move(message));
}

}  // namespace

FreedesktopNotifier::FreedesktopNotifier(std::string app_name, std::string icon_name,
                                         std::optional<std::filesystem::path> image)
    : app_name_(std::move(app_name)), icon_name_(std::move(icon_name)) {
  if (image) {
    if (gchar* uri = g_filename_to_uri(std::filesystem::absolute(*image).c_str(), nullptr, nullptr)) {
      image_uri_ = uri;
      g_free(uri);
    }
  }
}

// The server is called directly over GDBus rather than through libnotify, whose proxy is meant for the
// main thread only; alerts are shown from a thread of their own.
Status FreedesktopNotifier::show(const NativeNotification& notification, std::stop_token stop) {
  // A server that does not answer would otherwise hold the caller for the whole call timeout.
  const std::unique_ptr<GCancellable, decltype(&g_object_unref)> cancellable(g_cancellable_new(),
                                                                             g_object_unref);
  const std::stop_callback cancel_on_stop(stop, [c = cancellable.get()] { g_cancellable_cancel(c); });

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable.get(), &error);
  if (bus == nullptr) return take_error(error);

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(icon_name_.c_str()));
  if (image_uri_)
    g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(image_uri_->c_str()));

  // Text that is not UTF-8 cannot travel over D-Bus; it is shown with U+FFFD in its place.
  gchar* title =
      g_utf8_make_valid(notification.title.c_str(), static_cast<gssize>(notification.title.size()));
  gchar* body = g_utf8_make_valid(notification.body.c_str(), static_cast<gssize>(notification.body.size()));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, kObjectPath, kBusName, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, icon_name_.c_str(), title, body, nullptr,
                    &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable.get(), &error);
  g_free(title);
  g_free(body);
  g_object_unref(bus);
  if (reply == nullptr) return take_error(error);
  g_variant_unref(reply);
  return {};
}

}  // namespace korvanta
