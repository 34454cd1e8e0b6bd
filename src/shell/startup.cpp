#include "shell/startup.hpp"

#include <algorithm>
#include <utility>

#include "shell/apply.hpp"
#include "shell/deep_links.hpp"
#include "shell/ports/app.hpp"
#include "shell/state.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"

namespace korvanta {

LaunchMode launch_mode_from_env(std::span<const char* const> args) {
  const bool minimized = std::ranges::any_of(
      args, [](const char* arg) { return arg != nullptr && std::string_view(arg) == kMinimizedArgument; });
  return minimized ? LaunchMode::Minimized : LaunchMode::Normal;
}

Status run_setup_hook(App& app, const DesktopShellConfig& config, LaunchMode mode,
                      const SetupServices& services) {
  auto store = services.open_store(kDesktopStoreFile);
  if (!store) return std::unexpected(std::move(store.error()));

  // The runtime state from the stored record, the configuration and the launch-at-login service, and the
  // holder around it with the last alerted notification read from the same store.
  auto holder = create_desktop_shell_state(app, config, std::move(*store));
  if (!holder) return std::unexpected(std::move(holder.error()));
  services.manage_state(std::shared_ptr<DesktopShellState>(std::move(*holder)));

  if (auto shell = setup_shell(app, mode); !shell) return shell;

  // The pages hear the state once even when no change was applied during start-up.
  return broadcast_runtime_state(app);
}

Status setup_shell(App& app, LaunchMode mode) {
  Windows& windows = app.windows();
  if (!windows.exists(kControlCenterLabel)) return fail("control center window is not available");
  attach_hide_to_tray_behavior(app, kControlCenterLabel);

  if (auto tray = build_tray(app); !tray) return tray;
  DesktopShellState* state = app.state();
  if (state == nullptr) return fail("desktop shell state is not available");
  // Whether a host shows the icon decides whether closing hides or minimises; it is followed from here on.
  const bool has_host = app.tray().has_host(kTrayId);
  DesktopRuntimeState connected =
      state->update([&](DesktopRuntimeState& current) { current.tray_connected = has_host; });
  if (auto applied = apply_runtime_state(app, std::move(connected)); !applied) {
    return std::unexpected(std::move(applied.error()));
  }

  // Links present at start. A link comes from whatever started us (a browser, say): one that fails is
  // skipped and reported, and never keeps the shell from starting. The service failing to report them
  // counts as none.
  bool start_up_link_shown = false;
  if (auto links = app.deep_links().start_up_links(); links) {
    start_up_link_shown = handle_deep_links(app, *links) > 0;
  }
  // Subscribed only now, so no start-up link is handled twice.
  app.deep_links().subscribe([&app](std::vector<url::Url> links) { (void)handle_deep_links(app, links); });

  // A start-up link has shown its window already.
  if (start_up_link_shown) return {};
  if (mode == LaunchMode::Minimized) {
    // Only the tray shows; a failure to hide changes nothing worth stopping for.
    (void)windows.hide(kControlCenterLabel);
    // With no tray host to show the icon, the main app window waits in the taskbar instead.
    if (!state->snapshot().tray_connected) {
      return open_remote_route_minimized(app, state->snapshot().last_remote_route);
    }
    return {};
  }
  return open_remote_route(app, state->snapshot().last_remote_route);
}

}  // namespace korvanta
