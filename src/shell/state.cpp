// The holder and its start-up (state.hpp): built with the shell on the main thread, used from any thread.
#include "shell/state.hpp"

#include <unistd.h>

#include <cstdlib>

#include "core/routing.hpp"

namespace korvanta {

void stop_process(std::string_view message) {
  std::string line(message);
  line += '\n';
  // One write, so the line is not interleaved with another thread's output.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

DesktopShellState::DesktopShellState(DesktopShellConfig config, Store& store, DesktopRuntimeState runtime,
                                     std::optional<std::string> last_native_notification_id)
    : config_(std::move(config)),
      store_(store),
      runtime_(std::move(runtime)),
      last_native_notification_id_(std::move(last_native_notification_id)) {}

DesktopRuntimeState DesktopShellState::snapshot() {
  return runtime_.with(kRuntimeLockPoisoned, [](const DesktopRuntimeState& current) { return current; });
}

std::optional<std::string> DesktopShellState::last_native_notification_id() {
  return last_native_notification_id_.with("desktop notification lock poisoned",
                                           [](const std::optional<std::string>& id) { return id; });
}

StoredDesktopState stored_state_from(const DesktopRuntimeState& runtime,
                                     std::optional<std::string> last_native_notification_id) {
  StoredDesktopState stored;
  stored.last_remote_route = runtime.last_remote_route;
  stored.current_desktop_route = runtime.current_desktop_route;
  stored.hide_to_tray = runtime.hide_to_tray;
  stored.notifications_enabled = runtime.notifications_enabled;
  stored.default_desktop_route = runtime.default_desktop_route;
  stored.updater_channel = runtime.updater_channel;
  stored.unread_count = runtime.unread_count;
  stored.critical_alert_count = runtime.critical_alert_count;
  stored.auth_required = runtime.auth_required;
  stored.pending_deep_links = runtime.pending_deep_links;
  stored.recent_notifications = runtime.recent_notifications;
  stored.last_native_notification_id = std::move(last_native_notification_id);
  return stored;
}

StoredDesktopState load_stored_state(const Store& store) {
  const auto value = store.get(kDesktopStoreKey);
  if (!value) return {};
  auto stored = read_stored_desktop_state(*value);
  if (!stored) return {};  // a record that cannot be read counts as none
  return std::move(*stored);
}

Result<DesktopRuntimeState> initialize_runtime_state(LaunchAtLogin& launch_at_login, std::string_view version,
                                                     const DesktopShellConfig& config, const Store& store) {
  auto state = DesktopRuntimeState::create(config.remote_origin, config.dev_origin, std::string(version));
  StoredDesktopState stored = load_stored_state(store);
  state.last_remote_route = normalize_remote_route(stored.last_remote_route);
  state.current_desktop_route = normalize_desktop_route(stored.current_desktop_route, kDesktopRoute);
  state.hide_to_tray = stored.hide_to_tray;
  state.notifications_enabled = stored.notifications_enabled;
  state.default_desktop_route = normalize_desktop_route(stored.default_desktop_route, kDesktopRoute);
  state.updater_channel = stored.updater_channel == "beta" ? "beta" : "stable";
  // Counts and lists are taken as stored: clamping and the queue limit apply to new input only.
  state.unread_count = stored.unread_count;
  state.critical_alert_count = stored.critical_alert_count;
  state.auth_required = stored.auth_required;
  state.pending_deep_links = std::move(stored.pending_deep_links);
  state.recent_notifications = std::move(stored.recent_notifications);

  auto autostart = launch_at_login.is_enabled();
  if (!autostart) return fail(std::string(kAutostartUnreadable), autostart.error());
  state.autostart_enabled = *autostart;
  return state;
}

Result<std::unique_ptr<DesktopShellState>> create_desktop_shell_state(LaunchAtLogin& launch_at_login,
                                                                      std::string_view version,
                                                                      DesktopShellConfig config,
                                                                      Store& store) {
  auto runtime = initialize_runtime_state(launch_at_login, version, config, store);
  if (!runtime) return std::unexpected(runtime.error());
  // A stored record that cannot be read starts the shell with the defaults; the file is kept aside so
  // that the first save does not destroy the only copy of what the user had.
  if (const auto value = store.get(kDesktopStoreKey); value && !read_stored_desktop_state(*value)) {
    (void)store.set_aside_as_damaged();
  }
  auto last_alerted = load_stored_state(store).last_native_notification_id;
  return std::make_unique<DesktopShellState>(std::move(config), store, std::move(*runtime),
                                             std::move(last_alerted));
}

}  // namespace korvanta
