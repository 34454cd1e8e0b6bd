#include "shell/apply.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ranges>
#include <thread>

#include "platform/notify/freedesktop_notifier.hpp"
#include "private_bus.hpp"
#include "shell/startup.hpp"
#include "shell_harness.hpp"

namespace korvanta {
namespace {

using nlohmann::json;
using test_support::read_one;
using test_support::StartedShell;
using test_support::unread;
using test_support::write_text;

using Notifications = std::vector<DesktopNotificationSummary>;

TEST(ApplyRuntimeState, MakesTheStateCurrentSavesItShowsItInTheTrayAndSendsItToThePages) {
  StartedShell shell;
  ASSERT_TRUE(shell.start());
  auto applied = shell.apply([](DesktopRuntimeState& s) {
    s.unread_count = 3;
    s.pending_deep_links = {"korvanta://dashboard"};
  });
  ASSERT_TRUE(applied) << applied.error().chain();
  EXPECT_EQ(applied->unread_count, 3);
  EXPECT_EQ(shell.holder().snapshot(), *applied);

  EXPECT_EQ(shell.saved(), to_json_value(stored_state_from(*applied, std::nullopt)));
  EXPECT_EQ(shell.app.tray_.tooltips(), std::vector<std::string>{"Korvanta • 3 unread"});
  EXPECT_EQ(shell.app.tray_.titles(), std::vector<std::string>{"3"});
  const auto sent = shell.app.events_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "korvanta://state-changed");
  EXPECT_EQ(sent[0].second, to_json_text(*applied));
}

TEST(ApplyRuntimeState, RaisesOneAlertForTheFirstUnreadNotificationUnlessItWasTheLastAlerted) {
  struct Case {
    const char* name;
    bool enabled;
    std::optional<std::string> alerted_before;
    Notifications list;
    std::optional<NativeNotification> alert;  // nothing: no alert
    std::optional<std::string> alerted_after;
  };
  const Case cases[] = {
      {"new unread entry",
       true,
       std::nullopt,
       {read_one("n0"), unread("n1", "Disk full", "Node 4")},
       NativeNotification{"Disk full", "Node 4"},
       "n1"},
      {"another entry was alerted last",
       true,
       "n0",
       {unread("n1", "A", "B")},
       NativeNotification{"A", "B"},
       "n1"},
      {"alerts off", false, "n0", {unread("n1")}, std::nullopt, "n0"},
      {"first unread was alerted, the second is new",
       true,
       "n1",
       {unread("n1"), unread("n2")},
       std::nullopt,
       "n1"},
      {"every entry read", true, std::nullopt, {read_one("n1"), read_one("n2")}, std::nullopt, std::nullopt},
      {"no entries", true, "n1", {}, std::nullopt, "n1"},
      {"empty body",
       true,
       std::nullopt,
       {unread("n1", "", "")},
       NativeNotification{"", "Open Korvanta to review this event."},
       "n1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartedShell shell;
    if (c.alerted_before) {
      write_text(shell.state_file(),
                 json{{"desktop",
                       to_json_value(StoredDesktopState{.last_native_notification_id = c.alerted_before})}}
                     .dump());
    }
    ASSERT_TRUE(shell.start());
    ASSERT_EQ(shell.holder().last_native_notification_id(), c.alerted_before);
    auto applied = shell.apply([&](DesktopRuntimeState& s) {
      s.notifications_enabled = c.enabled;
      s.recent_notifications = c.list;
    });
    ASSERT_TRUE(applied);
    EXPECT_EQ(shell.holder().last_native_notification_id(), c.alerted_after);
    EXPECT_EQ(shell.saved()["lastNativeNotificationId"], c.alerted_after ? json(*c.alerted_after) : json());
    // The state is saved, shown and sent whether or not an alert is raised.
    EXPECT_EQ(shell.app.events_.sent().size(), 1u);
    EXPECT_EQ(shell.app.tray_.titles().size(), 1u);
    if (c.alert) {
      const auto shown = shell.app.fake_notifier().wait_for(1);
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].title, c.alert->title);
      EXPECT_EQ(shown[0].body, c.alert->body);
    }
  }
}

