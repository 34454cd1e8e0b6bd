// The shell object (shell.hpp): built by `run` on the main thread before the event loop starts.
#include "shell/shell.hpp"

#include <utility>

namespace korvanta {

Result<std::unique_ptr<Shell>> Shell::create(Ports ports, DesktopShellConfig config, ShellOptions options) {
  auto holder =
      create_desktop_shell_state(ports.launch_at_login, options.version, std::move(config), ports.store);
  if (!holder) return std::unexpected(std::move(holder.error()));
  return std::make_unique<Shell>(ports, std::move(options), std::move(*holder));
}

Shell::Shell(Ports the_ports, ShellOptions the_options, std::unique_ptr<DesktopShellState> holder)
    : ports(the_ports), options(std::move(the_options)), holder_(std::move(holder)) {}

Shell::~Shell() { (void)ports.launcher_badge.clear(); }

}  // namespace korvanta
