// The state records and their JSON forms (contract.hpp): read and written by the shell's holder, commands
// and state file on whichever thread changes the state. Pure; any thread.
#include "core/contract.hpp"

#include <limits>
#include <utility>

namespace korvanta {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Where a value sits in the record being read, for error messages: "recentNotifications[2].body".
std::string child_path(const std::string& parent, std::string_view key) {
  // The record itself has an empty path, so its keys get no leading dot: "" and "unreadCount" give
  // "unreadCount", while "recentNotifications[2]" and "body" give "recentNotifications[2].body".
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

// nlohmann's type_name() says "number" for integers and floats alike. Without the special case,
// 1.5 in an integer field would read "expected i64, found number", which hides what is wrong.
std::unexpected<Error> wrong_type(const std::string& path, std::string_view expected, const json& found) {
  std::string what = found.is_number_float() ? "a number with a fraction or exponent" : found.type_name();
  return fail("invalid type for `" + path + "`: expected " + std::string(expected) + ", found " + what);
}

// The read_value overloads are chosen by the type of the field being filled, so changing a field's
// type in a record also changes which JSON it accepts. This one, like the others for single
// values, writes `out` only after its checks pass.
Status read_value(const json& value, const std::string& path, bool& out) {
  if (!value.is_boolean()) return wrong_type(path, "a boolean", value);
  out = value.get<bool>();
  return {};
}

// An empty string is accepted, `null` is not. A field that may be null has to be read through
// ObjectReader::optional.
Status read_value(const json& value, const std::string& path, std::string& out) {
  if (!value.is_string()) return wrong_type(path, "a string", value);
  out = value.get<std::string>();
  return {};
}

// JSON integers of a signed range. nlohmann keeps non-negative integers as unsigned and integers past
// 64 bits as floating point; both a fraction and an exponent make a float too.
template <class Int>
Status read_integer(const json& value, const std::string& path, std::string_view type, Int& out) {
  // True for signed and unsigned integers alike. 3.0 and 1e3 are stored as floats and are refused,
  // although their values are whole.
  if (!value.is_number_integer()) return wrong_type(path, type, value);
  constexpr auto min = std::numeric_limits<Int>::min();
  constexpr auto max = std::numeric_limits<Int>::max();
  // The unsigned case must come first. Fetched as int64, 9223372036854775808 would turn negative
  // and could slip past the upper bound, so it is compared as uint64 instead. For an i32,
  // 3000000000 exceeds 2147483647 and fails here.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max)) {
      return fail("invalid value for `" + path + "`: " + std::to_string(n) + " is outside the " +
                  std::string(type) + " range");
    }
    out = static_cast<Int>(n);
    return {};
  }
  // Parsed text brings only negative numbers this far, but a value built in code may hold a
  // non-negative signed integer, so both bounds are tested. For an i64 neither test can fail.
  const auto n = value.get<std::int64_t>();
  if (n < min || n > max) {
    return fail("invalid value for `" + path + "`: " + std::to_string(n) + " is outside the " +
                std::string(type) + " range");
  }
  out = static_cast<Int>(n);
  return {};
}

// The two integer overloads differ only in the range, taken from the type of `out`, and in the
// name the error text shows for it.
Status read_value(const json& value, const std::string& path, std::int32_t& out) {
  return read_integer(value, path, "i32", out);
}

Status read_value(const json& value, const std::string& path, std::int64_t& out) {
  return read_integer(value, path, "i64", out);
}

// Declared ahead because the list template below calls it for its elements, and lookup by argument
// type does not reach into an unnamed namespace. The body has to wait until ObjectReader is
// defined.
Status read_value(const json& value, const std::string& path, DesktopNotificationSummary& out);

template <class T>
Status read_value(const json& value, const std::string& path, std::vector<T>& out) {
  // The elements gather in a local list that replaces `out` only when all of them have been read.
  // A bad third element therefore leaves `out` as it was, and its index in the path, as in
  // "recentNotifications[2]", tells which one failed.
  if (!value.is_array()) return wrong_type(path, "a list", value);
  std::vector<T> list;
  list.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    T element{};
    if (auto ok = read_value(value[i], path + "[" + std::to_string(i) + "]", element); !ok) return ok;
    list.push_back(std::move(element));
  }
  out = std::move(list);
  return {};
}

// Reads the members of one JSON object; keys the record does not know are never looked at.
class ObjectReader {
 public:
  // Keeps a reference, so the JSON value must outlive the reader. Check it with require_object
  // first: find() on a value that is not an object finds nothing, and a list would be reported as
  // a missing field instead of a wrong type.
  ObjectReader(const json& object, std::string path) : object_(object), path_(std::move(path)) {}

  template <class T>
  Status required(std::string_view key, T& out) {
    // A key that is present with `null` is not missing: it goes on to read_value, which refuses it
    // as the wrong type.
    const auto it = object_.find(key);
    if (it == object_.end()) return fail("missing field `" + child_path(path_, key) + "`");
    return read_value(*it, child_path(path_, key), out);
  }