TEST(ApplyRuntimeState, AnAlertIsUrgentWhenCriticalHasACategoryAndItsClickOpensOnlyHostedRoutes) {
  struct Case {
    const char* name;
    std::string type;
    std::int32_t priority;
    std::string action_url;
    bool critical;
    std::string category;
    bool opens;
  };
  const Case cases[] = {
      {"critical incident", "incident", 3, "/dashboard/instances/i-1", true, "x-korvanta.incident", true},
      {"normal, with a query", "", 1, "/dashboard/billing?tab=invoices", false, "x-korvanta.notification",
       true},
      {"another site", "deployment", 1, "https://evil.test/phish", false, "x-korvanta.deployment", false},
      {"a Control Center route", "deployment", 2, "/desktop/settings", false, "x-korvanta.deployment", false},
      {"no route", "backup", 5, "", true, "x-korvanta.backup", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartedShell shell;
    ASSERT_TRUE(shell.start());
    auto entry = unread("n1", "Instance unreachable", "db-1");
    entry.type = c.type;
    entry.priority = c.priority;
    entry.action_url = c.action_url;
    ASSERT_TRUE(shell.apply([&](DesktopRuntimeState& s) { s.recent_notifications = {entry}; }));
    const auto shown = shell.app.fake_notifier().wait_for(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].critical, c.critical);
    EXPECT_EQ(shown[0].category, c.category);
    ASSERT_EQ(static_cast<bool>(shown[0].on_activated), c.opens);
    if (!c.opens) continue;

    // The click: the window comes forward with the server's token, at the alert's route.
    shown[0].on_activated("token-1");
    EXPECT_EQ(shell.app.activation_tokens, std::vector<std::string>{"token-1"});
    EXPECT_EQ(shell.app.windows_.windows.at("main-app").url, "https://app.korvanta.test" + c.action_url);
    EXPECT_EQ(shell.holder().snapshot().last_remote_route, c.action_url);
  }
}

TEST(ApplyRuntimeState, AlertsTheNextEntryOnceTheAlertedOneIsRead) {
  StartedShell shell;
  ASSERT_TRUE(shell.start());
  auto& notifier = shell.app.fake_notifier();
  ASSERT_TRUE(shell.apply([](auto& s) { s.recent_notifications = {unread("n1", "first")}; }));
  ASSERT_EQ(notifier.wait_for(1).size(), 1u);
  ASSERT_TRUE(shell.apply([](auto& s) {
    s.recent_notifications = {unread("n1", "first"), unread("n2", "second")};
  }));
  EXPECT_EQ(shell.holder().last_native_notification_id(), "n1");
  ASSERT_TRUE(shell.apply([](auto& s) {
    s.recent_notifications = {read_one("n1"), unread("n2", "second")};
  }));
  const auto shown = notifier.wait_for(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].title, "second");
}

TEST(ApplyRuntimeState, DoesNotAlertAgainAfterARestart) {
  std::filesystem::path data;
  test_support::TempDir dir;
  {
    StartedShell first(dir / "data");
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.apply([](auto& s) { s.recent_notifications = {unread("n1", "before restart")}; }));
    ASSERT_EQ(first.app.fake_notifier().wait_for(1).size(), 1u);
  }
  StartedShell second(dir / "data");
  ASSERT_TRUE(second.start());
  EXPECT_EQ(second.holder().snapshot().recent_notifications, Notifications{unread("n1", "before restart")});
  ASSERT_TRUE(second.apply([](auto& s) { s.is_online = false; }));
  EXPECT_EQ(second.holder().last_native_notification_id(), "n1");
  // A new entry afterwards is alerted, and it is the only alert of this run.
  ASSERT_TRUE(second.apply(
      [](auto& s) { s.recent_notifications.insert(s.recent_notifications.begin(), unread("n2", "after")); }));
  const auto shown = second.app.fake_notifier().wait_for(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "after");
}

