/*
 * Tests FreedesktopNotifier from the D-Bus message it sends to the click that comes back. A
 * recording server on a private session bus announces chosen capabilities, keeps what it receives
 * and can emit click signals. Clicks are dispatched through the default GLib main context, which
 * the click test pumps by hand, as no main loop runs here. Other tests cover parallel callers, an
 * absent server and a stop during an unanswered call.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/notify/freedesktop_notifier.hpp"
#include "private_bus.hpp"

namespace korvanta {
namespace {

class FreedesktopNotifierTest : public ::testing::Test {
 protected:
  // Started ahead of the first test, since servers and notifiers look up the session bus address
  // when they connect.
  static void SetUpTestSuite() { test_support::start_private_session_bus(); }
};

TEST_F(FreedesktopNotifierTest, ShowsAlertsWithTheApplicationsIconFromAnyThread) {
  test_support::NotificationServer server;
  FreedesktopNotifier notifier("Korvanta", "cloud.korvanta.desktop", "/opt/korvanta/icons/128x128.png");
  // All four threads share one notifier, so show() has to cope with overlapping calls.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&notifier, i] {
      EXPECT_TRUE(notifier.show({"Deployment " + std::to_string(i), "Ready <b>now</b>"}, {}));
    });
  }
  for (auto& t : threads) t.join();

  const auto received = server.wait_for(4);
  ASSERT_EQ(received.size(), 4u);
  // Which thread's alert arrives first is open, so titles are compared as a set.
  std::set<std::string> titles;
  for (const auto& n : received) {
    titles.insert(n.summary);
    EXPECT_EQ(n.app_name, "Korvanta");
    EXPECT_EQ(n.app_icon, "cloud.korvanta.desktop");
    EXPECT_EQ(n.replaces_id, 0u);
    EXPECT_EQ(n.body, "Ready <b>now</b>");
    EXPECT_EQ(n.string_hints.at("desktop-entry"), "cloud.korvanta.desktop");
    EXPECT_EQ(n.string_hints.at("image-path"), "file:///opt/korvanta/icons/128x128.png");
  }
  EXPECT_EQ(titles, (std::set<std::string>{"Deployment 0", "Deployment 1", "Deployment 2", "Deployment 3"}));
}

// The server's capabilities, asked once, decide: one that reads body-markup would read a page's body as
// markup, so it gets the body escaped; one without actions gets no click action; one that announces
// neither gets the text whole.
TEST_F(FreedesktopNotifierTest, FollowsTheServersCapabilitiesAndAsksThemOnce) {
  const std::string body = "Ready <b>now</b> & <a href=\"https://evil.test\">see</a>";
  // Escaping covers the ampersand and the quotes as well as the angle brackets, so a server that
  // parses markup shows the text exactly as it was given.
  const std::string escaped =
      "Ready &lt;b&gt;now&lt;/b&gt; &amp; &lt;a href=&quot;https://evil.test&quot;&gt;see&lt;/a&gt;";
  // D-Bus actions form a flat list of id and label pairs: "default" is the id that a click
  // reports, "Open" its label.
  const std::vector<std::string> click = {"default", "Open"}, none;
  struct Case {
    std::vector<std::string> capabilities;
    std::string body;
    std::vector<std::string> actions;
  };
  // The cases cover both capabilities independently. In the last one they appear among others and
  // in another order, so the notifier must search the list and not look at fixed positions.
  const Case cases[] = {
      {{}, body, none},
      {{"body", "actions"}, body, click},
      {{"body", "body-markup"}, escaped, none},
      {{"actions", "body", "body-markup", "persistence"}, escaped, click},
  };
  for (const auto& c : cases) {
    const auto announced = testing::PrintToString(c.capabilities);
    // A new server and notifier for each case keep a remembered capability list from leaking into
    // the next one. The server is destroyed at the end of each round, which frees the bus name for
    // the following one.
    test_support::NotificationServer server(test_support::NotificationServer::Replies::Answer,
                                            c.capabilities);
    FreedesktopNotifier notifier("Korvanta", "cloud.korvanta.desktop");
    ASSERT_TRUE(notifier.show({.title = "Deployment", .body = body, .on_activated = [](std::string) {}}, {}));
    // No callback is set, so no click action may be offered, even where the server supports
    // actions.
    ASSERT_TRUE(notifier.show({.title = "Deployment <b>", .body = body}, {}));
    const auto received = server.wait_for(2);
    ASSERT_EQ(received.size(), 2u);
    for (const auto& n : received) EXPECT_EQ(n.body, c.body) << announced;
    EXPECT_EQ(received[0].actions, c.actions) << announced;
    EXPECT_EQ(received[1].actions, none) << announced;
    EXPECT_EQ(received[1].summary, "Deployment <b>");  // the summary is never markup
    // Two alerts were shown but the server was asked once, so the second one used the remembered
    // answer.
    EXPECT_EQ(server.capability_requests(), 1) << announced;
  }
}

TEST_F(FreedesktopNotifierTest, AClickOnAnAlertRunsItsActionOnTheMainLoopWithTheServersActivationToken) {
  test_support::NotificationServer server(test_support::NotificationServer::Replies::Answer,
                                          {"actions", "body"});
  FreedesktopNotifier notifier("Korvanta", "cloud.korvanta.desktop");
  // Needs no lock: the actions run on the default main context, which only this thread iterates
  // below.
  std::vector<std::string> clicks;
  const NativeNotification clickable{.title = "Instance unreachable",
                                     .body = "db-1 stopped answering",
                                     .critical = true,
                                     .category = "x-korvanta.incident",
                                     .on_activated = [&](std::string token) { clicks.push_back(token); }};
  const NativeNotification plain{.title = "Snapshot completed", .body = "48 GB"};
  // From another thread, as the alert worker shows them.
  std::thread([&] {
    EXPECT_TRUE(notifier.show(clickable, {}));
    EXPECT_TRUE(notifier.show(plain, {}));
  }).join();

  // One thread showed both alerts in turn, so index 0 is the clickable one and index 1 the plain
  // one.
  const auto received = server.wait_for(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].actions, (std::vector<std::string>{"default", "Open"}));
  // The critical flag turns into the urgency byte 2; the plain alert gets 1.
  EXPECT_EQ(received[0].urgency, 2);
  EXPECT_EQ(received[0].string_hints.at("category"), "x-korvanta.incident");
  EXPECT_TRUE(received[1].actions.empty());
  EXPECT_EQ(received[1].urgency, 1);
  // An alert without a category sends no such hint, not an empty one.
  EXPECT_FALSE(received[1].string_hints.contains("category"));

  // A click on the plain alert has nothing to run; the click on the other runs its action once.
  server.invoke(received[1].id, "default", "token-plain");
  server.invoke(received[0].id, "default", "token-1");
  // A second click on the same alert must find its action already used up, so token-2 may not
  // appear among the clicks.
  server.invoke(received[0].id, "default", "token-2");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The iteration does not block, so the deadline is checked on every turn even if no signal
  // arrives.
  while (clicks.empty() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  // Handles whatever else is already queued, so that a wrongly repeated action would get its
  // chance to show up in the comparison.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(clicks, std::vector<std::string>{"token-1"});
}

// No server exists in this test, so nobody owns the notification name, and the error is expected
// to mention that name.
TEST_F(FreedesktopNotifierTest, FailsWhenNoNotificationServerRuns) {
  FreedesktopNotifier notifier("Korvanta", "cloud.korvanta.desktop");
  auto shown = notifier.show({"title", "body"}, {});
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().message().find("org.freedesktop.Notifications"), std::string::npos)
      << shown.error().message();
}

// A server that never answers holds a call for the whole D-Bus timeout; a stop request ends it at once,
// so the shell's exit does not wait on it.
TEST_F(FreedesktopNotifierTest, GivesUpOnAHungServerWhenAskedToStop) {
  test_support::NotificationServer server(test_support::NotificationServer::Replies::Withhold);
  FreedesktopNotifier notifier("Korvanta", "cloud.korvanta.desktop");
  std::stop_source stop;
  // The test's own thread is stuck inside show(), so another has to request the stop, and only
  // after the server has recorded the call.
  std::thread stopper([&] {
    server.wait_for(1);  // the call is with the server
    stop.request_stop();
  });
  auto shown = notifier.show({"title", "body"}, stop.get_token());
  // Must come before the assertions: a failed ASSERT leaves the function, and destroying a thread
  // that is still joinable ends the process.
  stopper.join();
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().message().find("cancelled"), std::string::npos) << shown.error().message();
}

}  // namespace
}  // namespace korvanta