  // A missing key and `null` both mean absent.
  template <class T>
  Status optional(std::string_view key, std::optional<T>& out) {
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) {
      out.reset();
      return {};
    }
    // Read into a plain T so that the same overloads serve required and optional fields. A value
    // of the wrong type is an error, not an absence, and leaves `out` unchanged.
    T value{};
    if (auto ok = read_value(*it, child_path(path_, key), value); !ok) return ok;
    out = std::move(value);
    return {};
  }

 private:
  const json& object_;
  std::string path_;
};

Status require_object(const json& value, const std::string& path) {
  if (value.is_object()) return {};
  // The record itself has no key to quote, so it gets a text without a path: a list in its place
  // gives "expected an object, found array".
  if (path.empty()) return fail(std::string("invalid type: expected an object, found ") + value.type_name());
  return wrong_type(path, "an object", value);
}

// Runs the reads in order and stops at the first failure, so the first bad key is the one reported.
template <class... Reads>
Status all_of(Reads&&... reads) {
  // Starts as success, which is also the answer for an empty pack. The fold stores the result of
  // each read and && stops at the first error, so the reads after it are never called and `status`
  // still holds that error.
  Status status;
  (void)((status = reads(), status.has_value()) && ...);
  return status;
}

// All eight keys are required. A failure midway leaves the earlier fields of `out` filled in,
// which does no harm in the list reader: it drops the element along with its list.
Status read_value(const json& value, const std::string& path, DesktopNotificationSummary& out) {
  if (auto ok = require_object(value, path); !ok) return ok;
  ObjectReader r(value, path);
  return all_of(
      [&] { return r.required("id", out.id); }, [&] { return r.required("title", out.title); },
      [&] { return r.required("body", out.body); }, [&] { return r.required("actionUrl", out.action_url); },
      [&] { return r.required("createdAt", out.created_at); }, [&] { return r.required("read", out.read); },
      [&] { return r.required("type", out.type); }, [&] { return r.required("priority", out.priority); });
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the text. The stored form spells out the same keys separately in to_json_value, so a renamed
// key has to be changed there and in read_value too.
ordered_json notification_compact(const DesktopNotificationSummary& n) {
  ordered_json o = ordered_json::object();
  o["id"] = n.id;
  o["title"] = n.title;
  o["body"] = n.body;
  o["actionUrl"] = n.action_url;
  o["createdAt"] = n.created_at;
  o["read"] = n.read;
  o["type"] = n.type;
  o["priority"] = n.priority;
  return o;
}

// A template because the runtime form is built from ordered_json and the stored form from json. An
// absent value is written as `null`, so the key itself is always there.
template <class Json>
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// Sets just these three fields and leaves the others at the record's defaults. All three
// parameters are strings, so swapping two of them still compiles.
DesktopRuntimeState DesktopRuntimeState::create(std::string remote_origin, std::string dev_origin,
                                                std::string version) {
  DesktopRuntimeState state;
  state.current_version = std::move(version);
  state.remote_origin = std::move(remote_origin);
  state.dev_origin = std::move(dev_origin);
  return state;
}

// The -1 puts everything on one line without padding, and `false` leaves non-ASCII text unescaped.
// The error handler matters: nlohmann's default one throws on bytes that are not UTF-8.
std::string to_json_text(const DesktopRuntimeState& s) {
  return to_ordered_json(s).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json to_ordered_json(const DesktopRuntimeState& s) {
  ordered_json o = ordered_json::object();
  o["isNativeDesktop"] = s.is_native_desktop;
  o["isStandalonePwa"] = s.is_standalone_pwa;
  o["canInstall"] = s.can_install;
  o["isInstalled"] = s.is_installed;
  o["isOnline"] = s.is_online;
  o["notificationsEnabled"] = s.notifications_enabled;
  o["trayConnected"] = s.tray_connected;
  o["autostartEnabled"] = s.autostart_enabled;
  o["updateAvailable"] = s.update_available;
  o["currentDesktopRoute"] = s.current_desktop_route;
  o["lastRemoteRoute"] = s.last_remote_route;
  o["unreadCount"] = s.unread_count;
  o["criticalAlertCount"] = s.critical_alert_count;
  o["hideToTray"] = s.hide_to_tray;
  o["defaultDesktopRoute"] = s.default_desktop_route;
  o["updaterChannel"] = s.updater_channel;
  // These three keys appear even when there is no value, as `null`, so a reader tests the value
  // and not the presence of the key.
  o["currentVersion"] = optional_text<ordered_json>(s.current_version);
  o["updateVersion"] = optional_text<ordered_json>(s.update_version);
  o["updateSource"] = optional_text<ordered_json>(s.update_source);
  o["remoteOrigin"] = s.remote_origin;
  o["devOrigin"] = s.dev_origin;
  o["authRequired"] = s.auth_required;
  o["pendingDeepLinks"] = s.pending_deep_links;
  // Made an array explicitly, since a default-constructed value is `null`: with no notifications
  // the key must hold `[]`.
  ordered_json notifications = ordered_json::array();
  for (const auto& n : s.recent_notifications) notifications.push_back(notification_compact(n));
  o["recentNotifications"] = std::move(notifications);
  // Text that is not UTF-8 (it can only come from outside, e.g. a command line) is written as U+FFFD
  // rather than making the whole state unsendable.
  return o;
}

// The counterpart of read_stored_desktop_state, with the same twelve keys. All but the last are
// required there, so leaving one out here would write a record that cannot be read back. Plain
// json sorts its keys, so the order of the lines has no effect on the output.
json to_json_value(const StoredDesktopState& s) {
  json notifications = json::array();
  for (const auto& n : s.recent_notifications) {
    // nlohmann turns a braced list into an object when each element is a pair that starts with a
    // string, which is the case for all of these.
    notifications.push_back(json{{"id", n.id},
                                 {"title", n.title},
                                 {"body", n.body},
                                 {"actionUrl", n.action_url},
                                 {"createdAt", n.created_at},
                                 {"read", n.read},
                                 {"type", n.type},
                                 {"priority", n.priority}});
  }
  return json{{"lastRemoteRoute", s.last_remote_route},
              {"currentDesktopRoute", s.current_desktop_route},
              {"hideToTray", s.hide_to_tray},
              {"notificationsEnabled", s.notifications_enabled},
              {"defaultDesktopRoute", s.default_desktop_route},
              {"updaterChannel", s.updater_channel},
              {"unreadCount", s.unread_count},
              {"criticalAlertCount", s.critical_alert_count},
              {"authRequired", s.auth_required},
              {"pendingDeepLinks", s.pending_deep_links},
              {"recentNotifications", std::move(notifications)},
              {"lastNativeNotificationId", optional_text<json>(s.last_native_notification_id)}};
}

// All or nothing: one missing or mistyped key returns an error and no partly filled state. A key
// added as required would also refuse records saved before it existed, whereas one read with
// optional() lets them load.
Result<StoredDesktopState> read_stored_desktop_state(const json& value) {
  if (auto ok = require_object(value, ""); !ok) return std::unexpected(ok.error());
  StoredDesktopState s;
  ObjectReader r(value, "");
  auto ok = all_of([&] { return r.required("lastRemoteRoute", s.last_remote_route); },
                   [&] { return r.required("currentDesktopRoute", s.current_desktop_route); },
                   [&] { return r.required("hideToTray", s.hide_to_tray); },
                   [&] { return r.required("notificationsEnabled", s.notifications_enabled); },
                   [&] { return r.required("defaultDesktopRoute", s.default_desktop_route); },
                   [&] { return r.required("updaterChannel", s.updater_channel); },
                   [&] { return r.required("unreadCount", s.unread_count); },
                   [&] { return r.required("criticalAlertCount", s.critical_alert_count); },
                   [&] { return r.required("authRequired", s.auth_required); },
                   [&] { return r.required("pendingDeepLinks", s.pending_deep_links); },
                   [&] { return r.required("recentNotifications", s.recent_notifications); },
                   [&] { return r.optional("lastNativeNotificationId", s.last_native_notification_id); });
  if (!ok) return std::unexpected(ok.error());
  return s;
}

// Each key may be left out, so `{}` is a valid update with nothing set. `null` means the same as
// leaving the key out and cannot serve to clear a setting. One value of the wrong type refuses the
// whole update, including the keys that were fine.
Result<DesktopPreferencesUpdate> read_desktop_preferences_update(const json& value) {
  if (auto ok = require_object(value, ""); !ok) return std::unexpected(ok.error());
  DesktopPreferencesUpdate u;
  ObjectReader r(value, "");
  auto ok = all_of([&] { return r.optional("launchOnLogin", u.launch_on_login); },
                   [&] { return r.optional("hideToTray", u.hide_to_tray); },
                   [&] { return r.optional("notificationsEnabled", u.notifications_enabled); },
                   [&] { return r.optional("defaultDesktopRoute", u.default_desktop_route); },
                   [&] { return r.optional("updaterChannel", u.updater_channel); },
                   [&] { return r.optional("currentDesktopRoute", u.current_desktop_route); });
  if (!ok) return std::unexpected(ok.error());
  return u;
}

// An absent `recentNotifications` and an empty list differ: the first leaves the field unset, the
// second sets it to a list with no entries. The entries themselves are read strictly, so one that
// lacks `read` fails the whole payload.
Result<DesktopRemoteStateSyncPayload> read_desktop_remote_state_sync_payload(const json& value) {
  if (auto ok = require_object(value, ""); !ok) return std::unexpected(ok.error());
  DesktopRemoteStateSyncPayload p;
  ObjectReader r(value, "");
  auto ok = all_of([&] { return r.optional("isOnline", p.is_online); },
                   [&] { return r.optional("notificationsEnabled", p.notifications_enabled); },
                   [&] { return r.optional("lastRemoteRoute", p.last_remote_route); },
                   [&] { return r.optional("unreadCount", p.unread_count); },
                   [&] { return r.optional("criticalAlertCount", p.critical_alert_count); },
                   [&] { return r.optional("authRequired", p.auth_required); },
                   [&] { return r.optional("recentNotifications", p.recent_notifications); });
  if (!ok) return std::unexpected(ok.error());
  return p;
}

}  // namespace korvanta
