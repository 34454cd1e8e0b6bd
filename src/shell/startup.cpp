// Start-up (startup.hpp): the launch mode for `run`, the setup hook on the main thread.
#include "shell/startup.hpp"

#include <algorithm>
#include <utility>

#include "shell/apply.hpp"
#include "shell/deep_links.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"

namespace korvanta {

LaunchMode launch_mode_from_arguments(std::span<const char* const> args) {
  const bool minimized = std::ranges::any_of(
      args, [](const char* arg) { return arg != nullptr && std::string_view(arg) == kMinimizedArgument; });
  return minimized ? LaunchMode::Minimized : LaunchMode::Normal;
}

Status run_setup_hook(Shell& shell, LaunchMode mode) {
  if (auto set_up = setup_shell(shell, mode); !set_up) return set_up;
  // The pages hear the state once even when no change was applied during start-up.
  if (auto sent = broadcast_runtime_state(shell); !sent) return sent;
  shell.mark_set_up();
  return {};
}

Status setup_shell(Shell& shell, LaunchMode mode) {
  Windows& windows = shell.ports.windows;
  if (!windows.exists(kControlCenterLabel)) return fail("control center window is not available");
  attach_hide_to_tray_behavior(shell, kControlCenterLabel);

  if (auto tray = build_tray(shell); !tray) return tray;
  DesktopShellState& holder = shell.holder();
  // Whether a host shows the icon decides whether closing hides or minimises; it is followed from here on.
  const bool has_host = shell.ports.tray.has_host(kTrayId);
  DesktopRuntimeState connected =
      holder.update([&](DesktopRuntimeState& current) { current.tray_connected = has_host; });
  if (auto applied = apply_runtime_state(shell, std::move(connected)); !applied) {
    return std::unexpected(std::move(applied.error()));
  }

  // Links present at start. A link comes from whatever started us (a browser, say): one that fails is
  // skipped and reported, and never keeps the shell from starting. The service failing to report them
  // counts as none.
  bool start_up_link_shown = false;
  if (auto links = shell.ports.deep_links.start_up_links(); links) {
    start_up_link_shown = handle_deep_links(shell, *links) > 0;
  }
  // Subscribed only now, so no start-up link is handled twice.
  shell.ports.deep_links.subscribe(
      [&shell](std::vector<url::Url> links) { (void)handle_deep_links(shell, links); });

  // After a Normal start the Control Center's page is made ready in the background, so that the tray
  // shows it at once; a Minimized start asked for the smallest footprint and loads it when first shown.
  if (mode == LaunchMode::Normal) windows.prepare_when_idle(kControlCenterLabel, kMainWindowLabel);

  // A start-up link has shown its window already.
  if (start_up_link_shown) return {};
  if (mode == LaunchMode::Minimized) {
    // Only the tray shows; a failure to hide changes nothing worth stopping for.
    (void)windows.hide(kControlCenterLabel);
    // With no tray host to show the icon, the main app window waits in the taskbar instead.
    if (!holder.snapshot().tray_connected) {
      return open_remote_route_minimized(shell, holder.snapshot().last_remote_route);
    }
    return {};
  }
  return open_remote_route(shell, holder.snapshot().last_remote_route);
}

}  // namespace korvanta
