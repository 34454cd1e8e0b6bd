// The shell: the product's behaviour on its ports, owning the state holder and the workers of its
// commands. `run` (app/run.cpp) builds it on the main thread before the event loop starts and drops it
// after the loop has ended. What the toolkit and the services call, each taking the shell:
// `run_setup_hook` (startup.hpp), `dispatch_desktop_command` (commands.hpp) and `hide_instead_of_exiting`
// (windows.hpp) on the main thread; `handle_second_launch` (deep_links.hpp) on the single-instance
// service's thread; `quit_desktop` (windows.hpp) from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/config.hpp"
#include "core/error.hpp"
#include "shell/background_tasks.hpp"
#include "shell/ports/ports.hpp"
#include "shell/state.hpp"

namespace korvanta {

// What the shell is told about the program besides its configuration.
struct ShellOptions {
  std::string version;  // the running version, as text
  // The 32x32 default window icon, shown by the tray; without it the tray cannot be built.
  std::optional<Image> tray_icon;
};

class Shell {
 public:
  // Builds the holder from the store's record, the configuration and the launch-at-login service.
  // Fails with "failed to read desktop autostart state" when that service fails.
  static Result<std::unique_ptr<Shell>> create(Ports ports, DesktopShellConfig config, ShellOptions options);
  // Around a holder built already.
  Shell(Ports the_ports, ShellOptions the_options, std::unique_ptr<DesktopShellState> holder);
  // Clears the launcher's count, which the shell set.
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const Ports ports;
  const ShellOptions options;
  DesktopShellState& holder() const { return *holder_; }
  BackgroundTasks& background() { return background_; }
  // Whether the setup hook has ended. Until then a failed save must end start-up, so the loop's thread
  // waits for the outcome of its saves.
  bool set_up() const { return set_up_.load(std::memory_order_acquire); }
  void mark_set_up() { set_up_.store(true, std::memory_order_release); }

 private:
  std::unique_ptr<DesktopShellState> holder_;
  std::atomic<bool> set_up_{false};
  // Last, so it stops first: its tasks use the holder and the ports.
  BackgroundTasks background_;
};

}  // namespace korvanta
