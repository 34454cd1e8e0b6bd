// The two update commands: check for a newer release on the user's channel, and install it.
//
// Called by the command table (commands.cpp) on its update worker, never on the main thread: they wait
// on the network and the disk. The runtime lock is taken only to read the channel and to record the result.
#pragma once

#include <string_view>

#include "core/contract.hpp"
#include "core/error.hpp"
#include "core/url/url.hpp"

namespace korvanta {

class Shell;

// The configured endpoint with the query pair "channel=<channel>" appended, keeping any pairs it has.
// Fails with "failed to parse updater endpoint".
Result<url::Url> updater_endpoint_with_channel(std::string_view endpoint, std::string_view channel);

// Records whether a newer release exists (`updateAvailable`, `updateVersion`) and, for an installation
// that the system's package manager updates, from where (`updateSource`); then applies the state.
Result<DesktopRuntimeState> desktop_check_for_updates(Shell& shell);

// Checks again, and when there is a newer release downloads, verifies and installs it, then clears the
// update fields and applies the state. The running process keeps its version until the next launch.
Result<DesktopRuntimeState> desktop_install_update(Shell& shell);

}  // namespace korvanta
