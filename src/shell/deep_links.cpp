#include "shell/deep_links.hpp"

#include <algorithm>
#include <string>

#include "core/routing.hpp"
#include "shell/apply.hpp"
#include "shell/ports/app.hpp"
#include "shell/state.hpp"
#include "shell/windows.hpp"

namespace korvanta {

Status handle_deep_link(App& app, const url::Url& link) {
  DesktopShellState* state = app.state();
  if (state == nullptr) return fail("desktop shell state is not available");

  const DeepLinkTarget target = deep_link_target(link);
  const std::string text = link.href();
  DesktopRuntimeState next = state->update([&](DesktopRuntimeState& current) {
    auto& queue = current.pending_deep_links;
    // A link queued already keeps its place; it is still applied and opened below.
    if (std::ranges::find(queue, text) != queue.end()) return;
    queue.insert(queue.begin(), text);
    if (queue.size() > kDeepLinkQueueLimit) queue.resize(kDeepLinkQueueLimit);
  });

  // The pages hear of the queued link before its window moves.
  if (auto applied = apply_runtime_state(app, std::move(next)); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  if (target.kind == DeepLinkTarget::Kind::Remote) return open_remote_route(app, target.route);
  return show_control_center_window(app, target.route);
}

std::size_t handle_deep_links(App& app, std::span<const url::Url> links) {
  std::size_t handled = 0;
  for (const url::Url& link : links) {
    if (auto status = handle_deep_link(app, link); status) {
      ++handled;
    } else {
      app.deep_links().report_skipped(link, status.error());
    }
  }
  return handled;
}

void handle_second_launch(App& app, const SecondLaunch& launch) {
  app.use_activation_token(launch.activation_token);
  app.deep_links().take_launch_arguments(launch.arguments);
  handle_second_instance(app);
}

void handle_second_instance(App& app) {
  if (focus_window(app)) return;
  DesktopShellState* state = app.state();
  if (state == nullptr) return;
  (void)show_control_center_window(app, state->snapshot().current_desktop_route);
}

}  // namespace korvanta
