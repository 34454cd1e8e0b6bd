#include "shell/commands.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "core/routing.hpp"
#include "core/url/url.hpp"
#include "shell/apply.hpp"
#include "shell/ports/app.hpp"
#include "shell/state.hpp"
#include "shell/updates.hpp"
#include "shell/windows.hpp"

namespace korvanta {
namespace {

using nlohmann::json;

// The hosted application's list is kept to its newest entries.
constexpr std::size_t kMaxRecentNotifications = 8;

enum class Execution { Synchronous, Background };

using Handler = Result<std::string> (*)(App&, const json& args);

struct Command {
  std::string_view name;
  Execution execution;
  Handler handler;
};

// --- arguments --------------------------------------------------------------------------------------

Error invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return Error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
               "`: " + std::string(reason));
}

std::string describe(const json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

Result<const json*> required_arg(const json& args, std::string_view key, std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) {
    return std::unexpected(invalid_args(key, command, "missing required key `" + std::string(key) + "`"));
  }
  return &*it;
}

Result<std::optional<std::string>> optional_string_arg(const json& args, std::string_view key,
                                                       std::string_view command) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    return std::unexpected(invalid_args(key, command, "expected a string or null, found " + describe(*it)));
  }
  return it->get<std::string>();
}

Result<std::string> required_string_arg(const json& args, std::string_view key, std::string_view command) {
  auto value = required_arg(args, key, command);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!(*value)->is_string()) {
    return std::unexpected(invalid_args(key, command, "expected a string, found " + describe(**value)));
  }
  return (*value)->get<std::string>();
}

// Reads a record argument with `reader`, whose error names the key of the record that failed.
template <class Record>
Result<Record> record_arg(const json& args, std::string_view key, std::string_view command,
                          Result<Record> (*reader)(const json&)) {
  auto value = required_arg(args, key, command);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = reader(**value);
  if (!record) return std::unexpected(invalid_args(key, command, record.error().chain()));
  return record;
}

// The holder injected as the `state` parameter.
Result<DesktopShellState*> state_param(App& app, std::string_view command) {
  if (DesktopShellState* state = app.state()) return state;
  return fail("command `" + std::string(command) +
              "` cannot run: its `state` parameter, the desktop state holder, is not registered yet");
}

// --- answers ----------------------------------------------------------------------------------------

Result<std::string> state_answer(Result<DesktopRuntimeState> state) {
  if (!state) return std::unexpected(std::move(state.error()));
  return to_json_text(*state);
}

Result<std::string> null_answer(Status status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return std::string("null");
}

// --- the table --------------------------------------------------------------------------------------

Result<std::string> get_state_command(App& app, const json&) {
  auto state = state_param(app, "desktop_get_state");
  if (!state) return std::unexpected(std::move(state.error()));
  return to_json_text(desktop_get_state(**state));
}

Result<std::string> update_preferences_command(App& app, const json& args) {
  constexpr std::string_view name = "desktop_update_preferences";
  auto state = state_param(app, name);
  if (!state) return std::unexpected(std::move(state.error()));
  auto updates = record_arg(args, "updates", name, &read_desktop_preferences_update);
  if (!updates) return std::unexpected(std::move(updates.error()));
  return state_answer(desktop_update_preferences(app, **state, *updates));
}

Result<std::string> sync_remote_state_command(App& app, const json& args) {
  constexpr std::string_view name = "desktop_sync_remote_state";
  auto state = state_param(app, name);
  if (!state) return std::unexpected(std::move(state.error()));
  auto payload = record_arg(args, "payload", name, &read_desktop_remote_state_sync_payload);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return state_answer(desktop_sync_remote_state(app, **state, *payload));
}

Result<std::string> show_control_center_command(App& app, const json& args) {
  auto route = optional_string_arg(args, "route", "desktop_show_control_center");
  if (!route) return std::unexpected(std::move(route.error()));
  return null_answer(desktop_show_control_center(app, *route));
}

Result<std::string> open_main_window_command(App& app, const json& args) {
  auto route = optional_string_arg(args, "route", "desktop_open_main_window");
  if (!route) return std::unexpected(std::move(route.error()));
  return null_answer(desktop_open_main_window(app, *route));
}

Result<std::string> check_for_updates_command(App& app, const json&) {
  auto state = state_param(app, "desktop_check_for_updates");
  if (!state) return std::unexpected(std::move(state.error()));
  return state_answer(desktop_check_for_updates(app, **state));
}

Result<std::string> install_update_command(App& app, const json&) {
  auto state = state_param(app, "desktop_install_update");
  if (!state) return std::unexpected(std::move(state.error()));
  return state_answer(desktop_install_update(app, **state));
}

Result<std::string> open_external_url_command(App& app, const json& args) {
  auto url = required_string_arg(args, "url", "desktop_open_external_url");
  if (!url) return std::unexpected(std::move(url.error()));
  return null_answer(desktop_open_external_url(app, *url));
}

Result<std::string> clear_deep_links_command(App& app, const json&) {
  auto state = state_param(app, "desktop_clear_deep_links");
  if (!state) return std::unexpected(std::move(state.error()));
  return state_answer(desktop_clear_deep_links(app, **state));
}

constexpr Command kCommands[] = {
    {"desktop_get_state", Execution::Synchronous, &get_state_command},
    {"desktop_update_preferences", Execution::Synchronous, &update_preferences_command},
    {"desktop_sync_remote_state", Execution::Synchronous, &sync_remote_state_command},
    {"desktop_show_control_center", Execution::Synchronous, &show_control_center_command},
    {"desktop_open_main_window", Execution::Synchronous, &open_main_window_command},
    {"desktop_check_for_updates", Execution::Background, &check_for_updates_command},
    {"desktop_install_update", Execution::Background, &install_update_command},
    {"desktop_open_external_url", Execution::Synchronous, &open_external_url_command},
    {"desktop_clear_deep_links", Execution::Synchronous, &clear_deep_links_command},
};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

