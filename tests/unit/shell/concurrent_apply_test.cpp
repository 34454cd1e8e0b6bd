#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <thread>

#include "shell_harness.hpp"

namespace korvanta {
namespace {

using nlohmann::json;
using test_support::StartedShell;
using test_support::unread;

// Several threads change and apply at once, as commands, deep links and the tray do. Every change must
// end up in memory, in the state file and in the last state the pages received, and one notification
// must be alerted once however many applies see it.
TEST(ConcurrentApply, NoChangeIsLostAndEachNotificationIsAlertedOnce) {
  constexpr int kThreads = 4;
  constexpr int kChangesEach = 25;
  StartedShell shell;
  ASSERT_TRUE(shell.start());

  std::barrier round(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChangesEach; ++i) {
        auto copy = shell.holder().update([&](DesktopRuntimeState& s) {
          s.pending_deep_links.push_back("korvanta://thread/" + std::to_string(t) + "/" + std::to_string(i));
          s.unread_count += 1;
          s.recent_notifications = {unread("shared")};
        });
        // Every thread has made its change before any of them applies, so the copies of each round
        // reach the apply path at once and in no particular order.
        round.arrive_and_wait();
        EXPECT_TRUE(apply_runtime_state(shell.app, std::move(copy)));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kChangesEach; ++i) {
      expected.insert("korvanta://thread/" + std::to_string(t) + "/" + std::to_string(i));
    }
  }
  constexpr int kAll = kThreads * kChangesEach;
  const auto as_set = [](const json& links) { return links.get<std::set<std::string>>(); };

  const auto state = shell.holder().snapshot();
  EXPECT_EQ(std::set<std::string>(state.pending_deep_links.begin(), state.pending_deep_links.end()),
            expected);
  EXPECT_EQ(state.unread_count, kAll);

  const json saved = shell.saved();
  EXPECT_EQ(as_set(saved["pendingDeepLinks"]), expected);
  EXPECT_EQ(saved["unreadCount"], kAll);

  const json last = shell.last_event();
  EXPECT_EQ(as_set(last["pendingDeepLinks"]), expected);
  EXPECT_EQ(last["unreadCount"], kAll);
  EXPECT_EQ(shell.app.tray_.titles().back(), std::to_string(kAll));

  EXPECT_EQ(shell.app.fake_notifier().wait_for(1).size(), 1u);
  EXPECT_EQ(shell.holder().last_native_notification_id(), "shared");
}

}  // namespace
}  // namespace korvanta
