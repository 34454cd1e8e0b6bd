// Start-up: the launch mode and the setup hook that the toolkit runs once its event loop is ready.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "core/config.hpp"
#include "core/error.hpp"

namespace korvanta {

class App;
class DesktopShellState;
class Store;

enum class LaunchMode { Normal, Minimized };

// The argument that selects a start without windows; launch at login starts the shell with it.
inline constexpr std::string_view kMinimizedArgument = "--minimized";

// The launch mode from the process's start-up environment, which for this decision is its argument list
// alone: `Minimized` when any argument, the program path included, is exactly "--minimized". Nothing else
// on the command line and no environment variable is read.
LaunchMode launch_mode_from_env(std::span<const char* const> args);

// What the setup hook needs besides `App`: the store service, which opens a state file by name, and the
// application's registry of managed objects.
struct SetupServices {
  std::function<Result<std::shared_ptr<Store>>(std::string_view file_name)> open_store;
  std::function<void(std::shared_ptr<DesktopShellState>)> manage_state;
};

// The setup hook: opens the state file, builds the runtime state and the holder, registers it, sets up
// the windows and broadcasts the first state. The first failing step ends it with that step's error.
Status run_setup_hook(App& app, const DesktopShellConfig& config, LaunchMode mode,
                      const SetupServices& services);

// Attaches close handling to the Control Center, builds the tray and marks it connected, handles the
// deep links present at start (one that fails is skipped and reported) and subscribes to later ones, then
// opens the first window: none when a start-up link chose it, none for `Minimized` (the Control Center is
// hidden), else the main app window at the last remote route.
Status setup_shell(App& app, LaunchMode mode);

}  // namespace korvanta
