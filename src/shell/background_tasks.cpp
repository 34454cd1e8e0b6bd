#include "shell/background_tasks.hpp"

#include <system_error>

namespace korvanta {

Result<std::thread> start_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return fail("failed to start a thread", Error(e.what()));
  }
}

BackgroundTasks::~BackgroundTasks() {
  {
    std::lock_guard lock(ordered_mutex_);
    stopping_ = true;
  }
  ordered_wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  std::list<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (Task& task : tasks) task.thread.join();
}

void BackgroundTasks::reap_finished() {
  std::erase_if(tasks_, [](Task& task) {
    if (!task.done->load(std::memory_order_acquire)) return false;
    task.thread.join();
    return true;
  });
}

Status BackgroundTasks::run(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  reap_finished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = start_thread([task = std::move(task), done] {
    task();
    done->store(true, std::memory_order_release);
  });
  if (!thread) return std::unexpected(std::move(thread.error()));
  tasks_.push_back(Task{std::move(*thread), std::move(done)});
  return {};
}

Status BackgroundTasks::run_in_order(std::function<void()> task) {
  {
    std::lock_guard lock(ordered_mutex_);
    if (stopping_) return fail("background work has stopped");
    if (!worker_.joinable()) {
      auto worker = start_thread([this] { run_ordered_tasks(); });
      if (!worker) return std::unexpected(std::move(worker.error()));
      worker_ = std::move(*worker);
    }
    ordered_.push_back(std::move(task));
  }
  ordered_wake_.notify_one();
  return {};
}

void BackgroundTasks::run_ordered_tasks() {
  std::unique_lock lock(ordered_mutex_);
  for (;;) {
    ordered_wake_.wait(lock, [this] { return stopping_ || !ordered_.empty(); });
    // Stopping drains the queue first: every task queued is a call that waits for its answer.
    if (ordered_.empty()) return;
    auto task = std::move(ordered_.front());
    ordered_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace korvanta
