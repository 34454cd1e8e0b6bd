#include "platform/webview/engine/main_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace korvanta::webview {
namespace {

// Runs the default main context until `done` holds (or a long while passes, so a fault fails).
template <class Done>
bool iterate_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(MainThreadDispatcher, RunsPostedTasksOnTheMainThreadInPostOrder) {
  MainThreadDispatcher dispatcher;
  std::vector<int> ran;
  std::vector<bool> on_main;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(dispatcher.post([&, i] {
        ran.push_back(i);
        on_main.push_back(dispatcher.on_main_thread());
      }));
    }
  });
  worker.join();
  ASSERT_TRUE(iterate_until([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(on_main, (std::vector<bool>{true, true, true}));
}

TEST(MainThreadDispatcher, RunOnMainWaitsForTheAnswerAndRunsInlineOnTheMainThread) {
  MainThreadDispatcher dispatcher;
  EXPECT_EQ(dispatcher.run_on_main([] { return 7; }), 7);  // inline: nothing iterates here

  std::atomic<bool> done = false;
  Result<std::string> answer = std::string();
  std::thread worker([&] {
    answer = dispatcher.run_on_main(
        [&]() -> Result<std::string> { return dispatcher.on_main_thread() ? "main" : "elsewhere"; });
    done = true;
  });
  ASSERT_TRUE(iterate_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(answer, "main");
}

TEST(MainThreadDispatcher, AStoppedDispatcherRunsWhatWasQueuedAndRefusesMore) {
  MainThreadDispatcher dispatcher;
  int ran = 0;
  std::thread([&] { dispatcher.post([&] { ++ran; }); }).join();
  dispatcher.stop();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(dispatcher.post([&] { ++ran; }));
  std::thread([&] {
    EXPECT_EQ(dispatcher.run_on_main([] { return true; }), false);
    const Status status = dispatcher.run_on_main([]() -> Status { return {}; });
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "the application has stopped");
  }).join();
  EXPECT_EQ(ran, 1);
}

// Replies and events pile up while a page floods the shell; running them all in one go would hold the
// loop, so a source of the same priority gets its turn before the queue is through.
TEST(MainThreadDispatcher, LeavesTheLoopRoomBetweenSlicesOfALongQueue) {
  MainThreadDispatcher dispatcher;
  constexpr int kTasks = 50;  // together twice as long as a slice
  int ran = 0;
  std::thread worker([&] {
    for (int i = 0; i < kTasks; ++i) {
      dispatcher.post([&] {
        g_usleep(2 * kMainThreadSliceMicroseconds / kTasks);
        ++ran;
      });
    }
  });
  worker.join();
  std::optional<int> ran_when_other_ran;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& [seen, count] = *static_cast<std::pair<std::optional<int>*, int*>*>(data);
        *seen = *count;
        return G_SOURCE_REMOVE;
      },
      new std::pair<std::optional<int>*, int*>(&ran_when_other_ran, &ran),
      [](gpointer data) { delete static_cast<std::pair<std::optional<int>*, int*>*>(data); });
  ASSERT_TRUE(iterate_until([&] { return ran == kTasks && ran_when_other_ran; }));
  EXPECT_LT(*ran_when_other_ran, kTasks);
}

// A dispatcher destroyed while its idle source is still attached must take the source with it: the
// source would otherwise run later on freed memory.
TEST(MainThreadDispatcher, LeavesNoIdleSourceBehindWhenDestroyed) {
  auto dispatcher = std::make_unique<MainThreadDispatcher>();
  const void* address = dispatcher.get();
  std::thread([&] { dispatcher->post([] {}); }).join();
  ASSERT_NE(g_main_context_find_source_by_user_data(nullptr, const_cast<void*>(address)), nullptr);
  dispatcher.reset();
  EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, const_cast<void*>(address)), nullptr);
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace
}  // namespace korvanta::webview
