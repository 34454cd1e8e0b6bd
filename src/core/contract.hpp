// The state records the shell shares with its two pages and its state file, and their JSON forms.
//
// Keys are the field names in lower camel case. Readers are strict where the pages and the state file
// rely on it: counts are integers in range (no fraction or exponent, even a zero one), `null` stands for
// absent only in optional fields, unknown keys are ignored, and a failed read names the key that failed.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/routing.hpp"

namespace korvanta {

struct DesktopNotificationSummary {
  std::string id;
  std::string title;
  std::string body;
  std::string action_url;
  std::int64_t created_at = 0;  // seconds since the epoch
  bool read = false;
  std::string type;
  std::int32_t priority = 0;

  friend bool operator==(const DesktopNotificationSummary&, const DesktopNotificationSummary&) = default;
};

// The subset of the runtime state that survives a restart: the value under "desktop" in the state file.
struct StoredDesktopState {
  std::string last_remote_route{kDefaultRemoteRoute};
  std::string current_desktop_route{kDesktopRoute};
  bool hide_to_tray = true;
  bool notifications_enabled = true;
  std::string default_desktop_route{kDesktopRoute};
  std::string updater_channel = "stable";
  std::int32_t unread_count = 0;
  std::int32_t critical_alert_count = 0;
  bool auth_required = false;
  std::vector<std::string> pending_deep_links;
  std::vector<DesktopNotificationSummary> recent_notifications;
  std::optional<std::string> last_native_notification_id;

  friend bool operator==(const StoredDesktopState&, const StoredDesktopState&) = default;
};

// Orders the changes of one running shell: the state holder stamps each change with the next number,
// and an older copy never replaces a newer one. It is no part of any JSON form, and two records that
// differ only in their stamps are equal.
struct StateRevision {
  std::uint64_t value = 0;
  friend bool operator==(StateRevision, StateRevision) { return true; }
};

// Everything the pages see.
struct DesktopRuntimeState {
  bool is_native_desktop = true;
  bool is_standalone_pwa = false;
  bool can_install = false;
  bool is_installed = true;
  bool is_online = true;
  bool notifications_enabled = true;
  bool tray_connected = false;
  bool autostart_enabled = false;
  bool update_available = false;
  std::string current_desktop_route{kDesktopRoute};
  std::string last_remote_route{kDefaultRemoteRoute};
  std::int32_t unread_count = 0;
  std::int32_t critical_alert_count = 0;
  bool hide_to_tray = true;
  std::string default_desktop_route{kDesktopRoute};
  std::string updater_channel = "stable";
  std::optional<std::string> current_version;
  std::optional<std::string> update_version;
  // Set when the system's package manager brings new versions: from where, in words for the user.
  std::optional<std::string> update_source;
  std::string remote_origin;
  std::string dev_origin;
  bool auth_required = false;
  std::vector<std::string> pending_deep_links;
  std::vector<DesktopNotificationSummary> recent_notifications;

  StateRevision revision;

  // The state at start, before the stored state is merged in.
  static DesktopRuntimeState create(std::string remote_origin, std::string dev_origin, std::string version);

  friend bool operator==(const DesktopRuntimeState&, const DesktopRuntimeState&) = default;
};

// A partial change of preferences sent by the Control Center; absent fields change nothing.
struct DesktopPreferencesUpdate {
  std::optional<bool> launch_on_login;
  std::optional<bool> hide_to_tray;
  std::optional<bool> notifications_enabled;
  std::optional<std::string> default_desktop_route;
  std::optional<std::string> updater_channel;
  std::optional<std::string> current_desktop_route;

  friend bool operator==(const DesktopPreferencesUpdate&, const DesktopPreferencesUpdate&) = default;
};

// What the hosted application reports about itself; absent fields change nothing.
struct DesktopRemoteStateSyncPayload {
  std::optional<bool> is_online;
  std::optional<bool> notifications_enabled;
  std::optional<std::string> last_remote_route;
  std::optional<std::int32_t> unread_count;
  std::optional<std::int32_t> critical_alert_count;
  std::optional<bool> auth_required;
  std::optional<std::vector<DesktopNotificationSummary>> recent_notifications;

  friend bool operator==(const DesktopRemoteStateSyncPayload&,
                         const DesktopRemoteStateSyncPayload&) = default;
};

// The compact JSON text of the runtime state, keys in declaration order: the payload of the
// state-changed event and of every command that returns the state.
std::string to_json_text(const DesktopRuntimeState& state);
// The same as a value, for answers that are serialised once, where they are sent.
nlohmann::ordered_json to_ordered_json(const DesktopRuntimeState& state);

// The stored state as a generic JSON value; its object keys are kept in byte order.
nlohmann::json to_json_value(const StoredDesktopState& state);

Result<StoredDesktopState> read_stored_desktop_state(const nlohmann::json& value);
Result<DesktopPreferencesUpdate> read_desktop_preferences_update(const nlohmann::json& value);
Result<DesktopRemoteStateSyncPayload> read_desktop_remote_state_sync_payload(const nlohmann::json& value);

}  // namespace korvanta
