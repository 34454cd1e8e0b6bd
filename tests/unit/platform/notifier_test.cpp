/*
 * Runs FreedesktopNotifier against a recording notification server on a private session bus, so no
 * real desktop is involved. The tests show alerts from several threads, show one with no server
 * present, and cancel one that the server leaves unanswered. Each server claims the notification
 * name for its own lifetime, so a test that creates none finds the name without an owner.
 */
#include <gtest/gtest.h>

#include <set>
#include <stop_token>
#include <thread>

#include "platform/notify/freedesktop_notifier.hpp"
#include "private_bus.hpp"

namespace korvanta {
namespace {

class FreedesktopNotifierTest : public ::testing::Test {
 protected:
  // The bus has to be up before a notifier or server connects to the session bus, so it is started
  // once ahead of the suite's first test.
  static void SetUpTestSuite() { test_support::start_private_session_bus(); }
};

TEST_F(FreedesktopNotifierTest, ShowsAlertsWithTheApplicationsIconFromAnyThread) {
  test_support::NotificationServer server;
  FreedesktopNotifier notifier("Korvanta", "cloud.korvanta.desktop", "/opt/korvanta/icons/128x128.png");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&notifier, i] {
      EXPECT_TRUE(notifier.show({"Deployment " + std::to_string(i), "Ready <b>now</b>"}, {}));
    });
  }
  for (auto& t : threads) t.join();

  const auto received = server.wait_for(4);
  ASSERT_EQ(received.size(), 4u);
  std::set<std::string> titles;
  // The four threads race, so arrival order is not fixed. Titles are gathered in a set, while the
  // fields that are the same for all alerts are checked one by one.
  for (const auto& n : received) {
    titles.insert(n.summary);
    EXPECT_EQ(n.app_name, "Korvanta");
    EXPECT_EQ(n.app_icon, "cloud.korvanta.desktop");
    EXPECT_EQ(n.replaces_id, 0u);
    EXPECT_EQ(n.body, "Ready <b>now</b>");
    EXPECT_EQ(n.string_hints.at("desktop-entry"), "cloud.korvanta.desktop");
    // The plain path given to the constructor is sent as a file URI.
    EXPECT_EQ(n.string_hints.at("image-path"), "file:///opt/korvanta/icons/128x128.png");
  }
  EXPECT_EQ(titles, (std::set<std::string>{"Deployment 0", "Deployment 1", "Deployment 2", "Deployment 3"}));
}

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
  // show() blocks the test's thread, so the stop has to come from a second one. Waiting for the
  // recorded call first makes sure the stop hits a call in progress and not one yet to be sent.
  std::thread stopper([&] {
    server.wait_for(1);  // the call is with the server
    stop.request_stop();
  });
  auto shown = notifier.show({"title", "body"}, stop.get_token());
  // Joined before the assertions, because a failed ASSERT returns from the test and destroying a
  // joinable std::thread terminates the process.
  stopper.join();
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().message().find("cancelled"), std::string::npos) << shown.error().message();
}

}  // namespace
}  // namespace korvanta
