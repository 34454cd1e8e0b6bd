// Deep links and later launches (deep_links.hpp): the setup hook's thread, the deep-link service's and
// the single-instance service's.
#include "shell/deep_links.hpp"

#include <algorithm>
#include <string>

#include "core/routing.hpp"
#include "shell/apply.hpp"
#include "shell/shell.hpp"
#include "shell/windows.hpp"

namespace korvanta {

Status handle_deep_link(Shell& shell, const url::Url& link) {
  const DeepLinkTarget target = deep_link_target(link);
  const std::string text = link.href();
  DesktopRuntimeState next = shell.holder().update([&](DesktopRuntimeState& current) {
    auto& queue = current.pending_deep_links;
    // A link queued already keeps its place; it is still applied and opened below.
    if (std::ranges::find(queue, text) != queue.end()) return;
    queue.insert(queue.begin(), text);
    if (queue.size() > kDeepLinkQueueLimit) queue.resize(kDeepLinkQueueLimit);
  });

  // The pages hear of the queued link before its window moves.
  if (auto applied = apply_runtime_state(shell, std::move(next)); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  if (target.kind == DeepLinkTarget::Kind::Remote) return open_remote_route(shell, target.route);
  return show_control_center_window(shell, target.route);
}

std::size_t handle_deep_links(Shell& shell, std::span<const url::Url> links) {
  std::size_t handled = 0;
  for (const url::Url& link : links) {
    if (auto status = handle_deep_link(shell, link); status) {
      ++handled;
    } else {
      shell.ports.deep_links.report_skipped(link, status.error());
    }
  }
  return handled;
}

void handle_second_launch(Shell& shell, const SecondLaunch& launch) {
  shell.ports.run_loop.use_activation_token(launch.activation_token);
  shell.ports.deep_links.take_launch_arguments(launch.arguments);
  if (focus_window(shell)) return;
  (void)show_control_center_window(shell, shell.holder().snapshot().current_desktop_route);
}

void SecondLaunchHandoff::operator()(const SecondLaunch& launch) {
  if (Shell* shell = shell_.load()) return handle_second_launch(*shell, launch);
  deep_links_.take_launch_arguments(launch.arguments);
}

}  // namespace korvanta
