// Work that must not hold up the thread that asked for it: each task on a thread of its own, or one after
// another on one worker thread. The shell owns one; the command table hands it tasks from the main thread,
// and the apply path its saves from any thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "shell/ports/command_reply.hpp"
#include "shell/serial_worker.hpp"

namespace korvanta {

// Starts a thread running `body`. When the system cannot start one, the answer is an error, never an
// exception: the caller decides what that means.
Result<std::thread> start_thread(std::function<void()> body);

// Runs tasks one thread each, or in order on one worker. The destructor runs the ordered tasks still
// queued and waits for every task still running, so none outlives what it works on (declare it after
// that).
class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  ~BackgroundTasks();

  // Fails when no thread could be started; `task` is then dropped without running.
  Status run(std::function<void()> task);
  // Runs `task` after every task given here before it, on one worker thread, which starts with the first
  // task and sleeps while there is nothing to do. Fails when the worker could not be started; `task` is
  // then dropped without running.
  Status run_in_order(std::function<void()> task);
  // Whether the caller is a task given to `run_in_order`.
  bool in_order_here() const { return ordered_.runs_here(); }
  // Runs `task` on a thread of its own, one such task at a time, and hands its answer to `reply`. A call
  // with the `key` of a task running or waiting joins it: `reply` hears that task's answer and nothing
  // else runs. A call with another key waits for the running task, then runs on the same thread. When no
  // thread could be started, `reply` hears that error.
  void run_joined(std::string key, std::function<CommandAnswer()> task, CommandReply reply);

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  void reap_finished();  // with `mutex_` held

  std::mutex mutex_;
  std::list<Task> tasks_;

  // The tasks of `run_joined`: the first runs, the others wait for it; each with the calls it answers.
  struct JoinedTask {
    std::string key;
    std::function<CommandAnswer()> task;
    std::vector<CommandReply> replies;
  };
  void run_joined_tasks();
  std::mutex joined_mutex_;
  std::deque<JoinedTask> joined_;  // guarded by `joined_mutex_`

  // Stopping runs the queue first: every task queued is a call that waits for its answer.
  SerialWorker ordered_{{.name = "background worker", .at_stop = SerialWorker::AtStop::RunWaiting}};
};

}  // namespace korvanta
