// The one-shot flags (command_line.hpp): read by `run` on the main thread before anything starts.
#include "app/command_line.hpp"

#include <array>
#include <utility>

namespace korvanta {

// Picks the one-shot action from the arguments and builds the text that --help prints. Each
// argument is compared whole with a fixed table, in command-line order, so the earlier argument
// wins whatever its place in the table: `--doctor --help` gives Doctor. Arguments that match no
// flag are passed over without an error, and Run is the answer when none matches.
CommandLineAction command_line_action(std::span<const char* const> args) {
  static constexpr std::array<std::pair<std::string_view, CommandLineAction>, 6> kFlags = {{
      {"--version", CommandLineAction::PrintVersion},
      {"--help", CommandLineAction::PrintHelp},
      {"-h", CommandLineAction::PrintHelp},
      {"--integrate", CommandLineAction::Integrate},
      {"--remove-integration", CommandLineAction::RemoveIntegration},
      {"--doctor", CommandLineAction::Doctor},
  }};
  // Index 0 holds the program name. An empty span never enters the loop and gives Run.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == nullptr) continue;
    for (const auto& [flag, action] : kFlags) {
      // The flag is a string_view, so this compares text and not pointers; "--version=1" does not
      // match.
      if (args[i] == flag) return action;
    }
  }
  return CommandLineAction::Run;
}

// The scheme is expected without "://", which the text adds in both places that show a link.
std::string help_text(std::string_view program, std::string_view product_name, std::string_view scheme) {
  std::string text;
  text += "Usage: " + std::string(program) + " [--minimized] [" + std::string(scheme) + "://LINK]\n";
  text += "       " + std::string(program) +
          " --integrate | --remove-integration | --doctor | --version | --help\n\n";
  text += std::string(product_name) + " Desktop shows the " + std::string(product_name) +
          " web application in a window of its own.\n"
          "A second start hands its link to the shell that already runs.\n\n";
  text +=
      "  --minimized           start without showing a window (launch at login starts it so)\n"
      "  --integrate           add this bundle to the desktop: its launcher entry, icons and the " +
      std::string(scheme) +
      ":// link handler,\n"
      "                        for this user; run it again after moving the bundle\n"
      "  --remove-integration  remove what --integrate added\n"
      "  --doctor              check what the shell needs from this desktop and exit (1 when something\n"
      "                        required is missing)\n"
      "  --version             print the version and exit\n"
      "  --help                print this help and exit\n";
  return text;
}

}  // namespace korvanta