TEST(ApplyRuntimeState, WritesTheCountsIntoTheTray) {
  const std::tuple<int, int, std::string, std::string> cases[] = {
      {3, 0, "Korvanta • 3 unread", "3"},     {3, 2, "Korvanta • 3 unread • 2 critical", "3"},
      {0, 0, "Korvanta • 0 unread", "0"},     {0, 1, "Korvanta • 0 unread • 1 critical", "0"},
      {-4, -1, "Korvanta • -4 unread", "-4"},
  };
  StartedShell shell;
  ASSERT_TRUE(shell.start());
  for (const auto& [unread_count, critical, tooltip, title] : cases) {
    ASSERT_TRUE(shell.apply([&](auto& s) {
      s.unread_count = unread_count;
      s.critical_alert_count = critical;
    }));
    EXPECT_EQ(shell.app.tray_.tooltips().back(), tooltip);
    EXPECT_EQ(shell.app.tray_.titles().back(), title);
    EXPECT_EQ(shell.app.launcher_.counts().back(), unread_count);
  }
}

TEST(ApplyRuntimeState, WithoutATrayStillSavesAndBroadcasts) {
  StartedShell shell;
  ASSERT_TRUE(shell.start());
  shell.app.tray_.remove();
  auto applied = shell.apply([](auto& s) { s.unread_count = 5; });
  ASSERT_TRUE(applied);
  EXPECT_EQ(shell.saved()["unreadCount"], 5);
  EXPECT_EQ(shell.last_event()["unreadCount"], 5);
  EXPECT_TRUE(shell.app.tray_.titles().empty());
  // The launcher icon shows the count without a tray.
  EXPECT_EQ(shell.app.launcher_.counts(), std::vector<std::int64_t>{5});
}

TEST(ApplyRuntimeState, KeepsOtherKeysOfTheStateFileAndReplacesOneThatIsNotJson) {
  const std::pair<std::string, json> cases[] = {
      {R"({"window": {"w": 800}, "desktop": {"lastRemoteRoute": "/x"}})",
       json{{"window", {{"w", 800}}}, {"desktop", 0}}},
      {"not json at all", json{{"desktop", 0}}},
  };
  for (const auto& [file, expected_keys] : cases) {
    StartedShell shell;
    write_text(shell.state_file(), file);
    ASSERT_TRUE(shell.start());
    ASSERT_TRUE(shell.apply([](auto& s) { s.unread_count = 1; }));
    auto document = json::parse(test_support::read_text(shell.state_file()));
    EXPECT_EQ(document.size(), expected_keys.size()) << file;
    if (expected_keys.contains("window")) {
      EXPECT_EQ(document["window"], expected_keys["window"]);
    }
    EXPECT_EQ(document["desktop"]["unreadCount"], 1) << file;
  }
}

TEST(ApplyRuntimeState, WhenTheFileCannotBeWrittenKeepsTheChangeAndTellsNobody) {
  StartedShell shell;
  ASSERT_TRUE(shell.start());
  std::filesystem::create_directories(shell.state_file());  // even root cannot write a file there
  auto applied = shell.apply([](auto& s) { s.pending_deep_links = {"korvanta://kept"}; });
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "failed to save desktop store");
  ASSERT_NE(applied.error().cause(), nullptr);
  EXPECT_EQ(shell.holder().snapshot().pending_deep_links, std::vector<std::string>{"korvanta://kept"});
  EXPECT_TRUE(shell.app.events_.sent().empty());
  EXPECT_TRUE(shell.app.tray_.titles().empty());

  // The next apply that can save carries the kept change.
  std::filesystem::remove(shell.state_file());
  ASSERT_TRUE(shell.apply([](auto& s) { s.unread_count = 2; }));
  EXPECT_EQ(shell.saved()["pendingDeepLinks"], json::array({"korvanta://kept"}));
  EXPECT_EQ(shell.last_event()["pendingDeepLinks"], json::array({"korvanta://kept"}));
}

TEST(ApplyRuntimeState, ReportsAFailedBroadcastAfterSaving) {
  StartedShell shell;
  ASSERT_TRUE(shell.start());
  shell.app.events_.fail_from_now();
  auto applied = shell.apply([](auto& s) { s.unread_count = 7; });
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().chain(), "failed to emit desktop runtime state: the page is gone");
  EXPECT_EQ(shell.saved()["unreadCount"], 7);
  EXPECT_EQ(shell.holder().snapshot().unread_count, 7);

  auto broadcast = broadcast_runtime_state(shell.app);
  ASSERT_FALSE(broadcast);
  EXPECT_EQ(broadcast.error().message(), "failed to emit desktop runtime state");
}

