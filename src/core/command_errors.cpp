// The call-failure texts (command_errors.hpp): written by the bridge on the main thread and by the shell's
// commands on whichever thread runs them. Pure; any thread.
#include "core/command_errors.hpp"

#include <string>

namespace korvanta {
namespace {

std::string command_text(std::string_view command) { return "command " + std::string(command); }

}  // namespace

Error command_not_found(std::string_view command) { return Error(command_text(command) + " not found"); }

Error command_not_allowed(std::string_view command, std::string_view window, std::string_view url,
                          std::string_view reason) {
  std::string text = command_text(command) + " not allowed on window \"" + std::string(window) + "\"";
  if (!url.empty()) text += ", URL " + std::string(url);
  return Error(text + " (" + std::string(reason) + ")");
}

Error invalid_args(std::string_view command, std::string_view reason) {
  return Error("invalid args for " + command_text(command) + ": " + std::string(reason));
}

Error invalid_arg(std::string_view command, std::string_view key, std::string_view reason) {
  return Error("invalid args `" + std::string(key) + "` for " + command_text(command) + ": " +
               std::string(reason));
}

Error command_returned_no_answer(std::string_view command) {
  return Error(command_text(command) + " returned no answer");
}

}  // namespace korvanta
