/*
 * Pins the JSON forms of the desktop state and the rules for reading them back. The runtime state
 * is written as compact text in declaration order, while the stored state goes through a json
 * value, whose keys come out sorted, and must survive the round trip. Three readers take parsed
 * JSON and return either a struct or an error that names the offending path. They share the same
 * strictness about types and number ranges, but differ in whether an absent key is an error or
 * means "no change".
 */
#include "core/contract.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvanta {
namespace {

using nlohmann::json;

// Fills the struct by position, in the order id, title, body, action URL, creation time, read,
// type, priority. Several neighbours are strings, so swapping two of those members would still
// compile and put the wrong text in each. `id` is copied, not moved, because the later values are
// built from it.
DesktopNotificationSummary notification(std::string id, bool read = false) {
  return {id, "Title " + id, "Body " + id, "/dashboard/notifications/" + id, 1700000000, read, "billing", 2};
}

// The whole text is compared, so a new, renamed or moved member shows up here. Unset optionals are
// written as null rather than left out, and the revision doesn't appear at all. The three
// arguments of create() end up in remoteOrigin, devOrigin and currentVersion.
TEST(DesktopRuntimeState, WritesTheInitialStateCompactlyWithKeysInDeclarationOrder) {
  const auto state =
      DesktopRuntimeState::create("https://app.korvanta.test", "http://localhost:3000", "0.1.0");
  EXPECT_EQ(to_json_text(state),
            R"({"isNativeDesktop":true,"isStandalonePwa":false,"canInstall":false,"isInstalled":true,)"
            R"("isOnline":true,"notificationsEnabled":true,"trayConnected":false,"autostartEnabled":false,)"
            R"("updateAvailable":false,"currentDesktopRoute":"/desktop","lastRemoteRoute":"/dashboard",)"
            R"("unreadCount":0,"criticalAlertCount":0,"hideToTray":true,"defaultDesktopRoute":"/desktop",)"
            R"("updaterChannel":"stable","currentVersion":"0.1.0","updateVersion":null,"updateSource":null,)"
            R"("remoteOrigin":"https://app.korvanta.test","devOrigin":"http://localhost:3000",)"
            R"("authRequired":false,"pendingDeepLinks":[],"recentNotifications":[]})");
}

// Quotes and the line break are escaped, while the "é" is written as it is. The raw literals below
// hold a backslash and an "n" where the value holds a real newline. The final "]}" also shows that
// recentNotifications closes the object.
TEST(DesktopRuntimeState, WritesNotificationsNegativeNumbersAndTextThatNeedsEscaping) {
  auto state = DesktopRuntimeState::create("o", "d", "1");
  state.unread_count = -4;
  state.update_version = "1.2.0";
  state.pending_deep_links = {"korvanta://a?q=\"x\""};
  state.recent_notifications = {{"n1", "Déploiement\n", "", "/x", -5, true, "t", -2147483648}};
  const std::string text = to_json_text(state);
  EXPECT_NE(text.find(R"("unreadCount":-4,)"), std::string::npos);
  EXPECT_NE(text.find(R"("updateVersion":"1.2.0",)"), std::string::npos);
  EXPECT_NE(text.find(R"("pendingDeepLinks":["korvanta://a?q=\"x\""],)"), std::string::npos);
  EXPECT_NE(
      text.find(R"("recentNotifications":[{"id":"n1","title":"Déploiement\n","body":"","actionUrl":"/x",)"
                R"("createdAt":-5,"read":true,"type":"t","priority":-2147483648}]})"),
      std::string::npos)
      << text;
}

// Equality leaves the revision out, so two states that differ in nothing else compare equal.
TEST(DesktopRuntimeState, CopiesAreEqualWhateverTheirRevision) {
  auto a = DesktopRuntimeState::create("o", "d", "1");
  auto b = a;
  b.revision.value = 9;
  EXPECT_EQ(a, b);
  // The counterpart: without a field that does count, an operator that is always true would pass
  // as well.
  b.unread_count = 1;
  EXPECT_NE(a, b);
}

TEST(StoredDesktopState, ConvertsToAnObjectWithSortedKeysAndReadsBack) {
  StoredDesktopState stored;
  // The links are given in reverse alphabetical order on purpose: object keys get sorted, but list
  // order must come back unchanged. One notification is unread and one read, so that both values
  // of the flag make the trip.
  stored.pending_deep_links = {"korvanta://b", "korvanta://a"};
  stored.recent_notifications = {notification("n1"), notification("n2", true)};
  stored.last_native_notification_id = "n1";
  const json value = to_json_value(stored);
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"authRequired", "criticalAlertCount", "currentDesktopRoute",
                                            "defaultDesktopRoute", "hideToTray", "lastNativeNotificationId",
                                            "lastRemoteRoute", "notificationsEnabled", "pendingDeepLinks",
                                            "recentNotifications", "unreadCount", "updaterChannel"}));
  EXPECT_EQ(value["lastNativeNotificationId"], "n1");
  EXPECT_EQ(to_json_value(StoredDesktopState{})["lastNativeNotificationId"], nullptr);
  auto back = read_stored_desktop_state(value);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, stored);
}

