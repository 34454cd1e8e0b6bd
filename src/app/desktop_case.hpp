// Which kind of desktop the shell runs on, as far as the tray, alerts and focus go: decided from the
// session's variables and whether a tray host is registered with the StatusNotifierWatcher.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/doctor.hpp"

namespace korvanta {

enum class DesktopCase {
  GnomeWithoutTrayHost,
  GnomeWithTrayHost,  // the AppIndicator extension
  KdePlasma,
  Wlroots,  // sway and its kin, with waybar or another bar
  X11Panel,
  OtherWayland,
  None,  // no display
};

struct DesktopFacts {
  std::string current_desktop;  // XDG_CURRENT_DESKTOP, colon-separated names
  bool wayland = false;         // WAYLAND_DISPLAY set
  bool x11 = false;             // DISPLAY set
  bool tray_host = false;       // a host registered with the watcher
};

DesktopCase classify_desktop(const DesktopFacts& facts);

// What the user sees of the shell on that desktop, in a line.
std::string_view describe_desktop(DesktopCase desktop);

// The doctor's "desktop" row for this session; the tray host comes from the rows examined before it.
DoctorCheck desktop_check(const std::vector<DoctorCheck>& examined);

}  // namespace korvanta
