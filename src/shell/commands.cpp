// The command table (commands.hpp): called by the toolkit on the main thread; the commands run where
// their execution says.
#include "shell/commands.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "core/command_errors.hpp"
#include "core/external_url.hpp"
#include "core/routing.hpp"
#include "core/url/url.hpp"
#include "shell/apply.hpp"
#include "shell/shell.hpp"
#include "shell/updates.hpp"
#include "shell/windows.hpp"

namespace korvanta {
namespace {

using nlohmann::json;

// The hosted application's list is kept to its newest entries.
constexpr std::size_t kMaxRecentNotifications = 8;

// Synchronous: answered on the calling thread (the GTK main thread for a page). InOrder: changes and
// applies the state, so it writes the state file; runs on the one worker, in the order the calls came.
// Background: update work, one task at a time on a thread of its own, which a call of the same command
// joins while it runs.
enum class Execution { Synchronous, InOrder, Background };

using Handler = CommandAnswer (*)(Shell&, const json& args);

// One row of the table. `find_command` hands out a pointer to a row, and
// `dispatch_desktop_command` reads `execution` to choose the thread before `run_command` calls
// `handler`.
struct Command {
  std::string_view name;
  Execution execution;
  Handler handler;
};

// --- arguments --------------------------------------------------------------------------------------

std::string describe(const json& value) {
  // Only the kind of the value goes into an error message, not its content. The last return takes
  // whatever the tests let through, which for parsed JSON text is an object.
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

// The result points into `args` and is valid only as long as `args` is; callers read or copy the
// value before they return. A key that holds null counts as missing.
Result<const json*> required_arg(const json& args, std::string_view key, std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) {
    return std::unexpected(invalid_arg(command, key, "missing required key `" + std::string(key) + "`"));
  }
  return &*it;
}

// Two layers: the outer result says whether the argument could be read, the inner optional whether
// it was given. A missing key and null both give an empty optional, while an empty string counts
// as given.
Result<std::optional<std::string>> optional_string_arg(const json& args, std::string_view key,
                                                       std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    return std::unexpected(invalid_arg(command, key, "expected a string or null, found " + describe(*it)));
  }
  return it->get<std::string>();
}

// Presence is tested before the type, so null is reported as a missing key and not as a value of
// the wrong type.
Result<std::string> required_string_arg(const json& args, std::string_view key, std::string_view command) {
  auto value = required_arg(args, key, command);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!(*value)->is_string()) {
    return std::unexpected(invalid_arg(command, key, "expected a string, found " + describe(**value)));
  }
  return (*value)->get<std::string>();
}

// Reads a record argument with `reader`, whose error names the key of the record that failed.
template <class Record>
Result<Record> record_arg(const json& args, std::string_view key, std::string_view command,
                          Result<Record> (*reader)(const json&)) {
  // Only presence is checked here. A value of the wrong kind, such as a number where a record
  // belongs, goes to `reader` as it is.
  auto value = required_arg(args, key, command);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = reader(**value);
  if (!record) return std::unexpected(invalid_arg(command, key, record.error().chain()));
  return record;
}

// --- answers ----------------------------------------------------------------------------------------

CommandAnswer state_answer(Result<DesktopRuntimeState> state) {
  if (!state) return std::unexpected(std::move(state.error()));
  return to_ordered_json(*state);
}

CommandAnswer null_answer(Status status) {
  // A command without a result answers success with JSON null, so the page can tell it from a
  // failure.
  if (!status) return std::unexpected(std::move(status.error()));
  return nullptr;
}

// --- the table --------------------------------------------------------------------------------------

CommandAnswer get_state_command(Shell& shell, const json&) {
  return to_ordered_json(desktop_get_state(shell.holder()));
}

// The whole record is decoded before the body runs, so one bad field refuses the call before the
// service or the state is touched.
CommandAnswer update_preferences_command(Shell& shell, const json& args) {
  constexpr std::string_view name = "desktop_update_preferences";
  auto updates = record_arg(args, "updates", name, &read_desktop_preferences_update);
  if (!updates) return std::unexpected(std::move(updates.error()));
  return state_answer(desktop_update_preferences(shell, *updates));
}

CommandAnswer sync_remote_state_command(Shell& shell, const json& args) {
  constexpr std::string_view name = "desktop_sync_remote_state";
  auto payload = record_arg(args, "payload", name, &read_desktop_remote_state_sync_payload);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return state_answer(desktop_sync_remote_state(shell, *payload));
}

CommandAnswer show_control_center_command(Shell& shell, const json& args) {
  // The body receives a view of the string that `route` owns here. That string is gone once this
  // function returns, so nothing below may keep the view for later.
  auto route = optional_string_arg(args, "route", "desktop_show_control_center");
  if (!route) return std::unexpected(std::move(route.error()));
  return null_answer(desktop_show_control_center(shell, *route));
}

