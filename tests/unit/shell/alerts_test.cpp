#include "shell/alerts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvanta {
namespace {

// A notification server in the notifier's place: records what it is asked to show, on which thread, and
// while `hold` is set keeps each call waiting until released or stopped (a slow or hung server).
class HeldNotifier final : public Notifier {
 public:
  explicit HeldNotifier(bool hold = false) : hold_(hold) {}

  Status show(const NativeNotification& notification, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    titles_.push_back(notification.title);
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
    if (!hold_) return {};
    // Gives up after a long while, so that a worker that cannot stop it fails the test instead of hanging.
    changed_.wait_for(lock, stop, std::chrono::seconds(30), [&] { return !hold_; });
    if (stop.stop_requested()) {
      ++stopped_;
      return fail("cancelled");
    }
    return {};
  }

  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return titles_.size() >= count; });
    return titles_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  int stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool hold_;
  std::vector<std::string> titles_;
  std::vector<std::thread::id> threads_;
  int stopped_ = 0;
};

TEST(AlertWorker, ShowsAlertsInOrderOnOneThreadOfItsOwn) {
  HeldNotifier notifier;
  AlertWorker worker;
  for (const char* title : {"a", "b", "c"}) ASSERT_TRUE(worker.post(notifier, {title, "body"}));
  EXPECT_EQ(notifier.wait_for(3), (std::vector<std::string>{"a", "b", "c"}));
  const auto threads = notifier.threads();
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads, std::vector<std::thread::id>(3, threads[0]));
}

TEST(AlertWorker, DropsAlertsBeyondTheQueueLimitWhileTheServerIsSlow) {
  HeldNotifier notifier(/*hold=*/true);
  AlertWorker worker;
  ASSERT_TRUE(worker.post(notifier, {"shown first", ""}));
  notifier.wait_for(1);  // being shown: the queue is empty again
  for (std::size_t i = 0; i < AlertWorker::kQueueLimit; ++i) {
    ASSERT_TRUE(worker.post(notifier, {"waiting " + std::to_string(i), ""}));
  }
  const auto refused = worker.post(notifier, {"one too many", ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "too many alerts are waiting to be shown");

  notifier.release();
  const auto shown = notifier.wait_for(1 + AlertWorker::kQueueLimit);
  EXPECT_EQ(shown.size(), 1 + AlertWorker::kQueueLimit);
  EXPECT_EQ(shown.back(), "waiting 7");
}

// What the worker does when its owner goes away with a hung server: the alert being shown is given up,
// the waiting ones are dropped, and nothing runs afterwards, so the notifier may go next.
TEST(AlertWorker, StoppingCancelsTheAlertBeingShownAndDropsTheRest) {
  HeldNotifier notifier(/*hold=*/true);
  {
    AlertWorker worker;
    ASSERT_TRUE(worker.post(notifier, {"hung", ""}));
    ASSERT_TRUE(worker.post(notifier, {"waiting", ""}));
    notifier.wait_for(1);
    worker.stop();
    const auto late = worker.post(notifier, {"after stop", ""});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "the alert worker has stopped");
  }
  EXPECT_EQ(notifier.stopped(), 1);
  EXPECT_EQ(notifier.wait_for(2), std::vector<std::string>{"hung"});

  // A worker that never showed anything stops too.
  AlertWorker idle;
  idle.stop();
}

TEST(AlertWorker, WritesTheDiagnosticLineWhenAnAlertCannotBeShown) {
  class Refusing final : public Notifier {
   public:
    Status show(const NativeNotification&, std::stop_token) override {
      return fail("no server", Error("name not owned"));
    }
  } notifier;
  HeldNotifier after;  // the worker shows alerts in order: once it reaches this one, the line is out
  ::testing::internal::CaptureStderr();
  {
    AlertWorker worker;
    ASSERT_TRUE(worker.post(notifier, {"t", "b"}));
    ASSERT_TRUE(worker.post(after, {"next", ""}));
    after.wait_for(1);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to show native notification: no server: name not owned\n");
}

}  // namespace
}  // namespace korvanta
