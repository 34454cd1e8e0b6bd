// The commands that the two pages call. Each call carries a JSON object of named arguments and is
// answered with a JSON value or one error string; the bridge serialises the value once, when it replies.
// Which page may call what is decided by the toolkit before a call gets here; the toolkit calls
// `dispatch_desktop_command` on the main thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contract.hpp"
#include "core/error.hpp"
#include "shell/ports/command_reply.hpp"

namespace korvanta {

class DesktopShellState;
class Shell;

// The command table, in its fixed order.
std::vector<std::string> desktop_command_names();

// Runs command `name` with `args` (an object; null counts as an empty one) and answers through `reply`
// exactly once: inline for the commands that only read (`desktop_get_state`, `desktop_open_external_url`),
// from the shell's one ordered worker, in the order of the calls, for those that apply the state (so no state
// file is written on the calling thread), and from the one update task for the update commands (a call
// of the command that task runs joins it). Argument errors name the argument and the command, and nothing
// runs. The one place where an unknown command is refused.
void dispatch_desktop_command(Shell& shell, std::string_view name, const nlohmann::json& args,
                              CommandReply reply);

// The command bodies, once their arguments are decoded.
DesktopRuntimeState desktop_get_state(DesktopShellState& holder);
Result<DesktopRuntimeState> desktop_update_preferences(Shell& shell, const DesktopPreferencesUpdate& updates);
Result<DesktopRuntimeState> desktop_sync_remote_state(Shell& shell,
                                                      const DesktopRemoteStateSyncPayload& payload);
Status desktop_show_control_center(Shell& shell, std::optional<std::string_view> route);
Status desktop_open_main_window(Shell& shell, std::optional<std::string_view> route);
Status desktop_open_external_url(Shell& shell, std::string_view url);
Result<DesktopRuntimeState> desktop_clear_deep_links(Shell& shell);

}  // namespace korvanta
