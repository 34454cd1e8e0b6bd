// Start-up: the launch mode, read by `run` (app/run.cpp), and the setup hook that the toolkit runs on the
// main thread once its event loop is ready.
#pragma once

#include <span>
#include <string_view>

#include "core/error.hpp"

namespace korvanta {

class Shell;

enum class LaunchMode { Normal, Minimized };

// The argument that selects a start without windows; launch at login starts the shell with it.
inline constexpr std::string_view kMinimizedArgument = "--minimized";

// The launch mode from the process's argument list: `Minimized` when any argument, the program path
// included, is exactly "--minimized". Nothing else on the command line and no environment variable is read.
LaunchMode launch_mode_from_arguments(std::span<const char* const> args);

// The setup hook: sets up the windows (`setup_shell`) and broadcasts the first state. The first failing
// step ends it with that step's error.
Status run_setup_hook(Shell& shell, LaunchMode mode);

// Attaches close handling to the Control Center, builds the tray and marks it connected, handles the
// deep links present at start (one that fails is skipped and reported) and subscribes to later ones, then
// opens the first window: none when a start-up link chose it, none for `Minimized` (the Control Center is
// hidden), else the main app window at the last remote route.
Status setup_shell(Shell& shell, LaunchMode mode);

}  // namespace korvanta
