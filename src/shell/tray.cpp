#include "shell/tray.hpp"

#include <string>

#include "shell/apply.hpp"
#include "shell/ports/app.hpp"
#include "shell/state.hpp"
#include "shell/windows.hpp"

namespace korvanta {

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

Status build_tray(App& app) {
  auto icon = app.default_window_icon();
  if (!icon) return fail("desktop tray icon is not configured");
  // The handlers hold only the application: the tray keeps no state of the shell's.
  auto created = app.tray().create(TrayIconOptions{
      .id = std::string(kTrayId),
      .icon = std::move(*icon),
      .menu = tray_menu(),
      .tooltip = std::string(kTrayTooltip),
      .menu_on_primary_click = false,
      .on_menu_item = [&app](std::string_view item_id) { handle_tray_menu(app, item_id); },
      .on_event = [&app](const TrayEvent& event) { handle_tray_event(app, event); },
      .on_host_changed = [&app](bool has_host) { handle_tray_host_change(app, has_host); },
  });
  if (!created) return fail("failed to create tray icon", std::move(created.error()));
  return {};
}

void handle_tray_menu(App& app, std::string_view item_id) {
  // What the actions fail with is not shown to anyone; the menu stays usable.
  if (item_id == kTrayOpenControlCenter) {
    (void)show_control_center_window(app, std::nullopt);
  } else if (item_id == kTrayOpenMain) {
    DesktopShellState* state = app.state();
    if (state == nullptr) return;
    (void)open_remote_route(app, state->snapshot().last_remote_route);
  } else if (item_id == kTrayOpenMarketplace) {
    (void)open_remote_route(app, "/dashboard/marketplace");
  } else if (item_id == kTrayOpenInstances) {
    (void)open_remote_route(app, "/dashboard/instances");
  } else if (item_id == kTrayOpenNotifications) {
    (void)open_remote_route(app, "/dashboard/notifications");
  } else if (item_id == kTrayQuit) {
    quit_desktop(app);
  }
}

void handle_tray_host_change(App& app, bool has_host) {
  DesktopShellState* state = app.state();
  if (state == nullptr) return;
  DesktopRuntimeState next =
      state->update([&](DesktopRuntimeState& current) { current.tray_connected = has_host; });
  (void)apply_runtime_state(app, std::move(next));
  if (!has_host) keep_a_window_reachable(app);
}

void handle_tray_event(App& app, const TrayEvent& event) {
  if (event.kind == TrayEvent::Kind::Click && event.button == MouseButton::Left &&
      event.button_state == MouseButtonState::Up) {
    (void)show_control_center_window(app, std::nullopt);
  }
}

}  // namespace korvanta
