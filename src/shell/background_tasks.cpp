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
  ordered_.stop();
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
  return ordered_.post([task = std::move(task)](std::stop_token) { task(); });
}

}  // namespace korvanta
