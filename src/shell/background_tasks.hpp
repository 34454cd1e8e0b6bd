// Work that must not hold up the thread that asked for it, each task on a thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error.hpp"

namespace korvanta {

// Starts a thread running `body`. When the system cannot start one, the answer is an error, never an
// exception: the caller decides what that means.
Result<std::thread> start_thread(std::function<void()> body);

// Runs tasks one thread each. The destructor waits for the tasks still running, so none outlives what it
// works on (declare it after that).
class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  ~BackgroundTasks();

  // Fails when no thread could be started; `task` is then dropped without running.
  Status run(std::function<void()> task);

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  void reap_finished();  // with `mutex_` held

  std::mutex mutex_;
  std::list<Task> tasks_;
};

}  // namespace korvanta
