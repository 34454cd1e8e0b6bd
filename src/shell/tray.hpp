// The tray icon and its menu: the shell's permanent presence while every window is hidden. Built by the
// setup hook; its handlers run on the main thread, called by the tray service.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "shell/ports/tray.hpp"

namespace korvanta {

class Shell;

inline constexpr std::string_view kTrayId = "korvanta-desktop";
inline constexpr std::string_view kTrayTooltip = "Korvanta";

inline constexpr std::string_view kTrayOpenControlCenter = "tray-open-control-center";
inline constexpr std::string_view kTrayOpenMain = "tray-open-main";
inline constexpr std::string_view kTrayOpenMarketplace = "tray-open-marketplace";
inline constexpr std::string_view kTrayOpenInstances = "tray-open-instances";
inline constexpr std::string_view kTrayOpenNotifications = "tray-open-notifications";
inline constexpr std::string_view kTrayQuit = "tray-quit";

// The six items and two separators, in their order.
std::vector<TrayMenuEntry> tray_menu();

// Creates the tray icon "korvanta-desktop" from the shell's tray icon (the default window icon), with the
// menu, the tooltip "Korvanta" and the two handlers below. Fails with "desktop tray icon is not configured"
// without a default icon, and with "failed to create tray icon" when the tray service refuses.
Status build_tray(Shell& shell);

// Runs the action of the menu item `item_id`; any other identifier does nothing. Failures are dropped.
void handle_tray_menu(Shell& shell, std::string_view item_id);

// Records whether a tray host shows the icon (`trayConnected`) and applies it. When the last host goes, a
// shell showing no window is brought back into the taskbar.
void handle_tray_host_change(Shell& shell, bool has_host);

// A primary click, once the button is up, shows the Control Center at the default desktop route; every
// other event is ignored.
void handle_tray_event(Shell& shell, const TrayEvent& event);

}  // namespace korvanta
