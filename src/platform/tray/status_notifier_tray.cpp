// The tray (status_notifier_tray.hpp): made by `run` on the main thread and set by the shell from any
// thread; tray hosts' calls are answered on the main thread.
#include "platform/tray/status_notifier_tray.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "platform/tray/sni_properties.hpp"

namespace korvanta {
namespace {

constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;

std::unexpected<Error> take_error(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return fail(std::move(message));
}

// D-Bus strings must be UTF-8; anything else is shown with U+FFFD in its place.
std::string valid_utf8(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result = valid;
  g_free(valid);
  return result;
}

// The watcher's answer to IsStatusNotifierHostRegistered, taken; false for no answer.
bool host_registered(GVariant* reply) {
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

std::unexpected<Error> not_found(std::string_view id) {
  return fail("tray icon \"" + std::string(id) + "\" not found");
}

}  // namespace

// The item's bus name, object and menu. Built and destroyed on the main thread; the setters may be
// called from any thread.
class StatusNotifierItem {
 public:
  static Result<std::shared_ptr<StatusNotifierItem>> create(TrayIconOptions options);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  const std::string& id() const { return id_; }
  const std::string& bus_name() const { return bus_name_; }
  bool has_host() const { return has_host_.load(); }
  void set_tooltip(std::string tooltip);
  void set_title(std::string title);

 private:
  struct MenuBinding {
    StatusNotifierItem* item;
    std::string id;
    bool enabled;
  };

  StatusNotifierItem() = default;
  Status export_item(TrayIconOptions& options);
  void build_menu(const std::vector<TrayMenuEntry>& entries);
  void emit(const char* signal, GVariant* parameters);

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant*, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer data);
  void announce_once_the_menu_is_served();
  static void on_menu_probed(GObject* bus, GAsyncResult* result, gpointer data);
  void register_with_watcher();
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data);
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer data);
  static void on_item_activated(DbusmenuMenuitem* menu_item, guint timestamp, gpointer data);
  void follow_hosts();
  void check_hosts_now_and_again();
  void ask_watcher_for_hosts();
  static void on_hosts_answered(GObject* bus, GAsyncResult* result, gpointer data);
  void set_has_host(bool has_host);

  std::string id_;
  std::string bus_name_;
  std::function<void(std::string_view)> on_menu_item_;
  std::function<void(const TrayEvent&)> on_event_;
  std::function<void(bool)> on_host_changed_;

  GDBusConnection* bus_ = nullptr;
  bool owns_name_ = false;
  guint registration_ = 0;
  GCancellable* probing_ = nullptr;
  guint probe_retry_ = 0;
  int probes_ = 0;
  guint watch_ = 0;
  // The registration under way with the current watcher: its call, or the pause before trying again.
  GCancellable* registering_ = nullptr;
  guint retry_ = 0;
  int attempts_ = 0;
  DbusmenuServer* menu_ = nullptr;
  // Whether the watcher has a host to show the item: the watcher's property, asked again whenever it may
  // have changed.
  std::atomic<bool> has_host_{false};
  guint watcher_signals_ = 0;
  guint departures_ = 0;
  GCancellable* asking_hosts_ = nullptr;
  guint hosts_recheck_ = 0;

  std::mutex mutex_;
  sni::ItemState state_;  // guarded by mutex_
};

Result<std::shared_ptr<StatusNotifierItem>> StatusNotifierItem::create(TrayIconOptions options) {
  if (options.id.empty()) return fail("a tray icon needs an identifier");
  std::set<std::string_view> ids;
  for (const auto& entry : options.menu) {
    if (const auto* item = std::get_if<TrayMenuItem>(&entry); item && !ids.insert(item->id).second) {
      return fail("the tray menu has two items \"" + item->id + "\"");
    }
  }
  std::shared_ptr<StatusNotifierItem> item(new StatusNotifierItem);
  if (auto exported = item->export_item(options); !exported) return std::unexpected(exported.error());
  return item;
}

