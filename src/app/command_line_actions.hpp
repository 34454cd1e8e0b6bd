// The command-line flags that do one thing instead of starting the shell: --version, --help, --doctor,
// --integrate and --remove-integration. Called by `run` (app/run.cpp) on the main thread, first thing.
#pragma once

#include <optional>
#include <span>

namespace korvanta {

// Does what the flags ask and returns the process's exit status; nothing when the shell should run.
std::optional<int> run_command_line_action(std::span<const char* const> args);

}  // namespace korvanta