// Two changes made one after the other and applied in the opposite order: the older copy must not undo
// the newer change in memory, in the file or on the pages.
TEST(ApplyRuntimeState, AnOlderCopyNeverUndoesANewerChange) {
  StartedShell shell;
  ASSERT_TRUE(shell.start());
  auto older = shell.holder().update([](auto& s) { s.pending_deep_links.push_back("korvanta://older"); });
  auto newer = shell.holder().update([](auto& s) {
    s.pending_deep_links.push_back("korvanta://newer");
    s.unread_count = 4;
  });
  ASSERT_TRUE(apply_runtime_state(shell.app, newer));
  auto late = apply_runtime_state(shell.app, older);
  ASSERT_TRUE(late);

  const std::vector<std::string> both{"korvanta://older", "korvanta://newer"};
  EXPECT_EQ(late->pending_deep_links, both);  // the caller gets the state that holds its change
  EXPECT_EQ(shell.holder().snapshot().pending_deep_links, both);
  EXPECT_EQ(shell.saved()["pendingDeepLinks"], json(both));
  EXPECT_EQ(shell.last_event()["pendingDeepLinks"], json(both));
  EXPECT_EQ(shell.app.tray_.titles().back(), "4");
}

// A newer change is applied completely while an older apply is inside its tray call: the older state
// must not be put back in the tray or sent to the pages after the newer one.
TEST(ApplyRuntimeState, AStateOvertakenDuringItsTrayUpdateIsNotShownOrSentAfterTheNewerOne) {
  StartedShell shell;
  ASSERT_TRUE(shell.start());
  shell.app.tray_.during_next_tooltip([&] {
    EXPECT_TRUE(shell.apply([](auto& s) {
      s.unread_count = 2;
      s.pending_deep_links.push_back("korvanta://newer");
    }));
  });
  ASSERT_TRUE(shell.apply([](auto& s) { s.unread_count = 1; }));

  EXPECT_EQ(shell.app.tray_.titles().back(), "2");
  EXPECT_EQ(shell.app.tray_.tooltips().back(), "Korvanta • 2 unread");
  const auto sent = shell.app.events_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].second)["unreadCount"], 2);
  EXPECT_EQ(shell.saved()["unreadCount"], 2);
  EXPECT_EQ(shell.saved()["pendingDeepLinks"], json::array({"korvanta://newer"}));
}

TEST(BroadcastRuntimeState, SendsTheCurrentStateWithoutSaving) {
  StartedShell shell;
  ASSERT_TRUE(shell.start());
  shell.holder().update([](auto& s) { s.tray_connected = true; });
  ASSERT_TRUE(broadcast_runtime_state(shell.app));
  EXPECT_EQ(shell.app.events_.sent().back().second, to_json_text(shell.holder().snapshot()));
  EXPECT_FALSE(std::filesystem::exists(shell.state_file()));
}

// Through the real notification service on a private session bus.
class ApplyWithNotificationServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::start_private_session_bus(); }
  // Outlives the detached alert threads.
  static FreedesktopNotifier& notifier() {
    static FreedesktopNotifier n("Korvanta", "cloud.korvanta.desktop");
    return n;
  }
};

TEST_F(ApplyWithNotificationServer, ShowsTheAlertOnTheDesktop) {
  test_support::NotificationServer server;
  StartedShell shell;
  shell.app.alerts = &notifier();
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.apply([](auto& s) { s.recent_notifications = {unread("n1", "Invoice due", "")}; }));
  const auto received = server.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].summary, "Invoice due");
  EXPECT_EQ(received[0].body, "Open Korvanta to review this event.");
  EXPECT_EQ(received[0].app_icon, "cloud.korvanta.desktop");
}

TEST_F(ApplyWithNotificationServer, WritesOneLineToStandardErrorWhenNoServerShowsTheAlert) {
  // Standard error goes to a file for the length of the test.
  test_support::TempDir dir;
  const auto log = dir / "stderr";
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, STDERR_FILENO);
  ::close(file);

  StartedShell shell;
  shell.app.alerts = &notifier();
  ASSERT_TRUE(shell.start());
  auto applied = shell.apply([](auto& s) { s.recent_notifications = {unread("n1")}; });

  std::string written;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((written = test_support::read_text(log)).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  ASSERT_TRUE(applied);  // the alert's failure never reaches the caller
  EXPECT_TRUE(written.starts_with("failed to show native notification: ")) << written;
  EXPECT_NE(written.find("org.freedesktop.Notifications"), std::string::npos) << written;
  EXPECT_TRUE(written.ends_with("\n")) << written;
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
}

