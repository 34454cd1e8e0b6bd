// The one serial worker (serial_worker.hpp): posted to from any thread, running tasks on its own.
#include "shell/serial_worker.hpp"

#include <system_error>
#include <utility>

namespace korvanta {

// Posting appends to a queue under one mutex, and a single thread takes tasks from the front and
// runs each with the mutex released, so posts go on while a task runs. Stopping sets a flag under
// that mutex, wakes the thread and joins it.
thread_local const SerialWorker* SerialWorker::running_here_ = nullptr;

Status SerialWorker::start_locked() {
  if (started_ || stopped_) return {};
  try {
    // A throw here leaves `started_` false, so a later call tries again.
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
  } catch (const std::system_error& e) {
    return fail("failed to start the " + options_.name, Error(e.what()));
  }
  started_ = true;
  return {};
}

Status SerialWorker::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return fail("the " + options_.name + " has stopped");
    if (queue_.size() >= options_.queue_limit) return fail(options_.full_message);
    if (options_.start_on_first_post) {
      // The new thread cannot see the queue before the push below, since `mutex_` is still held.
      if (auto started = start_locked(); !started) return started;
    }
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return {};
}

Status SerialWorker::start() {
  std::lock_guard lock(mutex_);
  return start_locked();
}

void SerialWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (options_.at_stop == AtStop::DropWaiting) queue_.clear();
  }
  wake_.notify_one();
  // Cancels the task running, if it listens.
  thread_.request_stop();
  // Not joinable when the thread never started or an earlier `stop` joined it, as when the
  // destructor stops again.
  if (thread_.joinable()) thread_.join();
}

void SerialWorker::run(std::stop_token stop) {
  running_here_ = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopped, with nothing left to run
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task(stop);
    lock.lock();
  }
}

}  // namespace korvanta
