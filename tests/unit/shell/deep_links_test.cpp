/*
 * Sends deep links and second launches through a fake app and checks where each one ends up. A
 * link goes through the handler into the queue in memory, then to the saved store and the
 * broadcast, and last to a window, so the tests compare these places with one another. Second
 * launches are checked by the window they bring forward, the token they present and the arguments
 * they pass on. Each test builds its own app, so no queue or window carries over from one test to
 * the next.
 */
#include "shell/deep_links.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fakes.hpp"
#include "shell/windows.hpp"

namespace korvanta {
namespace {

using fakes::FakeApp;

// The text must parse, because value() is taken without a check.
url::Url link(std::string_view text) { return url::parse(text).value(); }

// Reads a snapshot and returns the list by value, so a result already taken does not change when
// later links are queued.
std::vector<std::string> queue(FakeApp& app) { return app.holder().snapshot().pending_deep_links; }

TEST(HandleDeepLink, QueuesNewestFirstAndKeepsTwentyAfterAnAddition) {
  FakeApp app;
  std::vector<std::string> expected;
  // Twenty-one different links are one more than the queue holds: it ends as n=21 down to n=2, and
  // n=1 drops off the end.
  for (int n = 1; n <= 21; ++n) {
    const std::string text = "korvanta://desktop/links?n=" + std::to_string(n);
    ASSERT_TRUE(handle_deep_link(app, link(text)));
    expected.insert(expected.begin(), text);
  }
  // The newest link is at the front, so cutting the tail removes the oldest one.
  expected.resize(20);
  // Memory, the last broadcast and the saved store must all show the same cut list; a cut made in
  // only one of them would fail here.
  EXPECT_EQ(queue(app), expected);
  EXPECT_EQ(app.last_broadcast()["pendingDeepLinks"], expected);
  EXPECT_EQ(app.store->get("desktop").value()["pendingDeepLinks"], expected);
}

TEST(HandleDeepLink, AStoredQueueLongerThanTheLimitIsCutAtTheNextAdditionOnly) {
  FakeApp app;
  std::vector<std::string> stored;
  for (int n = 0; n < 30; ++n) stored.push_back("korvanta://desktop/links?old=" + std::to_string(n));
  // Written straight into the state, because thirty entries could not be built up through the
  // handler, which cuts to twenty at each addition.
  app.change_state([&](DesktopRuntimeState& s) { s.pending_deep_links = stored; });

  // Already queued: nothing moves and nothing is cut.
  ASSERT_TRUE(handle_deep_link(app, link(stored[25])));
  EXPECT_EQ(queue(app), stored);

  ASSERT_TRUE(handle_deep_link(app, link("korvanta://desktop/links?new=1")));
  // The new link takes one place and leaves nineteen for the old ones, so old=0 to old=18 stay and
  // the eleven from old=19 to old=29 go.
  std::vector<std::string> expected{"korvanta://desktop/links?new=1"};
  expected.insert(expected.end(), stored.begin(), stored.begin() + 19);
  EXPECT_EQ(queue(app), expected);
}

TEST(HandleDeepLink, ARepeatedLinkKeepsItsPlaceButIsAppliedAndOpenedAgain) {
  FakeApp app;
  ASSERT_TRUE(handle_deep_link(app, link("korvanta://dashboard/billing")));
  ASSERT_TRUE(handle_deep_link(app, link("korvanta://desktop/settings")));
  // The reference is read again after the next link is handled, so the test depends on the
  // window's entry staying in place.
  auto& main = app.windows_.windows.at("main-app");
  // The address is blanked and the window hidden so that the checks below pass only if the
  // repeated link navigates and shows the window again.
  main.url = "about:blank";
  main.visible = false;
  // Only growth in these counts is checked, so the test does not fix how many saves or events one
  // link causes.
  const auto saves = app.store->saves;
  const auto broadcasts = app.events_.sent().size();

  ASSERT_TRUE(handle_deep_link(app, link("korvanta://dashboard/billing")));
  // Billing was queued first and so stands second; moving a repeated link to the front would swap
  // the two.
  EXPECT_EQ(queue(app),
            (std::vector<std::string>{"korvanta://desktop/settings", "korvanta://dashboard/billing"}));
  EXPECT_EQ(main.url, "https://app.korvanta.test/dashboard/billing");
  EXPECT_TRUE(main.visible);
  EXPECT_GT(app.store->saves, saves);
  EXPECT_GT(app.events_.sent().size(), broadcasts);
}

// Each later link differs from the first in one respect: case in the host, path or query name, a
// trailing slash, or %69 written for the letter i. If any of these were normalised before the
// comparison, two links would merge and the queue would be shorter than six.
TEST(HandleDeepLink, LinksThatDifferInCaseSlashOrEncodingAreEntriesOfTheirOwn) {
  FakeApp app;
  const char* links[] = {"korvanta://dashboard/instances?tab=a",  "korvanta://Dashboard/instances?tab=a",
                         "korvanta://dashboard/Instances?tab=a",  "korvanta://dashboard/instances?TAB=a",
                         "korvanta://dashboard/instances/?tab=a", "korvanta://dashboard/%69nstances?tab=a"};
  for (const char* text : links) ASSERT_TRUE(handle_deep_link(app, link(text)));
  EXPECT_EQ(queue(app).size(), std::size(links));
}

TEST(HandleDeepLink, OpensARemoteRouteInTheMainAppWindowAndADesktopRouteInTheControlCenter) {
  FakeApp app;
  // The route parameter becomes the path and what remains of the query, x=1, is carried over to
  // the remote address.
  ASSERT_TRUE(handle_deep_link(app, link("korvanta://open?route=/dashboard/marketplace&x=1")));
  EXPECT_EQ(app.windows_.windows.at("main-app").url, "https://app.korvanta.test/dashboard/marketplace?x=1");
  EXPECT_FALSE(app.windows_.windows.at("control-center").visible);

  ASSERT_TRUE(handle_deep_link(app, link("korvanta://desktop/settings")));
  EXPECT_TRUE(app.windows_.windows.at("control-center").visible);
  EXPECT_EQ(app.holder().snapshot().current_desktop_route, "/desktop/settings");
}

TEST(HandleDeepLink, WhenTheApplyFailsTheLinkIsQueuedInMemoryButNotOpened) {
  FakeApp app;
  app.store->fail_save = true;
  auto handled = handle_deep_link(app, link("korvanta://dashboard/billing"));
  // The queue is changed before the save is tried and is not rolled back when the save fails. The
  // store's error reaches the caller, and the window step is not reached.
  ASSERT_FALSE(handled);
  EXPECT_EQ(handled.error().message(), "failed to save desktop store");
  EXPECT_EQ(queue(app), std::vector<std::string>{"korvanta://dashboard/billing"});
  EXPECT_FALSE(app.windows_.exists("main-app"));
}

TEST(HandleDeepLink, LinksOnSeveralThreadsAreAllQueuedAndShareOneMainAppWindow) {
  FakeApp app;
  std::vector<std::thread> threads;
  // Eight links stay below the limit of twenty and each has its own n, so neither the cut nor the
  // check for repeats can hide a lost one.
  for (int n = 0; n < 8; ++n) {
    threads.emplace_back([&app, n] {
      EXPECT_TRUE(handle_deep_link(app, link("korvanta://dashboard/instances?n=" + std::to_string(n))));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(queue(app).size(), 8u);
  // The threads race to open the same window, yet only one of them may create it. The calls are
  // read after the joins, when no thread can still add to them.
  EXPECT_EQ(std::ranges::count(app.windows_.calls, std::string("create main-app")), 1);
}

TEST(HandleSecondInstance, BringsTheMainAppWindowBackWhenItExists) {
  FakeApp app;
  // Opening a route first creates the window, which the launch then has to find hidden and
  // minimized.
  ASSERT_TRUE(open_remote_route(app, "/dashboard"));
  auto& main = app.windows_.windows.at("main-app");
  main.visible = false;
  main.minimized = true;
  handle_second_launch(app, {});
  EXPECT_TRUE(main.visible && !main.minimized && main.focused);
  EXPECT_FALSE(app.windows_.windows.at("control-center").visible);
}

TEST(HandleSecondInstance, OtherwiseShowsTheControlCenterAtItsCurrentPage) {
  FakeApp app;
  // The two routes differ so that the broadcast tells which one was used: the current page must
  // win over the default.
  app.change_state([](DesktopRuntimeState& s) {
    s.current_desktop_route = "/desktop/links";
    s.default_desktop_route = "/desktop/launch";
  });
  handle_second_launch(app, {});
  EXPECT_TRUE(app.windows_.windows.at("control-center").visible);
  EXPECT_EQ(app.last_broadcast()["currentDesktopRoute"], "/desktop/links");
  EXPECT_FALSE(app.windows_.exists("main-app"));
}

// The token comes first, so the window the launch brings forward may take the focus; the arguments go to
// the deep-link service, which opens the links among them on its own thread.
TEST(HandleSecondLaunch, PresentsTheTokenHandsOverTheArgumentsAndBringsAWindowForward) {
  FakeApp app;
  handle_second_launch(app, {.arguments = {"korvanta-desktop", "korvanta://dashboard/billing"},
                             .working_directory = "/home/user",
                             .activation_token = "token-1"});
  EXPECT_EQ(app.activation_tokens, std::vector<std::string>{"token-1"});
  // The whole argument list is passed on as one launch, program name included; picking out the
  // links is left to the service.
  EXPECT_EQ(app.deep_links_.launches,
            (std::vector<std::vector<std::string>>{{"korvanta-desktop", "korvanta://dashboard/billing"}}));
  // No main-app window has been opened here, so the control center is the one that comes forward.
  EXPECT_TRUE(app.windows_.windows.at("control-center").visible);
}

// The single-instance service hands launches over from before the shell exists until after the loop: only
// while a shell is attached does a launch bring a window forward; before and after, its links are kept.
TEST(SecondLaunchHandoff, HandsLaunchesToTheAttachedShellAndOnlyTheLinksOtherwise) {
  FakeApp app;
  // The handoff is built from the deep-link service alone, which lets it accept launches before a
  // shell is attached.
  SecondLaunchHandoff handoff(app.deep_links_);
  const SecondLaunch launch{.arguments = {"korvanta-desktop", "korvanta://desktop/links"},
                            .working_directory = "/home/user",
                            .activation_token = "token-1"};
  handoff(launch);
  EXPECT_EQ(app.deep_links_.launches.size(), 1u);
  EXPECT_TRUE(app.activation_tokens.empty());
  EXPECT_FALSE(app.windows_.windows.at("control-center").visible);

  handoff.attach(app);
  handoff(launch);
  EXPECT_EQ(app.deep_links_.launches.size(), 2u);
  EXPECT_EQ(app.activation_tokens, std::vector<std::string>{"token-1"});
  EXPECT_TRUE(app.windows_.windows.at("control-center").visible);

  handoff.detach();
  // The launch before this one showed the window, so it is hidden again; otherwise the last check
  // could not tell whether the detached launch had touched it.
  app.windows_.windows.at("control-center").visible = false;
  handoff(launch);
  // The third launch still reaches the deep-link service, while the token count stays at one
  // because no shell is attached to present it.
  EXPECT_EQ(app.deep_links_.launches.size(), 3u);
  EXPECT_EQ(app.activation_tokens.size(), 1u);
  EXPECT_FALSE(app.windows_.windows.at("control-center").visible);
}

}  // namespace
}  // namespace korvanta
