// The single-instance service (platform/single_instance): a later launch of the program is handed to the
// instance that runs, on the service's own thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvanta {

struct SecondLaunch {
  std::vector<std::string> arguments;  // the whole list, the program path first
  std::string working_directory;
  // The token the desktop handed the later launch (XDG_ACTIVATION_TOKEN, or DESKTOP_STARTUP_ID on X11),
  // empty when it gave none: with it the running instance's window may take the focus.
  std::string activation_token;
};

// Runs in the running instance, on a thread of the service's own, once for each later launch.
using SecondLaunchHandler = std::function<void(const SecondLaunch&)>;

}  // namespace korvanta
