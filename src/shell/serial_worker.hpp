// One thread that runs tasks one after another, in the order they were posted: the single shape of every
// background queue in the program (alerts, ordered commands, deep links, later launches). Posted from any
// thread; the tasks run on the worker's own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "core/error.hpp"

namespace korvanta {

class SerialWorker {
 public:
  // A task is handed the worker's stop token: `stop` requests it, so a task that waits on something slow
  // can give up.
  using Task = std::function<void(std::stop_token)>;

  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  enum class AtStop {
    DropWaiting,  // the tasks still queued are dropped; only the one running ends
    RunWaiting,   // the tasks still queued run first (each is a call that waits for its answer)
  };

  struct Options {
    // What the worker is, for its errors: "the <name> has stopped", "failed to start the <name>".
    std::string name;
    // Tasks waiting beyond this are refused with `full_message`.
    std::size_t queue_limit = kUnbounded;
    std::string full_message = "too many tasks are waiting";
    AtStop at_stop = AtStop::DropWaiting;
    // False: the thread starts with `start`, and posts before it only queue.
    bool start_on_first_post = true;
  };

  explicit SerialWorker(Options options) : options_(std::move(options)) {}
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;
  // Stops: the worker never outlives what its tasks use (declare it after that).
  ~SerialWorker() { stop(); }

  // Queues `task`. Fails, dropping it, after `stop`, when the queue is full, or when the thread cannot be
  // started. Any thread.
  Status post(Task task);

  // Starts the thread now, with whatever is queued. Does nothing once started or stopped.
  Status start();

  // Requests the stop token, drops or runs the waiting tasks as the options say, and waits for the thread
  // to end. Later posts fail. Not from a task, nor from two threads at once.
  void stop();

  // Whether the caller is one of this worker's tasks: a task that waited for a task posted after it would
  // wait for ever.
  bool runs_here() const { return running_here_ == this; }

 private:
  Status start_locked();  // with `mutex_` held
  void run(std::stop_token stop);

  const Options options_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool started_ = false;
  bool stopped_ = false;
  std::jthread thread_;
  static thread_local const SerialWorker* running_here_;
};

}  // namespace korvanta