Status StatusNotifierItem::export_item(TrayIconOptions& options) {
  id_ = options.id;
  on_menu_item_ = std::move(options.on_menu_item);
  on_event_ = std::move(options.on_event);
  on_host_changed_ = std::move(options.on_host_changed);
  state_ = sni::ItemState{.id = valid_utf8(options.id),
                          .title = "",
                          .tooltip = valid_utf8(options.tooltip),
                          .item_is_menu = options.menu_on_primary_click,
                          .icon = std::move(options.icon)};

  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) return take_error(error);

  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(sni::kItemIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus_, std::string(sni::kItemPath).c_str(),
                                                    node->interfaces[0], &vtable, this, nullptr, &error);
  if (registration_ == 0) return take_error(error);

  build_menu(options.menu);

  bus_name_ = std::string(sni::kItemInterface) + "-" + std::to_string(::getpid()) + "-1";
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", bus_name_.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, &error);
  if (reply == nullptr) return take_error(error);
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != kPrimaryOwner) return fail("the bus name " + bus_name_ + " is taken");
  owns_name_ = true;

  follow_hosts();
  announce_once_the_menu_is_served();
  return {};
}

// The watcher says whether a host has registered (IsStatusNotifierHostRegistered) and announces hosts
// coming (StatusNotifierHostRegistered) and, on some desktops, going (StatusNotifierHostUnregistered).
// Debian's watcher announces no departures and only updates its answer a moment after a host has left
// the bus, so every departure from the bus is followed by asking again, now and after a pause. The
// first answer is awaited here, so the shell knows at start whether closing can hide to a tray.
void StatusNotifierItem::follow_hosts() {
  const std::string watcher(sni::kWatcherName);
  watcher_signals_ = g_dbus_connection_signal_subscribe(
      bus_, watcher.c_str(), watcher.c_str(), nullptr, std::string(sni::kWatcherPath).c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
         gpointer data) {
        if (g_str_has_prefix(signal, "StatusNotifierHost")) {
          static_cast<StatusNotifierItem*>(data)->check_hosts_now_and_again();
        }
      },
      this, nullptr);
  // A watcher coming or going, or any peer leaving (a host among them).
  departures_ = g_dbus_connection_signal_subscribe(
      bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        const gchar* name = nullptr;
        const gchar* new_owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &new_owner);
        if (*new_owner == '\0' || std::string_view(name) == sni::kWatcherName) {
          static_cast<StatusNotifierItem*>(data)->check_hosts_now_and_again();
        }
      },
      this, nullptr);

  constexpr int kFirstAnswerMs = 2000;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, watcher.c_str(), std::string(sni::kWatcherPath).c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", watcher.c_str(), "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kFirstAnswerMs, nullptr, nullptr);
  has_host_ = host_registered(reply);
}

void StatusNotifierItem::check_hosts_now_and_again() {
  constexpr guint kSettleMs = 500;
  ask_watcher_for_hosts();
  if (hosts_recheck_ != 0) g_source_remove(hosts_recheck_);
  hosts_recheck_ = g_timeout_add(
      kSettleMs,
      [](gpointer self) -> gboolean {
        auto* item = static_cast<StatusNotifierItem*>(self);
        item->hosts_recheck_ = 0;
        item->ask_watcher_for_hosts();
        return G_SOURCE_REMOVE;
      },
      this);
}

// The newest question wins: one still unanswered is dropped.
void StatusNotifierItem::ask_watcher_for_hosts() {
  if (asking_hosts_ != nullptr) {
    g_cancellable_cancel(asking_hosts_);
    g_clear_object(&asking_hosts_);
  }
  asking_hosts_ = g_cancellable_new();
  const std::string watcher(sni::kWatcherName);
  g_dbus_connection_call(
      bus_, watcher.c_str(), std::string(sni::kWatcherPath).c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", watcher.c_str(), "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, asking_hosts_, on_hosts_answered, this);
}

void StatusNotifierItem::on_hosts_answered(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (cancelled) return;  // the item is gone, or a newer question is under way
  auto* item = static_cast<StatusNotifierItem*>(data);
  g_clear_object(&item->asking_hosts_);
  // No watcher, or one that cannot say: nothing shows the icon.
  item->set_has_host(host_registered(reply));
}

void StatusNotifierItem::set_has_host(bool has_host) {
  if (has_host_.exchange(has_host) == has_host) return;
  if (on_host_changed_) on_host_changed_(has_host);
}

// The menu server puts its object on the bus a little later, so watchers (and through them the hosts,
// which read the menu at once) hear of the item only once the menu answers.
void StatusNotifierItem::announce_once_the_menu_is_served() {
  probing_ = g_cancellable_new();
  g_dbus_connection_call(bus_, g_dbus_connection_get_unique_name(bus_), std::string(sni::kMenuPath).c_str(),
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, probing_, on_menu_probed, this);
}