Result<std::string> run_command(App& app, const Command& command, const json& args) {
  static const json empty = json::object();
  if (args.is_null()) return command.handler(app, empty);
  if (!args.is_object()) {
    return fail("invalid args for command `" + std::string(command.name) + "`: expected an object, found " +
                describe(args));
  }
  return command.handler(app, args);
}

Error unknown_command(std::string_view name) { return Error("unknown command `" + std::string(name) + "`"); }

}  // namespace

std::vector<std::string> desktop_command_names() {
  std::vector<std::string> names;
  for (const Command& command : kCommands) names.emplace_back(command.name);
  return names;
}

// --- background tasks -------------------------------------------------------------------------------

BackgroundTasks::~BackgroundTasks() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (Task& task : tasks) task.thread.join();
}

void BackgroundTasks::reap_finished() {
  std::erase_if(tasks_, [](Task& task) {
    if (!task.done->load(std::memory_order_acquire)) return false;
    task.thread.join();
    return true;
  });
}

void BackgroundTasks::run(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  reap_finished();
  Task& slot = tasks_.emplace_back();
  slot.thread = std::thread([task = std::move(task), done = slot.done] {
    task();
    done->store(true, std::memory_order_release);
  });
}

// --- dispatch ---------------------------------------------------------------------------------------

void dispatch_desktop_command(App& app, std::string_view name, const json& args, CommandReplyFn reply,
                              BackgroundTasks& background) {
  const Command* command = find_command(name);
  if (command == nullptr) {
    reply(std::unexpected(unknown_command(name)));
    return;
  }
  if (command->execution == Execution::Synchronous) {
    reply(run_command(app, *command, args));
    return;
  }
  background.run(
      [&app, command, args, reply = std::move(reply)] { reply(run_command(app, *command, args)); });
}

Result<std::string> run_desktop_command(App& app, std::string_view name, const json& args) {
  const Command* command = find_command(name);
  if (command == nullptr) return std::unexpected(unknown_command(name));
  return run_command(app, *command, args);
}

// --- bodies -----------------------------------------------------------------------------------------

DesktopRuntimeState desktop_get_state(DesktopShellState& state) { return state.snapshot(); }

Result<DesktopRuntimeState> desktop_update_preferences(App& app, DesktopShellState& state,
                                                       const DesktopPreferencesUpdate& updates) {
  LaunchAtLogin& launch_at_login = app.launch_at_login();
  if (updates.launch_on_login) {
    // A refusal of the service leaves the whole update unapplied.
    auto switched = *updates.launch_on_login ? launch_at_login.enable() : launch_at_login.disable();
    if (!switched) return std::unexpected(std::move(switched.error()));
  }
  DesktopRuntimeState next = state.update([&](DesktopRuntimeState& current) {
    if (updates.hide_to_tray) current.hide_to_tray = *updates.hide_to_tray;
    if (updates.notifications_enabled) current.notifications_enabled = *updates.notifications_enabled;
    if (updates.default_desktop_route) {
      current.default_desktop_route = normalize_desktop_route(*updates.default_desktop_route, kDesktopRoute);
    }
    if (updates.current_desktop_route) {
      // Falls back to the default route as this update leaves it.
      current.current_desktop_route =
          normalize_desktop_route(*updates.current_desktop_route, current.default_desktop_route);
    }
    if (updates.updater_channel)
      current.updater_channel = *updates.updater_channel == "beta" ? "beta" : "stable";
    // Re-read on every call, so the page shows what the system really does; a failed query reads as off.
    current.autostart_enabled = launch_at_login.is_enabled().value_or(false);
  });
  return apply_runtime_state(app, std::move(next));
}

Result<DesktopRuntimeState> desktop_sync_remote_state(App& app, DesktopShellState& state,
                                                      const DesktopRemoteStateSyncPayload& payload) {
  DesktopRuntimeState next = state.update([&](DesktopRuntimeState& current) {
    if (payload.is_online) current.is_online = *payload.is_online;
    if (payload.last_remote_route)
      current.last_remote_route = normalize_remote_route(*payload.last_remote_route);
    if (payload.unread_count) current.unread_count = std::max(0, *payload.unread_count);
    if (payload.critical_alert_count)
      current.critical_alert_count = std::max(0, *payload.critical_alert_count);
    if (payload.auth_required) current.auth_required = *payload.auth_required;
    if (payload.recent_notifications) {
      const auto& list = *payload.recent_notifications;
      const std::size_t kept = std::min(list.size(), kMaxRecentNotifications);
      current.recent_notifications.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    // `notificationsEnabled` is a preference: only the preferences command changes it.
  });
  return apply_runtime_state(app, std::move(next));
}

Status desktop_show_control_center(App& app, std::optional<std::string_view> route) {
  return show_control_center_window(app, route);
}

Status desktop_open_main_window(App& app, std::optional<std::string_view> route) {
  return open_remote_route(app, route);
}

Status desktop_open_external_url(App& app, std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const std::string& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto")
    return fail("unsupported external URL scheme");
  // The parser's serialisation, not the caller's text: the opener must see exactly the URL that was checked
  // (raw text may carry blanks, tabs or newlines that the parser strips and the opener reads otherwise).
  return app.url_opener().open(parsed->href());
}

Result<DesktopRuntimeState> desktop_clear_deep_links(App& app, DesktopShellState& state) {
  DesktopRuntimeState next =
      state.update([](DesktopRuntimeState& current) { current.pending_deep_links.clear(); });
  return apply_runtime_state(app, std::move(next));
}

}  // namespace korvanta
