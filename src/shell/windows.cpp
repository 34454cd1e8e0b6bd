// The two windows (windows.hpp): from the threads of their callers.
#include "shell/windows.hpp"

#include <utility>

#include "core/routing.hpp"
#include "core/text.hpp"
#include "core/url/url.hpp"
#include "shell/apply.hpp"
#include "shell/shell.hpp"

namespace korvanta {
namespace {

// Show, unminimize and focus, in that order; each is tried even when the one before failed.
void bring_forward(Windows& windows, std::string_view label) {
  (void)windows.show(label);
  (void)windows.unminimize(label);
  (void)windows.focus(label);
}

Status applied(Result<DesktopRuntimeState> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

// Minimised before it is shown, so it never flashes up on the screen.
void show_minimized(Windows& windows, std::string_view label) {
  (void)windows.minimize(label);
  (void)windows.show(label);
}

// Where a window goes when the user closes it while hiding to the tray: into the tray, or, with no tray
// host to show the icon, into the taskbar.
void put_away(Windows& windows, std::string_view label, bool tray_connected) {
  if (tray_connected) {
    (void)windows.hide(label);
  } else {
    (void)windows.minimize(label);
  }
}

bool any_window_shown(Windows& windows, std::string_view except = {}) {
  for (const std::string& label : windows.labels()) {
    if (label != except && windows.is_visible(label).value_or(false)) return true;
  }
  return false;
}

enum class Presentation { Forward, Minimized };

Status open_main_window(Shell& shell, std::optional<std::string_view> route, Presentation presentation) {
  DesktopShellState& holder = shell.holder();
  const std::string target = normalize_remote_route(route);
  DesktopRuntimeState next = holder.update([&](DesktopRuntimeState& current) {
    current.last_remote_route = target;
    current.auth_required = is_auth_route(target);
  });

  auto url = remote_app_url(holder.snapshot().remote_origin, holder.config().remote_origin, target);
  if (!url) return std::unexpected(std::move(url.error()));

  // Looking up and creating are one step: of two routes opened at once, one creates the window and the
  // other navigates it.
  Windows& windows = shell.ports.windows;
  WebViewWindowOptions options = main_app_window_options(*url);
  if (presentation == Presentation::Minimized) options.visible = options.focused = false;
  auto created = windows.create_if_absent(options);
  if (!created) return fail("failed to create the shared app window", std::move(created.error()));
  if (*created) {
    attach_hide_to_tray_behavior(shell, kMainWindowLabel);
  } else {
    (void)windows.navigate(kMainWindowLabel, *url);
  }
  if (presentation == Presentation::Minimized) {
    show_minimized(windows, kMainWindowLabel);
  } else if (!*created) {
    focus_window(shell);  // a new window is already visible and focused
  }
  return applied(apply_runtime_state(shell, std::move(next)));
}

}  // namespace

WebViewWindowOptions main_app_window_options(std::string url) {
  WebViewWindowOptions options;
  options.label = std::string(kMainWindowLabel);
  options.title = "Korvanta";
  options.url = std::move(url);
  options.width = 1600;
  options.height = 980;
  options.min_width = 1100;
  options.min_height = 720;
  options.center = true;
  options.resizable = true;
  options.visible = true;
  options.focused = true;
  return options;
}

bool is_auth_route(std::string_view route) { return route == "/login" || route == "/register"; }

Result<std::string> remote_app_url(std::string_view runtime_origin, std::string_view configured_origin,
                                   std::string_view route) {
  const std::string_view origin =
      trim_unicode_whitespace(runtime_origin).empty() ? configured_origin : runtime_origin;
  // No separator is added or removed: the route always begins with "/".
  std::string text(origin);
  text += route;
  auto parsed = url::parse(text);
  if (!parsed) return fail("failed to construct remote app URL", std::move(parsed.error()));
  return parsed->href();
}

bool focus_window(Shell& shell) {
  Windows& windows = shell.ports.windows;
  if (!windows.exists(kMainWindowLabel)) return false;
  bring_forward(windows, kMainWindowLabel);
  return true;
}

Status open_remote_route(Shell& shell, std::optional<std::string_view> route) {
  return open_main_window(shell, route, Presentation::Forward);
}

Status open_remote_route_minimized(Shell& shell, std::optional<std::string_view> route) {
  return open_main_window(shell, route, Presentation::Minimized);
}

Status show_control_center_window(Shell& shell, std::optional<std::string_view> route) {
  DesktopShellState& holder = shell.holder();
  const std::string fallback = holder.snapshot().default_desktop_route;
  DesktopRuntimeState next = holder.update([&](DesktopRuntimeState& current) {
    current.current_desktop_route = normalize_desktop_route(route, fallback);
  });

  Windows& windows = shell.ports.windows;
  if (!windows.exists(kControlCenterLabel)) return fail("control center window is not available");
  // The page's URL stays as it is: the page moves to the new route when the applied state reaches it.
  bring_forward(windows, kControlCenterLabel);
  return applied(apply_runtime_state(shell, std::move(next)));
}

void attach_hide_to_tray_behavior(Shell& shell, std::string_view label) {
  shell.ports.windows.on_close_requested(label, [&shell, label = std::string(label)] {
    DesktopShellState& holder = shell.holder();
    if (holder.quitting()) return false;
    const DesktopRuntimeState current = holder.snapshot();
    Windows& windows = shell.ports.windows;
    if (!current.hide_to_tray) {
      // Hidden windows (the Control Center is hidden from start) would keep a shell running that nothing
      // shows: without a tray host, closing the last window on the screen ends it.
      if (!current.tray_connected && !any_window_shown(windows, label)) quit_desktop(shell);
      return false;
    }
    if (windows.exists(label)) put_away(windows, label, current.tray_connected);
    return true;
  });
}

bool hide_instead_of_exiting(Shell& shell) {
  DesktopShellState& holder = shell.holder();
  if (holder.quitting()) return false;
  const DesktopRuntimeState current = holder.snapshot();
  if (!current.hide_to_tray) return false;
  Windows& windows = shell.ports.windows;
  for (const std::string& label : windows.labels()) {
    // A hidden window stays hidden: minimising would only mark it for its next showing.
    if (current.tray_connected || windows.is_visible(label).value_or(false)) {
      put_away(windows, label, current.tray_connected);
    }
  }
  if (!current.tray_connected) keep_a_window_reachable(shell);
  return true;
}

void keep_a_window_reachable(Shell& shell) {
  DesktopShellState& holder = shell.holder();
  if (holder.quitting()) return;
  Windows& windows = shell.ports.windows;
  if (any_window_shown(windows)) return;
  if (windows.exists(kMainWindowLabel)) {
    show_minimized(windows, kMainWindowLabel);
    return;
  }
  (void)open_remote_route_minimized(shell, holder.snapshot().last_remote_route);
}

void quit_desktop(Shell& shell) {
  // Set first, so the exit request and every close it causes go ahead instead of hiding.
  shell.holder().set_quitting();
  shell.ports.run_loop.request_exit(0);
}

}  // namespace korvanta