CommandAnswer open_main_window_command(Shell& shell, const json& args) {
  auto route = optional_string_arg(args, "route", "desktop_open_main_window");
  if (!route) return std::unexpected(std::move(route.error()));
  return null_answer(desktop_open_main_window(shell, *route));
}

// The arguments go unread, here and in `install_update_command`. That is what lets calls with
// different arguments share one running task's answer.
CommandAnswer check_for_updates_command(Shell& shell, const json&) {
  return state_answer(desktop_check_for_updates(shell));
}

CommandAnswer install_update_command(Shell& shell, const json&) {
  return state_answer(desktop_install_update(shell));
}

CommandAnswer open_external_url_command(Shell& shell, const json& args) {
  auto url = required_string_arg(args, "url", "desktop_open_external_url");
  if (!url) return std::unexpected(std::move(url.error()));
  return null_answer(desktop_open_external_url(shell, *url));
}

CommandAnswer clear_deep_links_command(Shell& shell, const json&) {
  return state_answer(desktop_clear_deep_links(shell));
}

// Rows have static storage, so a task may hold a pointer to one after the dispatch has returned. A
// handler marked Synchronous runs on the caller's thread and must not write the state file there.
constexpr Command kCommands[] = {
    {"desktop_get_state", Execution::Synchronous, &get_state_command},
    {"desktop_update_preferences", Execution::InOrder, &update_preferences_command},
    {"desktop_sync_remote_state", Execution::InOrder, &sync_remote_state_command},
    {"desktop_show_control_center", Execution::InOrder, &show_control_center_command},
    {"desktop_open_main_window", Execution::InOrder, &open_main_window_command},
    {"desktop_check_for_updates", Execution::Background, &check_for_updates_command},
    {"desktop_install_update", Execution::Background, &install_update_command},
    {"desktop_open_external_url", Execution::Synchronous, &open_external_url_command},
    {"desktop_clear_deep_links", Execution::InOrder, &clear_deep_links_command},
};

// Exact, case-sensitive match; null means that the name is unknown.
const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

CommandAnswer run_command(Shell& shell, const Command& command, const json& args) {
  // Handlers may rely on getting an object: null is replaced by this shared empty one, and other
  // kinds are refused below before a handler is called.
  static const json empty = json::object();
  if (args.is_null()) return command.handler(shell, empty);
  if (!args.is_object()) {
    return std::unexpected(invalid_args(command.name, "expected an object, found " + describe(args)));
  }
  return command.handler(shell, args);
}

}  // namespace

// Copies the names in table order, so moving a row in `kCommands` changes this list too.
std::vector<std::string> desktop_command_names() {
  std::vector<std::string> names;
  for (const Command& command : kCommands) names.emplace_back(command.name);
  return names;
}

// --- dispatch ---------------------------------------------------------------------------------------

void dispatch_desktop_command(Shell& shell, std::string_view name, const json& args, CommandReply reply) {
  const Command* command = find_command(name);
  // An unknown name is answered inline, before any thread is chosen.
  if (command == nullptr) {
    reply(std::unexpected(command_not_found(name)));
    return;
  }
  if (command->execution == Execution::Synchronous) {
    reply(run_command(shell, *command, args));
    return;
  }
  if (command->execution == Execution::Background) {
    // One update task at a time: a call while it runs gets its answer rather than a second request.
    // Arguments it does not take are still refused for this call alone.
    if (!args.is_null() && !args.is_object()) {
      // `run_command` refuses these arguments before it reaches the handler, so no update work
      // runs on the calling thread. An array, for example, is answered with "expected an object,
      // found an array".
      reply(run_command(shell, *command, args));
      return;
    }
    // The command's name is the key for joining. The task copies `args`, since the caller's object
    // may be gone when it runs, but holds `shell` by reference, so the shell must outlive it.
    shell.background().run_joined(
        std::string(command->name), [&shell, command, args] { return run_command(shell, *command, args); },
        std::move(reply));
    return;
  }
  // Shared, so the call is still answered when no thread could take it.
  auto shared_reply = std::make_shared<CommandReply>(std::move(reply));
  // `args` is copied for the worker here as well, and `command` points into the static table. The
  // `name` view is not captured, because its text belongs to the caller.
  auto task = [&shell, command, args, shared_reply] { (*shared_reply)(run_command(shell, *command, args)); };
  // The task has been moved away by now, but `shared_reply` still holds the reply. Exactly one
  // answer depends on a task that is reported as not started not running later.
  if (auto started = shell.background().run_in_order(std::move(task)); !started)
    (*shared_reply)(std::unexpected(std::move(started.error())));
}

// --- bodies -----------------------------------------------------------------------------------------