void StatusNotifierItem::on_menu_probed(GObject* bus, GAsyncResult* result, gpointer data) {
  constexpr int kMaxProbes = 500;
  constexpr guint kPauseMs = 10;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (cancelled) return;  // the item is gone
  auto* item = static_cast<StatusNotifierItem*>(data);
  g_clear_object(&item->probing_);
  if (reply == nullptr && ++item->probes_ < kMaxProbes) {
    item->probe_retry_ = g_timeout_add(
        kPauseMs,
        [](gpointer self) -> gboolean {
          auto* probing = static_cast<StatusNotifierItem*>(self);
          probing->probe_retry_ = 0;
          probing->announce_once_the_menu_is_served();
          return G_SOURCE_REMOVE;
        },
        item);
    return;
  }
  // Called at once when a watcher runs, and each time a new one takes the name.
  item->watch_ = g_bus_watch_name_on_connection(item->bus_, std::string(sni::kWatcherName).c_str(),
                                                G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                                on_watcher_vanished, item, nullptr);
}

void StatusNotifierItem::build_menu(const std::vector<TrayMenuEntry>& entries) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& entry : entries) {
    DbusmenuMenuitem* child = dbusmenu_menuitem_new();
    if (const auto* item = std::get_if<TrayMenuItem>(&entry)) {
      dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, valid_utf8(item->label).c_str());
      dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, item->enabled);
      g_signal_connect_data(
          child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
          new MenuBinding{this, item->id, item->enabled},
          [](gpointer binding, GClosure*) { delete static_cast<MenuBinding*>(binding); }, GConnectFlags{});
    } else {
      dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    }
    dbusmenu_menuitem_child_append(root, child);
    g_object_unref(child);
  }
  menu_ = dbusmenu_server_new(std::string(sni::kMenuPath).c_str());
  dbusmenu_server_set_root(menu_, root);
  g_object_unref(root);
}

