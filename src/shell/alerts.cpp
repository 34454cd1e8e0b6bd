#include "shell/alerts.hpp"

#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

namespace korvanta {

void write_alert_failure(const Error& error) {
  const std::string line = "failed to show native notification: " + error.chain() + "\n";
  // One write, so the line is not interleaved with another thread's output.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

Status AlertWorker::post(Notifier& notifier, NativeNotification alert) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return fail("the alert worker has stopped");
    if (queue_.size() >= kQueueLimit) return fail("too many alerts are waiting to be shown");
    if (!thread_.joinable()) {
      try {
        thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
      } catch (const std::system_error& e) {
        return fail("failed to start the alert worker", Error(e.what()));
      }
    }
    queue_.push_back({&notifier, std::move(alert)});
  }
  wake_.notify_one();
  return {};
}

void AlertWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    queue_.clear();
  }
  // Wakes the worker if it waits, and cancels the alert it is showing if it shows one.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void AlertWorker::run(std::stop_token stop) {
  for (;;) {
    Pending next;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    if (auto shown = next.notifier->show(next.alert, stop); !shown && !stop.stop_requested()) {
      write_alert_failure(shown.error());
    }
  }
}

}  // namespace korvanta
