// Native alerts (freedesktop_notifier.hpp): made by `run` on the main thread; called by the holder's alert
// worker on its thread.
#include "platform/notify/freedesktop_notifier.hpp"

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace korvanta {
namespace {

constexpr const char* kBusName = kNotificationsName;
constexpr const char* kObjectPath = kNotificationsPath;
constexpr int kCallTimeoutMs = 25000;  // activation of the server included

std::unexpected<Error> take_error(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return fail(std::move(message));
}

}  // namespace

// The alerts that can be clicked, by the id the server gave them. Shared with the bus subscription, which
// may deliver a signal queued before the notifier went away.
struct FreedesktopNotifier::Clicks {
  // Servers that never report a close would otherwise make this grow for ever.
  static constexpr std::size_t kLimit = 64;

  struct Clickable {
    std::function<void(std::string)> on_activated;
    std::string activation_token;
  };

  std::mutex mutex;  // guards everything below
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  std::map<guint32, Clickable> clickable;

  void add(guint32 id, std::function<void(std::string)> on_activated) {
    std::lock_guard lock(mutex);
    clickable[id] = {std::move(on_activated), {}};
    while (clickable.size() > kLimit) clickable.erase(clickable.begin());
  }

  // On the main loop.
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                        GVariant* parameters, gpointer data) {
    auto& clicks = **static_cast<std::shared_ptr<Clicks>*>(data);
    guint32 id = 0;
    const gchar* text = nullptr;
    std::function<void(std::string)> run;
    std::string token;
    {
      std::lock_guard lock(clicks.mutex);
      if (g_strcmp0(member, "NotificationClosed") == 0 &&
          g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        clicks.clickable.erase(id);
        return;
      }
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
      g_variant_get(parameters, "(u&s)", &id, &text);
      const auto it = clicks.clickable.find(id);
      if (it == clicks.clickable.end()) return;  // another program's alert, or one long gone
      // The token comes first, for the click that follows.
      if (g_strcmp0(member, "ActivationToken") == 0) {
        it->second.activation_token = text;
        return;
      }
      if (g_strcmp0(member, "ActionInvoked") != 0 || g_strcmp0(text, "default") != 0) return;
      run = std::move(it->second.on_activated);
      token = std::move(it->second.activation_token);
      clicks.clickable.erase(it);
    }
    run(std::move(token));
  }
};

FreedesktopNotifier::FreedesktopNotifier(std::string app_name, std::string icon_name,
                                         std::optional<std::filesystem::path> image)
    : clicks_(std::make_shared<Clicks>()), app_name_(std::move(app_name)), icon_name_(std::move(icon_name)) {
  if (image) {
    if (gchar* uri = g_filename_to_uri(std::filesystem::absolute(*image).c_str(), nullptr, nullptr)) {
      image_uri_ = uri;
      g_free(uri);
    }
  }
}

FreedesktopNotifier::~FreedesktopNotifier() {
  std::lock_guard lock(clicks_->mutex);
  if (clicks_->bus == nullptr) return;
  g_dbus_connection_signal_unsubscribe(clicks_->bus, clicks_->subscription);
  g_object_unref(clicks_->bus);
  clicks_->clickable.clear();
}

void FreedesktopNotifier::listen(GDBusConnection* bus) {
  std::lock_guard lock(clicks_->mutex);
  if (clicks_->bus != nullptr) return;
  clicks_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  // Subscribed from a thread without a main context of its own, so the signals arrive on the main loop.
  clicks_->subscription = g_dbus_connection_signal_subscribe(
      bus, kBusName, kBusName, nullptr, kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Clicks::on_signal,
      new std::shared_ptr<Clicks>(clicks_),
      [](gpointer data) { delete static_cast<std::shared_ptr<Clicks>*>(data); });
}

Result<FreedesktopNotifier::Capabilities> FreedesktopNotifier::capabilities(GDBusConnection* bus,
                                                                            GCancellable* cancellable) {
  std::lock_guard lock(capabilities_mutex_);
  if (capabilities_) return *capabilities_;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kBusName, "GetCapabilities",
                                                nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                                kCallTimeoutMs, cancellable, &error);
  if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return take_error(error);
  // A server that cannot say is taken to show plain text and offer no actions, which is what it then gets.
  Capabilities announced;
  if (reply != nullptr) {
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_next(names, "&s", &name)) {
      if (g_strcmp0(name, "body-markup") == 0) announced.body_markup = true;
      if (g_strcmp0(name, "actions") == 0) announced.actions = true;
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  capabilities_ = announced;
  return announced;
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

  // The body is the page's text: a server that reads markup must see it as text, not as markup (links,
  // images) of the page's making.
  const auto announced = capabilities(bus, cancellable.get());
  if (!announced) {
    g_object_unref(bus);
    return std::unexpected(announced.error());
  }
  // A server without actions cannot report a click; the alert is then shown for reading only.
  const bool clickable = notification.on_activated && announced->actions;

  if (clickable) listen(bus);

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(icon_name_.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(notification.critical ? 2 : 1));
  if (!notification.category.empty()) {
    g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(notification.category.c_str()));
  }
  // The default action is the click on the alert itself; its label is for servers that show it as a
  // button.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (clickable) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
  }
  if (image_uri_)
    g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(image_uri_->c_str()));

  // Text that is not UTF-8 cannot travel over D-Bus; it is shown with U+FFFD in its place.
  gchar* title =
      g_utf8_make_valid(notification.title.c_str(), static_cast<gssize>(notification.title.size()));
  gchar* body = g_utf8_make_valid(notification.body.c_str(), static_cast<gssize>(notification.body.size()));
  if (announced->body_markup) {
    gchar* escaped = g_markup_escape_text(body, -1);
    g_free(body);
    body = escaped;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, kObjectPath, kBusName, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, icon_name_.c_str(), title, body, &actions,
                    &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable.get(), &error);
  g_free(title);
  g_free(body);
  g_object_unref(bus);
  if (reply == nullptr) return take_error(error);
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  if (clickable) clicks_->add(id, notification.on_activated);
  return {};
}

}  // namespace korvanta
