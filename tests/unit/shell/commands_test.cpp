/*
 * Drives the desktop commands through dispatch_desktop_command against a FakeApp, from a command
 * name and JSON arguments to the answer handed to a callback. Because that callback may run on
 * another thread, the helpers turn it into a blocking call and return either the parsed answer or
 * the error message. The tests then compare the answer with the fake's records: the state in its
 * holder, the events sent to the pages, the saves in its store, and its windows and opener. One
 * test leaves the fakes aside and compares the command table with the permission data and the
 * page's source. The last tests call the dispatcher directly, since they are about threads,
 * joining and order, which the blocking helpers would hide.
 */
#include "shell/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "fakes.hpp"

namespace korvanta {
namespace {

using fakes::FakeApp;
using nlohmann::json;

// Calls `command` as a page does and waits for its answer, from whichever thread gives it.
CommandAnswer run_desktop_command(FakeApp& app, std::string_view command, const json& args) {
  // The callback holds this promise by reference, so the function must not return before the
  // answer is set; the blocking get() below ensures that. A command that never answers therefore
  // hangs its test instead of failing it, as there is no timeout.
  std::promise<CommandAnswer> answer;
  dispatch_desktop_command(app, command, args,
                           [&](CommandAnswer given) { answer.set_value(std::move(given)); });
  return answer.get_future().get();
}

// The answer goes through text and back, so callers compare what survives serialisation. After an
// error it returns null and the test goes on, with the error's whole chain in the failure message.
json run_ok(FakeApp& app, std::string_view command, const json& args = json::object()) {
  auto answer = run_desktop_command(app, command, args);
  EXPECT_TRUE(answer) << command << ": " << answer.error().chain();
  return answer ? json::parse(answer->dump()) : json();
}

// Returns only the outermost message, not the chain of causes. An unexpected success gives an
// empty string, so a caller's comparison with the expected message fails too.
std::string run_error(FakeApp& app, std::string_view command, const json& args = json::object()) {
  auto answer = run_desktop_command(app, command, args);
  EXPECT_FALSE(answer) << command << " answered " << answer.value_or("");
  return answer ? "" : answer.error().message();
}

// A complete notification record, since an entry with only an id is refused (see ArgumentErrors).
// The number makes both id and time distinct: 1 gives "n1" and 1700000001. Tests compare these
// records whole with the returned state, so each key has to come back unchanged.
json notification(int n, bool read = false) {
  return {{"id", "n" + std::to_string(n)},
          {"title", "Instance ready"},
          {"body", ""},
          {"actionUrl", "/dashboard"},
          {"createdAt", 1700000000 + n},
          {"read", read},
          {"type", "instance"},
          {"priority", 1}};
}

TEST(CommandTable, HoldsTheNineCommandsAndMatchesNamesExactly) {
  EXPECT_EQ(desktop_command_names(),
            (std::vector<std::string>{
                "desktop_get_state", "desktop_update_preferences", "desktop_sync_remote_state",
                "desktop_show_control_center", "desktop_open_main_window", "desktop_check_for_updates",
                "desktop_install_update", "desktop_open_external_url", "desktop_clear_deep_links"}));
  FakeApp app;
  // An unknown name is still answered through the callback, with an error that repeats the name as
  // the caller wrote it.
  EXPECT_EQ(run_error(app, "Desktop_Get_State"), "command Desktop_Get_State not found");
}

// Reads a file of the source tree, relative to the directory the build passes in
// KORVANTA_SOURCE_DIR. A file that cannot be opened is reported here by its path and yields an
// empty string, which json::parse then rejects by throwing.
std::string source_file(const std::string& path) {
  std::ifstream in(std::string(KORVANTA_SOURCE_DIR) + "/" + path);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The command names are written in the permission data, in the command table and in the Control Center
// page's bridge module; a name that one of them lacks or misspells is refused or never called.
TEST(CommandTable, ItsNamesAreThoseOfThePermissionDataAndOfThePage) {
  const std::vector<std::string> table = desktop_command_names();

  // One admitting and one refusing permission per command, named after it with dashes.
  std::set<std::string> allowed;
  // The sets are compared with the table below, so a command with only one of its two permissions
  // makes one of the comparisons fail.
  std::set<std::string> denied;
  const json permissions = json::parse(source_file("permissions/commands.json"));
  for (const json& permission : permissions["permissions"]) {
    const auto identifier = permission["identifier"].get<std::string>();
    for (const auto& [kind, commands] : permission["commands"].items()) {
      // With exactly one command per list, the identifier can be derived from it:
      // "desktop_get_state" under "allow" must be named "allow-desktop-get-state".
      ASSERT_EQ(commands.size(), 1u) << identifier;
      const auto command = commands[0].get<std::string>();
      std::string dashed = command;
      std::ranges::replace(dashed, '_', '-');
      EXPECT_EQ(identifier, kind + "-" + dashed);
      (kind == "allow" ? allowed : denied).insert(command);
    }
  }
  const std::set<std::string> names(table.begin(), table.end());
  EXPECT_EQ(allowed, names);
  EXPECT_EQ(denied, names);

  // The default set admits every command, in the table's order.
  std::vector<std::string> default_set;
  // Taken by value because the name is rewritten in place, while the table must keep its
  // underscores for the comparison with the page. JSON arrays compare element by element, so a
  // default set in another order fails.
  for (std::string name : table) {
    std::ranges::replace(name, '_', '-');
    default_set.push_back("allow-" + name);
  }
  EXPECT_EQ(json::parse(source_file("permissions/default.json"))["permissions"], json(default_set));

  // The page calls every command but the hosted application's own, by its name.
  const std::string bridge = source_file("control-center/src/bridge.ts");
  std::set<std::string> called;
  // The raw string needs its own delimiter because the pattern itself contains a parenthesis
  // followed by a quote, which would end a plain one. Only names in double quotes are found, and
  // the group leaves the quotes out.
  const std::regex quoted(R"re("(desktop_[a-z_]+)")re");
  // The iterator refers to both the text and the expression, so both are named variables that
  // outlive the loop.
  for (auto it = std::sregex_iterator(bridge.begin(), bridge.end(), quoted); it != std::sregex_iterator();
       ++it) {
    called.insert((*it)[1]);
  }
  std::set<std::string> for_the_page = names;
  // The sets must be equal, so the page's module fails the test if it names this command as well
  // as if it leaves another one out.
  for_the_page.erase("desktop_sync_remote_state");
  EXPECT_EQ(called, for_the_page);
}

// Null arguments are accepted here as no arguments, while an array is refused (see
// ArgumentErrors). The empty event list and the save count of 0 show that reading the state does
// not go through the apply step.
TEST(GetState, ReturnsTheStateWithoutSavingOrBroadcasting) {
  FakeApp app;
  const json state = run_ok(app, "desktop_get_state", nullptr);
  EXPECT_EQ(state["isNativeDesktop"], true);
  EXPECT_EQ(state["remoteOrigin"], "https://app.korvanta.test");
  EXPECT_EQ(state["updateVersion"], nullptr);
  EXPECT_TRUE(app.events_.sent().empty());
  EXPECT_EQ(app.store->saves, 0);
}

// Only the keys listed in `expected` are compared, so a case names just what its rule decides. In
// the fallback case both routes come in one update: "/desktop/nope" is refused and replaced by
// "/desktop/settings", which shows that the new default is settled before the current route is
// checked.
TEST(UpdatePreferences, AppliesEachPresentKeyByItsRule) {
  struct Case {
    const char* name;
    json updates;
    json expected;  // keys of the returned state
  };
  const Case cases[] = {
      {"empty update re-reads launch at login",
       json::object(),
       {{"hideToTray", true}, {"autostartEnabled", true}, {"updaterChannel", "stable"}}},
      {"plain switches",
       {{"hideToTray", false}, {"notificationsEnabled", false}},
       {{"hideToTray", false}, {"notificationsEnabled", false}}},
      {"null keys change nothing",
       {{"hideToTray", nullptr}, {"updaterChannel", nullptr}},
       {{"hideToTray", true}, {"updaterChannel", "stable"}}},
      {"unknown keys are ignored", {{"hideToTray", false}, {"somethingElse", 3}}, {{"hideToTray", false}}},
      {"only exact beta is beta", {{"updaterChannel", "beta"}}, {{"updaterChannel", "beta"}}},
      {"capitalised beta", {{"updaterChannel", "Beta"}}, {{"updaterChannel", "stable"}}},
      {"padded beta", {{"updaterChannel", "beta "}}, {{"updaterChannel", "stable"}}},
      {"other channel", {{"updaterChannel", "nightly"}}, {{"updaterChannel", "stable"}}},
      {"default route",
       {{"defaultDesktopRoute", " /desktop/links "}},
       {{"defaultDesktopRoute", "/desktop/links"}}},
      {"unacceptable default route",
       {{"defaultDesktopRoute", "/dashboard"}},
       {{"defaultDesktopRoute", "/desktop"}}},
      {"bad current route falls back to the new default",
       {{"defaultDesktopRoute", "/desktop/settings"}, {"currentDesktopRoute", "/desktop/nope"}},
       {{"defaultDesktopRoute", "/desktop/settings"}, {"currentDesktopRoute", "/desktop/settings"}}},
      {"launch on login", {{"launchOnLogin", false}}, {{"autostartEnabled", false}}},
  };
  for (const Case& c : cases) {
    FakeApp app;
    // Switched on outside the state, so that the empty update has something to pick up: its answer
    // must say autostartEnabled is true although no key asked for it.
    app.launch_at_login_.enabled = true;
    const json state = run_ok(app, "desktop_update_preferences", {{"updates", c.updates}});
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(state[key], value) << c.name << ": " << key;
    // Every call saves and broadcasts what it returns.
    EXPECT_EQ(app.last_broadcast(), state) << c.name;
    // Each case has an app of its own, so 1 means that this call saved once, even when the update
    // was empty or held only null keys.
    EXPECT_EQ(app.store->saves, 1) << c.name;
  }
}

// The update also carries hideToTray, which could be applied without trouble. It must stay true,
// so the launch-at-login switch has to be tried before any of the other keys reaches the state.
TEST(UpdatePreferences, ARefusedLaunchAtLoginSwitchLeavesTheWholeUpdateUnapplied) {
  FakeApp app;
  app.launch_at_login_.fail_switch = true;
  EXPECT_EQ(run_error(app, "desktop_update_preferences",
                      {{"updates", {{"launchOnLogin", true}, {"hideToTray", false}}}}),
            "autostart entry could not be written");
  EXPECT_TRUE(app.holder().snapshot().hide_to_tray);
  EXPECT_TRUE(app.events_.sent().empty());
}

// The switch itself succeeds here and only the query after it fails. The answer is false although
// true was asked for, so autostartEnabled comes from the query and not from the request.
TEST(UpdatePreferences, AFailedStatusQueryReadsAsOff) {
  FakeApp app;
  app.launch_at_login_.enabled = true;
  app.launch_at_login_.fail_query = true;
  EXPECT_EQ(
      run_ok(app, "desktop_update_preferences", {{"updates", {{"launchOnLogin", true}}}})["autostartEnabled"],
      false);
}

TEST(SyncRemoteState, MergesWhatTheHostedApplicationReports) {
  // More entries than are kept: of n0 to n9 the expected list holds n0 to n7, so the cut falls at
  // the end. All are marked read, so none of them calls for a native alert.
  json ten = json::array();
  for (int n = 0; n < 10; ++n) ten.push_back(notification(n, true));
  struct Case {
    const char* name;
    json payload;
    json expected;
  };
  const Case cases[] = {
      {"counts clamp at zero",
       {{"unreadCount", -3}, {"criticalAlertCount", -1}},
       {{"unreadCount", 0}, {"criticalAlertCount", 0}}},
      {"counts as given",
       {{"unreadCount", 3}, {"criticalAlertCount", 2}},
       {{"unreadCount", 3}, {"criticalAlertCount", 2}}},
      {"route is normalised", {{"lastRemoteRoute", "/desktop/links"}}, {{"lastRemoteRoute", "/dashboard"}}},
      {"route kept", {{"lastRemoteRoute", "/dashboard/x?y=1"}}, {{"lastRemoteRoute", "/dashboard/x?y=1"}}},
      {"online and sign-in",
       {{"isOnline", false}, {"authRequired", true}},
       {{"isOnline", false}, {"authRequired", true}}},
      {"the notifications preference is not the page's to change",
       {{"notificationsEnabled", false}},
       {{"notificationsEnabled", true}}},
      {"first eight notifications",
       {{"recentNotifications", ten}},
       {{"recentNotifications", json(std::vector<json>(ten.begin(), ten.begin() + 8))}}},
      {"empty list empties",
       {{"recentNotifications", json::array()}},
       {{"recentNotifications", json::array()}}},
      {"null list keeps",
       {{"recentNotifications", nullptr}},
       {{"recentNotifications", json::array({notification(1, true)})}}},
      {"absent list keeps", json::object(), {{"recentNotifications", json::array({notification(1, true)})}}},
  };
  for (const Case& c : cases) {
    FakeApp app;
    // Puts one entry in the list first. Without it, a null or absent list that keeps the entries
    // could not be told from an empty list that removes them.
    run_ok(app, "desktop_sync_remote_state",
           {{"payload", {{"recentNotifications", {notification(1, true)}}}}});
    const json state = run_ok(app, "desktop_sync_remote_state", {{"payload", c.payload}});
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(state[key], value) << c.name << ": " << key;
    EXPECT_EQ(app.last_broadcast(), state) << c.name;
    // The saved record must hold the count after clamping, so for -3 both the file and the answer
    // say 0.
    EXPECT_EQ(app.store->get("desktop").value()["unreadCount"], state["unreadCount"]) << c.name;
  }
}

// The first round empties two links and the second finds none. The event count equals the round
// number, so the second call broadcasts too, and filling the queue through change_state sent
// nothing.
TEST(ClearDeepLinks, EmptiesTheQueueAndAppliesEvenWhenItWasEmpty) {
  FakeApp app;
  app.change_state([](DesktopRuntimeState& s) { s.pending_deep_links = {"korvanta://a", "korvanta://b"}; });
  for (int round = 1; round <= 2; ++round) {
    const json state = run_ok(app, "desktop_clear_deep_links");
    EXPECT_EQ(state["pendingDeepLinks"], json::array());
    EXPECT_EQ(app.events_.sent().size(), static_cast<std::size_t>(round));
  }
}

// The order is change, save, broadcast: a failed save leaves the new count of 4 in memory, but the
// pages are not told of a state that the file does not hold.
TEST(ApplyFailure, IsTheCommandsErrorWhileTheChangeStaysInMemory) {
  FakeApp app;
  app.store->fail_save = true;
  EXPECT_EQ(run_error(app, "desktop_sync_remote_state", {{"payload", {{"unreadCount", 4}}}}),
            "failed to save desktop store");
  EXPECT_EQ(app.holder().snapshot().unread_count, 4);
  EXPECT_TRUE(app.events_.sent().empty());
}

// Both spellings of "no route" run through the same checks. The Control Center then opens at the
// preferred default route, here changed to "/desktop/activity" so that it differs from the
// built-in one, and the main window opens at "/dashboard".
TEST(WindowCommands, OpenTheirWindowsAndTreatAnAbsentRouteAsNull) {
  for (const json& args : {json::object(), json{{"route", nullptr}}}) {
    FakeApp app;
    app.change_state([](DesktopRuntimeState& s) { s.default_desktop_route = "/desktop/activity"; });
    EXPECT_EQ(run_ok(app, "desktop_show_control_center", args), nullptr);
    EXPECT_EQ(app.holder().snapshot().current_desktop_route, "/desktop/activity");
    EXPECT_EQ(run_ok(app, "desktop_open_main_window", args), nullptr);
    EXPECT_EQ(app.windows_.windows.at("main-app").url, "https://app.korvanta.test/dashboard");
  }
  FakeApp app;
  run_ok(app, "desktop_open_main_window", {{"route", "/dashboard/billing"}});
  EXPECT_EQ(app.windows_.windows.at("main-app").url, "https://app.korvanta.test/dashboard/billing");
  // The command shows a window that must already exist; with the window gone it reports an error,
  // even for an acceptable route.
  app.windows_.windows.erase("control-center");
  EXPECT_EQ(run_error(app, "desktop_show_control_center", {{"route", "/desktop"}}),
            "control center window is not available");
}

TEST(OpenExternalUrl, HandsWebAndMailLinksToTheOpenerAsTheParserSerialisesThem) {
  struct Case {
    const char* url;
    const char* opened;  // what the opener gets, "" when refused
    const char* error;   // "" when the opener gets `opened`
  };
  const Case cases[] = {
      {"https://docs.korvanta.cloud/a?b=c", "https://docs.korvanta.cloud/a?b=c", ""},
      {"HTTPS://Docs.Korvanta.Cloud/A", "https://docs.korvanta.cloud/A", ""},
      {"http://example.test", "http://example.test/", ""},
      {"mailto:ops@korvanta.cloud", "mailto:ops@korvanta.cloud", ""},
      // Text the parser drops or escapes must not reach the opener as it was written.
      {" https://x.test/a b\n", "https://x.test/a%20b", ""},
      {"https://x.test/\t--new-window", "https://x.test/--new-window", ""},
      {"ftp://files.korvanta.cloud/x", "", "unsupported external URL scheme"},
      {"file:///etc/passwd", "", "unsupported external URL scheme"},
      {"javascript:alert(1)", "", "unsupported external URL scheme"},
      {"/dashboard/billing", "", "relative URL without a base"},
      {"https://", "", "empty host"},
  };
  for (const Case& c : cases) {
    FakeApp app;
    auto answer = run_desktop_command(app, "desktop_open_external_url", {{"url", c.url}});
    if (*c.error == '\0') {
      ASSERT_TRUE(answer) << c.url << ": " << answer.error().chain();
      // Success carries no value: the page receives a JSON null.
      EXPECT_EQ(answer->dump(), "null");
      EXPECT_EQ(app.opener_.opened, std::vector<std::string>{c.opened});
    } else {
      ASSERT_FALSE(answer) << c.url;
      EXPECT_EQ(answer.error().message(), c.error) << c.url;
      EXPECT_TRUE(app.opener_.opened.empty()) << c.url;
    }
    // Opening a link changes no state, so neither success nor refusal sends an event.
    EXPECT_TRUE(app.events_.sent().empty());
  }
  FakeApp app;
  app.opener_.fail_open = true;
  EXPECT_EQ(run_error(app, "desktop_open_external_url", {{"url", "https://x.test"}}),
            "xdg-open could not be started");
}

// The prefix is fixed and the reason after it is left open. 2147483648 is one above the largest
// 32-bit signed integer and must be refused, not wrapped. In the payload with an incomplete
// notification the valid unreadCount of 1 must not be applied either, so a record is read
// completely before it changes anything. desktop_get_state takes no named argument, so its message
// names only the command.
TEST(ArgumentErrors, NameTheArgumentAndTheCommandAndChangeNothing) {
  struct Case {
    const char* command;
    json args;
    const char* prefix;
  };
  const Case cases[] = {
      {"desktop_update_preferences", json::object(),
       "invalid args `updates` for command desktop_update_preferences: "},
      {"desktop_update_preferences",
       {{"updates", nullptr}},
       "invalid args `updates` for command desktop_update_preferences: "},
      {"desktop_update_preferences",
       {{"updates", {{"hideToTray", "yes"}}}},
       "invalid args `updates` for command desktop_update_preferences: "},
      {"desktop_sync_remote_state",
       {{"payload", {{"unreadCount", 2147483648LL}}}},
       "invalid args `payload` for command desktop_sync_remote_state: "},
      {"desktop_sync_remote_state",
       {{"payload", {{"unreadCount", 1}, {"recentNotifications", {{{"id", "x"}}}}}}},
       "invalid args `payload` for command desktop_sync_remote_state: "},
      {"desktop_open_main_window",
       {{"route", 5}},
       "invalid args `route` for command desktop_open_main_window: "},
      {"desktop_show_control_center",
       {{"route", json::array()}},
       "invalid args `route` for command desktop_show_control_center: "},
      {"desktop_open_external_url", json::object(),
       "invalid args `url` for command desktop_open_external_url: "},
      {"desktop_open_external_url",
       {{"url", true}},
       "invalid args `url` for command desktop_open_external_url: "},
      {"desktop_get_state", json::array(), "invalid args for command desktop_get_state: "},
  };
  for (const Case& c : cases) {
    FakeApp app;
    const DesktopRuntimeState before = app.holder().snapshot();
    const std::string error = run_error(app, c.command, c.args);
    EXPECT_TRUE(error.starts_with(c.prefix)) << error;
    // The prefix ends in a colon and a space, so a message of the same length would give no
    // reason.
    EXPECT_GT(error.size(), std::string_view(c.prefix).size()) << "no reason given: " << error;
    EXPECT_EQ(app.holder().snapshot(), before) << c.command;
    EXPECT_TRUE(app.events_.sent().empty()) << c.command;
    EXPECT_TRUE(app.windows_.calls.empty()) << c.command;
  }
}

TEST(ArgumentErrors, SayWhichKeyOfARecordFailed) {
  FakeApp app;
  const std::string error =
      run_error(app, "desktop_update_preferences", {{"updates", {{"hideToTray", "yes"}}}});
  EXPECT_NE(error.find("hideToTray"), std::string::npos) << error;
}

// Calls the dispatcher directly, because run_desktop_command would hide which thread answers.
TEST(Dispatch, AnswersSynchronousCommandsInlineAndUpdateCommandsFromAnotherThread) {
  FakeApp app;
  const auto caller = std::this_thread::get_id();

  std::thread::id inline_thread;
  dispatch_desktop_command(app, "desktop_get_state", json::object(), [&](CommandAnswer answer) {
    EXPECT_TRUE(answer);
    inline_thread = std::this_thread::get_id();
  });
  // Read without waiting: the callback must have run before the dispatch returned. Otherwise the
  // id would still be the default one, which belongs to no running thread.
  EXPECT_EQ(inline_thread, caller);

  // This answer comes later and from elsewhere, so a promise carries the thread id and the outcome
  // back, and the checks run on the test's own thread.
  std::promise<std::pair<std::thread::id, bool>> answered;
  dispatch_desktop_command(app, "desktop_check_for_updates", json::object(), [&](CommandAnswer answer) {
    answered.set_value({std::this_thread::get_id(), answer.has_value()});
  });
  const auto [worker, ok] = answered.get_future().get();
  EXPECT_NE(worker, caller);
  EXPECT_FALSE(ok);  // the fake updater is offline
}

// A second call while an update task runs joins it: one request, and both callers hear its answer.
TEST(Dispatch, ACallWhileTheUpdateTaskRunsJoinsIt) {
  for (const char* command : {"desktop_check_for_updates", "desktop_install_update"}) {
    FakeApp app;
    fakes::HeldUpdater updater;
    app.updates = &updater;
    std::promise<CommandAnswer> first, second;
    dispatch_desktop_command(app, command, json::object(),
                             [&](CommandAnswer answer) { first.set_value(std::move(answer)); });
    while (updater.checks == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Called only once the updater has counted a check, so the first task is certainly running and
    // held there. An earlier call would not show that joining works in the middle of a check.
    dispatch_desktop_command(app, command, json::object(),
                             [&](CommandAnswer answer) { second.set_value(std::move(answer)); });
    updater.release();
    const CommandAnswer a = first.get_future().get(), b = second.get_future().get();
    EXPECT_EQ(updater.checks, 1) << command;
    // Fatal, because the branches below read the value or the error of both answers according to
    // the first one alone.
    ASSERT_EQ(a.has_value(), b.has_value()) << command;
    if (a) {
      EXPECT_EQ(*a, *b) << command;
    } else {
      EXPECT_EQ(a.error().chain(), b.error().chain()) << command;
    }
  }
}

// The commands that apply write the state file, so they never run on the calling thread (the GTK main
// thread for a page): one worker runs them in the order they were called.
TEST(Dispatch, RunsTheCommandsThatApplyOnOneWorkerInTheOrderOfTheCalls) {
  FakeApp app;
  const auto caller = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::pair<std::thread::id, std::int32_t>> answers;
  std::promise<void> all_answered;
  constexpr int kCalls = 50;
  for (int i = 0; i < kCalls; ++i) {
    // Calls 9, 19, 29, 39 and 49 clear the links and the others sync, so two different commands
    // have to share the worker and its order. The clear is given a payload as well, which must
    // have no effect on the count.
    const std::string command = i % 10 == 9 ? "desktop_clear_deep_links" : "desktop_sync_remote_state";
    dispatch_desktop_command(app, command, {{"payload", {{"unreadCount", i}}}}, [&](CommandAnswer answer) {
      ASSERT_TRUE(answer) << answer.error().message();
      // The callbacks run off the test's thread, so the list is guarded. Answers are appended as
      // they arrive, and position i therefore belongs to call i only if the order was kept.
      std::lock_guard lock(mutex);
      answers.emplace_back(std::this_thread::get_id(), answer->at("unreadCount").get<int>());
      if (answers.size() == kCalls) all_answered.set_value();
    });
  }
  all_answered.get_future().get();
  // The last callback sets the promise while it still holds the mutex, so taking it here waits
  // until that callback has finished with the list.
  std::lock_guard lock(mutex);
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_NE(answers[i].first, caller);
    EXPECT_EQ(answers[i].first, answers[0].first);
    // A clear leaves the count of the sync before it.
    EXPECT_EQ(answers[i].second, i % 10 == 9 ? i - 1 : i);
  }
  // The last call, 49, is a clear, so the count left behind is that of sync 48.
  EXPECT_EQ(app.holder().snapshot().unread_count, kCalls - 2);
}

}  // namespace
}  // namespace korvanta
