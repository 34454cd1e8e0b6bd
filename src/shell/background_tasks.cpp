// Background work (background_tasks.hpp): the command table hands tasks over from the main thread.
#include "shell/background_tasks.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace korvanta {

Result<std::thread> start_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return fail("failed to start a thread", Error(e.what()));
  }
}

BackgroundTasks::~BackgroundTasks() {
  // Goes first, so that a thread started through run by an ordered task still in the queue is
  // already in the list swapped out below.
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
    // The flag is set as the last step of the thread's body, so this join does not wait for a
    // task's work, and the lock is held only briefly.
    if (!task.done->load(std::memory_order_acquire)) return false;
    task.thread.join();
    return true;
  });
}

Status BackgroundTasks::run(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // Finished threads are joined only here, so one that has ended keeps its entry until the next
  // run or the destructor.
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

void BackgroundTasks::run_joined(std::string key, std::function<CommandAnswer()> task, CommandReply reply) {
  {
    std::lock_guard lock(joined_mutex_);
    const auto same = std::ranges::find(joined_, key, &JoinedTask::key);
    if (same != joined_.end()) {
      same->replies.push_back(std::move(reply));
      return;
    }
    joined_.push_back({std::move(key), std::move(task), {}});
    joined_.back().replies.push_back(std::move(reply));
    // The thread running the first task runs the ones that wait after it.
    if (joined_.size() > 1) return;
  }
  if (auto started = run([this] { run_joined_tasks(); }); !started) {
    // Every task waiting meanwhile waited for this thread.
    std::deque<JoinedTask> stranded;
    {
      std::lock_guard lock(joined_mutex_);
      stranded.swap(joined_);
    }
    for (JoinedTask& stranded_task : stranded) {
      for (CommandReply& waiting : stranded_task.replies) waiting(std::unexpected(started.error()));
    }
  }
}

void BackgroundTasks::run_joined_tasks() {
  for (;;) {
    std::function<CommandAnswer()> task;
    {
      std::lock_guard lock(joined_mutex_);
      // The entry stays at the front while its task runs without the lock. That is how a call with
      // the same key can still join it, and how one with another key sees more than one entry and
      // starts no second thread.
      task = joined_.front().task;
    }
    const CommandAnswer answer = task();
    std::vector<CommandReply> replies;
    bool more = false;
    {
      std::lock_guard lock(joined_mutex_);
      // Taking the replies and removing the entry is one locked step: a call that joined earlier
      // gets this answer, and a later one with the same key queues a fresh task.
      replies = std::move(joined_.front().replies);
      joined_.pop_front();
      // Decided under the same lock as the removal. Once the queue is empty, the next call starts
      // a new thread, so this one must return without looking again.
      more = !joined_.empty();
    }
    for (CommandReply& waiting : replies) waiting(answer);
    if (!more) return;
  }
}

}  // namespace korvanta
