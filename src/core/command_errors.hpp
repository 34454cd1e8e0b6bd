// The texts a page receives when one of its calls fails before or instead of running: one family for
// the toolkit's operations and the shell's commands alike. A command is named as the page called it,
// an argument by its key in backticks.
//
//   command C not found
//   command C not allowed on window "L", URL U (reason)    (no URL for a caller that may not learn it)
//   invalid args for command C: reason          (the arguments as a whole)
//   invalid args `K` for command C: reason      (one argument)
//   command C cannot run: reason
//   command C returned no answer
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace korvanta {

Error command_not_found(std::string_view command);
Error command_not_allowed(std::string_view command, std::string_view window, std::string_view url,
                          std::string_view reason);
Error invalid_args(std::string_view command, std::string_view reason);
Error invalid_arg(std::string_view command, std::string_view key, std::string_view reason);
Error command_returned_no_answer(std::string_view command);

}  // namespace korvanta
