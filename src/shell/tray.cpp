// The tray (tray.hpp): built by the setup hook, its handlers called by the tray service on the main thread.
#include "shell/tray.hpp"

#include <string>

#include "shell/apply.hpp"
#include "shell/shell.hpp"
#include "shell/windows.hpp"

namespace korvanta {

// Builds the tray icon and turns what happens on it into shell actions. Each menu item carries an
// identifier that the service hands back when it is chosen, and the menu handler compares it to
// pick a window, a page or quitting. Pointer events and host changes have handlers of their own.
// These hold the shell by reference, so it must outlive their calls.
std::vector<TrayMenuEntry> tray_menu() {
  const auto item = [](std::string_view id, std::string_view label) {
    return TrayMenuItem{.id = std::string(id), .label = std::string(label), .enabled = true};
  };
  return {
      item(kTrayOpenControlCenter, "Open Control Center"),
      item(kTrayOpenMain, "Open Main App"),
      TrayMenuSeparator{},
      item(kTrayOpenMarketplace, "Marketplace"),
      item(kTrayOpenInstances, "Instances"),
      item(kTrayOpenNotifications, "Notifications"),
      TrayMenuSeparator{},
      item(kTrayQuit, "Quit Desktop"),
  };
}

Status build_tray(Shell& shell) {
  const auto& icon = shell.options.tray_icon;
  // `setup_shell` returns this error, so a missing picture ends start-up.
  if (!icon) return fail("desktop tray icon is not configured");
  // The handlers hold only the shell: the tray keeps no state of the shell's.
  auto created = shell.ports.tray.create(TrayIconOptions{
      .id = std::string(kTrayId),
      .icon = *icon,
      .menu = tray_menu(),
      .tooltip = std::string(kTrayTooltip),
      .menu_on_primary_click = false,
      .on_menu_item = [&shell](std::string_view item_id) { handle_tray_menu(shell, item_id); },
      .on_event = [&shell](const TrayEvent& event) { handle_tray_event(shell, event); },
      .on_host_changed = [&shell](bool has_host) { handle_tray_host_change(shell, has_host); },
  });
  if (!created) return fail("failed to create tray icon", std::move(created.error()));
  return {};
}

// The main app item reads the last remote route when chosen, not when the menu is built. An
// identifier that matches nothing is ignored.
void handle_tray_menu(Shell& shell, std::string_view item_id) {
  // What the actions fail with is not shown to anyone; the menu stays usable.
  if (item_id == kTrayOpenControlCenter) {
    (void)show_control_center_window(shell, std::nullopt);
  } else if (item_id == kTrayOpenMain) {
    (void)open_remote_route(shell, shell.holder().snapshot().last_remote_route);
  } else if (item_id == kTrayOpenMarketplace) {
    (void)open_remote_route(shell, "/dashboard/marketplace");
  } else if (item_id == kTrayOpenInstances) {
    (void)open_remote_route(shell, "/dashboard/instances");
  } else if (item_id == kTrayOpenNotifications) {
    (void)open_remote_route(shell, "/dashboard/notifications");
  } else if (item_id == kTrayQuit) {
    quit_desktop(shell);
  }
}

void handle_tray_host_change(Shell& shell, bool has_host) {
  DesktopRuntimeState next =
      shell.holder().update([&](DesktopRuntimeState& current) { current.tray_connected = has_host; });
  (void)apply_runtime_state(shell, std::move(next));
  // Reached even when applying the state failed, since that result is dropped above.
  if (!has_host) keep_a_window_reachable(shell);
}

// Left clicks arrive here because `build_tray` turns `menu_on_primary_click` off. A click reported
// as Down and then Up opens the Control Center once, on the Up.
void handle_tray_event(Shell& shell, const TrayEvent& event) {
  if (event.kind == TrayEvent::Kind::Click && event.button == MouseButton::Left &&
      event.button_state == MouseButtonState::Up) {
    (void)show_control_center_window(shell, std::nullopt);
  }
}

}  // namespace korvanta
