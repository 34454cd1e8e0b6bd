// The shell's two windows: the main app window that shows the hosted application and the Control Center.
// Every navigation records its route in the runtime state, acts on the window, then applies the state.
// Called by the tray, the commands, the deep links and the toolkit's close and exit requests, from their
// threads; the window operations may run on any.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/ports/windows.hpp"

namespace korvanta {

class Shell;

inline constexpr std::string_view kMainWindowLabel = "main-app";
inline constexpr std::string_view kControlCenterLabel = "control-center";

// The main app window as it is created, showing `url`.
WebViewWindowOptions main_app_window_options(std::string url);

// Whether the hosted application is on a sign-in route: exactly "/login" or "/register".
bool is_auth_route(std::string_view route);

// The base origin (the runtime origin, or the configured one when that is blank) immediately followed by
// `route`, parsed as an absolute URL. Fails with "failed to construct remote app URL".
Result<std::string> remote_app_url(std::string_view runtime_origin, std::string_view configured_origin,
                                   std::string_view route);

// Shows, unminimizes and focuses the main app window; false when it does not exist.
bool focus_window(Shell& shell);

// Opens the hosted application at `route` (normalised; none gives "/dashboard") in the main app window,
// creating the window on first use.
Status open_remote_route(Shell& shell, std::optional<std::string_view> route);

// Shows the Control Center at `route`, or at the user's default desktop route when the route is absent
// or not a Control Center route. The page follows the route from the state it receives.
Status show_control_center_window(Shell& shell, std::optional<std::string_view> route);

// Opens the hosted application at `route` as `open_remote_route` does, but with the main app window shown
// minimised instead of brought forward: a start at login where no tray host shows the icon.
Status open_remote_route_minimized(Shell& shell, std::optional<std::string_view> route);

// Turns close requests of window `label` into hiding while `hideToTray` is on and no quit was asked for;
// into minimising while no tray host shows the icon (`trayConnected` false), so it stays in the taskbar.
// With `hideToTray` off and no tray host, closing the last window shown quits the shell.
void attach_hide_to_tray_behavior(Shell& shell, std::string_view label);

// The exit-request rule, on the main thread: while `hideToTray` is on and no quit was asked for, hides
// every window (minimises it without a tray host) and returns true, so the exit is cancelled; otherwise
// does nothing and returns false, so the exit goes ahead.
bool hide_instead_of_exiting(Shell& shell);

// Without a tray host a shell that shows no window cannot be reached: the main app window is shown
// minimised then (opened at the last route if it never was). Nothing happens once quitting.
void keep_a_window_reachable(Shell& shell);

// The one way out that always ends the process: marks the holder as quitting, so that the exit request
// and every close it causes go ahead instead of hiding, and asks the application to exit with 0. Used by
// the tray's "Quit Desktop" and when the session ends (a termination signal).
void quit_desktop(Shell& shell);

}  // namespace korvanta