// A valid stored object with one notification; each case replaces or removes one member.
json stored_with(const std::string& pointer, std::optional<json> value) {
  json base = to_json_value(StoredDesktopState{});
  // The single notification gives pointers such as "/recentNotifications/0/body" something to hit;
  // the default state alone wouldn't promise one.
  base["recentNotifications"] = json::array({json::parse(R"({"id": "n1", "title": "T", "body": "B",
      "actionUrl": "/x", "createdAt": 1, "read": false, "type": "t", "priority": 0})")});
  const json::json_pointer at(pointer);
  // std::nullopt removes the member, while nullptr becomes a JSON null and is written as the
  // value. The two lead to different errors: "missing field" for the first and "found null" for
  // the second.
  if (value) {
    // Indexing by pointer creates a member that isn't there yet, which is how the "/somethingNew"
    // case adds its unknown key.
    base[at] = *value;
  } else {
    // Erasing by key works on objects, so a pointer passed with std::nullopt must end in a member
    // name, not in an array index.
    base[at.parent_pointer()].erase(at.back());
  }
  return base;
}

// lastNativeNotificationId may be absent or null, and unknown keys are skipped. Integers are
// judged by how they are written: 3.0 and 1e2 are refused although their values are whole. Numbers
// come from json::parse so that they get the type the parser gives them; 9223372036854775808, one
// above the i64 maximum, is held as unsigned and can be reported exactly. Paths count list
// elements from 0, as in `pendingDeepLinks[1]` for the second link.
TEST(StoredDesktopState, ReadsByTheInputRules) {
  struct Case {
    const char* name;
    json input;
    std::string error;  // "" when the read succeeds
  };
  const Case cases[] = {
      {"no lastNativeNotificationId", stored_with("/lastNativeNotificationId", std::nullopt), ""},
      {"null lastNativeNotificationId", stored_with("/lastNativeNotificationId", nullptr), ""},
      {"unknown key", stored_with("/somethingNew", json::object()), ""},
      {"negative createdAt", stored_with("/recentNotifications/0/createdAt", -5), ""},
      {"largest i64", stored_with("/recentNotifications/0/createdAt", json::parse("9223372036854775807")),
       ""},
      {"smallest i32", stored_with("/unreadCount", json::parse("-2147483648")), ""},
      {"no pendingDeepLinks", stored_with("/pendingDeepLinks", std::nullopt),
       "missing field `pendingDeepLinks`"},
      {"key in another case",
       [] {
         // The value is present and valid, but under "HideToTray". Key names are case sensitive,
         // so that counts as an unknown key and the real one as missing.
         auto j = stored_with("/hideToTray", std::nullopt);
         j["HideToTray"] = true;
         return j;
       }(),
       "missing field `hideToTray`"},
      {"null required string", stored_with("/lastRemoteRoute", nullptr),
       "invalid type for `lastRemoteRoute`: expected a string, found null"},
      {"bool as text", stored_with("/authRequired", "true"),
       "invalid type for `authRequired`: expected a boolean, found string"},
      {"i32 one too large", stored_with("/unreadCount", json::parse("2147483648")),
       "invalid value for `unreadCount`: 2147483648 is outside the i32 range"},
      {"i32 one too small", stored_with("/criticalAlertCount", json::parse("-2147483649")),
       "invalid value for `criticalAlertCount`: -2147483649 is outside the i32 range"},
      {"zero fraction", stored_with("/unreadCount", json::parse("3.0")),
       "invalid type for `unreadCount`: expected i32, found a number with a fraction or exponent"},
      {"exponent", stored_with("/unreadCount", json::parse("1e2")),
       "invalid type for `unreadCount`: expected i32, found a number with a fraction or exponent"},
      {"i64 one too large",
       stored_with("/recentNotifications/0/createdAt", json::parse("9223372036854775808")),
       "invalid value for `recentNotifications[0].createdAt`: 9223372036854775808 is outside the i64 range"},
      {"createdAt with a zero fraction", stored_with("/recentNotifications/0/createdAt", json::parse("5.0")),
       "invalid type for `recentNotifications[0].createdAt`: expected i64, found a number with a fraction or "
       "exponent"},
      {"notification without actionUrl", stored_with("/recentNotifications/0/actionUrl", std::nullopt),
       "missing field `recentNotifications[0].actionUrl`"},
      {"notification with null body", stored_with("/recentNotifications/0/body", nullptr),
       "invalid type for `recentNotifications[0].body`: expected a string, found null"},
      {"link that is not text", stored_with("/pendingDeepLinks", json::array({"a", 1})),
       "invalid type for `pendingDeepLinks[1]`: expected a string, found number"},
      {"notification that is not an object", stored_with("/recentNotifications/0", "n1"),
       "invalid type for `recentNotifications[0]`: expected an object, found string"},
      {"not an object", json::array(), "invalid type: expected an object, found array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = read_stored_desktop_state(c.input);
    // Rows without an error check just that the read succeeds; the round trip test above is the
    // one that compares values.
    if (c.error.empty()) {
      EXPECT_TRUE(stored) << stored.error().message();
    } else {
      ASSERT_FALSE(stored);
      EXPECT_EQ(stored.error().message(), c.error);
    }
  }
}

// A null, like "launchOnLogin" here, counts as absent, and the unknown "theme" is passed over.
// Comparing with a default update that has two fields set also proves that the others stayed
// unset. An empty object is valid and changes nothing.
TEST(DesktopPreferencesUpdate, ReadsPresentKeysAndIgnoresTheRest) {
  auto update = read_desktop_preferences_update(json::parse(
      R"({"hideToTray": false, "launchOnLogin": null, "theme": "dark", "updaterChannel": "Beta"})"));
  ASSERT_TRUE(update) << update.error().message();
  DesktopPreferencesUpdate expected;
  expected.hide_to_tray = false;
  expected.updater_channel = "Beta";  // read as written; the command decides what it means
  EXPECT_EQ(*update, expected);
  EXPECT_EQ(read_desktop_preferences_update(json::object()), DesktopPreferencesUpdate{});

  const std::pair<const char*, const char*> failures[] = {
      {R"({"launchOnLogin": "yes"})", "invalid type for `launchOnLogin`: expected a boolean, found string"},
      {R"({"defaultDesktopRoute": 1})",
       "invalid type for `defaultDesktopRoute`: expected a string, found number"},
      {R"("hideToTray")", "invalid type: expected an object, found string"},
  };
  // When the input itself has the wrong type there is no key to name, so the message goes without
  // a path.
  for (const auto& [input, message] : failures) {
    auto failed = read_desktop_preferences_update(json::parse(input));
    ASSERT_FALSE(failed) << input;
    EXPECT_EQ(failed.error().message(), message);
  }
}

TEST(DesktopRemoteStateSyncPayload, ReadsOptionalFieldsAndRejectsABadNotification) {
  struct Case {
    const char* name;
    const char* input;
    DesktopRemoteStateSyncPayload expected;
  };
  // Applies a change to a default payload, so a row states the fields it expects and the
  // comparison requires the others to be unset.
  const auto with = [](auto change) {
    DesktopRemoteStateSyncPayload p;
    change(p);
    return p;
  };
  const std::string twelve = [] {
    std::string list;
    // A comma goes before each element but the first, which keeps the list valid JSON.
    for (int i = 0; i < 12; ++i) {
      list += (i ? "," : "") + std::string(R"({"id":"n)") + std::to_string(i) +
              R"(","title":"t","body":"b","actionUrl":"","createdAt":0,"read":true,"type":"x","priority":1})";
    }
    return R"({"recentNotifications":[)" + list + "]}";
  }();
  // The first two rows differ on purpose: null leaves the optional unset, meaning no change, while
  // [] sets it to an empty list, meaning that the notifications are cleared. That is why the
  // second needs emplace().
  const Case cases[] = {
      {"null list changes nothing", R"({"recentNotifications": null})", {}},
      {"empty list empties", R"({"recentNotifications": []})",
       with([](auto& p) { p.recent_notifications.emplace(); })},
      {"negative count is read as sent", R"({"unreadCount": -3})",
       with([](auto& p) { p.unread_count = -3; })},
      {"notificationsEnabled is read", R"({"notificationsEnabled": false, "isOnline": true})",
       with([](auto& p) {
         p.notifications_enabled = false;
         p.is_online = true;
       })},
  };
  for (const auto& c : cases) {
    auto payload = read_desktop_remote_state_sync_payload(json::parse(c.input));
    ASSERT_TRUE(payload) << c.name << ": " << payload.error().message();
    EXPECT_EQ(*payload, c.expected) << c.name;
  }
  auto all = read_desktop_remote_state_sync_payload(json::parse(twelve));
  ASSERT_TRUE(all && all->recent_notifications);
  EXPECT_EQ(all->recent_notifications->size(), 12u);  // keeping eight is the command's part

  // The first notification is complete and the second lacks actionUrl, hence index 1 in the
  // message. One bad element fails the whole payload, the valid unreadCount included, so nothing
  // is applied in part.
  auto bad = read_desktop_remote_state_sync_payload(json::parse(
      R"({"unreadCount": 2, "recentNotifications": [{"id":"a","title":"t","body":"b","actionUrl":"",
          "createdAt":0,"read":false,"type":"x","priority":1}, {"id":"b","title":"t","body":"b",
          "createdAt":0,"read":false,"type":"x","priority":1}]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "missing field `recentNotifications[1].actionUrl`");
  auto out_of_range =
      read_desktop_remote_state_sync_payload(json::parse(R"({"criticalAlertCount": 2147483648})"));
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().message(),
            "invalid value for `criticalAlertCount`: 2147483648 is outside the i32 range");
}

}  // namespace
}  // namespace korvanta
