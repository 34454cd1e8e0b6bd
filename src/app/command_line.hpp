// The command-line flags that do one thing and exit instead of starting the shell. Read by `run`
// (app/run.cpp) on the main thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace korvanta {

enum class CommandLineAction { Run, PrintVersion, PrintHelp, Integrate, RemoveIntegration, Doctor };

// The first of --version, --help, --integrate, --remove-integration and --doctor among the arguments after
// the program name decides; without any of them the shell runs (and reads --minimized and links itself).
CommandLineAction command_line_action(std::span<const char* const> args);

// What --help prints: the flags, and the link scheme the shell opens.
std::string help_text(std::string_view program, std::string_view product_name, std::string_view scheme);

}  // namespace korvanta