// The loop's thread hands its saves to the one worker that saves everything, and goes on at once: a
// start-up, tray clicks and menu items, a tray host leaving, while the disk takes its time. The pages hear
// of a change only once it is saved, the saves keep the order of the changes, and the end of the shell
// waits for the last of them.
TEST(ApplyRuntimeState, TheLoopThreadNeverWaitsForASave) {
  fakes::FakeApp app;
  app.deep_links_.at_start = std::vector<url::Url>{url::parse("korvanta://desktop/links").value()};
  ASSERT_TRUE(app.create_shell());
  app.loop_thread = std::this_thread::get_id();
  // Start-up waits for its saves, since a failed one ends it (SetupHook.StopsAtTheFirstFailingStep).
  ASSERT_TRUE(run_setup_hook(app, LaunchMode::Normal));
  const std::size_t sent_at_start = app.events_.sent().size();
  const std::size_t saved_at_start = app.store->saved_records().size();
  app.store->hold_saves();
  // A fault would leave the loop's thread waiting for the disk: it is let through later, and the test fails.
  std::jthread disk([&app](std::stop_token stop) {
    for (int i = 0; i < 300 && !stop.stop_requested(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app.store->let_saves_through();
  });

  const auto click = [&] {
    app.tray_.created->on_event(
        {.kind = TrayEvent::Kind::Click, .button = MouseButton::Left, .button_state = MouseButtonState::Up});
  };
  const std::function<void()> acts[] = {
      [&] { app.tray_.change_host(false); },
      click,
      [&] { app.tray_.created->on_menu_item(kTrayOpenInstances); },
      [&] { app.tray_.created->on_menu_item(kTrayOpenMarketplace); },
  };
  // The state after each act, as the pages receive it and as the file keeps it.
  std::vector<json> states;
  std::vector<json> stored;
  for (const auto& act : acts) {
    act();
    const DesktopRuntimeState state = app.holder().snapshot();
    states.push_back(json::parse(to_json_text(state)));
    stored.push_back(to_json_value(stored_state_from(state, std::nullopt)));
  }
  EXPECT_TRUE(app.store->saves_held()) << "the loop's thread waited for a save";
  EXPECT_EQ(app.events_.sent().size(), sent_at_start) << "a change went to the pages before it was saved";
  EXPECT_EQ(app.windows_.windows.at("main-app").url, "https://app.korvanta.test/dashboard/marketplace");

  app.store->let_saves_through();
  app.end_shell();

  // Each save and each broadcast holds one of the states in turn, never an older one after a newer one,
  // and the last of each holds the last state.
  const auto turns = [](const std::vector<json>& records, const std::vector<json>& in_order) {
    std::vector<std::size_t> at;
    for (const json& record : records) {
      // The last state it matches (a change the file does not keep matches the state before it too); a
      // state in the middle of the start-up matches none.
      auto found = std::find(in_order.rbegin(), in_order.rend(), record);
      if (found != in_order.rend()) at.push_back(static_cast<std::size_t>(in_order.rend() - found) - 1);
    }
    return at;
  };
  std::vector<json> broadcasts;
  for (const auto& [event, payload] : app.events_.sent() | std::views::drop(sent_at_start))
    broadcasts.push_back(json::parse(payload));
  const auto saves = app.store->saved_records() | std::views::drop(saved_at_start);
  const std::tuple<const char*, std::vector<json>, const std::vector<json>&> checks[] = {
      {"saves", {saves.begin(), saves.end()}, stored}, {"broadcasts", broadcasts, states}};
  for (const auto& [what, records, in_order] : checks) {
    const auto at = turns(records, in_order);
    ASSERT_FALSE(at.empty()) << what;
    EXPECT_TRUE(std::ranges::is_sorted(at)) << what << ": " << testing::PrintToString(at);
    EXPECT_EQ(at.back(), in_order.size() - 1) << what;
  }
}

}  // namespace
}  // namespace korvanta
