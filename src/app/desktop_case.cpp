// The desktop case (desktop_case.hpp): asked by --doctor on the main thread, from the session's
// variables and one call to the StatusNotifierWatcher.
#include "app/desktop_case.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ranges>

namespace korvanta {
namespace {

// Sorts the session into one desktop case and words it as a doctor row. desktop_check gathers the
// facts from the environment and the rows already examined, classify_desktop picks the case, and
// describe_desktop supplies its text. Desktop names are tested before the display protocol, so a
// known desktop is recognised on Wayland and X11 alike.
std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 0x7F can be as plain char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Matches whole names, so "ubuntu:GNOME" contains "gnome" but "GNOME-Classic" does not. Only the
// session's side is lowered; the wanted names must be written in lower case.
bool names(const std::string& current_desktop, std::initializer_list<std::string_view> wanted) {
  // The split view takes over the lowered temporary, which keeps the parts valid through the loop.
  for (const auto part : std::views::split(lower(current_desktop), ':')) {
    const std::string_view name(part.begin(), part.end());
    if (std::ranges::find(wanted, name) != wanted.end()) return true;
  }
  return false;
}

// A variable set to the empty string counts as unset.
bool set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

DesktopCase classify_desktop(const DesktopFacts& facts) {
  // Tested first, so a leftover XDG_CURRENT_DESKTOP without a display names no desktop.
  if (!facts.wayland && !facts.x11) return DesktopCase::None;
  // Ubuntu says "ubuntu:GNOME", Pop "pop:GNOME"; GNOME Flashback and Unity carry panels of their own.
  if (names(facts.current_desktop, {"gnome", "gnome-classic"}))
    return facts.tray_host ? DesktopCase::GnomeWithTrayHost : DesktopCase::GnomeWithoutTrayHost;
  if (names(facts.current_desktop, {"kde"})) return DesktopCase::KdePlasma;
  if (names(facts.current_desktop, {"sway", "hyprland", "river", "wayfire", "labwc", "wlroots"}))
    return DesktopCase::Wlroots;
  // With both display variables set, as is usual under XWayland, Wayland wins.
  if (facts.wayland) return DesktopCase::OtherWayland;
  return DesktopCase::X11Panel;
}

std::string_view describe_desktop(DesktopCase desktop) {
  switch (desktop) {
    case DesktopCase::GnomeWithoutTrayHost:
      return "GNOME without a tray host: no icon, closing minimises; install the AppIndicator extension "
             "for the tray";
    case DesktopCase::GnomeWithTrayHost:
      return "GNOME with a tray host (the AppIndicator extension): icon and menu in the top bar";
    case DesktopCase::KdePlasma:
      return "KDE Plasma: icon and menu in the system tray";
    case DesktopCase::Wlroots:
      return "wlroots (sway): icon and menu in a bar with a tray (waybar); focus only with the launcher's "
             "activation token";
    case DesktopCase::X11Panel:
      return "X11: icon and menu in a panel with a notification area";
    case DesktopCase::OtherWayland:
      return "another Wayland desktop: focus only with the launcher's activation token";
    case DesktopCase::None:
      return "no display";
  }
  return "unknown";
}

DoctorCheck desktop_check(const std::vector<DoctorCheck>& examined) {
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  const DesktopFacts facts{
      .current_desktop = current != nullptr ? current : "",
      .wayland = set("WAYLAND_DISPLAY"),
      .x11 = set("DISPLAY"),
      .tray_host = std::ranges::any_of(examined,
                                       [](const DoctorCheck& check) {
                                         // The row is found by its text, so this string and the
                                         // one in the doctor's tray_checks must change together.
                                         return check.what == "tray host" &&
                                                check.verdict == DoctorCheck::Verdict::Ok;
                                       }),
  };
  const DesktopCase desktop = classify_desktop(facts);
  const bool no_tray =
      desktop == DesktopCase::GnomeWithoutTrayHost || (desktop != DesktopCase::None && !facts.tray_host);
  std::string detail(describe_desktop(desktop));
  if (no_tray && desktop != DesktopCase::GnomeWithoutTrayHost)
    detail += " (no tray host is registered now: closing minimises)";
  // A session without a display gets Ok here; the doctor's "display" row reports that as missing.
  return {"desktop", no_tray ? DoctorCheck::Verdict::Note : DoctorCheck::Verdict::Ok, detail};
}

}  // namespace korvanta