DesktopRuntimeState desktop_get_state(DesktopShellState& holder) { return holder.snapshot(); }

// Works in three steps: switch the launch-at-login service, change the held state, then apply the
// result. Fields missing from `updates` keep their values, except that the autostart flag is read
// again each time.
Result<DesktopRuntimeState> desktop_update_preferences(Shell& shell,
                                                       const DesktopPreferencesUpdate& updates) {
  LaunchAtLogin& launch_at_login = shell.ports.launch_at_login;
  // This tests whether the field was sent, not its value: absent leaves the service alone, true
  // enables it and false disables it. The same holds for the optional fields below.
  if (updates.launch_on_login) {
    // A refusal of the service leaves the whole update unapplied.
    auto switched = *updates.launch_on_login ? launch_at_login.enable() : launch_at_login.disable();
    if (!switched) return std::unexpected(std::move(switched.error()));
  }
  // All fields change within one `update` call, and the state it returns is applied once, so a
  // call with several preferences does not apply half-changed states.
  DesktopRuntimeState next = shell.holder().update([&](DesktopRuntimeState& current) {
    if (updates.hide_to_tray) current.hide_to_tray = *updates.hide_to_tray;
    if (updates.notifications_enabled) current.notifications_enabled = *updates.notifications_enabled;
    // Must come before the current route, which uses the default as its fallback. With both in one
    // update, an unusable current route then falls back to the new default and not to the old one.
    if (updates.default_desktop_route) {
      current.default_desktop_route = normalize_desktop_route(*updates.default_desktop_route, kDesktopRoute);
    }
    if (updates.current_desktop_route) {
      // Falls back to the default route as this update leaves it.
      current.current_desktop_route =
          normalize_desktop_route(*updates.current_desktop_route, current.default_desktop_route);
    }
    // Only the exact text "beta" selects that channel; "Beta", an empty string or an unknown name
    // gives "stable".
    if (updates.updater_channel)
      current.updater_channel = *updates.updater_channel == "beta" ? "beta" : "stable";
    // Re-read on every call, so the page shows what the system really does; a failed query reads as off.
    current.autostart_enabled = launch_at_login.is_enabled().value_or(false);
  });
  return apply_runtime_state(shell, std::move(next));
}

Result<DesktopRuntimeState> desktop_sync_remote_state(Shell& shell,
                                                      const DesktopRemoteStateSyncPayload& payload) {
  // A partial update: a field that the payload leaves out keeps its held value, so the page may
  // send only what changed.
  DesktopRuntimeState next = shell.holder().update([&](DesktopRuntimeState& current) {
    if (payload.is_online) current.is_online = *payload.is_online;
    if (payload.last_remote_route)
      current.last_remote_route = normalize_remote_route(*payload.last_remote_route);
    // Negative counts are raised to zero: -3 is stored as 0, while 5 stays 5. The critical count
    // below follows the same rule.
    if (payload.unread_count) current.unread_count = std::max(0, *payload.unread_count);
    if (payload.critical_alert_count)
      current.critical_alert_count = std::max(0, *payload.critical_alert_count);
    if (payload.auth_required) current.auth_required = *payload.auth_required;
    // A list that was sent replaces the held one whole, so an empty list clears it, while a
    // missing list leaves it as it was.
    if (payload.recent_notifications) {
      const auto& list = *payload.recent_notifications;
      // Keeps the front of the list, so the sender must put the newest entries first. Of 12
      // entries the first 8 stay; with 3, all 3 stay, and the end iterator below remains within
      // the list.
      const std::size_t kept = std::min(list.size(), kMaxRecentNotifications);
      current.recent_notifications.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    // `notificationsEnabled` is a preference: only the preferences command changes it.
  });
  return apply_runtime_state(shell, std::move(next));
}

// An empty `route` is passed on as it is; the window code decides what to show for it.
Status desktop_show_control_center(Shell& shell, std::optional<std::string_view> route) {
  return show_control_center_window(shell, route);
}

Status desktop_open_main_window(Shell& shell, std::optional<std::string_view> route) {
  return open_remote_route(shell, route);
}

// The opener receives the result of `external_url` and not the page's own text. A refused URL
// returns its error before anything is opened.
Status desktop_open_external_url(Shell& shell, std::string_view url) {
  auto checked = external_url(url);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return shell.ports.url_opener.open(*checked);
}

// Empties only the queue of pending links and leaves the rest of the state alone. The state is
// applied even if the queue was empty already.
Result<DesktopRuntimeState> desktop_clear_deep_links(Shell& shell) {
  DesktopRuntimeState next =
      shell.holder().update([](DesktopRuntimeState& current) { current.pending_deep_links.clear(); });
  return apply_runtime_state(shell, std::move(next));
}

}  // namespace korvanta
