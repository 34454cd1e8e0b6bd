// The process entry of the shell, called by `main` on the main thread: configuration, launch mode, the
// Linux implementations of the shell's ports, the shell, then the toolkit's event loop.
#pragma once

#include <span>

namespace korvanta {

// Runs the shell with the process's argument list and returns the process's exit status: 101 when the
// configuration is invalid or the application cannot be built.
int run(std::span<const char* const> args);

}  // namespace korvanta
