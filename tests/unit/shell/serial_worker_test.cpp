#include "shell/serial_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace korvanta {
namespace {

using namespace std::chrono_literals;

// A worker whose owner goes while calls still wait for their answers runs them first; one that drops
// them runs none of them once the task in hand has ended.
TEST(SerialWorker, StoppingRunsOrDropsTheWaitingTasksAsConfigured) {
  for (const auto at_stop : {SerialWorker::AtStop::RunWaiting, SerialWorker::AtStop::DropWaiting}) {
    std::mutex mutex;
    std::vector<int> ran;
    std::promise<void> first_started;
    std::promise<void> release_first;
    auto released = release_first.get_future().share();
    std::thread stopper;
    {
      SerialWorker worker({.name = "test worker", .at_stop = at_stop});
      ASSERT_TRUE(worker.post([&, released](std::stop_token) {
        first_started.set_value();
        released.wait();
        std::lock_guard lock(mutex);
        ran.push_back(0);
      }));
      for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(worker.post([&, i](std::stop_token) {
          std::lock_guard lock(mutex);
          ran.push_back(i);
        }));
      }
      first_started.get_future().wait();
      stopper = std::thread([&] { worker.stop(); });
      // Once posts are refused the stop is under way, while the first task still runs.
      while (worker.post([](std::stop_token) {})) std::this_thread::sleep_for(1ms);
      release_first.set_value();
      stopper.join();
    }
    const std::vector<int> expected =
        at_stop == SerialWorker::AtStop::RunWaiting ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0};
    EXPECT_EQ(ran, expected);
  }
}

TEST(SerialWorker, TasksPostedBeforeAnExplicitStartWaitForIt) {
  std::atomic<int> ran = 0;
  SerialWorker worker({.name = "test worker", .start_on_first_post = false});
  ASSERT_TRUE(worker.post([&](std::stop_token) { ++ran; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ran.load(), 0);
  ASSERT_TRUE(worker.start());
  std::promise<void> done;
  ASSERT_TRUE(worker.post([&](std::stop_token) { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace korvanta