StatusNotifierItem::~StatusNotifierItem() {
  if (watcher_signals_ != 0) g_dbus_connection_signal_unsubscribe(bus_, watcher_signals_);
  if (departures_ != 0) g_dbus_connection_signal_unsubscribe(bus_, departures_);
  if (hosts_recheck_ != 0) g_source_remove(hosts_recheck_);
  if (asking_hosts_ != nullptr) {
    g_cancellable_cancel(asking_hosts_);
    g_clear_object(&asking_hosts_);
  }
  if (probing_ != nullptr) {
    g_cancellable_cancel(probing_);
    g_clear_object(&probing_);
  }
  if (probe_retry_ != 0) g_source_remove(probe_retry_);
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  on_watcher_vanished(nullptr, nullptr, this);
  // The server holds the only references to the items, so their bindings to this object go with it.
  if (menu_ != nullptr) g_object_unref(menu_);
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  if (owns_name_) {
    g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  if (bus_ != nullptr) {
    // The answer to the menu click that quit us, and the name's release, are still in the bus's queue.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

void StatusNotifierItem::set_tooltip(std::string tooltip) {
  {
    std::lock_guard lock(mutex_);
    if (state_.tooltip == tooltip) return;
    state_.tooltip = std::move(tooltip);
  }
  emit("NewToolTip", nullptr);
}

void StatusNotifierItem::set_title(std::string title) {
  GVariant* label = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (state_.title == title) return;
    state_.title = std::move(title);
    label = g_variant_new("(ss)", state_.title.c_str(), state_.title.c_str());
  }
  emit("NewTitle", nullptr);
  emit("XAyatanaNewLabel", label);
}

// Hosts read the properties again when they hear these signals; they do not follow PropertiesChanged.
void StatusNotifierItem::emit(const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(bus_, nullptr, std::string(sni::kItemPath).c_str(),
                                std::string(sni::kItemInterface).c_str(), signal, parameters, nullptr);
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                                        gpointer data) {
  auto* item = static_cast<StatusNotifierItem*>(data);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Hosts call Activate for the primary click once the button is released, SecondaryActivate for the
  // middle one and ContextMenu for the secondary one, whose menu they draw themselves from Menu.
  std::optional<MouseButton> button;
  if (g_strcmp0(method, "Activate") == 0) button = MouseButton::Left;
  if (g_strcmp0(method, "SecondaryActivate") == 0 || g_strcmp0(method, "XAyatanaSecondaryActivate") == 0) {
    button = MouseButton::Middle;
  }
  if (g_strcmp0(method, "ContextMenu") == 0) button = MouseButton::Right;
  if (button && item->on_event_) {
    item->on_event_(
        TrayEvent{.kind = TrayEvent::Kind::Click, .button = *button, .button_state = MouseButtonState::Up});
  }
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* property, GError** error, gpointer data) {
  auto* item = static_cast<StatusNotifierItem*>(data);
  GVariant* value = nullptr;
  {
    std::lock_guard lock(item->mutex_);
    value = sni::item_property(item->state_, property);
  }
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  }
  return value;
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* item = static_cast<StatusNotifierItem*>(data);
  on_watcher_vanished(nullptr, nullptr, item);
  item->register_with_watcher();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* item = static_cast<StatusNotifierItem*>(data);
  if (item->registering_ != nullptr) {
    g_cancellable_cancel(item->registering_);
    g_clear_object(&item->registering_);
  }
  if (item->retry_ != 0) g_source_remove(std::exchange(item->retry_, 0));
  item->attempts_ = 0;
}

void StatusNotifierItem::register_with_watcher() {
  registering_ = g_cancellable_new();
  g_dbus_connection_call(bus_, std::string(sni::kWatcherName).c_str(), std::string(sni::kWatcherPath).c_str(),
                         std::string(sni::kWatcherName).c_str(), "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         registering_, on_registered, this);
}

// A watcher may own its name a moment before it answers calls (status-notifier-watcher does), so a
// refused registration is tried again for a while, then left to the next watcher that appears.
void StatusNotifierItem::on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
  constexpr int kMaxAttempts = 20;
  constexpr guint kPauseMs = 250;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (cancelled) return;  // the item is gone, or another watcher took over
  auto* item = static_cast<StatusNotifierItem*>(data);
  g_clear_object(&item->registering_);
  if (reply != nullptr || ++item->attempts_ >= kMaxAttempts) return;
  item->retry_ = g_timeout_add(
      kPauseMs,
      [](gpointer self) -> gboolean {
        auto* retrying = static_cast<StatusNotifierItem*>(self);
        retrying->retry_ = 0;
        retrying->register_with_watcher();
        return G_SOURCE_REMOVE;
      },
      item);
}

void StatusNotifierItem::on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  auto* binding = static_cast<MenuBinding*>(data);
  // The library reports clicks on disabled items too.
  if (!binding->enabled) return;
  if (binding->item->on_menu_item_) binding->item->on_menu_item_(binding->id);
}

// ---- StatusNotifierTray ----------------------------------------------------------------------------

StatusNotifierTray::StatusNotifierTray() = default;
StatusNotifierTray::~StatusNotifierTray() = default;

Status StatusNotifierTray::create(TrayIconOptions options) {
  {
    std::lock_guard lock(mutex_);
    if (item_) return fail("this process already has a tray icon (\"" + item_->id() + "\")");
  }
  auto item = StatusNotifierItem::create(std::move(options));
  if (!item) return std::unexpected(item.error());
  std::lock_guard lock(mutex_);
  item_ = std::move(*item);
  return {};
}

std::shared_ptr<StatusNotifierItem> StatusNotifierTray::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  return item_ && item_->id() == id ? item_ : nullptr;
}

bool StatusNotifierTray::exists(std::string_view id) { return find(id) != nullptr; }

bool StatusNotifierTray::has_host(std::string_view id) {
  auto item = find(id);
  return item && item->has_host();
}

Status StatusNotifierTray::set_tooltip(std::string_view id, std::string_view tooltip) {
  auto item = find(id);
  if (!item) return not_found(id);
  item->set_tooltip(valid_utf8(tooltip));
  return {};
}

Status StatusNotifierTray::set_title(std::string_view id, std::string_view title) {
  auto item = find(id);
  if (!item) return not_found(id);
  item->set_title(valid_utf8(title));
  return {};
}

std::string StatusNotifierTray::bus_name() {
  std::lock_guard lock(mutex_);
  return item_ ? item_->bus_name() : std::string();
}

}  // namespace korvanta
