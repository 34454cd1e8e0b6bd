// Work handed to the main thread: the thread that owns every widget and web view.
//
// Tasks posted from any thread run on the main thread from an idle source of the default main context,
// in the order they were posted, a slice of at most kMainThreadSliceMicroseconds at a time (a task that runs
// longer ends its slice): a pile of replies and events then lets input and the bus's calls in between
// slices. Stopping (or destroying) the dispatcher refuses further posts, removes its idle source and
// runs what was already queued, so no waiter hangs and no callback outlives it.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/error.hpp"

namespace korvanta::webview {

// How long the dispatcher runs queued tasks before it lets the main loop go round.
inline constexpr gint64 kMainThreadSliceMicroseconds = 1000;

class MainThreadDispatcher {
 public:
  // The calling thread becomes the main thread.
  MainThreadDispatcher() : main_thread_(std::this_thread::get_id()) {}
  ~MainThreadDispatcher() { stop(); }
  MainThreadDispatcher(const MainThreadDispatcher&) = delete;
  MainThreadDispatcher& operator=(const MainThreadDispatcher&) = delete;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Queues `task`; false once stopped.
  bool post(std::function<void()> task);

  // Refuses further posts and runs what is queued. Main thread.
  void stop();

  // Runs `fn` on the main thread and waits for its result; inline when already there. Once stopped it
  // answers without running `fn`: false, zero or empty for plain values, else "the application has
  // stopped".
  template <class F>
  auto run_on_main(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_main_thread()) return fn();
    std::promise<R> promise;
    auto future = promise.get_future();
    const bool posted = post([&] {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise.set_value();
      } else {
        promise.set_value(fn());
      }
    });
    if (!posted) return stopped_result<R>();
    return future.get();
  }

 private:
  template <class R>
  static R stopped_result() {
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_arithmetic_v<R> || std::is_same_v<R, std::vector<std::string>>) {
      return R{};
    } else {
      return std::unexpected(Error("the application has stopped"));
    }
  }

  static gboolean dispatch(gpointer self);
  void drain();

  const std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  guint source_ = 0;  // the idle source that will drain the queue, while one is attached
  bool stopped_ = false;
};

}  // namespace korvanta::webview
